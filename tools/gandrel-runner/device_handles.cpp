#include "device_handles.h"

#include <set>

#include "wine_functions.h"

namespace runner {
namespace {
std::set<HANDLE> g_deviceHandles;
}  // namespace

bool IsDeviceHandle(HANDLE h) {
    EnterCriticalSection(HandleLock());
    const bool mine = g_deviceHandles.count(h) != 0;
    LeaveCriticalSection(HandleLock());
    return mine;
}

void AddDeviceHandle(HANDLE h) {
    EnterCriticalSection(HandleLock());
    g_deviceHandles.insert(h);
    LeaveCriticalSection(HandleLock());
}

void ForgetDeviceHandle(HANDLE h) {
    EnterCriticalSection(HandleLock());
    g_deviceHandles.erase(h);
    LeaveCriticalSection(HandleLock());
}

int OpenDeviceHandles() {
    EnterCriticalSection(HandleLock());
    const int n = static_cast<int>(g_deviceHandles.size());
    LeaveCriticalSection(HandleLock());
    return n;
}

}  // namespace runner
