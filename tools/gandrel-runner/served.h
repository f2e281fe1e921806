// The calls the runner serves in place of Wine's for the DLLs it loads: the device-facing ones,
// which go to the simulated machine in gandrel-sim, the mutex calls, which go to Wine and are
// reported, and GetProcAddress, so that a device function looked up at run time is served too.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "device_paths.h"

namespace runner {

struct ServedOptions {
    bool breakLock = false;  // each runner gets a mutex of its own: the lock no longer excludes
    // LoadLibraryA of Gandrel.dll or Tessary.dll loads it under the load guard and binds its
    // imports (for the probe's commands, which load the DLLs themselves).
    bool bindLoadedDlls = false;
};
void SetServedOptions(const ServedOptions& options);

// The served replacement for an import, or null when the import is not ours to serve.
void* ServedFunction(const char* szDll, const char* szName);

// Whether a function touches devices, so that the DLL must not reach Wine's own for it.
bool IsDeviceFacing(const char* szDll, const char* szName);
// Whether every function of the DLL touches devices (SetupAPI, the HID class library, ...).
bool IsDeviceDll(const char* szDll);

// Device paths are the simulated machine's; the rest, drive paths in the device prefixes among
// them, are Wine's.
using bridge::IsDevicePath;

// The simulated machine's clock, which the device calls run on.
std::uint64_t SimulatedClockMs();

// Open device handles the runner was given and has not closed.
int OpenDeviceHandles();

}  // namespace runner
