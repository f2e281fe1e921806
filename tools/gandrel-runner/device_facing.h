// Which calls touch devices, so that the DLL must not reach Wine's own for them.
#pragma once

#include <string>

#include "device_paths.h"

namespace runner {

// The name the runner's tables know a DLL by: "KERNEL32.dll", "kernel32" and "KernelBase.dll"
// name the same functions here.
std::string DllKey(const char* dllName);

// Whether a function touches devices, so that the DLL must not reach Wine's own for it.
bool IsDeviceFacing(const char* dllName, const char* functionName);
// Whether every function of the DLL touches devices (SetupAPI, the HID class library, ...).
bool IsDeviceDll(const char* dllName);

// Device paths are the simulated machine's; the rest, drive paths in the device prefixes among
// them, are Wine's.
using bridge::IsDevicePath;

}  // namespace runner
