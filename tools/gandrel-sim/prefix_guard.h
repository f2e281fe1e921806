// The Wine prefix of `gandrel-sim --windows`, left as the run found it. Every run takes the
// prefix lock (exclusive when it changes values the libraries read there, shared otherwise) and
// keeps a journal in the prefix: the launcher writes each change to it before making it, and
// gandrel-sim names its temporary folder there. What a run could not undo itself (it was stopped
// by a signal, or its runner died) is undone from the journal at its end; what a run killed
// outright left is undone by the next run, before anything else.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "no_copy.h"

namespace prefix_guard {

// The prefix the win32 build in dllDir runs in: $WINEPREFIX when set; the build folder's own
// (BUILD/wineprefix) when dllDir lies in a build folder; otherwise a per-user cache folder,
// ${XDG_CACHE_HOME:-~/.cache}/gandrel-sim/wineprefix, never a folder inside dllDir.
std::filesystem::path PrefixFor(const std::filesystem::path& dllDir, const std::filesystem::path& buildDir);

// Whether the prefix itself holds values under the keys the libraries read, which a run puts
// aside while it runs (so it must have the prefix to itself).
bool PrefixHoldsLibraryValues(const std::filesystem::path& prefix);

// What a run's temporary folder is called first: a journal's folder of another name is never
// removed.
extern const char kRunFolderStem[];

class Guard : tools::NoCopy {
public:
    ~Guard();

    // Repairs what earlier runs left, takes the lock (saying so on standard error when it waits
    // more than a second), starts this run's journal and from then on turns SIGINT, SIGTERM and
    // SIGHUP into an orderly end. runner: the win32 build's bin folder, whose runner repairs.
    bool Begin(const std::filesystem::path& prefix, const std::filesystem::path& binDir,
               const std::filesystem::path& buildDir, bool exclusive, std::string* error);
    // The journal's path on this machine.
    const std::filesystem::path& Journal() const { return m_journal; }
    // A folder the run made, removed at its end (and by the next run if this one is killed).
    bool Folder(const std::filesystem::path& folder);
    // A runner's process group, killed when a signal comes; Unwatch once it has been waited for.
    void Watch(pid_t group);
    void Unwatch(pid_t group);
    // A signal came: the run stops.
    static bool Stopped();
    // Undoes what the launcher left undone, removes the run's folders and its journal, and
    // releases the lock; then, when a signal came, ends gandrel-sim by that signal.
    void End();

private:
    std::filesystem::path m_prefix, m_bin, m_build, m_journal;
    int m_lock = -1, m_journalFd = -1;
    bool m_begun = false;
};

}  // namespace prefix_guard
