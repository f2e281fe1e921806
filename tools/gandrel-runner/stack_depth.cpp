#include "stack_depth.h"

#include <cstring>

#include "stack_paint.h"
#include "wire_client.h"

namespace runner {
namespace {

const unsigned char kPaint = 0xA5;
// Room enough that even a call far beyond the bound ends with its mark, not with an overflow.
const SIZE_T kReservation = 256 * 1024;
const SIZE_T kPage = 4096;

struct Run {
    StackMeasuredCall call;
    int result;
    std::size_t used;
};

__attribute__((noinline)) DWORD WINAPI Measure(void* arg) {
    Run& run = *static_cast<Run*>(arg);
    volatile unsigned char here = 0;
    unsigned char* const sp = reinterpret_cast<unsigned char*>(reinterpret_cast<UINT_PTR>(&here));
    MEMORY_BASIC_INFORMATION mbi;
    std::memset(&mbi, 0, sizeof mbi);
    VirtualQuery(sp, &mbi, sizeof mbi);
    unsigned char* const base = static_cast<unsigned char*>(mbi.AllocationBase);
    unsigned char* const top = sp - 512;             // below this frame and PaintStack's
    unsigned char* const bottom = base + 3 * kPage;  // the guard and its reserve stay
    win32::PaintStack(top, bottom, kPaint);
    run.result = run.call();
    unsigned char* p = bottom;
    while (p < top && *p == kPaint) ++p;
    run.used = static_cast<std::size_t>(sp - p);
    return 0;
}

}  // namespace

int CallMeasuringStack(StackMeasuredCall call, std::size_t* used) {
    Run run = {call, 0, 0};
    HANDLE h = CreateThread(nullptr, kReservation, Measure, &run, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!h) Fatal("cannot start the thread whose stack is measured: Windows error " + std::to_string(GetLastError()));
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
    *used = run.used;
    return run.result;
}

}  // namespace runner
