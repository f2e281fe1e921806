// How the runner serves the DLLs' calls, as its setup says.
#pragma once

namespace runner {

struct ServedOptions {
    bool breakLock = false;  // each runner gets a mutex of its own: the lock no longer excludes
    // LoadLibraryA of Gandrel.dll or Tessary.dll loads it under the load guard and binds its
    // imports (for the probe's commands, which load the DLLs themselves).
    bool bindLoadedDlls = false;
};
void SetServedOptions(const ServedOptions& options);
// What SetServedOptions set.
const ServedOptions& Options();

}  // namespace runner
