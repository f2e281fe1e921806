// Version numbers: GetVersionExA in both record sizes, and ntdll.dll with RtlGetNtVersionNumbers.
#include <cstring>

#include "sim_family_state.h"
#include "sim_internal.h"
#include "winsim_module.h"
#include "winsim_version.h"

namespace {

using winsim::detail::Guard;
using winsim::detail::MachineLock;

struct Versions {
    DWORD platformId = VER_PLATFORM_WIN32_NT;
    DWORD major = 6;
    DWORD minor = 2;
    DWORD build = 9200;
    DWORD ntMajor = 10;
    DWORD ntMinor = 0;
    DWORD ntBuild = 19045;
    winsim::VersionFaults faults;
};

Versions& State() { return winsim::detail::FamilyState<Versions>(); }

// ntdll reports the build of a free (retail) system with 0xF in the top nibble.
const DWORD kFreeBuildFlag = 0xF0000000u;

void WINAPI RtlGetNtVersionNumbers(LPDWORD major, LPDWORD minor, LPDWORD build) {
    Guard guard(MachineLock());
    if (major) *major = State().ntMajor;
    if (minor) *minor = State().ntMinor;
    if (build) *build = State().ntBuild | kFreeBuildFlag;
}

void RegisterNtdll() {
    winsim::ModuleSpec module = winsim::detail::SystemModule(winsim::kNtdllPath, !State().faults.ntdllMissing);
    if (!State().faults.ntVersionExportMissing)
        module.exports["RtlGetNtVersionNumbers"] = winsim::Export(&RtlGetNtVersionNumbers);
    winsim::RegisterModule(std::move(module));
}

const bool g_registered = winsim::detail::ResetToNew<Versions>(RegisterNtdll);

}  // namespace

namespace winsim {

const char kNtdllPath[] = "C:\\Windows\\System32\\ntdll.dll";

void SetVersionQuery(DWORD platformId, DWORD major, DWORD minor, DWORD build) {
    Guard guard(MachineLock());
    State().platformId = platformId;
    State().major = major;
    State().minor = minor;
    State().build = build;
}

void SetNtVersion(DWORD major, DWORD minor, DWORD build) {
    Guard guard(MachineLock());
    State().ntMajor = major;
    State().ntMinor = minor;
    State().ntBuild = build;
}

void SetVersionFaults(const VersionFaults& faults) {
    Guard guard(MachineLock());
    State().faults = faults;
    RegisterNtdll();
}

}  // namespace winsim

extern "C" {

BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA lpVersionInformation) {
    if (!lpVersionInformation) return winsim::detail::Fail(ERROR_INVALID_PARAMETER);
    // Windows accepts exactly the two record sizes and writes no more than the one given.
    const DWORD size = lpVersionInformation->dwOSVersionInfoSize;
    const bool extended = size == sizeof(OSVERSIONINFOEXA);
    if (!extended && size != sizeof(OSVERSIONINFOA)) return winsim::detail::Fail(ERROR_INSUFFICIENT_BUFFER);
    Guard guard(MachineLock());
    const Versions& v = State();
    if (v.faults.bothRecordsFail || (extended && v.faults.extendedRecordFails))
        return winsim::detail::Fail(ERROR_INSUFFICIENT_BUFFER);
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
