// Version numbers: GetVersionExA in both record sizes, and ntdll.dll with RtlGetNtVersionNumbers.
#include <cstring>

#include "winsim_lock.h"

namespace {

// A system export as GetProcAddress hands it out; the caller casts it back to its own type.
template <typename F>
FARPROC AsExport(F* fn) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(fn));
}

using winsim::detail::MachineLock;

struct Versions {
    DWORD platformId = VER_PLATFORM_WIN32_NT;
    DWORD major = 6;
    DWORD minor = 2;
    DWORD build = 9200;
    DWORD ntMajor = 10;
    DWORD ntMinor = 0;
    DWORD ntBuild = 19045;
    winsim::VersionQueryFault fault = winsim::VersionQueryFault::None;
    bool ntdllPresent = true;
    bool exportPresent = true;
};

Versions& State() {
    static Versions v;
    return v;
}

// ntdll reports the build of a free (retail) system with 0xF in the top nibble.
const DWORD kFreeBuildFlag = 0xF0000000u;

void WINAPI RtlGetNtVersionNumbers(LPDWORD major, LPDWORD minor, LPDWORD build) {
    std::lock_guard<std::recursive_mutex> guard(MachineLock());
    if (major) *major = State().ntMajor;
    if (minor) *minor = State().ntMinor;
    if (build) *build = State().ntBuild | kFreeBuildFlag;
}

void RegisterNtdll() {
    winsim::ModuleSpec module;
    module.path = winsim::kNtdllPath;
    module.system = true;
    module.loadable = State().ntdllPresent;
    if (State().exportPresent) module.exports["RtlGetNtVersionNumbers"] = AsExport(&RtlGetNtVersionNumbers);
    winsim::RegisterModule(std::move(module));
}

const bool g_registered = [] {
    RegisterNtdll();
    winsim::detail::OnReset([] {
        std::lock_guard<std::recursive_mutex> guard(MachineLock());
        State() = Versions();
        RegisterNtdll();
    });
    return true;
}();

}  // namespace

namespace winsim {

const char kNtdllPath[] = "C:\\Windows\\System32\\ntdll.dll";

void SetVersionQuery(DWORD platformId, DWORD major, DWORD minor, DWORD build) {
    std::lock_guard<std::recursive_mutex> guard(MachineLock());
    State().platformId = platformId;
    State().major = major;
    State().minor = minor;
    State().build = build;
}

void SetNtVersion(DWORD major, DWORD minor, DWORD build) {
    std::lock_guard<std::recursive_mutex> guard(MachineLock());
    State().ntMajor = major;
    State().ntMinor = minor;
    State().ntBuild = build;
}

void SetVersionQueryFault(VersionQueryFault fault) {
    std::lock_guard<std::recursive_mutex> guard(MachineLock());
    State().fault = fault;
}

void SetNtdllPresent(bool present) {
    std::lock_guard<std::recursive_mutex> guard(MachineLock());
    State().ntdllPresent = present;
    RegisterNtdll();
}

void SetNtVersionExportPresent(bool present) {
    std::lock_guard<std::recursive_mutex> guard(MachineLock());
    State().exportPresent = present;
    RegisterNtdll();
}

}  // namespace winsim

extern "C" {

BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA lpVersionInformation) {
    if (!lpVersionInformation) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Windows accepts exactly the two record sizes and writes no more than the one given.
    const DWORD size = lpVersionInformation->dwOSVersionInfoSize;
    const bool extended = size == sizeof(OSVERSIONINFOEXA);
    if (!extended && size != sizeof(OSVERSIONINFOA)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::lock_guard<std::recursive_mutex> guard(MachineLock());
    const Versions& v = State();
    if (v.fault == winsim::VersionQueryFault::BothFail ||
        (extended && v.fault == winsim::VersionQueryFault::ExtendedRecordFails)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    lpVersionInformation->dwMajorVersion = v.major;
    lpVersionInformation->dwMinorVersion = v.minor;
    lpVersionInformation->dwBuildNumber = v.build;
    lpVersionInformation->dwPlatformId = v.platformId;
    std::memset(lpVersionInformation->szCSDVersion, 0, sizeof lpVersionInformation->szCSDVersion);
    if (extended) {
        auto* ex = reinterpret_cast<LPOSVERSIONINFOEXA>(lpVersionInformation);
        ex->wServicePackMajor = 0;
        ex->wServicePackMinor = 0;
        ex->wSuiteMask = 0;
        ex->wProductType = v.platformId == VER_PLATFORM_WIN32_NT ? VER_NT_WORKSTATION : 0;
        ex->wReserved = 0;
    }
    return TRUE;
}

}  // extern "C"
