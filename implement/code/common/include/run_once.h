// A setup that runs on the first call that needs it, however many threads make that call at the
// same moment, until it has once succeeded. Windows XP has no InitOnce, so this is a state word
// changed by interlocked exchange: one caller runs the setup, the others wait until it is over.
// A setup that fails leaves the gate open, so that the next call tries again instead of the
// failure lasting as long as the library stays loaded. Static storage starts at zero, so nothing
// runs while the DLL loads.
#pragma once

#include "platform.h"

class TRunOnce {
public:
    constexpr TRunOnce() : m_lState(kIdle) {}
    TRunOnce(const TRunOnce&) = delete;
    TRunOnce& operator=(const TRunOnce&) = delete;

    // fnSetup returns whether it succeeded. The result: whether a setup has succeeded by the time
    // this returns. A caller that waited for another thread's attempt gets that attempt's outcome
    // and does not try again itself; its next call does.
    template <typename F>
    bool Run(F&& fnSetup) {
        if (IsDone()) return true;
        if (InterlockedCompareExchange(&m_lState, kRunning, kIdle) == kIdle) {
            const bool bDone = fnSetup();
            InterlockedExchange(&m_lState, bDone ? kDone : kIdle);
            return bDone;
        }
        // The thread running the setup may be waiting for this processor (one core, or a lower
        // priority): give it up rather than spin.
        while (State() == kRunning) SwitchToThread();
        return IsDone();
    }

    bool IsDone() { return State() == kDone; }

private:
    LONG State() { return InterlockedCompareExchange(&m_lState, kIdle, kIdle); }

    static constexpr LONG kIdle = 0;
    static constexpr LONG kRunning = 1;
    static constexpr LONG kDone = 2;
    volatile LONG m_lState;
};
