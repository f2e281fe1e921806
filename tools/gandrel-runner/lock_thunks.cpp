// The transaction lock: Wine's own mutexes, reported to gandrel-sim.
#include "thunks.h"

#include <string>

#include "sddl_text.h"
#include "wine_functions.h"
#include "wire_client.h"

namespace runner {
namespace {

std::string LockName(LPCSTR lpName) {
    if (!lpName) return "";
    std::string name = lpName;
    if (Options().breakLock) name += "-" + std::to_string(GetCurrentProcessId());
    return name;
}

void ReportLock(const char* szApi, const std::string& name, DWORD access, const std::string& sddl, HANDLE h) {
    const DWORD error = GetLastError();
    Send(bridge::Encode(
        bridge::LockMessage{szApi, name, access, sddl, h ? error : (error ? error : ERROR_GEN_FAILURE)}));
    SetLastError(error);
}

}  // namespace

HANDLE WINAPI S_OpenMutexA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName) {
    const std::string name = LockName(lpName);
    HANDLE h = g_wine.OpenMutexA(dwDesiredAccess, bInheritHandle, lpName ? name.c_str() : nullptr);
    ReportLock("OpenMutexA", name, dwDesiredAccess, "", h);
    return h;
}

HANDLE WINAPI S_CreateMutexA(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCSTR lpName) {
    const std::string name = LockName(lpName);
    const std::string sddl = Sddl(lpMutexAttributes);
    HANDLE h = g_wine.CreateMutexA(lpMutexAttributes, bInitialOwner, lpName ? name.c_str() : nullptr);
    ReportLock("CreateMutexA", name, MUTEX_ALL_ACCESS, sddl, h);
    return h;
}

}  // namespace runner
