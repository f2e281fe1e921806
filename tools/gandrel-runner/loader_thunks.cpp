#include "thunks.h"

#include <cstring>
#include <string>

#include "buffer_probe.h"
#include "imports.h"
#include "wine_functions.h"
#include "wire_client.h"

namespace runner {

// --- Loading the DLLs ------------------------------------------------------------------------

HMODULE WINAPI S_LoadLibraryA(LPCSTR lpLibFileName) {
    std::string file = lpLibFileName && TextLength(lpLibFileName) >= 0 ? lpLibFileName : "";
    const std::size_t slash = file.find_last_of("\\/");
    if (slash != std::string::npos) file = file.substr(slash + 1);
    if (!Options().bindLoadedDlls || (lstrcmpiA(file.c_str(), "Gandrel.dll") != 0 && lstrcmpiA(file.c_str(), "Tessary.dll") != 0))
        return g_wine.LoadLibraryA(lpLibFileName);
    if (GetModuleHandleA(lpLibFileName)) return g_wine.LoadLibraryA(lpLibFileName);  // bound already
    HMODULE h;
    {
        LoadGuard guard(file);
        h = g_wine.LoadLibraryA(lpLibFileName);
    }
    const DWORD error = GetLastError();
    std::string refused;
    if (h && !BindImports(h, nullptr, &refused)) Fatal(file + ": " + refused);
    SetLastError(error);
    return h;
}

// --- Run-time lookups ----------------------------------------------------------------------

std::string BaseName(HMODULE hModule) {
    char sz[MAX_PATH + 1] = {0};
    const DWORD n = GetModuleFileNameA(hModule, sz, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return "";
    const char* p = std::strrchr(sz, '\\');
    return p ? p + 1 : sz;
}

FARPROC WINAPI S_GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    const bool byOrdinal = (reinterpret_cast<std::uintptr_t>(lpProcName) >> 16) == 0;
    const std::string dll = BaseName(hModule);
    if (byOrdinal) {
        if (IsDeviceDll(dll.c_str()))
            Fatal("Gandrel.dll looked up a function of " + dll + " by ordinal, which the runner cannot serve");
        return g_wine.GetProcAddress(hModule, lpProcName);
    }
    if (void* served = ServedFunction(dll.c_str(), lpProcName))
        return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(served));
    if (IsDeviceFacing(dll.c_str(), lpProcName))
        Fatal("Gandrel.dll looked up " + dll + "!" + lpProcName + ", a device call the runner does not serve");
    return g_wine.GetProcAddress(hModule, lpProcName);
}

}  // namespace runner
