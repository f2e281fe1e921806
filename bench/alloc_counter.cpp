#include "alloc_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define GANDREL_ALLOC_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GANDREL_ALLOC_HOOKS 1
#endif
#endif

namespace {

std::atomic<std::uint64_t> g_count{0};
std::atomic<std::uint64_t> g_excluded{0};
// Plain and trivially constructed, so reading it inside malloc never allocates.
thread_local int t_depth = 0;

constexpr std::size_t kRecordMax = 4096;
std::atomic<bool> g_recording{false};
std::atomic<std::size_t> g_recorded{0};
std::size_t g_sizes[kRecordMax];

inline void Note(std::size_t size) {
    g_count.fetch_add(1, std::memory_order_relaxed);
    if (t_depth > 0) {
        g_excluded.fetch_add(1, std::memory_order_relaxed);
    } else if (g_recording.load(std::memory_order_relaxed)) {
        const std::size_t i = g_recorded.fetch_add(1, std::memory_order_relaxed);
        if (i < kRecordMax) g_sizes[i] = size;
    }
}

}  // namespace

namespace alloc_counter {

std::uint64_t Count() { return g_count.load(std::memory_order_relaxed); }
std::uint64_t ExcludedCount() { return g_excluded.load(std::memory_order_relaxed); }

void StartRecording() {
    g_recorded.store(0);
    g_recording.store(true);
}

std::vector<std::size_t> StopRecording() {
    g_recording.store(false);
    const std::size_t n = g_recorded.load() < kRecordMax ? g_recorded.load() : kRecordMax;
    return std::vector<std::size_t>(g_sizes, g_sizes + n);
}

Excluded::Excluded() { ++t_depth; }
Excluded::~Excluded() { --t_depth; }
bool Excluded::Active() { return t_depth > 0; }

}  // namespace alloc_counter

#if defined(GANDREL_ALLOC_HOOKS)

// Under AddressSanitizer the allocator is the sanitizer's own; replacing malloc would hand it
// blocks it never made. Its allocation hook sees operator new and the C allocators alike. The
// runtime's interface header does not ship with every compiler, so the one entry is declared
// here as the runtime defines it.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                                         void (*free_hook)(const volatile void*));

namespace {
void OnMalloc(const volatile void*, std::size_t size) { Note(size); }
void OnFree(const volatile void*) {}
const int g_hooks = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
}  // namespace

#else

// The C allocators are counted at glibc's own entry points, so C code (and the simulated
// Windows' LocalAlloc) shows up as well as operator new; free stays glibc's.
extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);

extern "C" void* malloc(std::size_t n) {
    Note(n);
    return __libc_malloc(n);
}

extern "C" void* calloc(std::size_t count, std::size_t size) {
    Note(count * size);
    return __libc_calloc(count, size);
}

extern "C" void* realloc(void* p, std::size_t n) {
    if (!p) Note(n);
    return __libc_realloc(p, n);
}

void* operator new(std::size_t n) {
    void* p = malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return malloc(n ? n : 1); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return malloc(n ? n : 1); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

#endif
