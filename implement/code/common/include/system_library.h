// Loading a DLL that is not one of Windows' KnownDLLs from the system folder only: a file of
// the same name beside the host program, which anyone who can write to that folder may have put
// there, is never loaded.
#pragma once

#include "platform.h"

// The module, or null (with the thread's last error) when it cannot be loaded from there. Where
// kernel32 knows the search flags (it exports AddDllDirectory: Windows 8 and later, and 7 or
// Vista with their update) LoadLibraryExA searches the system folder alone; elsewhere the full
// path from GetSystemDirectoryA is loaded.
HMODULE LoadSystemLibrary(const char* szFileName);

// An export as the caller's function type.
template <typename Fn>
Fn SystemLibraryExport(HMODULE hModule, const char* szName) {
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(hModule, szName)));
}
