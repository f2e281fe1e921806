#include "buffer_probe.h"

#include <windows.h>

#include <cstdint>

namespace runner {

bool Accessible(const void* p, std::size_t n, bool write) {
    if (n == 0) return true;
    std::uintptr_t at = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t end = at + n;
    if (end < at) return false;
    while (at < end) {
        MEMORY_BASIC_INFORMATION mbi;
        if (!VirtualQuery(reinterpret_cast<void*>(at), &mbi, sizeof mbi) || mbi.State != MEM_COMMIT) return false;
        const DWORD protect = mbi.Protect;
        if (protect & (PAGE_GUARD | PAGE_NOACCESS)) return false;
        const DWORD writable = PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
        const DWORD readable = writable | PAGE_READONLY | PAGE_EXECUTE_READ;
        if (!(protect & (write ? writable : readable))) return false;
        at = reinterpret_cast<std::uintptr_t>(mbi.BaseAddress) + mbi.RegionSize;
    }
    return true;
}

long TextLength(const char* sz) {
    for (std::size_t n = 0;; ++n) {
        if (!Accessible(sz + n, 1, false)) return -1;
        if (sz[n] == '\0') return static_cast<long>(n);
    }
}

}  // namespace runner
