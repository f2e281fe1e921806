/* Planted beside a host program as hid.dll and TSP_Review.dll: when it is loaded it leaves
 * <its own path>.loaded, so a test sees whether anything ran it. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved) {
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        char path[MAX_PATH + 8];
        const DWORD n = GetModuleFileNameA(self, path, MAX_PATH);
        if (n > 0 && n < MAX_PATH) {
            HANDLE h;
            lstrcpyA(path + n, ".loaded");
            h = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
            if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        }
    }
    return TRUE;
}

/* What a plug-in module and hid.dll would be asked first. */
__declspec(dllexport) int __cdecl TSP_GetDeviceType(void) { return 3; }
__declspec(dllexport) int __cdecl TSP_EnumDevices(char* szList) {
    (void)szList;
    return 0;
}
__declspec(dllexport) void __stdcall HidD_GetHidGuid(GUID* guid) { ZeroMemory(guid, sizeof *guid); }
