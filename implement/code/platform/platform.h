// The one header through which library code reaches Windows. On Windows it is the SDK; on
// other systems it is our own declarations, served by the simulated machine in sim/.
#pragma once

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <setupapi.h>
#include <sddl.h>
#include <winioctl.h>
#include <ntddscsi.h>
extern "C" {
#include <hidsdi.h>
#include <hidpi.h>
}
#define GANDREL_EXPORT extern "C"
#else
#include "sim/win32.h"
#define GANDREL_EXPORT extern "C" __attribute__((visibility("default")))
#endif
