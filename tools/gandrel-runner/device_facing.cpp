#include "device_facing.h"

#include <cstring>

namespace runner {

std::string DllKey(const char* dllName) {
    std::string s;
    for (const char* p = dllName; *p; ++p) s.push_back(static_cast<char>(*p >= 'A' && *p <= 'Z' ? *p - 'A' + 'a' : *p));
    if (s.size() < 4 || s.compare(s.size() - 4, 4, ".dll") != 0) s += ".dll";
    if (s == "kernelbase.dll") s = "kernel32.dll";
    return s;
}

bool IsDeviceDll(const char* dllName) {
    const std::string dll = DllKey(dllName);
    for (const char* d : {"setupapi.dll", "hid.dll", "cfgmgr32.dll", "winusb.dll", "newdev.dll", "hidclass.dll"})
        if (dll == d) return true;
    return false;
}

bool IsDeviceFacing(const char* dllName, const char* functionName) {
    if (IsDeviceDll(dllName)) return true;
    const std::string dll = DllKey(dllName);
    static const char* const kKernel[] = {"CreateFileA",
                                          "CreateFileW",
                                          "CreateFile2",
                                          "ReadFile",
                                          "ReadFileEx",
                                          "ReadFileScatter",
                                          "WriteFile",
                                          "WriteFileEx",
                                          "WriteFileGather",
                                          "DeviceIoControl",
                                          "CloseHandle",
                                          "Sleep",
                                          "SleepEx",
                                          "GetOverlappedResult",
                                          "GetOverlappedResultEx",
                                          "CancelIo",
                                          "CancelIoEx",
                                          "CancelSynchronousIo",
                                          "FlushFileBuffers",
                                          "CreateIoCompletionPort",
                                          "GetQueuedCompletionStatus",
                                          "GetQueuedCompletionStatusEx",
                                          "BindIoCompletionCallback",
                                          "SetFileCompletionNotificationModes"};
    static const char* const kNtdll[] = {
        "NtCreateFile",    "NtOpenFile",     "NtReadFile",       "NtWriteFile",           "NtDeviceIoControlFile",
        "NtFsControlFile", "NtCancelIoFile", "NtCancelIoFileEx", "NtDelayExecution",      "ZwCreateFile",
        "ZwOpenFile",      "ZwReadFile",     "ZwWriteFile",      "ZwDeviceIoControlFile", "ZwFsControlFile",
        "ZwDelayExecution"};
    if (dll == "kernel32.dll") {
        for (const char* f : kKernel)
            if (std::strcmp(functionName, f) == 0) return true;
    } else if (dll == "ntdll.dll") {
        for (const char* f : kNtdll)
            if (std::strcmp(functionName, f) == 0) return true;
    }
    return false;
}

}  // namespace runner
