// Named-mutex calls that fail every time from now on (until the next SetMutexFaults or Reset),
// for the tests of the lock and of what takes it.
#pragma once

#include "winsim.h"
#include "winsim_sync.h"

inline void FailEveryMutexCall(int winsim::MutexFaults::*calls, DWORD winsim::MutexFaults::*error, DWORD value) {
    winsim::MutexFaults faults;
    faults.*calls = winsim::kAlways;
    faults.*error = value;
    winsim::SetMutexFaults(faults);
}
inline void FailEveryOpen(DWORD error) {
    FailEveryMutexCall(&winsim::MutexFaults::failedOpens, &winsim::MutexFaults::openError, error);
}
inline void FailEveryCreate(DWORD error) {
    FailEveryMutexCall(&winsim::MutexFaults::failedCreates, &winsim::MutexFaults::createError, error);
}
inline void FailEveryWait(DWORD error) {
    FailEveryMutexCall(&winsim::MutexFaults::failedWaits, &winsim::MutexFaults::waitError, error);
}
