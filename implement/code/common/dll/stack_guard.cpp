// The stack protector's guard and its failure, for the DLLs. The compiler runtime's own (libssp)
// sets its guard from CryptGenRandom in a constructor, that is in advapi32 while the DLL loads,
// under the loader lock. This guard is set as Microsoft's C runtime sets its security cookie: from
// a few kernel32 counters, in a TLS callback, before any protected function of the image runs.
#ifdef _WIN32
#include <windows.h>

#include <cstdint>

extern "C" {

// A fixed value until the callback runs; never 0, so a zeroing overrun is caught too.
std::uintptr_t __stack_chk_guard = 0x2B992DDFu;

// The process ends at once, as /GS does: nothing of a smashed frame may run.
__attribute__((noreturn, no_stack_protector)) void __stack_chk_fail(void) {
    TerminateProcess(GetCurrentProcess(), 0xC0000409u);  // STATUS_STACK_BUFFER_OVERRUN
    for (;;) {
    }
}

__attribute__((noreturn, no_stack_protector)) void __stack_chk_fail_local(void) { __stack_chk_fail(); }

}  // extern "C"

namespace {

__attribute__((no_stack_protector)) void NTAPI SetGuard(PVOID, DWORD dwReason, PVOID) {
    if (dwReason != DLL_PROCESS_ATTACH) return;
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
    if (guard == 0) guard = 0x2B992DDFu;
    __stack_chk_guard = guard;
}

}  // namespace

extern "C" {
// Before the runtime's own callbacks (.CRT$XLC and later), which may call protected code.
__attribute__((section(".CRT$XLB"), used)) const PIMAGE_TLS_CALLBACK gandrel_stack_guard_tls = SetGuard;
extern const IMAGE_TLS_DIRECTORY _tls_used;
__attribute__((used)) const void* const gandrel_stack_guard_tls_directory = &_tls_used;
}
#endif
