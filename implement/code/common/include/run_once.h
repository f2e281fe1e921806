// A setup that runs exactly once per load of the library, on the first call that needs it,
// however many threads make that call at the same moment. Windows XP has no InitOnce, so this
// is a state word changed by interlocked exchange: the first caller runs the setup, the others
// wait until it is done. Static storage starts at zero, so nothing runs while the DLL loads.
#pragma once

#include "platform.h"

class TRunOnce {
public:
    constexpr TRunOnce() : m_lState(kIdle) {}
    TRunOnce(const TRunOnce&) = delete;
    TRunOnce& operator=(const TRunOnce&) = delete;

    template <typename F>
    void Run(F&& fnSetup) {
        if (IsDone()) return;
        if (InterlockedCompareExchange(&m_lState, kRunning, kIdle) == kIdle) {
            fnSetup();
            InterlockedExchange(&m_lState, kDone);
            return;
        }
        // The setup is a handful of calls; waiting costs less than a kernel object would.
        while (!IsDone()) YieldProcessor();
    }

    bool IsDone() { return InterlockedCompareExchange(&m_lState, kDone, kDone) == kDone; }

private:
    static constexpr LONG kIdle = 0;
    static constexpr LONG kRunning = 1;
    static constexpr LONG kDone = 2;
    volatile LONG m_lState;
};
