#include "os_version.h"

#include <cstring>

#include "scope_guard.h"
#include "trace.h"

namespace {

// Exported by ntdll but in no SDK header.
typedef void(WINAPI* PFN_RtlGetNtVersionNumbers)(DWORD* pdwMajor, DWORD* pdwMinor, DWORD* pdwBuild);

}  // namespace

bool QueryNtVersionNumbers(DWORD& dwMajor, DWORD& dwMinor, DWORD& dwBuild) {
    HMODULE hNtdll = LoadLibraryW(L"ntdll.dll");
    if (!hNtdll) return false;
    auto freeNtdll = OnScopeExit([hNtdll] { FreeLibrary(hNtdll); });
    // GetProcAddress gives a generic function pointer; the export's real type is the one above.
    PFN_RtlGetNtVersionNumbers pfnGetNumbers = reinterpret_cast<PFN_RtlGetNtVersionNumbers>(
        reinterpret_cast<void (*)()>(GetProcAddress(hNtdll, "RtlGetNtVersionNumbers")));
    if (!pfnGetNumbers) return false;
    pfnGetNumbers(&dwMajor, &dwMinor, &dwBuild);
    // The upper half carries flags (0xF0000000 on a free build), not the build number.
    dwBuild &= 0x0000FFFF;
    return true;
}

int GetOsVersionId() {
    // Windows before NT 4.0 SP6 refuses the extended record; the plain one carries all we read.
    OSVERSIONINFOEXA osvi;
    std::memset(&osvi, 0, sizeof osvi);
    osvi.dwOSVersionInfoSize = sizeof(OSVERSIONINFOEXA);
    if (!GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&osvi))) {
        std::memset(&osvi, 0, sizeof osvi);
        osvi.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
        if (!GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&osvi))) return 0;
    }

    const DWORD dwMajor = osvi.dwMajorVersion;
    const DWORD dwMinor = osvi.dwMinorVersion;
    switch (osvi.dwPlatformId) {
    case VER_PLATFORM_WIN32s:
        return 1;
    case VER_PLATFORM_WIN32_WINDOWS:
        if (dwMajor != 4) return 0;
        if (dwMinor == 0) return 3;
        if (dwMinor == 10) return 5;
        if (dwMinor == 90) return 7;
        return 0;
    case VER_PLATFORM_WIN32_NT:
        break;
    default:
        SilentTrace(1, "Unknown");
        return 0;
    }

    if (dwMajor <= 4) return 2;
    if (dwMajor == 5) {
        if (dwMinor == 0) return 8;
        if (dwMinor == 1) return 9;
        return 10;
    }
    if (dwMajor == 6 && dwMinor == 0) return 11;
    if (dwMajor == 6 && dwMinor == 1) return 12;

    // From 8.1 on, GetVersionExA answers 6.2 to programs without a compatibility manifest;
    // ntdll tells the truth.
    DWORD dwNtMajor = 0;
    DWORD dwNtMinor = 0;
    DWORD dwNtBuild = 0;
    if (!QueryNtVersionNumbers(dwNtMajor, dwNtMinor, dwNtBuild)) return 0;
    SilentTrace(2, "dwMajorVersion=%d, dwMinorVersion=%d,dwBuildNumber=%d", static_cast<int>(dwNtMajor),
                static_cast<int>(dwNtMinor), static_cast<int>(dwNtBuild));
    if (dwNtMajor == 6) {
        if (dwNtMinor == 2) return 13;
        if (dwNtMinor == 3) return 14;
        return 0;
    }
    if (dwNtMajor == 10) return 15;
    if (dwNtMajor > 10) {
        SilentTrace(1, "Unknown Windows version, but above Windows 10");
        return 16;
    }
    return 0;
}
