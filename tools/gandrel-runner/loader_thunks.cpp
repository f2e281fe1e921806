#include "thunks.h"

#include <string>

#include "buffer_probe.h"
#include "imports.h"
#include "wine_functions.h"
#include "wire_client.h"

namespace runner {

// --- Loading the DLLs ------------------------------------------------------------------------

HMODULE WINAPI S_LoadLibraryA(LPCSTR libFileName) {
    std::string file = libFileName && TextLength(libFileName) >= 0 ? libFileName : "";
    const std::size_t slash = file.find_last_of("\\/");
    if (slash != std::string::npos) file = file.substr(slash + 1);
    if (!Options().bindLoadedDlls ||
        (lstrcmpiA(file.c_str(), "Gandrel.dll") != 0 && lstrcmpiA(file.c_str(), "Tessary.dll") != 0))
        return g_wine.LoadLibraryA(libFileName);
    if (GetModuleHandleA(libFileName)) return g_wine.LoadLibraryA(libFileName);  // bound already
    HMODULE h;
    {
        LoadGuard guard(file);
        h = g_wine.LoadLibraryA(libFileName);
    }
    const DWORD error = GetLastError();
    std::string refused;
    if (h && !BindImports(h, nullptr, &refused)) Fatal(file + ": " + refused);
    SetLastError(error);
    return h;
}

}  // namespace runner
