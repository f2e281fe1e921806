#include "buffer_probe.h"

#include <climits>
#include <cstdint>

namespace runner {
namespace {

// The end of the region that holds at when it can be read (or written) there, else 0. A guard
// page counts as unreadable: touching it would take the guard off the caller's stack.
std::uintptr_t UsableUpTo(std::uintptr_t at, bool write, MemoryQuery query) {
    MEMORY_BASIC_INFORMATION mbi;
    if (!query(reinterpret_cast<void*>(at), &mbi, sizeof mbi) || mbi.State != MEM_COMMIT) return 0;
    const DWORD protect = mbi.Protect;
    if (protect & (PAGE_GUARD | PAGE_NOACCESS)) return 0;
    const DWORD writable = PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    const DWORD readable = writable | PAGE_READONLY | PAGE_EXECUTE_READ;
    if (!(protect & (write ? writable : readable))) return 0;
    const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(mbi.BaseAddress) + mbi.RegionSize;
    return end > at ? end : 0;
}

}  // namespace

bool Accessible(const void* p, std::size_t n, bool write) {
    if (n == 0) return true;
    std::uintptr_t at = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t end = at + n;
    if (end < at) return false;
    while (at < end) {
        at = UsableUpTo(at, write, VirtualQuery);
        if (at == 0) return false;
    }
    return true;
}

long TextLength(const char* text, MemoryQuery query) {
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(text);
    std::uintptr_t at = start;
    for (;;) {
        const std::uintptr_t end = UsableUpTo(at, false, query);
        if (end == 0) return -1;
        for (; at < end; ++at) {
            if (*reinterpret_cast<const char*>(at) != '\0') continue;
            const std::uintptr_t n = at - start;
            return n <= static_cast<std::uintptr_t>(LONG_MAX) ? static_cast<long>(n) : -1;
        }
    }
}

}  // namespace runner
