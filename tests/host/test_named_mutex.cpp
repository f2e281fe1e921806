// GetTokenSessionId, GetMutexNamePrefix and TNamedMutex on the simulated Windows: lock names,
// every state change and lock result, contention between threads, and abandonment.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "machine_test.h"
#include "mutex_faults.h"
#include "named_mutex.h"
#include "winsim.h"
#include "winsim_security.h"
#include "winsim_sync.h"
#include "winsim_version.h"

namespace {

// What callers pass to Open and Create. TNamedMutex puts the prefix for the system and session in
// front of it, so the tests look the lock up under kName instead.
const char kBase[] = "DTM_434A618B-F0E8-4dc7-B3A9-87ADA95C878A_hid#vid_2f1a&pid_0003#7&1a2b";
// The lock name on the default machine: Windows 10, session 1.
const std::string kName = std::string("Session\\1\\") + kBase;

class NamedMutexTest : public MachineTest {};

// Takes the text as a std::string, so that comparisons go by content and not by pointer.
std::string Prefix() { return GetMutexNamePrefix().szText; }

// An object that holds no lock: no handle, and nothing to wait on or release.
void ExpectEmpty(TNamedMutex& lock) {
    EXPECT_EQ(lock.GetHandle(), nullptr);
    EXPECT_FALSE(lock.IsCreated());
    EXPECT_EQ(lock.Wait(), kLockNoHandle);
    EXPECT_EQ(lock.Release(), kLockNoHandle);
}

// The thread that owns the lock (0: none) and how many waits it holds.
void ExpectOwner(DWORD thread, DWORD recursion) {
    const winsim::MutexInfo info = winsim::NamedMutex(kName);
    EXPECT_EQ(info.ownerThreadId, thread);
    EXPECT_EQ(info.recursion, recursion);
}

// Has the signature of PrefixCase::setup, so it can stand in the table directly. Without a thread
// token it leaves no source for the session id.
void ProcessTokenUnreadable() {
    winsim::SecurityFaults faults;
    faults.processTokenUnreadable = true;
    winsim::SetSecurityFaults(faults);
}

// The number in brackets in a machine's name is the id GetOsVersionId gives it. The prefix follows
// that id: 8 to 10 take Global, 11 and 15 take the session or Local, and 0, 2 and 7 take none.
struct PrefixCase {
    const char* machine;
    DWORD platformId;
    DWORD major;
    DWORD minor;
    void (*setup)();  // tokens or faults; null: the defaults
    const char* expected;
};

TEST_F(NamedMutexTest, PrefixFollowsVersionAndSession) {
    const PrefixCase cases[] = {
        {"Windows 2000 (8)", 2, 5, 0, nullptr, "Global\\"},
        {"Windows XP (9)", 2, 5, 1, nullptr, "Global\\"},
        {"Server 2003 (10)", 2, 5, 2, nullptr, "Global\\"},
        {"Windows Me (7)", 1, 4, 90, nullptr, ""},
        {"NT 4.0 (2)", 2, 4, 0, nullptr, ""},
        {"unreadable (0)", 2, 6, 2,
         [] {
             winsim::VersionFaults faults;
             faults.bothRecordsFail = true;
             winsim::SetVersionFaults(faults);
         },
         ""},
        {"Vista (11), session 1", 2, 6, 0, nullptr, "Session\\1\\"},
        {"Windows 10 (15), session 2", 2, 6, 2, [] { winsim::SetSessionId(2); }, "Session\\2\\"},
        {"Windows 10, session 0", 2, 6, 2, [] { winsim::SetSessionId(0); }, "Session\\0\\"},
        // The session reads as a signed number, as the key software's other processes name it.
        {"Windows 10, largest positive session id", 2, 6, 2, [] { winsim::SetSessionId(0x7FFFFFFFu); },
         "Session\\2147483647\\"},
        {"Windows 10, session id 2^31", 2, 6, 2, [] { winsim::SetSessionId(0x80000000u); }, "Session\\-2147483648\\"},
        {"Windows 10, largest session id", 2, 6, 2, [] { winsim::SetSessionId(0xFFFFFFFFu); }, "Session\\-1\\"},
        {"Windows 10, thread token of session 2^31 + 5", 2, 6, 2, [] { winsim::SetThreadToken(true, 0x80000005u); },
         "Session\\-2147483643\\"},
        {"Windows 10, thread token of session 3", 2, 6, 2, [] { winsim::SetThreadToken(true, 3); }, "Session\\3\\"},
        {"Windows 10, thread token only", 2, 6, 2,
         [] {
             winsim::SetThreadToken(true, 3);
             ProcessTokenUnreadable();
         },
         "Session\\3\\"},
        // The thread token is opened as the impersonated user (OpenAsSelf FALSE): one that does
        // not admit the process's own account still gives its session.
        {"Windows 10, thread token closed to the process", 2, 6, 2,
         [] {
             winsim::SetThreadToken(true, 3);
             winsim::SecurityFaults faults;
             faults.threadTokenClosedToProcess = true;
             winsim::SetSecurityFaults(faults);
         },
         "Session\\3\\"},
        {"Windows 10, no readable token", 2, 6, 2, ProcessTokenUnreadable, "Local\\"},
    };
    for (const PrefixCase& c : cases) {
        SCOPED_TRACE(c.machine);
        winsim::Reset();
        winsim::SetVersionQuery(c.platformId, c.major, c.minor, 0);
        if (c.setup) c.setup();
        EXPECT_EQ(Prefix(), c.expected);
        ExpectNothingLeft(c.machine);
    }
}

TEST_F(NamedMutexTest, SessionIdUntouchedWithoutToken) {
    ProcessTokenUnreadable();
    // A value that no session here has. Starting from 0 would hide a failed call that wrote 0,
    // which is a real session id.
    DWORD session = 77;
    EXPECT_FALSE(GetTokenSessionId(session));
    EXPECT_EQ(session, 77u);
}

TEST_F(NamedMutexTest, LockNameIsPrefixThenBaseName) {
    struct Case {
        DWORD platformId, major, minor;
        std::string expected;
    };
    const Case cases[] = {
        {2, 6, 2, kName},
        {2, 5, 1, std::string("Global\\") + kBase},
        {1, 4, 90, kBase},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        winsim::Reset();
        winsim::SetVersionQuery(c.platformId, c.major, c.minor, 0);
        TNamedMutex lock;
        // No lock exists yet, so Open fails and Create makes it. Both have to ask for the same
        // name, or a process that opens would not find the lock another one created.
        EXPECT_EQ(lock.Open(kBase), kLockOpenFailed);
        EXPECT_EQ(lock.Create(kBase), kLockDone);
        const auto calls = winsim::MutexCalls();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].api, "OpenMutexA");
        EXPECT_EQ(calls[0].name, c.expected);
        EXPECT_EQ(calls[1].api, "CreateMutexA");
        EXPECT_EQ(calls[1].name, c.expected);
    }
}

