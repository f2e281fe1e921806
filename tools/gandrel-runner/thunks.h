// The served functions the runner puts in place of Wine's (served.cpp lists them by DLL):
// SetupAPI and the HID class library (device_thunks.cpp); files, devices, transfers, waits and
// the clock (file_thunks.cpp); the mutexes (lock_thunks.cpp); loading and run-time lookups
// (loader_thunks.cpp; GetProcAddress in served.cpp, beside the table it answers from).
#pragma once

#include <windows.h>
#include <setupapi.h>
extern "C" {
#include <hidsdi.h>
#include <hidpi.h>
}

#include <cstdint>

#include "device_facing.h"
#include "served_options.h"

namespace runner {

// The simulated machine's clock, which the device calls run on.
std::uint64_t SimulatedClockMs();

HDEVINFO WINAPI S_SetupDiGetClassDevsA(const GUID* classGuid, PCSTR enumerator, HWND parent, DWORD flags);
BOOL WINAPI S_SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA devInfo, const GUID* interfaceClass,
                                          DWORD index, PSP_DEVICE_INTERFACE_DATA interfaceData);
BOOL WINAPI S_SetupDiGetDeviceInterfaceDetailA(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA interfaceData,
                                               PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD detailSize,
                                               PDWORD required, PSP_DEVINFO_DATA devInfo);
BOOL WINAPI S_SetupDiDestroyDeviceInfoList(HDEVINFO set);
BOOLEAN WINAPI S_HidD_GetAttributes(HANDLE device, PHIDD_ATTRIBUTES attributes);
BOOLEAN WINAPI S_HidD_GetPreparsedData(HANDLE device, PHIDP_PREPARSED_DATA* preparsed);
BOOLEAN WINAPI S_HidD_FreePreparsedData(PHIDP_PREPARSED_DATA preparsed);
NTSTATUS WINAPI S_HidP_GetCaps(PHIDP_PREPARSED_DATA preparsed, PHIDP_CAPS caps);
BOOLEAN WINAPI S_HidD_SetFeature(HANDLE device, PVOID report, ULONG length);
BOOLEAN WINAPI S_HidD_GetFeature(HANDLE device, PVOID report, ULONG length);
HANDLE WINAPI S_CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                            LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                            DWORD flagsAndAttributes, HANDLE templateFile);
BOOL WINAPI S_ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped);
BOOL WINAPI S_WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten, LPOVERLAPPED overlapped);
BOOL WINAPI S_GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytesTransferred, BOOL wait);
BOOL WINAPI S_CancelIo(HANDLE file);
BOOL WINAPI S_CancelIoEx(HANDLE file, LPOVERLAPPED overlapped);
DWORD WINAPI S_WaitForSingleObject(HANDLE handle, DWORD milliseconds);
BOOL WINAPI S_DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize, LPVOID outBuffer,
                              DWORD outBufferSize, LPDWORD bytesReturned, LPOVERLAPPED overlapped);
BOOL WINAPI S_CloseHandle(HANDLE object);
HANDLE WINAPI S_OpenMutexA(DWORD desiredAccess, BOOL inheritHandle, LPCSTR mutexName);
HANDLE WINAPI S_CreateMutexA(LPSECURITY_ATTRIBUTES mutexAttributes, BOOL initialOwner, LPCSTR mutexName);
DWORD WINAPI S_GetTickCount();
void WINAPI S_Sleep(DWORD milliseconds);
HMODULE WINAPI S_LoadLibraryA(LPCSTR libFileName);
FARPROC WINAPI S_GetProcAddress(HMODULE module, LPCSTR procName);

}  // namespace runner
