// The transaction lock: Wine's own mutexes, reported to gandrel-sim.
#include "thunks.h"

#include <string>

#include "sddl_text.h"
#include "wine_functions.h"
#include "wire_client.h"

namespace runner {
namespace {

std::string LockName(LPCSTR mutexName) {
    if (!mutexName) return "";
    std::string name = mutexName;
    if (Options().breakLock) name += "-" + std::to_string(GetCurrentProcessId());
    return name;
}

void ReportLock(const char* api, const std::string& name, DWORD access, const std::string& sddl, HANDLE h) {
    const DWORD error = GetLastError();
    Send(bridge::Encode(bridge::LockMessage{api, name, access, sddl, h ? error : (error ? error : ERROR_GEN_FAILURE)}));
    SetLastError(error);
}

}  // namespace

HANDLE WINAPI S_OpenMutexA(DWORD desiredAccess, BOOL inheritHandle, LPCSTR mutexName) {
    const std::string name = LockName(mutexName);
    HANDLE h = g_wine.OpenMutexA(desiredAccess, inheritHandle, mutexName ? name.c_str() : nullptr);
    ReportLock("OpenMutexA", name, desiredAccess, "", h);
    return h;
}

HANDLE WINAPI S_CreateMutexA(LPSECURITY_ATTRIBUTES mutexAttributes, BOOL initialOwner, LPCSTR mutexName) {
    const std::string name = LockName(mutexName);
    const std::string sddl = Sddl(mutexAttributes);
    HANDLE h = g_wine.CreateMutexA(mutexAttributes, initialOwner, mutexName ? name.c_str() : nullptr);
    ReportLock("CreateMutexA", name, MUTEX_ALL_ACCESS, sddl, h);
    return h;
}

}  // namespace runner
