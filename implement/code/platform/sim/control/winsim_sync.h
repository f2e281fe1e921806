// Control interface of the simulated mutexes: named mutexes as this process and others hold
// them, every OpenMutexA and CreateMutexA call, and the faults those calls and waits take.
// Reset() removes every mutex and clears the faults.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "winsim.h"
#include "winsim_security.h"

namespace winsim {

// Names compare exactly, as Windows compares object names, but literally: "Local\", the
// caller's own "Session\<n>\" and the bare name are three names here, one object on Windows.
// Names are refused as Wine refuses them (found by trying), before any lookup:
//   - longer than MAX_PATH characters (CreateMutexA) or MAX_PATH - 1 (OpenMutexA):
//     ERROR_FILENAME_EXCED_RANGE;
//   - a leading backslash: ERROR_BAD_PATHNAME;
//   - an empty part (a name ending in its prefix, two backslashes in a row): ERROR_INVALID_NAME;
//   - a backslash after anything but a link: ERROR_PATH_NOT_FOUND. The links are "Global",
//     "Local" and "Session" (exactly so spelt), and after "Session\" the sessions "0" and the
//     process token's own, in decimal; so "Global\a\kbd" and "Session\-1\a" are refused;
//   - the link itself ("Global", "Session\1"): ERROR_INVALID_HANDLE, as for an object of
//     another type.
// An empty name makes an unnamed mutex; OpenMutexA of an empty name fails with
// ERROR_INVALID_HANDLE.
struct MutexInfo {
    bool exists = false;
    DWORD ownerThreadId = 0;  // GetCurrentThreadId() of the owning thread; 0: not owned
    DWORD recursion = 0;      // how many releases the owner still owes
    bool abandoned = false;   // its owner ended without releasing; the next wait reports it
    int handles = 0;          // handles open in this process
    int waiters = 0;          // threads blocked in WaitForSingleObject on it
    bool heldElsewhere = false;
    SecuritySummary security;  // what CreateMutexA was given when it made the mutex
};
MutexInfo NamedMutex(const std::string& name);
std::vector<std::string> NamedMutexes();

// Every OpenMutexA and CreateMutexA call since Reset, in order, as the caller made it.
struct MutexCall {
    std::string api;  // "OpenMutexA" or "CreateMutexA"
    std::string name;
    DWORD access = 0;          // asked for by OpenMutexA; MUTEX_ALL_ACCESS for CreateMutexA
    SecuritySummary security;  // what CreateMutexA was given
    DWORD error = 0;           // the last error the call left
};
std::vector<MutexCall> MutexCalls();
// Called on the calling thread when each OpenMutexA or CreateMutexA call returns, with what it
// did (null to stop); kept through Reset.
void SetMutexCallObserver(std::function<void(const MutexCall&)> observer);

// Another process makes the mutex (when it does not exist) and keeps a handle to it, so that
// it outlives this process's handles; until DropMutexElsewhere or Reset.
void HoldMutexElsewhere(const std::string& name);
void DropMutexElsewhere(const std::string& name);

// Runs at the start of every CreateMutexA, before it looks at the name (not again for
// CreateMutexA calls the hook makes). Null to stop.
void SetBeforeCreateMutex(std::function<void(const std::string& name)> hook);

// Faults. Counts are used up one call at a time (kAlways: never); a failed wait is WAIT_FAILED
// with its error.
struct MutexFaults {
    int failedOpens = 0;  // OpenMutexA calls that fail with openError
    DWORD openError = ERROR_ACCESS_DENIED;
    int failedCreates = 0;  // CreateMutexA calls that fail with createError
    DWORD createError = ERROR_ACCESS_DENIED;
    int failedWaits = 0;  // waits on a mutex that fail with waitError
    DWORD waitError = ERROR_INVALID_HANDLE;
};
void SetMutexFaults(const MutexFaults& faults);

// SwitchToThread calls since Reset, by any thread.
int SwitchToThreadCalls();

}  // namespace winsim
