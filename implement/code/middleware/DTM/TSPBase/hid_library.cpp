#include "hid_library.h"

#include "run_once.h"
#include "system_library.h"
#include "trace.h"

namespace {

TRunOnce g_HidOnce;
THidLibrary g_Hid;

template <typename Fn>
bool Take(HMODULE hModule, const char* szName, Fn* pfn) {
    *pfn = SystemLibraryExport<Fn>(hModule, szName);
    if (!*pfn) SilentTrace(2, "hid.dll has no %s", szName);
    return *pfn != nullptr;
}

bool LoadHid() {
    HMODULE hHid = LoadSystemLibrary("hid.dll");
    if (!hHid) {
        SilentTrace(2, "hid.dll not loaded from the system folder, error=%u", static_cast<unsigned>(GetLastError()));
        return false;
    }
    const bool bWhole = Take(hHid, "HidD_GetAttributes", &g_Hid.pfnGetAttributes) &&
                        Take(hHid, "HidD_GetPreparsedData", &g_Hid.pfnGetPreparsedData) &&
                        Take(hHid, "HidD_FreePreparsedData", &g_Hid.pfnFreePreparsedData) &&
                        Take(hHid, "HidP_GetCaps", &g_Hid.pfnGetCaps) &&
                        Take(hHid, "HidD_SetFeature", &g_Hid.pfnSetFeature) &&
                        Take(hHid, "HidD_GetFeature", &g_Hid.pfnGetFeature);
    if (!bWhole) {
        // Given back at once, outside any unload: the next call loads it again.
        FreeLibrary(hHid);
        return false;
    }
    // Pinned, so that hid.dll stays to the process's end however often this library is loaded
    // and unloaded (nothing may free a module from inside our own unload), and this load's own
    // reference is given back here: the process holds hid.dll once, not once per load. Where
    // the pin is refused, the reference is kept instead, as the only way to keep the functions.
    HMODULE hPinned = NULL;
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                           reinterpret_cast<LPCSTR>(hHid), &hPinned))
        FreeLibrary(hHid);
    else SilentTrace(2, "hid.dll not pinned, error=%u; its reference is kept", static_cast<unsigned>(GetLastError()));
    return true;
}

}  // namespace

const THidLibrary* HidLibrary() { return g_HidOnce.Run(LoadHid) ? &g_Hid : nullptr; }
