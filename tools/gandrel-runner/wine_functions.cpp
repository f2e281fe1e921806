#include "wine_functions.h"

namespace runner {

Wine::Wine() {
    HMODULE k = GetModuleHandleA("kernel32.dll");
    Take(k, "CreateFileA", &CreateFileA);
    Take(k, "ReadFile", &ReadFile);
    Take(k, "WriteFile", &WriteFile);
    Take(k, "DeviceIoControl", &DeviceIoControl);
    Take(k, "CloseHandle", &CloseHandle);
    Take(k, "OpenMutexA", &OpenMutexA);
    Take(k, "CreateMutexA", &CreateMutexA);
    Take(k, "GetProcAddress", &GetProcAddress);
    Take(k, "GetOverlappedResult", &GetOverlappedResult);
    Take(k, "CancelIo", &CancelIo);
    Take(k, "CancelIoEx", &CancelIoEx);
    Take(k, "WaitForSingleObject", &WaitForSingleObject);
    Take(k, "LoadLibraryA", &LoadLibraryA);
    InitializeCriticalSection(&lock);
}

Wine g_wine;

}  // namespace runner
