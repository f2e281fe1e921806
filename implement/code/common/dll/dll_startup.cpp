// The entry point of the shipped DLLs, in place of the compiler runtime's DllMainCRTStartup:
// nothing of that runtime runs while a DLL loads or unloads (constructors, TLS callbacks, an
// atexit table, pseudo-relocations, frame registration). The library needs none of it, and it
// is what loaded and freed modules under the loader lock and kept memory per load. The entry
// point seeds the stack guard and hands on to the DLL's own DllMain.
#ifdef _WIN32
#include <windows.h>

#include "stack_guard.h"

// A DLL without a DllMain of its own (Tessary) has nothing to do at attach or detach.
extern "C" __attribute__((weak)) BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

// The image's entry point (named to the linker by -e). No protected function may run before the
// seed, so this one is not protected itself.
extern "C" __attribute__((no_stack_protector)) BOOL WINAPI GandrelDllStartup(HINSTANCE hInstance, DWORD dwReason,
                                                                             LPVOID lpReserved) {
    if (dwReason == DLL_PROCESS_ATTACH) GandrelSeedStackGuard();
    return DllMain(hInstance, dwReason, lpReserved);
}
#endif
