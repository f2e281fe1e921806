#include "hid_library.h"

#include "run_once.h"
#include "system_library.h"
#include "trace.h"

namespace {

TRunOnce g_HidOnce;
THidLibrary g_Hid;
bool g_bHidLoaded = false;

template <typename Fn>
bool Take(HMODULE hModule, const char* szName, Fn* pfn) {
    *pfn = SystemLibraryExport<Fn>(hModule, szName);
    if (!*pfn) SilentTrace(2, "hid.dll has no %s", szName);
    return *pfn != nullptr;
}

void LoadHid() {
    // Never freed: nothing may unload a module while the library itself unloads.
    HMODULE hHid = LoadSystemLibrary("hid.dll");
    if (!hHid) {
        SilentTrace(2, "hid.dll not loaded from the system folder, error=%u", static_cast<unsigned>(GetLastError()));
        return;
    }
    g_bHidLoaded = Take(hHid, "HidD_GetAttributes", &g_Hid.pfnGetAttributes) &&
                   Take(hHid, "HidD_GetPreparsedData", &g_Hid.pfnGetPreparsedData) &&
                   Take(hHid, "HidD_FreePreparsedData", &g_Hid.pfnFreePreparsedData) &&
                   Take(hHid, "HidP_GetCaps", &g_Hid.pfnGetCaps) && Take(hHid, "HidD_SetFeature", &g_Hid.pfnSetFeature) &&
                   Take(hHid, "HidD_GetFeature", &g_Hid.pfnGetFeature);
}

}  // namespace

const THidLibrary* HidLibrary() {
    g_HidOnce.Run(LoadHid);
    return g_bHidLoaded ? &g_Hid : nullptr;
}
