#include "platform_hooks.h"

#include <dlfcn.h>
#include <elf.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

#include "alloc_counter.h"
#include "platform.h"

namespace {

thread_local int t_depth = 0;
thread_local std::uint64_t t_calls = 0;
thread_local std::uint64_t t_ns = 0;
bool g_timing = false;

std::uint64_t NowNs() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// One call into the simulator. Only the outermost counts: the simulator calls its own
// functions too, and those come back through here.
class Scope {
public:
    Scope() : m_outer(t_depth++ == 0) {
        if (m_outer) {
            ++t_calls;
            if (g_timing) m_start = NowNs();
        }
    }
    ~Scope() {
        if (m_outer && g_timing) t_ns += NowNs() - m_start;
        --t_depth;
    }

private:
    alloc_counter::Excluded m_excluded;
    const bool m_outer;
    std::uint64_t m_start = 0;
};

std::set<std::string>& HookedNames() {
    static std::set<std::string> names;
    return names;
}

struct Registered {
    explicit Registered(const char* name) { HookedNames().insert(name); }
};

template <typename F>
F Real(const char* name) {
    void* p = dlsym(RTLD_NEXT, name);
    if (!p) {
        std::fprintf(stderr, "platform_hooks: the simulated Windows has no %s\n", name);
        std::abort();
    }
    return reinterpret_cast<F>(p);
}

}  // namespace

