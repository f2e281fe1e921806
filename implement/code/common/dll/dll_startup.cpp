// The entry point of the shipped DLLs, in place of the compiler runtime's DllMainCRTStartup:
// nothing of that runtime runs while a DLL loads or unloads (constructors, TLS callbacks, an
// atexit table, pseudo-relocations, frame registration). The library needs none of it, and it
// is what loaded and freed modules under the loader lock and kept memory per load. The entry
// point seeds the stack guard and hands on to the DLL's own DllMain.
#ifdef _WIN32
#include <windows.h>

#include <cstdint>

#include "stack_guard.h"

extern "C" {

// Where the loader seeds the cookie that the load configuration directory names, it replaces
// this value before the entry point runs. Never 0, so a zeroing overrun is caught too.
std::uintptr_t __stack_chk_guard = GANDREL_UNSEEDED_COOKIE;

// The process ends at once, as /GS does: nothing of a smashed frame may run.
__attribute__((noreturn, no_stack_protector)) void __stack_chk_fail(void) {
    TerminateProcess(GetCurrentProcess(), 0xC0000409u);  // STATUS_STACK_BUFFER_OVERRUN
    for (;;) {
    }
}

__attribute__((noreturn, no_stack_protector)) void __stack_chk_fail_local(void) { __stack_chk_fail(); }

// A DLL without a DllMain of its own (Tessary) has nothing to do at attach or detach.
__attribute__((weak)) BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

}  // extern "C"

namespace {

// Loaders that do not seed cookies (Windows before 8) leave it to the image: seeded as
// Microsoft's C runtime seeds its own, from counters that differ between processes and loads.
__attribute__((no_stack_protector)) void SeedGuard() {
    if (__stack_chk_guard != GANDREL_UNSEEDED_COOKIE) return;
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    std::uintptr_t guard = static_cast<std::uintptr_t>(counter.LowPart ^ counter.HighPart);
    guard ^= now.dwLowDateTime ^ now.dwHighDateTime;
    guard ^= GetCurrentProcessId() << 16;
    guard ^= GetCurrentThreadId();
    guard ^= GetTickCount();
    guard ^= reinterpret_cast<std::uintptr_t>(&counter);
    if (guard == 0 || guard == GANDREL_UNSEEDED_COOKIE) guard = GANDREL_UNSEEDED_COOKIE ^ 0x5A5A5A5Au;
    __stack_chk_guard = guard;
}

}  // namespace

// The image's entry point (named to the linker by -e). No protected function may run before the
// seed, so this one is not protected itself.
extern "C" __attribute__((no_stack_protector)) BOOL WINAPI GandrelDllStartup(HINSTANCE hInstance, DWORD dwReason,
                                                                               LPVOID lpReserved) {
    if (dwReason == DLL_PROCESS_ATTACH) SeedGuard();
    return DllMain(hInstance, dwReason, lpReserved);
}
#endif
