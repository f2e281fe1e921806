// CheckKeyExist on a caller's worker thread with a 64 KiB stack reservation: it answers (0 on a
// machine without keys) and stays within 12 KiB of stack. The stack below the caller is painted
// first, page by page from the top so that the guard page grows it, and the deepest byte changed
// afterwards gives the high-water mark.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "attached_keys.h"
#include "stack_paint.h"
#include "wintest.h"

namespace {

typedef int(__cdecl* CheckKeyExistFn)();

const unsigned char kPaint = 0xA5;
const SIZE_T kReservation = 64 * 1024;
const SIZE_T kAllowed = 12 * 1024;

struct Run {
    CheckKeyExistFn check = nullptr;
    int result = -99;
    SIZE_T used = 0;
    SIZE_T painted = 0;
};

__attribute__((noinline)) DWORD WINAPI Worker(void* arg) {
    Run& run = *static_cast<Run*>(arg);
    volatile unsigned char here = 0;
    unsigned char* const sp = reinterpret_cast<unsigned char*>(reinterpret_cast<UINT_PTR>(&here));
    MEMORY_BASIC_INFORMATION mbi = {};
    VirtualQuery(sp, &mbi, sizeof mbi);
    unsigned char* const base = static_cast<unsigned char*>(mbi.AllocationBase);
    unsigned char* const top = sp - 512;            // below this frame and PaintStack's
    unsigned char* const bottom = base + 3 * 4096;  // the guard and its reserve stay
    win32::PaintStack(top, bottom, kPaint);
    run.painted = static_cast<SIZE_T>(top - bottom);
    run.result = run.check();
    unsigned char* p = bottom;
    while (p < top && *p == kPaint) ++p;
    run.used = static_cast<SIZE_T>(sp - p);
    return 0;
}

}  // namespace

int main() {
    const HMODULE gandrel = LoadLibraryA(wintest::Beside("Gandrel.dll").c_str());
    CHECK(gandrel != nullptr);
    if (!gandrel) return wintest::Finish();
    Run run;
    run.check = reinterpret_cast<CheckKeyExistFn>(GetProcAddress(gandrel, "CheckKeyExist"));
    CHECK(run.check != nullptr);
    if (run.check) {
        const HANDLE t = CreateThread(nullptr, kReservation, Worker, &run, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
        CHECK(t != nullptr);
        if (t) {
            CHECK_EQ(WaitForSingleObject(t, 120000), WAIT_OBJECT_0);
            DWORD code = 0;
            CHECK(GetExitCodeThread(t, &code) && code == 0);
            CloseHandle(t);
        }
        std::printf("CheckKeyExist on a 64 KiB stack: answer %d, stack high-water mark %lu bytes (of %lu painted)\n",
                    run.result, static_cast<unsigned long>(run.used), static_cast<unsigned long>(run.painted));
        if (attached::AnyKey()) {
            wintest::SkipPart("a key is attached: CheckKeyExist's 0 on a machine without one");
            CHECK(run.result == 0 || run.result == 1);
        } else {
            CHECK_EQ(run.result, 0);
        }
        CHECK(run.painted > kAllowed);
        CHECK(run.used > 0 && run.used <= kAllowed);
    }
    CHECK(FreeLibrary(gandrel));
    return wintest::Finish();
}
