// The calls the runner serves in place of Wine's for the DLLs it loads: the device-facing ones,
// which go to the simulated machine in gandrel-sim, the mutex calls, which go to Wine and are
// reported, and GetProcAddress, so that a device function looked up at run time is served too.
#pragma once

#include "device_facing.h"
#include "served_options.h"

namespace runner {

// The served replacement for an import, or null when the import is not ours to serve.
void* ServedFunction(const char* dllName, const char* functionName);

}  // namespace runner
