// The handles the runner gave out for simulated devices; every other handle is Wine's.
#pragma once

#include <windows.h>

namespace runner {

bool IsDeviceHandle(HANDLE h);
void AddDeviceHandle(HANDLE h);
void ForgetDeviceHandle(HANDLE h);
// Open device handles the runner was given and has not closed.
int OpenDeviceHandles();

}  // namespace runner
