// The test programs' nothrow operator new: it asks the simulated machine whether this allocation
// is to fail, and otherwise allocates as the ordinary operator new does (so that the ordinary
// delete, and a sanitizer's bookkeeping, match it).
#include <cstddef>
#include <new>

#include "winsim_memory.h"

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (winsim::NothrowAllocationFails(size)) return nullptr;
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (winsim::NothrowAllocationFails(size)) return nullptr;
    try {
        return ::operator new[](size);
    } catch (...) {
        return nullptr;
    }
}
