// A folder of the run's own: the runner copies (one name each, so that Wine's per-program
// version setting is theirs alone) and the scenario's plug-in modules beside them. Removed when
// the run ends.
#pragma once

#include <filesystem>
#include <string>

#include "no_copy.h"
#include "prefix_guard.h"
#include "scenario.h"
#include "windows_run.h"

namespace windows_side {

class RunFolder : tools::NoCopy {
public:
    ~RunFolder();

    // Makes the folder under the temporary folder, named in the prefix journal.
    bool Make(prefix_guard::Guard& guard, std::string* error);
    // Places what the runners load from beside themselves, taken from the bin folder dir.
    bool Fill(const std::filesystem::path& dir, const scenario::Machine& machine, const Options& options,
              std::string* error);

    const std::filesystem::path& Path() const { return m_path; }
    // What sets this run's file names apart from another's.
    std::string Tag() const;
    // Where the runners load the DLLs from.
    const std::filesystem::path& DllDir() const { return m_dllDir; }

private:
    std::filesystem::path m_path;
    std::filesystem::path m_dllDir;
};

}  // namespace windows_side
