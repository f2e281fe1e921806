// The table of served functions, by DLL and name, and which functions touch devices.
#include "served.h"

#include <cstring>
#include <string>

#include "thunks.h"

namespace runner {
namespace {

ServedOptions g_options;

template <typename F>
void* Fp(F* f) {
    return reinterpret_cast<void*>(f);
}

struct Served {
    const char* dll;
    const char* name;
    void* fn;
};

const Served* ServedTable(std::size_t* count) {
    static const Served table[] = {
        {"setupapi.dll", "SetupDiGetClassDevsA", Fp(&S_SetupDiGetClassDevsA)},
        {"setupapi.dll", "SetupDiEnumDeviceInterfaces", Fp(&S_SetupDiEnumDeviceInterfaces)},
        {"setupapi.dll", "SetupDiGetDeviceInterfaceDetailA", Fp(&S_SetupDiGetDeviceInterfaceDetailA)},
        {"setupapi.dll", "SetupDiDestroyDeviceInfoList", Fp(&S_SetupDiDestroyDeviceInfoList)},
        {"hid.dll", "HidD_GetAttributes", Fp(&S_HidD_GetAttributes)},
        {"hid.dll", "HidD_GetPreparsedData", Fp(&S_HidD_GetPreparsedData)},
        {"hid.dll", "HidD_FreePreparsedData", Fp(&S_HidD_FreePreparsedData)},
        {"hid.dll", "HidP_GetCaps", Fp(&S_HidP_GetCaps)},
        {"hid.dll", "HidD_SetFeature", Fp(&S_HidD_SetFeature)},
        {"hid.dll", "HidD_GetFeature", Fp(&S_HidD_GetFeature)},
        {"kernel32.dll", "CreateFileA", Fp(&S_CreateFileA)},
        {"kernel32.dll", "ReadFile", Fp(&S_ReadFile)},
        {"kernel32.dll", "WriteFile", Fp(&S_WriteFile)},
        {"kernel32.dll", "DeviceIoControl", Fp(&S_DeviceIoControl)},
        {"kernel32.dll", "CloseHandle", Fp(&S_CloseHandle)},
        {"kernel32.dll", "Sleep", Fp(&S_Sleep)},
        {"kernel32.dll", "GetOverlappedResult", Fp(&S_GetOverlappedResult)},
        {"kernel32.dll", "CancelIo", Fp(&S_CancelIo)},
        {"kernel32.dll", "CancelIoEx", Fp(&S_CancelIoEx)},
        {"kernel32.dll", "WaitForSingleObject", Fp(&S_WaitForSingleObject)},
        {"kernel32.dll", "OpenMutexA", Fp(&S_OpenMutexA)},
        {"kernel32.dll", "CreateMutexA", Fp(&S_CreateMutexA)},
        {"kernel32.dll", "GetProcAddress", Fp(&S_GetProcAddress)},
        {"kernel32.dll", "LoadLibraryA", Fp(&S_LoadLibraryA)},
        {"kernel32.dll", "GetTickCount", Fp(&S_GetTickCount)},
    };
    *count = sizeof table / sizeof table[0];
    return table;
}

// "KERNEL32.dll", "kernel32" and "KernelBase.dll" name the same functions here.
std::string DllKey(const char* szDll) {
    std::string s;
    for (const char* p = szDll; *p; ++p) s.push_back(static_cast<char>(*p >= 'A' && *p <= 'Z' ? *p - 'A' + 'a' : *p));
    if (s.size() < 4 || s.compare(s.size() - 4, 4, ".dll") != 0) s += ".dll";
    if (s == "kernelbase.dll") s = "kernel32.dll";
    return s;
}

}  // namespace

void SetServedOptions(const ServedOptions& options) { g_options = options; }
const ServedOptions& Options() { return g_options; }

void* ServedFunction(const char* szDll, const char* szName) {
    std::size_t n;
    const Served* table = ServedTable(&n);
    const std::string dll = DllKey(szDll);
    for (std::size_t i = 0; i < n; ++i)
        if (dll == table[i].dll && std::strcmp(szName, table[i].name) == 0) return table[i].fn;
    return nullptr;
}

bool IsDeviceDll(const char* szDll) {
    const std::string dll = DllKey(szDll);
    for (const char* d : {"setupapi.dll", "hid.dll", "cfgmgr32.dll", "winusb.dll", "newdev.dll", "hidclass.dll"})
        if (dll == d) return true;
    return false;
}

bool IsDeviceFacing(const char* szDll, const char* szName) {
    if (IsDeviceDll(szDll)) return true;
    const std::string dll = DllKey(szDll);
    static const char* const kKernel[] = {
        "CreateFileA", "CreateFileW", "CreateFile2", "ReadFile", "ReadFileEx", "ReadFileScatter", "WriteFile",
        "WriteFileEx", "WriteFileGather", "DeviceIoControl", "CloseHandle", "Sleep", "SleepEx",
        "GetOverlappedResult", "GetOverlappedResultEx", "CancelIo", "CancelIoEx", "CancelSynchronousIo",
        "FlushFileBuffers", "CreateIoCompletionPort", "GetQueuedCompletionStatus", "GetQueuedCompletionStatusEx",
        "BindIoCompletionCallback", "SetFileCompletionNotificationModes"};
    static const char* const kNtdll[] = {
        "NtCreateFile", "NtOpenFile", "NtReadFile", "NtWriteFile", "NtDeviceIoControlFile", "NtFsControlFile",
        "NtCancelIoFile", "NtCancelIoFileEx", "NtDelayExecution", "ZwCreateFile", "ZwOpenFile", "ZwReadFile",
        "ZwWriteFile", "ZwDeviceIoControlFile", "ZwFsControlFile", "ZwDelayExecution"};
    if (dll == "kernel32.dll") {
        for (const char* f : kKernel)
            if (std::strcmp(szName, f) == 0) return true;
    } else if (dll == "ntdll.dll") {
        for (const char* f : kNtdll)
            if (std::strcmp(szName, f) == 0) return true;
    }
    return false;
}

}  // namespace runner
