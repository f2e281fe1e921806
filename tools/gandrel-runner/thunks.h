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

HDEVINFO WINAPI S_SetupDiGetClassDevsA(const GUID* ClassGuid, PCSTR Enumerator, HWND hwndParent, DWORD Flags);
BOOL WINAPI S_SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                          const GUID* InterfaceClassGuid, DWORD MemberIndex,
                                          PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData);
BOOL WINAPI S_SetupDiGetDeviceInterfaceDetailA(HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                               PSP_DEVICE_INTERFACE_DETAIL_DATA_A DeviceInterfaceDetailData,
                                               DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize,
                                               PSP_DEVINFO_DATA DeviceInfoData);
BOOL WINAPI S_SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet);
BOOLEAN WINAPI S_HidD_GetAttributes(HANDLE HidDeviceObject, PHIDD_ATTRIBUTES Attributes);
BOOLEAN WINAPI S_HidD_GetPreparsedData(HANDLE HidDeviceObject, PHIDP_PREPARSED_DATA* PreparsedData);
BOOLEAN WINAPI S_HidD_FreePreparsedData(PHIDP_PREPARSED_DATA PreparsedData);
NTSTATUS WINAPI S_HidP_GetCaps(PHIDP_PREPARSED_DATA PreparsedData, PHIDP_CAPS Capabilities);
BOOLEAN WINAPI S_HidD_SetFeature(HANDLE HidDeviceObject, PVOID ReportBuffer, ULONG ReportBufferLength);
BOOLEAN WINAPI S_HidD_GetFeature(HANDLE HidDeviceObject, PVOID ReportBuffer, ULONG ReportBufferLength);
HANDLE WINAPI S_CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                            LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                            DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
BOOL WINAPI S_ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                       LPOVERLAPPED lpOverlapped);
BOOL WINAPI S_WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
                        LPOVERLAPPED lpOverlapped);
BOOL WINAPI S_GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped, LPDWORD lpNumberOfBytesTransferred,
                                  BOOL bWait);
BOOL WINAPI S_CancelIo(HANDLE hFile);
BOOL WINAPI S_CancelIoEx(HANDLE hFile, LPOVERLAPPED lpOverlapped);
DWORD WINAPI S_WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
BOOL WINAPI S_DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                              LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                              LPOVERLAPPED lpOverlapped);
BOOL WINAPI S_CloseHandle(HANDLE hObject);
HANDLE WINAPI S_OpenMutexA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName);
HANDLE WINAPI S_CreateMutexA(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCSTR lpName);
DWORD WINAPI S_GetTickCount();
void WINAPI S_Sleep(DWORD dwMilliseconds);
HMODULE WINAPI S_LoadLibraryA(LPCSTR lpLibFileName);
FARPROC WINAPI S_GetProcAddress(HMODULE hModule, LPCSTR lpProcName);

}  // namespace runner