TEST_F(NamedMutexTest, OpenAsksOnlyForWaitAndRelease) {
    winsim::HoldMutexElsewhere(kName);
    TNamedMutex lock;
    ASSERT_EQ(lock.Open(kBase), kLockDone);
    EXPECT_EQ(winsim::MutexCalls().at(0).access, 0x00100001u);
    // The simulated system checks the handle's access on both.
    EXPECT_EQ(lock.Wait(), kLockDone);
    ExpectOwner(GetCurrentThreadId(), 1);
    EXPECT_EQ(lock.Release(), kLockDone);
    ExpectOwner(0, 0);
}

TEST_F(NamedMutexTest, OpenWithoutLockLeavesObjectEmpty) {
    TNamedMutex lock;
    EXPECT_EQ(lock.Open(kBase), kLockOpenFailed);
    ExpectEmpty(lock);
    EXPECT_FALSE(winsim::NamedMutex(kName).exists);
}

TEST_F(NamedMutexTest, OpenRefusedLeavesObjectEmpty) {
    winsim::HoldMutexElsewhere(kName);
    FailEveryOpen(ERROR_ACCESS_DENIED);
    TNamedMutex lock;
    EXPECT_EQ(lock.Open(kBase), kLockOpenFailed);
    ExpectEmpty(lock);
    EXPECT_EQ(winsim::NamedMutex(kName).handles, 0);
}

