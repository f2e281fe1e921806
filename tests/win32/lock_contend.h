// What the lock test and its child process share: the block in a named file mapping through
// which they check each other, and the loop each of them runs over the same lock.
#pragma once

#include <windows.h>

#include "named_mutex.h"

struct LockShared {
    volatile LONG ready;   // processes that have their lock and are about to start
    volatile LONG inside;  // processes between Wait and Release: never more than one
    volatile LONG total;   // passes through the lock, by all processes
};

// Opens the lock as the device manager does: open, else create, which also holds a lock that
// another process made in between.
inline int AcquireLock(TNamedMutex& lock, const char* szBase) {
    if (lock.Open(szBase) == kLockDone) return kLockDone;
    return lock.Create(szBase);
}

// Waits until both processes are ready, then takes and gives back the lock nPasses times.
// Returns how many times it found someone else inside, or -1 when a lock call failed.
inline int Contend(LockShared* shared, const char* szBase, int nPasses) {
    TNamedMutex lock;
    if (AcquireLock(lock, szBase) != kLockDone) return -1;
    InterlockedIncrement(&shared->ready);
    while (shared->ready < 2) Sleep(0);
    int nOverlaps = 0;
    for (int i = 0; i < nPasses; ++i) {
        if (lock.Wait() != kLockDone) return -1;
        if (InterlockedIncrement(&shared->inside) != 1) ++nOverlaps;
        InterlockedIncrement(&shared->total);
        Sleep(0);  // give the other process every chance to barge in
        if (shared->inside != 1) ++nOverlaps;
        InterlockedDecrement(&shared->inside);
        lock.Release();
    }
    return nOverlaps;
}