#define HOOK(ret, name, params, args)                              \
    static Registered g_registered_##name(#name);                  \
    extern "C" ret WINAPI name params {                            \
        static const auto real = Real<ret(WINAPI*) params>(#name); \
        Scope scope;                                               \
        return real args;                                          \
    }

HOOK(BOOL, CloseHandle, (HANDLE a), (a))
HOOK(BOOL, ConvertStringSecurityDescriptorToSecurityDescriptorA, (LPCSTR a, DWORD b, PSECURITY_DESCRIPTOR* c, PULONG d),
     (a, b, c, d))
HOOK(HANDLE, CreateFileA, (LPCSTR a, DWORD b, DWORD c, LPSECURITY_ATTRIBUTES d, DWORD e, DWORD f, HANDLE g),
     (a, b, c, d, e, f, g))
HOOK(HANDLE, CreateMutexA, (LPSECURITY_ATTRIBUTES a, BOOL b, LPCSTR c), (a, b, c))
HOOK(BOOL, DeviceIoControl, (HANDLE a, DWORD b, LPVOID c, DWORD d, LPVOID e, DWORD f, LPDWORD g, LPOVERLAPPED h),
     (a, b, c, d, e, f, g, h))
HOOK(BOOL, FindClose, (HANDLE a), (a))
HOOK(HANDLE, FindFirstFileA, (LPCSTR a, LPWIN32_FIND_DATAA b), (a, b))
HOOK(BOOL, FindNextFileA, (HANDLE a, LPWIN32_FIND_DATAA b), (a, b))
HOOK(BOOL, FreeLibrary, (HMODULE a), (a))
HOOK(HANDLE, GetCurrentProcess, (void), ())
HOOK(DWORD, GetCurrentProcessId, (void), ())
HOOK(HANDLE, GetCurrentThread, (void), ())
HOOK(DWORD, GetCurrentThreadId, (void), ())
HOOK(DWORD, GetLastError, (void), ())
HOOK(DWORD, GetLongPathNameA, (LPCSTR a, LPSTR b, DWORD c), (a, b, c))
HOOK(DWORD, GetModuleFileNameA, (HMODULE a, LPSTR b, DWORD c), (a, b, c))
HOOK(BOOL, GetSecurityDescriptorSacl, (PSECURITY_DESCRIPTOR a, LPBOOL b, PACL* c, LPBOOL d), (a, b, c, d))
HOOK(DWORD, GetTickCount, (void), ())
HOOK(BOOL, GetTokenInformation, (HANDLE a, TOKEN_INFORMATION_CLASS b, LPVOID c, DWORD d, PDWORD e), (a, b, c, d, e))
HOOK(BOOL, GetVersionExA, (LPOSVERSIONINFOA a), (a))
HOOK(BOOLEAN, HidD_FreePreparsedData, (PHIDP_PREPARSED_DATA a), (a))
HOOK(BOOLEAN, HidD_GetAttributes, (HANDLE a, PHIDD_ATTRIBUTES b), (a, b))
HOOK(BOOLEAN, HidD_GetFeature, (HANDLE a, PVOID b, ULONG c), (a, b, c))
HOOK(BOOLEAN, HidD_GetPreparsedData, (HANDLE a, PHIDP_PREPARSED_DATA* b), (a, b))
HOOK(BOOLEAN, HidD_SetFeature, (HANDLE a, PVOID b, ULONG c), (a, b, c))
HOOK(NTSTATUS, HidP_GetCaps, (PHIDP_PREPARSED_DATA a, PHIDP_CAPS b), (a, b))
HOOK(BOOL, InitializeSecurityDescriptor, (PSECURITY_DESCRIPTOR a, DWORD b), (a, b))
HOOK(HMODULE, LoadLibraryA, (LPCSTR a), (a))
HOOK(HMODULE, LoadLibraryW, (LPCWSTR a), (a))
HOOK(HLOCAL, LocalAlloc, (UINT a, std::size_t b), (a, b))
HOOK(HLOCAL, LocalFree, (HLOCAL a), (a))
HOOK(HANDLE, OpenMutexA, (DWORD a, BOOL b, LPCSTR c), (a, b, c))
HOOK(BOOL, OpenProcessToken, (HANDLE a, DWORD b, PHANDLE c), (a, b, c))
HOOK(BOOL, OpenThreadToken, (HANDLE a, DWORD b, BOOL c, PHANDLE d), (a, b, c, d))
HOOK(void, OutputDebugStringA, (LPCSTR a), (a))
HOOK(BOOL, ReadFile, (HANDLE a, LPVOID b, DWORD c, LPDWORD d, LPOVERLAPPED e), (a, b, c, d, e))
HOOK(LONG, RegCloseKey, (HKEY a), (a))
HOOK(LONG, RegOpenKeyExA, (HKEY a, LPCSTR b, DWORD c, REGSAM d, PHKEY e), (a, b, c, d, e))
HOOK(LONG, RegOpenKeyExW, (HKEY a, LPCWSTR b, DWORD c, REGSAM d, PHKEY e), (a, b, c, d, e))
HOOK(LONG, RegQueryValueExA, (HKEY a, LPCSTR b, LPDWORD c, LPDWORD d, LPBYTE e, LPDWORD f), (a, b, c, d, e, f))
HOOK(LONG, RegQueryValueExW, (HKEY a, LPCWSTR b, LPDWORD c, LPDWORD d, LPBYTE e, LPDWORD f), (a, b, c, d, e, f))
HOOK(BOOL, ReleaseMutex, (HANDLE a), (a))
HOOK(void, SetLastError, (DWORD a), (a))
HOOK(BOOL, SetSecurityDescriptorDacl, (PSECURITY_DESCRIPTOR a, BOOL b, PACL c, BOOL d), (a, b, c, d))
HOOK(BOOL, SetSecurityDescriptorSacl, (PSECURITY_DESCRIPTOR a, BOOL b, PACL c, BOOL d), (a, b, c, d))
HOOK(BOOL, SetupDiDestroyDeviceInfoList, (HDEVINFO a), (a))
HOOK(BOOL, SetupDiEnumDeviceInterfaces,
     (HDEVINFO a, PSP_DEVINFO_DATA b, const GUID* c, DWORD d, PSP_DEVICE_INTERFACE_DATA e), (a, b, c, d, e))
HOOK(HDEVINFO, SetupDiGetClassDevsA, (const GUID* a, PCSTR b, HWND c, DWORD d), (a, b, c, d))
HOOK(BOOL, SetupDiGetDeviceInterfaceDetailA,
     (HDEVINFO a, PSP_DEVICE_INTERFACE_DATA b, PSP_DEVICE_INTERFACE_DETAIL_DATA_A c, DWORD d, PDWORD e,
      PSP_DEVINFO_DATA f),
     (a, b, c, d, e, f))
HOOK(void, Sleep, (DWORD a), (a))
HOOK(DWORD, WaitForSingleObject, (HANDLE a, DWORD b), (a, b))
HOOK(BOOL, WriteFile, (HANDLE a, LPCVOID b, DWORD c, LPDWORD d, LPOVERLAPPED e), (a, b, c, d, e))

namespace {

// Functions the libraries find with GetProcAddress are called through the pointer it returns,
// so those pointers are swapped for hooks as well.
typedef void(WINAPI* PFN_RtlGetNtVersionNumbers)(DWORD*, DWORD*, DWORD*);
typedef BOOL(WINAPI* PFN_ConvertSddl)(LPCSTR, DWORD, PSECURITY_DESCRIPTOR*, PULONG);
PFN_RtlGetNtVersionNumbers g_rtlGetNtVersionNumbers = nullptr;
PFN_ConvertSddl g_convertSddl = nullptr;
Registered g_registeredRtl("RtlGetNtVersionNumbers");
Registered g_registeredGetProcAddress("GetProcAddress");

void WINAPI HookedRtlGetNtVersionNumbers(DWORD* a, DWORD* b, DWORD* c) {
    Scope scope;
    g_rtlGetNtVersionNumbers(a, b, c);
}

BOOL WINAPI HookedConvertSddl(LPCSTR a, DWORD b, PSECURITY_DESCRIPTOR* c, PULONG d) {
    Scope scope;
    return g_convertSddl(a, b, c, d);
}

template <typename F>
FARPROC Swap(FARPROC real, F* slot, F hook) {
    *slot = reinterpret_cast<F>(reinterpret_cast<void (*)()>(real));
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(hook));
}

}  // namespace

