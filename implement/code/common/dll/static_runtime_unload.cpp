// What the statically linked compiler runtime keeps per loaded copy of a DLL, given back when the
// DLL is unloaded by FreeLibrary (every DLL of gandrel_add_dll links this file on Windows).
//
// Each load runs crtbegin's frame registration, so libgcc's unwinder locks its object mutex
// through winpthreads. winpthreads' pthread_once gives the calling thread a thread record (a TLS
// index, an event, a duplicate of the thread handle and heap) that is released only when that
// thread ends, and its static mutexes take heap on first lock that nothing destroys; libstdc++
// allocates its emergency exception pool (18,944 bytes) at load and never frees it. A DLL of
// this toolchain that links the unwinder thus loses a TLS slot, two handles and about 19 KB per
// load/unload cycle, until TLS slots run out. The linker wraps pthread_once (a once that needs
// no thread record), pthread_mutex_lock/trylock (to note the static mutexes of this image) and
// __deregister_frame_info (the last use of the unwinder by this image, after which they go).
// At process exit nothing is given back: the process ends anyway.
#ifdef _WIN32
#include <windows.h>

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace __gnu_cxx {
// libstdc++'s release of its emergency exception pool.
__attribute__((weak)) void __freeres() noexcept;
}

namespace {

volatile LONG g_unloading = 0;

// The static mutexes of this image that winpthreads has given heap to; a mutex in a heap object
// is its owner's to destroy.
const int kMaxMutexes = 32;
void* volatile g_mutexes[kMaxMutexes];

bool InThisImage(const void* p) {
    MEMORY_BASIC_INFORMATION mbi = {};
    return VirtualQuery(p, &mbi, sizeof mbi) != 0 && mbi.AllocationBase == &__ImageBase;
}

void Note(void* mutex) {
    if (!InThisImage(mutex)) return;
    for (int i = 0; i < kMaxMutexes; ++i) {
        void* seen = InterlockedCompareExchangePointer(const_cast<void**>(&g_mutexes[i]), mutex, nullptr);
        if (seen == nullptr || seen == mutex) return;
    }
}

// Told by the loader before DllMain and the runtime's own teardown: a null reserved pointer at
// DLL_PROCESS_DETACH is FreeLibrary, anything else the end of the process.
void NTAPI OnTls(PVOID, DWORD reason, PVOID reserved) {
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr) g_unloading = 1;
}

}  // namespace

extern "C" {

typedef long pthread_once_t;
typedef intptr_t pthread_mutex_t;
// Weak, all of them: a DLL that links neither the unwinder nor winpthreads (Tessary) gets none
// of them through this file, and the wrappers are then never called.
__attribute__((weak)) int __real_pthread_mutex_lock(pthread_mutex_t* m);
__attribute__((weak)) int __real_pthread_mutex_trylock(pthread_mutex_t* m);
__attribute__((weak)) int pthread_mutex_destroy(pthread_mutex_t* m);
__attribute__((weak)) void* __real___deregister_frame_info(const void* begin);

// winpthreads' states: 0 not run, 1 done; 2 here while it runs.
int __wrap_pthread_once(pthread_once_t* once, void (*init)(void)) {
    volatile LONG* state = reinterpret_cast<volatile LONG*>(once);
    if (InterlockedCompareExchange(state, 2, 0) == 0) {
        init();
        InterlockedExchange(state, 1);
        return 0;
    }
    while (InterlockedCompareExchange(state, 1, 1) != 1) Sleep(0);
    return 0;
}

int __wrap_pthread_mutex_lock(pthread_mutex_t* m) {
    const int r = __real_pthread_mutex_lock(m);
    Note(m);
    return r;
}

int __wrap_pthread_mutex_trylock(pthread_mutex_t* m) {
    const int r = __real_pthread_mutex_trylock(m);
    Note(m);
    return r;
}

void* __wrap___deregister_frame_info(const void* begin) {
    void* object = __real___deregister_frame_info ? __real___deregister_frame_info(begin) : nullptr;
    if (g_unloading) {
        for (int i = 0; i < kMaxMutexes && pthread_mutex_destroy; ++i) {
            pthread_mutex_t* m = static_cast<pthread_mutex_t*>(g_mutexes[i]);
            if (m) pthread_mutex_destroy(m);
        }
        if (__gnu_cxx::__freeres) __gnu_cxx::__freeres();
    }
    return object;
}

// After the callbacks of winpthreads (.CRT$XLF) is of no matter: it only flags.
__attribute__((section(".CRT$XLG"), used)) const PIMAGE_TLS_CALLBACK gandrel_static_runtime_tls = OnTls;
extern const IMAGE_TLS_DIRECTORY _tls_used;
__attribute__((used)) const void* const gandrel_static_runtime_tls_directory = &_tls_used;

}  // extern "C"
#endif
