// Stand-in Gandrel.dlls that would let a device call reach Wine, each built with one of:
//   BAD_LOAD_SETUPAPI  its static object walks SetupAPI while the DLL loads
//   BAD_LOAD_OPEN      its static object opens a device path while the DLL loads
//   BAD_IMPORT         it imports a SetupAPI function the runner does not serve
//   BAD_LOOKUP         it looks up ReadFileEx at run time
//   BAD_HID_LOOKUP     it loads hid.dll from the system folder and looks up HidD_GetHidGuid
// gandrel-sim --windows must stop on each and say which call it was.
#include <windows.h>
#include <setupapi.h>

namespace {

const GUID kHid = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

struct AtLoad {
    AtLoad() {
#if defined(BAD_LOAD_SETUPAPI)
        HDEVINFO set = SetupDiGetClassDevsA(&kHid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        if (set != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(set);
#elif defined(BAD_LOAD_OPEN)
        HANDLE h = CreateFileA("\\\\?\\hid#vid_14d6&pid_0001#7&1a2b3c4d&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}",
                               GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
#endif
    }
} g_atLoad;

}  // namespace

extern "C" __declspec(dllexport) int __cdecl CheckKeyExist() {
#if defined(BAD_IMPORT)
    // Never called with these arguments; the import alone is what matters.
    static volatile int never = 0;
    if (never) SetupDiGetDeviceRegistryPropertyA(nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr);
#elif defined(BAD_LOOKUP)
    return GetProcAddress(GetModuleHandleA("kernel32.dll"), "ReadFileEx") != nullptr;
#elif defined(BAD_HID_LOOKUP)
    HMODULE hid = LoadLibraryExA("hid.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return hid && GetProcAddress(hid, "HidD_GetHidGuid") != nullptr;
#endif
    return 0;
}

extern "C" __declspec(dllexport) int __cdecl QOR_Gandrel(const char*) { return 0; }
