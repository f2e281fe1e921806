// Loading and unloading the DLLs, their exports called each time, leaves nothing behind: after
// 2,000 cycles the process has the same handles, TLS slots and heap as after 200, and lives.
// Wine's GetProcessHandleCount reports nothing, so handles are also seen as Windows hands them
// out, lowest free first: the value a new handle gets moves up with every handle left open.
#include <windows.h>

#include <cstdio>
#include <string>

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
};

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
    return u;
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

void Run(const char* file, bool gandrel) {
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
    std::printf("%s, cycles %d to %d: handle count %+ld, next handle %+ld slots, next TLS index %+ld, heap %+ld bytes\n",
                file, kSettle, kCycles, long(end.handleCount) - long(at200.handleCount),
                (long(end.nextHandle) - long(at200.nextHandle)) / 4, long(end.nextTls) - long(at200.nextTls),
                long(end.heapBusy) - long(at200.heapBusy));
    CHECK_EQ(end.handleCount, at200.handleCount);
    CHECK_EQ(end.nextHandle, at200.nextHandle);
    CHECK_EQ(end.nextTls, at200.nextTls);
    // A leak of one byte a cycle would be 1,800 bytes.
    CHECK(end.heapBusy <= at200.heapBusy + SIZE_T(n) / 2);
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
    Run("Gandrel.dll", true);
    Run("Tessary.dll", false);
    return wintest::Finish();
}