TEST_F(NamedMutexTest, OpenExistingLockHoldsIt) {
    winsim::HoldMutexElsewhere(kName);
    TNamedMutex lock;
    EXPECT_EQ(lock.Open(kBase), kLockDone);
    EXPECT_NE(lock.GetHandle(), nullptr);
    // IsCreated tells a lock this object made from one it found.
    EXPECT_FALSE(lock.IsCreated());
    const winsim::MutexInfo info = winsim::NamedMutex(kName);
    // The holder elsewhere is not in this count, so 1 is the handle of this object alone. Opening
    // gives no ownership; that takes a Wait.
    EXPECT_EQ(info.handles, 1);
    EXPECT_EQ(info.ownerThreadId, 0u);
}

// An object that holds a handle answers kLockDone to any name, here "other", and keeps its first
// lock. To move an object to another lock, Close has to come first.
TEST_F(NamedMutexTest, HoldingObjectDoesNotAskTheSystemAgain) {
    winsim::HoldMutexElsewhere(kName);
    TNamedMutex lock;
    ASSERT_EQ(lock.Open(kBase), kLockDone);
    const HANDLE held = lock.GetHandle();
    EXPECT_EQ(lock.Open("other"), kLockDone);
    EXPECT_EQ(lock.Create("other"), kLockDone);  // no second handle to leak the first
    EXPECT_EQ(lock.GetHandle(), held);
    EXPECT_EQ(winsim::MutexCalls().size(), 1u);
    EXPECT_EQ(winsim::NamedMutex(kName).handles, 1);
}

TEST_F(NamedMutexTest, CreateMakesLockUnderLibrarySecurity) {
    TNamedMutex lock;
    EXPECT_EQ(lock.Create(kBase), kLockDone);
    EXPECT_NE(lock.GetHandle(), nullptr);
    EXPECT_TRUE(lock.IsCreated());
    const winsim::MutexInfo info = winsim::NamedMutex(kName);
    ASSERT_TRUE(info.exists);
    EXPECT_EQ(info.handles, 1);
    EXPECT_EQ(info.ownerThreadId, 0u);  // not initially owned
    // The library's attributes were built at load on this default Windows 10 machine.
    EXPECT_TRUE(info.security.daclNull);
    EXPECT_TRUE(info.security.labelPresent);
    EXPECT_EQ(info.security.labelLevel, winsim::kLowIntegrity);
    EXPECT_EQ(info.security.labelPolicy, winsim::kNoWriteUp);
}

TEST_F(NamedMutexTest, CreateHoldsLockMadeAfterOpenFailed) {
    // Another process creates the lock between this one's Open and Create, and then closes it
    // before this one waits: the handle Create was given keeps the mutex alive.
    winsim::SetBeforeCreateMutex([](const std::string& name) { winsim::HoldMutexElsewhere(name); });
    TNamedMutex lock;
    EXPECT_EQ(lock.Open(kBase), kLockOpenFailed);
    EXPECT_EQ(lock.Create(kBase), kLockDone);
    EXPECT_NE(lock.GetHandle(), nullptr);
    EXPECT_FALSE(lock.IsCreated());
    winsim::DropMutexElsewhere(kName);
    const winsim::MutexInfo info = winsim::NamedMutex(kName);
    EXPECT_TRUE(info.exists);
    EXPECT_EQ(info.handles, 1);
    EXPECT_EQ(lock.Wait(), kLockDone);
    EXPECT_EQ(winsim::NamedMutex(kName).ownerThreadId, GetCurrentThreadId());
    EXPECT_EQ(lock.Release(), kLockDone);
    // Open, Create, and nothing asked again.
    ASSERT_EQ(winsim::MutexCalls().size(), 2u);
    EXPECT_EQ(winsim::MutexCalls()[1].api, "CreateMutexA");
}

TEST_F(NamedMutexTest, CreateFailureLeavesObjectEmpty) {
    FailEveryCreate(ERROR_ACCESS_DENIED);
    TNamedMutex lock;
    EXPECT_EQ(lock.Create(kBase), kLockFailed);
    ExpectEmpty(lock);
}

