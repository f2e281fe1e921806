// The DLL's entry point, in the DLL alone. Loading does nothing: what the exports need is set
// up by their first call, outside the loader lock. FreeLibrary frees that again; when the
// process ends, nothing is freed, unloaded or waited for, since other threads may have been
// stopped anywhere and the system takes everything back.
#include "dtm.h"
#include "platform.h"

#if defined(_WIN32)
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD dwReason, LPVOID lpReserved) {
    if (dwReason == DLL_PROCESS_DETACH && lpReserved == NULL) DTM_Unload();
    return TRUE;
}
#else
// A shared object cannot tell dlclose from the process's end; the simulated machine outlives both.
__attribute__((destructor)) static void UnloadGandrel() { DTM_Unload(); }
#endif
