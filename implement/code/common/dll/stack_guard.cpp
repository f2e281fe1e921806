// The stack protector's guard and its failure, in place of the compiler runtime's (libssp), whose
// constructor seeds its guard from CryptGenRandom, that is in advapi32 while a DLL loads, under
// the loader lock.
#ifdef _WIN32
#include "stack_guard.h"

#include <windows.h>

#include <cstdint>

extern "C" {

// Never 0, so a zeroing overrun is caught too.
std::uintptr_t __stack_chk_guard = GANDREL_UNSEEDED_COOKIE;

// The process ends at once, as /GS does: nothing of a smashed frame may run.
__attribute__((noreturn, no_stack_protector)) void __stack_chk_fail(void) {
    TerminateProcess(GetCurrentProcess(), 0xC0000409u);  // STATUS_STACK_BUFFER_OVERRUN
    for (;;) {
    }
}

__attribute__((noreturn, no_stack_protector)) void __stack_chk_fail_local(void) { __stack_chk_fail(); }

// Loaders that do not seed cookies (Windows before 8) leave it to the image: seeded as
// Microsoft's C runtime seeds its own, from counters that differ between processes and loads.
__attribute__((no_stack_protector)) void GandrelSeedStackGuard(void) {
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

}  // extern "C"
#endif