TEST_F(NamedMutexTest, NameThatDoesNotFitIsRefusedWhole) {
    winsim::SetSessionId(0x80000000u);  // the longest prefix
    const std::string prefix = "Session\\-2147483648\\";
    ASSERT_EQ(Prefix(), prefix);
    const std::string longestBase(296, 'd');  // the device manager's longest
    const std::string fits(kLockNameSize - 1 - prefix.size(), 'x');
    const std::string tooLong = fits + "x";

    for (const std::string& base : {longestBase, fits}) {
        winsim::Reset();
        winsim::SetSessionId(0x80000000u);
        TNamedMutex lock;
        lock.Open(base.c_str());
        lock.Create(base.c_str());
        const auto calls = winsim::MutexCalls();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].name, prefix + base);
        EXPECT_EQ(calls[1].name, prefix + base);
    }

    // A name refused before the system is asked fails with an error of its own, whatever the
    // thread's last error was before.
    struct RefusedCase {
        const char* what;
        const char* base;
        DWORD error;
    };
    const RefusedCase refused[] = {
        {"too long", tooLong.c_str(), ERROR_FILENAME_EXCED_RANGE},
        {"no name", nullptr, ERROR_INVALID_PARAMETER},
    };
    winsim::Reset();
    winsim::SetSessionId(0x80000000u);
    TNamedMutex lock;
    for (const RefusedCase& c : refused) {
        SCOPED_TRACE(c.what);
        for (const DWORD stale : {static_cast<DWORD>(ERROR_SUCCESS), static_cast<DWORD>(ERROR_ALREADY_EXISTS)}) {
            SetLastError(stale);
            EXPECT_EQ(lock.Open(c.base), kLockOpenFailed);
            EXPECT_EQ(GetLastError(), c.error) << "Open after " << stale;
            SetLastError(stale);
            EXPECT_EQ(lock.Create(c.base), kLockFailed);
            EXPECT_EQ(GetLastError(), c.error) << "Create after " << stale;
        }
    }
    EXPECT_TRUE(winsim::MutexCalls().empty());
    EXPECT_EQ(lock.GetHandle(), nullptr);
}

TEST_F(NamedMutexTest, EmptyObjectHasNoHandleToUse) {
    TNamedMutex lock;
    ExpectEmpty(lock);
    EXPECT_EQ(lock.Close(), kLockDone);
}

TEST_F(NamedMutexTest, WaitOwnsRecursively) {
    TNamedMutex lock;
    ASSERT_EQ(lock.Create(kBase), kLockDone);
    const DWORD me = GetCurrentThreadId();
    EXPECT_EQ(lock.Wait(), kLockDone);
    ExpectOwner(me, 1);
    EXPECT_EQ(lock.Wait(), kLockDone);
    ExpectOwner(me, 2);
    EXPECT_EQ(lock.Release(), kLockDone);
    ExpectOwner(me, 1);
    EXPECT_EQ(lock.Release(), kLockDone);
    ExpectOwner(0, 0);
    EXPECT_EQ(lock.Release(), kLockDone);  // no longer the owner: fails harmlessly
    ExpectOwner(0, 0);
}

TEST_F(NamedMutexTest, FailedWaitDoesNotOwn) {
    TNamedMutex lock;
    ASSERT_EQ(lock.Create(kBase), kLockDone);
    FailEveryWait(ERROR_INVALID_HANDLE);
    EXPECT_EQ(lock.Wait(), kLockFailed);
    ExpectOwner(0, 0);
}

TEST_F(NamedMutexTest, ReleaseByAnotherThreadChangesNothing) {
    TNamedMutex lock;
    ASSERT_EQ(lock.Create(kBase), kLockDone);
    ASSERT_EQ(lock.Wait(), kLockDone);
    int result = -1;
    std::thread([&] { result = lock.Release(); }).join();
    EXPECT_EQ(result, kLockDone);
    ExpectOwner(GetCurrentThreadId(), 1);
    lock.Release();
}

