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
