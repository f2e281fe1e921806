#include "run_folder.h"

#include <stdlib.h>

#include <algorithm>

#include "wine_paths.h"

namespace windows_side {

namespace fs = std::filesystem;

RunFolder::~RunFolder() {
    if (m_path.empty()) return;
    std::error_code ec;
    fs::remove_all(m_path, ec);
}

bool RunFolder::Make(prefix_guard::Guard& guard, std::string* error) {
    std::string pattern = (fs::temp_directory_path() / (std::string(prefix_guard::kRunFolderStem) + "XXXXXX")).string();
    if (!mkdtemp(&pattern[0])) {
        *error = "cannot make a temporary folder";
        return false;
    }
    const fs::path temp = pattern;
    if (!guard.Folder(temp)) {
        std::error_code removed;
        fs::remove_all(temp, removed);
        *error = "cannot write the prefix journal " + guard.Journal().string();
        return false;
    }
    m_path = temp;
    return true;
}

std::string RunFolder::Tag() const {
    return m_path.filename().string().substr(std::string(prefix_guard::kRunFolderStem).size());
}

bool RunFolder::Fill(const fs::path& dir, const scenario::Machine& machine, const Options& options,
                     std::string* error) {
    const fs::path& temp = m_path;
    std::error_code ec;
    // The probe finds the DLLs beside itself, as where it is installed.
    if (!options.probe.empty()) {
        for (const char* dll : {"Gandrel.dll", "Tessary.dll"}) {
            fs::copy_file(dir / dll, temp / dll, fs::copy_options::overwrite_existing, ec);
            if (ec) {
                *error = std::string("cannot place ") + dll + " beside the runner";
                return false;
            }
        }
    }
    for (const scenario::Module& m : machine.modules) {
        const char* source = m.hasType ? "gandrel-scenario-module.dll" : "gandrel-scenario-module-notype.dll";
        fs::copy_file(dir / source, temp / m.file, fs::copy_options::overwrite_existing, ec);
        if (ec) {
            *error = "cannot place the plug-in module " + m.file;
            return false;
        }
    }
    // The runner loads the DLLs through the ANSI code page, which cannot name every folder: from
    // a folder whose path is not plain ASCII they are loaded from copies in the run's own.
    m_dllDir = dir;
    const std::string dirPath = WindowsPath(dir);
    if (std::any_of(dirPath.begin(), dirPath.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        m_dllDir = temp / "dlls";
        fs::create_directory(m_dllDir, ec);
        for (const char* dll : {"Gandrel.dll", "Tessary.dll"})
            if (!ec) fs::copy_file(dir / dll, m_dllDir / dll, ec);
        if (ec) {
            *error = "cannot copy the DLLs into the run's folder " + temp.string();
            return false;
        }
    }
    return true;
}

}  // namespace windows_side
