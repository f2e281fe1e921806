// The table of served functions, by DLL and name, and GetProcAddress, which answers from it.
#include "served.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "device_facing.h"
#include "thunks.h"
#include "wine_functions.h"
#include "wire_client.h"

namespace runner {
namespace {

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

}  // namespace

void* ServedFunction(const char* dllName, const char* functionName) {
    std::size_t n;
    const Served* table = ServedTable(&n);
    const std::string dll = DllKey(dllName);
    for (std::size_t i = 0; i < n; ++i)
        if (dll == table[i].dll && std::strcmp(functionName, table[i].name) == 0) return table[i].fn;
    return nullptr;
}

// --- Run-time lookups ----------------------------------------------------------------------

std::string BaseName(HMODULE module) {
    char path[MAX_PATH + 1] = {0};
    const DWORD n = GetModuleFileNameA(module, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return "";
    const char* p = std::strrchr(path, '\\');
    return p ? p + 1 : path;
}

FARPROC WINAPI S_GetProcAddress(HMODULE module, LPCSTR procName) {
    const bool byOrdinal = (reinterpret_cast<std::uintptr_t>(procName) >> 16) == 0;
    const std::string dll = BaseName(module);
    if (byOrdinal) {
        if (IsDeviceDll(dll.c_str()))
            Fatal("Gandrel.dll looked up a function of " + dll + " by ordinal, which the runner cannot serve");
        return g_wine.GetProcAddress(module, procName);
    }
    if (void* served = ServedFunction(dll.c_str(), procName))
        return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(served));
    if (IsDeviceFacing(dll.c_str(), procName))
        Fatal("Gandrel.dll looked up " + dll + "!" + procName + ", a device call the runner does not serve");
    return g_wine.GetProcAddress(module, procName);
}

}  // namespace runner
