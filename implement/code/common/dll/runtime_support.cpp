// The few pieces of the C++ runtime that the library's code needs, on the C runtime alone. The
// library is built without exceptions and allocates only with new (std::nothrow), so the
// compiler's own runtime library, with its exception machinery and threading, stays out of the
// shipped images.
#ifdef _WIN32
#include <cstdlib>
#include <new>

// Library code uses only the nothrow forms; a plain new that cannot allocate ends the process
// rather than hand null to code that does not expect it.
void* operator new(std::size_t cb) {
    void* p = std::malloc(cb ? cb : 1);
    if (!p) std::abort();
    return p;
}
void* operator new[](std::size_t cb) { return operator new(cb); }
void* operator new(std::size_t cb, const std::nothrow_t&) noexcept { return std::malloc(cb ? cb : 1); }
void* operator new[](std::size_t cb, const std::nothrow_t&) noexcept { return std::malloc(cb ? cb : 1); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

// What new (std::nothrow) names.
namespace std {
const nothrow_t nothrow{};
}

// A call through a pure virtual slot is a fault in the library: it ends there.
extern "C" void __cxa_pure_virtual() { std::abort(); }
#endif
