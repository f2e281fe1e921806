// Loading and unloading the DLLs, their exports called each time, leaves nothing behind: after
// 2,000 cycles the process has the same handles, TLS slots, heap and private memory as after 200,
// and lives.
// Wine's GetProcessHandleCount reports nothing, so handles are also seen as Windows hands them
// out, lowest free first: the value a new handle gets moves up with every handle left open.
// The same again in a host that has MinGW's shared runtime (libgcc_s_dw2-1.dll) loaded, whose
// unwinder a DLL's startup code would otherwise take up at load and let go at unload; and
// neither load nor unload loads, frees or references any module beside the DLL itself.
#include <windows.h>
#include <winternl.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "wintest.h"

namespace {

typedef int(__cdecl* CheckKeyExistFn)();
typedef int(__cdecl* GandrelQor)(const char*);
typedef int(__cdecl* TessaryQor)(char*);

struct Usage {
    DWORD handleCount = 0;
    UINT_PTR nextHandle = 0;
    DWORD nextTls = 0;
    SIZE_T heapBusy = 0;
    SIZE_T privateBytes = 0;
};

// The process's committed private memory, region by region: what a leak of pages (a heap that
// grows, an allocation outside the heaps) adds to.
SIZE_T PrivateCommitted() {
    SIZE_T sum = 0;
    const BYTE* p = nullptr;
    MEMORY_BASIC_INFORMATION mbi;
    while (VirtualQuery(p, &mbi, sizeof mbi) == sizeof mbi) {
        if (mbi.State == MEM_COMMIT && mbi.Type == MEM_PRIVATE) sum += mbi.RegionSize;
        const BYTE* next = static_cast<const BYTE*>(mbi.BaseAddress) + mbi.RegionSize;
        if (next <= p) break;
        p = next;
    }
    return sum;
}

SIZE_T HeapBusy() {
    HANDLE heaps[256];
    const DWORD n = GetProcessHeaps(256, heaps);
    SIZE_T sum = 0;
    for (DWORD i = 0; i < n && i < 256; ++i) {
        if (!HeapLock(heaps[i])) continue;
        PROCESS_HEAP_ENTRY e = {};
        while (HeapWalk(heaps[i], &e))
            if (e.wFlags & PROCESS_HEAP_ENTRY_BUSY) sum += e.cbData;
        HeapUnlock(heaps[i]);
    }
    return sum;
}

Usage Now() {
    Usage u;
    GetProcessHandleCount(GetCurrentProcess(), &u.handleCount);
    const HANDLE h = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    u.nextHandle = reinterpret_cast<UINT_PTR>(h);
    CloseHandle(h);
    u.nextTls = TlsAlloc();
    TlsFree(u.nextTls);
    u.heapBusy = HeapBusy();
    u.privateBytes = PrivateCommitted();
    return u;
}

// A module record of the loader, in the layout Windows XP to 7 give it and Wine keeps: its load
// count is what LoadLibrary and FreeLibrary change (Wine's toolhelp reports 65535 for every
// module instead).
struct TLoaderEntry {
    LIST_ENTRY InLoadOrderLinks;
    LIST_ENTRY InMemoryOrderLinks;
    LIST_ENTRY InInitializationOrderLinks;
    void* pBase;
    void* pEntryPoint;
    ULONG cbImage;
    UNICODE_STRING FullName;
    UNICODE_STRING BaseName;
    ULONG dwFlags;
    USHORT wLoadCount;
};

// Each module of the process by its lower-case name, with its load count.
typedef std::map<std::string, unsigned> Modules;

Modules LoadedModules() {
    Modules modules;
    LIST_ENTRY* pHead = &NtCurrentTeb()->ProcessEnvironmentBlock->Ldr->InMemoryOrderModuleList;
    for (LIST_ENTRY* p = pHead->Flink; p != pHead; p = p->Flink) {
        const TLoaderEntry* e = CONTAINING_RECORD(p, TLoaderEntry, InMemoryOrderLinks);
        std::string name;
        for (USHORT i = 0; e->BaseName.Buffer && i < e->BaseName.Length / sizeof(WCHAR); ++i)
            name += static_cast<char>(std::tolower(static_cast<unsigned char>(e->BaseName.Buffer[i])));
        modules[name] = e->wLoadCount;
    }
    return modules;
}

// What differs between two module lists, one module a line.
std::string Changes(const Modules& before, const Modules& after) {
    std::string out;
    for (const auto& m : after) {
        const auto it = before.find(m.first);
        if (it == before.end()) out += "  loaded " + m.first + "\n";
        else if (it->second != m.second)
            out += "  " + m.first + ": load count " + std::to_string(it->second) + " -> " + std::to_string(m.second) +
                   "\n";
    }
    for (const auto& m : before)
        if (!after.count(m.first)) out += "  freed " + m.first + "\n";
    return out;
}

std::string Lower(const char* sz) {
    std::string s = sz;
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The DLLs an image imports: the loader itself references each once more while the image is
// loaded, and that is not the image's doing.
std::vector<std::string> ImportedDlls(HMODULE hImage) {
    std::vector<std::string> names;
    const BYTE* base = reinterpret_cast<const BYTE*>(hImage);
    const auto* nt =
        reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!dir.VirtualAddress) return names;
    for (const auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name; ++d)
        names.push_back(Lower(reinterpret_cast<const char*>(base + d->Name)));
    return names;
}

// The DLL's load changes the module list by itself alone, and its unload gives the list back.
void LoadTouchesNoOtherModule(const char* file) {
    const std::string path = wintest::Beside(file);
    const Modules before = LoadedModules();
    const HMODULE h = LoadLibraryA(path.c_str());
    CHECK(h != nullptr);
    if (!h) return;
    Modules loaded = LoadedModules();
    CHECK(loaded.erase(Lower(file)) == 1);
    for (const std::string& dll : ImportedDlls(h)) {
        const auto was = before.find(dll);
        const auto is = loaded.find(dll);
        if (was != before.end() && is != loaded.end() && is->second == was->second + 1) is->second = was->second;
    }
    const std::string atLoad = Changes(before, loaded);
    FreeLibrary(h);
    const std::string atUnload = Changes(before, LoadedModules());
    if (!atLoad.empty()) std::printf("FAILED: loading %s changed other modules:\n%s", file, atLoad.c_str());
    if (!atUnload.empty()) std::printf("FAILED: unloading %s left other modules changed:\n%s", file, atUnload.c_str());
    wintest::Check(atLoad.empty() && atUnload.empty(), "no other module touched", __FILE__, __LINE__);
}

// One load, the exports called, one unload; false when the DLL did not load.
bool Cycle(const std::string& path, bool gandrel) {
    const HMODULE h = LoadLibraryA(path.c_str());
    if (!h) return false;
    if (gandrel) {
        auto qor = reinterpret_cast<GandrelQor>(GetProcAddress(h, "QOR_Gandrel"));
        auto check = reinterpret_cast<CheckKeyExistFn>(GetProcAddress(h, "CheckKeyExist"));
        if (qor) qor("1.2.3.4");
        if (check) check();
    } else {
        auto qor = reinterpret_cast<TessaryQor>(GetProcAddress(h, "QOR_Gandrel"));
        char offered[] = "1.2.3.4";
        if (qor) qor(offered);
    }
    return FreeLibrary(h) != FALSE;
}

void Run(const char* file, bool gandrel, const char* host) {
    const std::string path = wintest::Beside(file);
    const int kSettle = 200, kCycles = 2000;
    Usage at200;
    for (int c = 1; c <= kCycles; ++c) {
        if (!Cycle(path, gandrel)) {
            std::printf("FAILED: %s: cycle %d did not load or unload (error %lu)\n", file, c, GetLastError());
            ++wintest::Failed();
            return;
        }
        if (c == kSettle) at200 = Now();
    }
    const Usage end = Now();
    const int n = kCycles - kSettle;
    std::printf(
        "%s in a host %s, cycles %d to %d: handle count %+ld, next handle %+ld slots, next TLS index %+ld, heap %+ld bytes, private memory %+ld bytes\n",
        file, host, kSettle, kCycles, long(end.handleCount) - long(at200.handleCount),
        (long(end.nextHandle) - long(at200.nextHandle)) / 4, long(end.nextTls) - long(at200.nextTls),
        long(end.heapBusy) - long(at200.heapBusy), long(end.privateBytes) - long(at200.privateBytes));
    CHECK_EQ(end.handleCount, at200.handleCount);
    CHECK_EQ(end.nextHandle, at200.nextHandle);
    CHECK_EQ(end.nextTls, at200.nextTls);
    // A leak of one byte a cycle would be 1,800 bytes.
    CHECK(end.heapBusy <= at200.heapBusy + SIZE_T(n) / 2);
    // Pages come in 4 KiB: a leak of a page in every ten cycles would be 720 KiB.
    CHECK(end.privateBytes <= at200.privateBytes + 64 * 1024);
    CHECK(GetModuleHandleA(file) == nullptr);
}

// Wine's own setupapi.dll, loaded and freed with Gandrel.dll on every cycle, keeps about 860
// bytes of its state each time it is used and unloaded, with or without Gandrel (the figure it
// prints first). Held loaded here, as any host that uses SetupAPI holds it, it does not hide
// what Gandrel itself leaves.
void SetupApiAlone() {
    typedef HANDLE(WINAPI * GetClassDevsFn)(const GUID*, PCSTR, HWND, DWORD);
    typedef BOOL(WINAPI * DestroyFn)(HANDLE);
    const GUID hid = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
    Usage at50;
    for (int c = 1; c <= 300; ++c) {
        const HMODULE h = LoadLibraryA("setupapi.dll");
        if (!h) return;
        auto get = reinterpret_cast<GetClassDevsFn>(GetProcAddress(h, "SetupDiGetClassDevsA"));
        auto destroy = reinterpret_cast<DestroyFn>(GetProcAddress(h, "SetupDiDestroyDeviceInfoList"));
        const HANDLE set = get ? get(&hid, nullptr, nullptr, 0x12) : INVALID_HANDLE_VALUE;
        if (destroy && set != INVALID_HANDLE_VALUE) destroy(set);
        FreeLibrary(h);
        if (c == 50) at50 = Now();
    }
    std::printf("setupapi.dll alone, cycles 50 to 300: heap %+ld bytes (Wine's, not asserted)\n",
                long(HeapBusy()) - long(at50.heapBusy));
}

}  // namespace

int main() {
    SetupApiAlone();
    if (!LoadLibraryA("setupapi.dll")) std::printf("FAILED: setupapi.dll does not load\n");
    LoadTouchesNoOtherModule("Gandrel.dll");
    LoadTouchesNoOtherModule("Tessary.dll");
    Run("Gandrel.dll", true, "without MinGW's runtime");
    Run("Tessary.dll", false, "without MinGW's runtime");
    // A program built with MinGW's shared runtime has it loaded before it loads any DLL.
    const HMODULE hRuntime = LoadLibraryExA(wintest::Beside("host-runtime\\libgcc_s_dw2-1.dll").c_str(), nullptr,
                                            LOAD_WITH_ALTERED_SEARCH_PATH);
    CHECK(hRuntime != nullptr);
    if (hRuntime) {
        LoadTouchesNoOtherModule("Gandrel.dll");
        LoadTouchesNoOtherModule("Tessary.dll");
        Run("Gandrel.dll", true, "with libgcc_s_dw2-1.dll loaded");
        Run("Tessary.dll", false, "with libgcc_s_dw2-1.dll loaded");
    }
    return wintest::Finish();
}