extern "C" FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    static const auto real = Real<FARPROC(WINAPI*)(HMODULE, LPCSTR)>("GetProcAddress");
    FARPROC p;
    {
        Scope scope;
        p = real(hModule, lpProcName);
    }
    // Values below 0x10000 are ordinals, not names.
    if (!p || reinterpret_cast<std::uintptr_t>(lpProcName) < 0x10000) return p;
    if (std::strcmp(lpProcName, "RtlGetNtVersionNumbers") == 0)
        return Swap(p, &g_rtlGetNtVersionNumbers, &HookedRtlGetNtVersionNumbers);
    if (std::strcmp(lpProcName, "ConvertStringSecurityDescriptorToSecurityDescriptorA") == 0)
        return Swap(p, &g_convertSddl, &HookedConvertSddl);
    return p;
}

namespace platform_hooks {

Totals ThreadTotals() {
    Totals t;
    t.calls = t_calls;
    t.ns = t_ns;
    return t;
}

void SetTiming(bool on) { g_timing = on; }

double ClockBiasNs() {
    // Averaged over a long run, as the calls pay it, interruptions and all.
    const int n = 200000;
    std::uint64_t sum = 0;
    for (int i = 0; i < n; ++i) {
        const std::uint64_t a = NowNs();
        sum += NowNs() - a;
    }
    return static_cast<double>(sum) / n;
}

std::vector<std::string> Unhooked() {
    // The simulator's own file, found from one of its functions, and the C functions (names
    // without C++ mangling) its dynamic symbol table defines.
    Dl_info info;
    void* any = dlsym(RTLD_NEXT, "CloseHandle");
    if (!any || !dladdr(any, &info) || !info.dli_fname) return {"(simulated Windows not found)"};
    std::ifstream file(info.dli_fname, std::ios::binary);
    const std::vector<char> image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (image.size() < sizeof(Elf64_Ehdr)) return {"(cannot read the simulated Windows)"};
    Elf64_Ehdr eh;
    std::memcpy(&eh, image.data(), sizeof eh);
    std::vector<std::string> missing;
    for (int i = 0; i < eh.e_shnum; ++i) {
        Elf64_Shdr sh;
        const std::size_t at = eh.e_shoff + static_cast<std::size_t>(i) * eh.e_shentsize;
        if (at + sizeof sh > image.size()) break;
        std::memcpy(&sh, image.data() + at, sizeof sh);
        if (sh.sh_type != SHT_DYNSYM || sh.sh_entsize == 0) continue;
        Elf64_Shdr strings;
        const std::size_t sat = eh.e_shoff + static_cast<std::size_t>(sh.sh_link) * eh.e_shentsize;
        if (sat + sizeof strings > image.size()) break;
        std::memcpy(&strings, image.data() + sat, sizeof strings);
        for (std::size_t k = 0; k < sh.sh_size / sh.sh_entsize; ++k) {
            Elf64_Sym sym;
            const std::size_t symAt = sh.sh_offset + k * sh.sh_entsize;
            if (symAt + sizeof sym > image.size()) break;
            std::memcpy(&sym, image.data() + symAt, sizeof sym);
            if (ELF64_ST_TYPE(sym.st_info) != STT_FUNC || ELF64_ST_BIND(sym.st_info) != STB_GLOBAL ||
                sym.st_shndx == SHN_UNDEF || strings.sh_offset + sym.st_name >= image.size())
                continue;
            const std::string name = image.data() + strings.sh_offset + sym.st_name;
            if (name.compare(0, 2, "_Z") == 0 || HookedNames().count(name)) continue;
            missing.push_back(name);
        }
    }
    std::sort(missing.begin(), missing.end());
    return missing;
}

}  // namespace platform_hooks
