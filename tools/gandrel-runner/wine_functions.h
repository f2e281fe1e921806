// Wine's own functions behind the served ones, for every call the runner passes on to Wine.
#pragma once

#include <windows.h>

namespace runner {

// Wine's own functions behind the served ones, taken before any import table is bound: once the
// runner's own table is bound too (for --explain), a call by name would come back here.
typedef HANDLE(WINAPI* PFN_CreateFileA)(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
typedef BOOL(WINAPI* PFN_ReadFile)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
typedef BOOL(WINAPI* PFN_WriteFile)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
typedef BOOL(WINAPI* PFN_DeviceIoControl)(HANDLE, DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
typedef BOOL(WINAPI* PFN_CloseHandle)(HANDLE);
typedef HANDLE(WINAPI* PFN_OpenMutexA)(DWORD, BOOL, LPCSTR);
typedef HANDLE(WINAPI* PFN_CreateMutexA)(LPSECURITY_ATTRIBUTES, BOOL, LPCSTR);
typedef FARPROC(WINAPI* PFN_GetProcAddress)(HMODULE, LPCSTR);
typedef BOOL(WINAPI* PFN_GetOverlappedResult)(HANDLE, LPOVERLAPPED, LPDWORD, BOOL);
typedef BOOL(WINAPI* PFN_CancelIo)(HANDLE);
typedef BOOL(WINAPI* PFN_CancelIoEx)(HANDLE, LPOVERLAPPED);
typedef DWORD(WINAPI* PFN_WaitForSingleObject)(HANDLE, DWORD);
typedef HMODULE(WINAPI* PFN_LoadLibraryA)(LPCSTR);

// Every one of them, in the order they are taken (CancelIoEx: null on Windows XP).
// clang-format off
#define RUNNER_WINE_FUNCTIONS(X)                                                                   \
    X(CreateFileA) X(ReadFile) X(WriteFile) X(DeviceIoControl) X(CloseHandle) X(OpenMutexA)        \
    X(CreateMutexA) X(GetProcAddress) X(GetOverlappedResult) X(CancelIo) X(CancelIoEx)            \
    X(WaitForSingleObject) X(LoadLibraryA)
// clang-format on

struct Wine {
    Wine();
#define RUNNER_WINE_MEMBER(name) PFN_##name name;
    RUNNER_WINE_FUNCTIONS(RUNNER_WINE_MEMBER)
#undef RUNNER_WINE_MEMBER
    CRITICAL_SECTION lock;  // guards the runner's tables of device handles and transfers
};
// Made while the process starts, before main and before any table is bound.
extern Wine g_wine;

// The lock of the runner's tables (device_handles.cpp, overlapped_transfers.cpp).
inline CRITICAL_SECTION* HandleLock() { return &g_wine.lock; }
}  // namespace runner