TEST_F(NamedMutexTest, CloseReleasesOnceAndEmpties) {
    winsim::HoldMutexElsewhere(kName);  // keeps the lock in existence to look at
    TNamedMutex lock;
    ASSERT_EQ(lock.Open(kBase), kLockDone);
    ASSERT_EQ(lock.Wait(), kLockDone);
    ASSERT_EQ(lock.Wait(), kLockDone);
    EXPECT_EQ(lock.Close(), kLockDone);
    EXPECT_EQ(lock.GetHandle(), nullptr);
    const winsim::MutexInfo info = winsim::NamedMutex(kName);
    EXPECT_EQ(info.handles, 0);
    // Two waits less the one release leave 1. The thread still owns the lock after its handle is
    // gone, so nested waits have to be released before Close.
    EXPECT_EQ(info.recursion, 1u);  // one release, as many as Close does
    EXPECT_EQ(lock.Wait(), kLockNoHandle);
    winsim::Reset();  // the ownership that Close leaves, checked above
}

TEST_F(NamedMutexTest, DestructionReleasesOnceAndCloses) {
    // Keeps the lock in existence after the object's handle is closed, so that its owner can still
    // be read below.
    winsim::HoldMutexElsewhere(kName);
    {
        TNamedMutex lock;
        ASSERT_EQ(lock.Open(kBase), kLockDone);
        ASSERT_EQ(lock.Wait(), kLockDone);
    }
    const winsim::MutexInfo info = winsim::NamedMutex(kName);
    EXPECT_EQ(info.handles, 0);
    EXPECT_EQ(info.ownerThreadId, 0u);

    // An empty one calls nothing: no failed release or close touches the last error.
    SetLastError(ERROR_SUCCESS);
    { TNamedMutex empty; }
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
}

// The second thread opens its own handle. It has to be a thread, because a second object on this
// one would take the lock recursively without waiting.
TEST_F(NamedMutexTest, SecondThreadWaitsUntilBothNestedWaitsEnd) {
    TNamedMutex first;
    ASSERT_EQ(first.Create(kBase), kLockDone);
    ASSERT_EQ(first.Wait(), kLockDone);
    ASSERT_EQ(first.Wait(), kLockDone);
    std::atomic<bool> firstInside{true};
    std::atomic<bool> secondGotIt{false};
    // Starts true, so the check at the end also fails if the thread leaves early. A plain bool is
    // enough, as it is read after the join.
    bool sawFirstInside = true;
    std::thread second([&] {
        TNamedMutex lock;
        if (lock.Open(kBase) != kLockDone || lock.Wait() != kLockDone) return;
        sawFirstInside = firstInside.load();
        secondGotIt = true;
        lock.Release();
    });
    while (winsim::NamedMutex(kName).waiters == 0) std::this_thread::yield();
    // The loop above has seen the second thread waiting, so this release, from 2 to 1, is made
    // while that thread is blocked.
    first.Release();
    // One release is still owed, so the second thread cannot have it, however it is scheduled.
    EXPECT_FALSE(secondGotIt.load());
    EXPECT_EQ(winsim::NamedMutex(kName).ownerThreadId, GetCurrentThreadId());
    // Has to be cleared before the last release. Afterwards the second thread may run at once and
    // would still read true.
    firstInside = false;
    first.Release();
    second.join();
    EXPECT_TRUE(secondGotIt.load());
    EXPECT_FALSE(sawFirstInside);
}

// Both objects hold their own handle to one lock. The thread ends without a release, which is what
// makes the system mark the lock abandoned.
TEST_F(NamedMutexTest, AbandonedLockCountsAsAcquired) {
    TNamedMutex waiter;
    ASSERT_EQ(waiter.Create(kBase), kLockDone);
    TNamedMutex owner;
    ASSERT_EQ(owner.Open(kBase), kLockDone);
    int ownerWait = -1;
    std::thread([&] { ownerWait = owner.Wait(); }).join();  // ends owning it
    ASSERT_EQ(ownerWait, kLockDone);
    ASSERT_TRUE(winsim::NamedMutex(kName).abandoned);

    // The result is that of an ordinary wait, so a caller gets no sign that the last owner ended
    // while holding the lock. Ownership starts afresh with a count of 1.
    EXPECT_EQ(waiter.Wait(), kLockDone);
    const winsim::MutexInfo info = winsim::NamedMutex(kName);
    EXPECT_EQ(info.ownerThreadId, GetCurrentThreadId());
    EXPECT_EQ(info.recursion, 1u);
    EXPECT_FALSE(info.abandoned);
    waiter.Release();
}

}  // namespace
