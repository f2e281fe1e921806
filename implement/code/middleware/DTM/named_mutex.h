// The transaction lock: a named kernel mutex shared by every process that talks to the same
// key, under a namespace prefix chosen by the Windows version and session.
#pragma once

#include <cstddef>

#include "dtm_machine.h"
#include "exchange_limits.h"
#include "platform.h"

// Results of TNamedMutex operations; not status codes.
const int kLockDone = 0;
const int kLockOpenFailed = 2;  // Open: no mutex of that name could be opened
const int kLockNoHandle = 4;    // Wait, Release: the object holds no handle
const int kLockFailed = 5;      // Create: creating failed; Wait: the wait failed

// Holds the longest prefix, "Session\-2147483648\", and its NUL.
const std::size_t kMutexNamePrefixSize = 32;
// Prefix and base name with their NUL. The device manager's base names fit DTM_LOCK_BASE_SIZE;
// longer names that do not fit are refused, never cut.
const std::size_t kLockNameSize = kMutexNamePrefixSize + DTM_LOCK_BASE_SIZE;

struct TMutexNamePrefix {
    char szText[kMutexNamePrefixSize];
};

// "Session\<id>\" (or "Local\" with no readable token) from Vista on, "Global\" on Windows
// 2000 to Server 2003, empty before. Keeps no state; any thread may call it.
TMutexNamePrefix GetMutexNamePrefix();

// One key's lock. The lock name is GetMutexNamePrefix() followed directly by the base name.
// Empty (no handle), holding (a handle), or owned (by the thread whose Wait returned 0;
// recursively, so each Wait needs its Release).
class TNamedMutex {
public:
    TNamedMutex();
    virtual ~TNamedMutex();  // Close

    TNamedMutex(const TNamedMutex&) = delete;
    TNamedMutex& operator=(const TNamedMutex&) = delete;

    // Opens the existing lock, asking only for what waiting and releasing need. Returns 0
    // at once when a handle is held already; 2 when none can be opened or the name does not fit.
    int Open(const char* szBaseName);
    // Creates the lock, not owned, under the library's security attributes, or holds the one
    // that exists already under that name (IsCreated() false). 5 when creating fails or the name
    // does not fit. Returns 0 at once when a handle is held already, as Open does.
    int Create(const char* szBaseName);
    // Waits without time limit; an abandoned lock counts as acquired. 4 without a handle,
    // 5 when the wait fails.
    int Wait();
    // Releases once (harmlessly failing when the thread does not own it). 4 without a handle.
    int Release();
    // Releases once, closes the handle and leaves the object empty. Always 0.
    int Close();

    HANDLE GetHandle() const { return m_hMutex; }
    bool IsCreated() const { return m_bCreated; }

private:
    HANDLE m_hMutex;
    bool m_bCreated;
};
