// Mutexes: named and unnamed, owned per thread with a recursion count, waited for with real
// blocking between threads, abandoned when their owning thread ends.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <thread>

#include "sim_internal.h"
#include "winsim_sync.h"

namespace {

struct MutexState {
    std::string name;         // empty: unnamed
    std::uint64_t owner = 0;  // the owning thread's serial; 0: not owned
    DWORD ownerThreadId = 0;
    DWORD count = 0;
    bool abandoned = false;
    int handles = 0;
    int waiters = 0;
    bool heldElsewhere = false;
    winsim::SecuritySummary security;
};

// Guards every MutexState; waiters block on its condition. Never held while MachineLock is
// taken, so that handle lookups and blocking waits cannot deadlock.
struct Sync {
    std::mutex lock;
    std::condition_variable changed;
    std::map<std::string, std::shared_ptr<MutexState>> names;
    std::vector<winsim::MutexCall> calls;
    std::function<void(const std::string&)> beforeCreate;
    std::function<void(const winsim::MutexCall&)> observer;
    winsim::MutexFaults faults;
};

Sync& S() {
    static Sync s;
    return s;
}

void Forget(MutexState& m) {
    if (m.handles > 0 || m.heldElsewhere || m.name.empty()) return;
    auto it = S().names.find(m.name);
    if (it != S().names.end() && it->second.get() == &m) S().names.erase(it);
}

struct MutexHandle : winsim::detail::Object {
    MutexHandle(std::shared_ptr<MutexState> m, DWORD granted) : state(std::move(m)), access(granted) {}
    void OnClose() override {
        std::lock_guard<std::mutex> guard(S().lock);
        --state->handles;
        Forget(*state);
    }
    std::string Describe() const override { return state->name.empty() ? "unnamed mutex" : "mutex " + state->name; }
    std::shared_ptr<MutexState> state;
    DWORD access;
};

// An unnamed event; its state is guarded by S().lock and waits block on S().changed.
struct EventHandle : winsim::detail::Object {
    bool manualReset = true;
    bool signaled = false;
    std::string Describe() const override { return "event"; }
};

std::atomic<std::uint64_t> g_nextSerial{1};

// One per thread that ever owned a mutex. Its destructor runs when the thread ends and
// abandons what the thread still owns, as the kernel does.
struct ThreadRecord {
    std::uint64_t serial = g_nextSerial.fetch_add(1);
    std::vector<std::weak_ptr<MutexState>> owned;
    ~ThreadRecord() {
        std::lock_guard<std::mutex> guard(S().lock);
        for (auto& weak : owned) {
            auto m = weak.lock();
            if (!m || m->owner != serial) continue;
            m->owner = 0;
            m->ownerThreadId = 0;
            m->count = 0;
            m->abandoned = true;
        }
        S().changed.notify_all();
    }
};

ThreadRecord& Me() {
    thread_local ThreadRecord record;
    return record;
}

// Called with S().lock held.
void TakeOwnership(const std::shared_ptr<MutexState>& m) {
    ThreadRecord& me = Me();
    m->owner = me.serial;
    m->ownerThreadId = GetCurrentThreadId();
    m->count = 1;
    auto& owned = me.owned;
    for (auto it = owned.begin(); it != owned.end();) it = it->expired() ? owned.erase(it) : it + 1;
    owned.push_back(m);
}

// The ANSI calls convert the name into a buffer of MAX_PATH wide characters and its NUL.
// CreateMutexA takes names of up to MAX_PATH characters, OpenMutexA one fewer (as Wine does).
const std::size_t kCreateNameMax = MAX_PATH;
const std::size_t kOpenNameMax = MAX_PATH - 1;

HANDLE NewHandle(const std::shared_ptr<MutexState>& m, DWORD access) {
    return winsim::detail::AddHandle(std::make_shared<MutexHandle>(m, access));
}

thread_local bool t_inCreateHook = false;

// Completes the call's record with the last error it leaves, then tells the observer.
struct Observe {
    explicit Observe(winsim::MutexCall c) : call(std::move(c)) {}
    ~Observe() {
        call.error = GetLastError();
        std::function<void(const winsim::MutexCall&)> observer;
        {
            std::lock_guard<std::mutex> guard(S().lock);
            observer = S().observer;
        }
        if (observer) observer(call);
    }
    winsim::MutexCall call;
};

// Signals or clears an event; a signal wakes the waits.
BOOL SetEventState(HANDLE hEvent, bool signaled) {
    auto e = winsim::detail::GetHandleAs<EventHandle>(hEvent);
    if (!e) return winsim::detail::Fail(ERROR_INVALID_HANDLE);
    std::lock_guard<std::mutex> guard(S().lock);
    e->signaled = signaled;
    if (signaled) S().changed.notify_all();
    return TRUE;
}

std::atomic<int> g_switches{0};

const bool g_registered = [] {
    winsim::detail::OnReset([] {
        g_switches = 0;
        std::lock_guard<std::mutex> guard(S().lock);
        S().names.clear();
        S().calls.clear();
        S().beforeCreate = nullptr;
        S().faults = winsim::MutexFaults();
    });
    // A lock a thread of this process still owns; the handles to it describe themselves.
    winsim::detail::OnLeakReport([](std::vector<std::string>& lines) {
        std::lock_guard<std::mutex> guard(S().lock);
        for (const auto& entry : S().names) {
            const MutexState& m = *entry.second;
            if (m.count == 0) continue;
            lines.push_back("mutex " + m.name + " still owned by thread " + std::to_string(m.ownerThreadId) + " (" +
                            std::to_string(m.count) + " release" + (m.count == 1 ? "" : "s") + " owed)");
        }
    });
    return true;
}();

}  // namespace

namespace winsim {

MutexInfo NamedMutex(const std::string& name) {
    std::lock_guard<std::mutex> guard(S().lock);
    MutexInfo info;
    auto it = S().names.find(name);
    if (it == S().names.end()) return info;
    const MutexState& m = *it->second;
    info.exists = true;
    info.ownerThreadId = m.count ? m.ownerThreadId : 0;
    info.recursion = m.count;
    info.abandoned = m.abandoned;
    info.handles = m.handles;
    info.waiters = m.waiters;
    info.heldElsewhere = m.heldElsewhere;
    info.security = m.security;
    return info;
}

std::vector<std::string> NamedMutexes() {
    std::lock_guard<std::mutex> guard(S().lock);
    std::vector<std::string> out;
    for (const auto& entry : S().names) out.push_back(entry.first);
    return out;
}

std::vector<MutexCall> MutexCalls() {
    std::lock_guard<std::mutex> guard(S().lock);
    return S().calls;
}

void HoldMutexElsewhere(const std::string& name) {
    std::lock_guard<std::mutex> guard(S().lock);
    auto& slot = S().names[name];
    if (!slot) {
        slot = std::make_shared<MutexState>();
        slot->name = name;
    }
    slot->heldElsewhere = true;
}

void DropMutexElsewhere(const std::string& name) {
    std::lock_guard<std::mutex> guard(S().lock);
    auto it = S().names.find(name);
    if (it == S().names.end()) return;
    it->second->heldElsewhere = false;
    Forget(*it->second);
}

void SetBeforeCreateMutex(std::function<void(const std::string& name)> hook) {
    std::lock_guard<std::mutex> guard(S().lock);
    S().beforeCreate = std::move(hook);
}

void SetMutexCallObserver(std::function<void(const MutexCall&)> observer) {
    std::lock_guard<std::mutex> guard(S().lock);
    S().observer = std::move(observer);
}

void SetMutexFaults(const MutexFaults& faults) {
    std::lock_guard<std::mutex> guard(S().lock);
    S().faults = faults;
}

int SwitchToThreadCalls() { return g_switches.load(); }

}  // namespace winsim

extern "C" {

HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCSTR lpName) {
    WINSIM_NOTE_CALL_FRAME();
    const std::string name = lpName ? lpName : "";
    if (!t_inCreateHook) {
        std::function<void(const std::string&)> hook;
        {
            std::lock_guard<std::mutex> guard(S().lock);
            hook = S().beforeCreate;
        }
        if (hook) {
            t_inCreateHook = true;
            hook(name);
            t_inCreateHook = false;
        }
    }
    // The system reads the attributes while it makes the object; the mutex keeps what they said.
    const winsim::SecuritySummary security = winsim::DescribeSecurityAttributes(lpMutexAttributes);
    Observe observe({"CreateMutexA", name, MUTEX_ALL_ACCESS, security, 0});
    // An empty name makes an unnamed mutex, as a null one does.
    const bool named = !name.empty();
    const DWORD nameError =
        named ? winsim::detail::ObjectNameError(lpName, kCreateNameMax, winsim::detail::ProcessSessionId())
              : ERROR_SUCCESS;
    std::shared_ptr<MutexState> m;
    bool existed = false;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        winsim::detail::Record(S().calls, observe.call);
        if (winsim::detail::UseUp(S().faults.failedCreates))
            return winsim::detail::Fail<HANDLE>(S().faults.createError, nullptr);
        if (nameError != ERROR_SUCCESS) return winsim::detail::Fail<HANDLE>(nameError, nullptr);
        if (named) {
            auto it = S().names.find(name);
            if (it != S().names.end()) {
                m = it->second;
                existed = true;
            }
        }
        if (!m) {
            m = std::make_shared<MutexState>();
            m->name = name;
            m->security = security;
            if (named) S().names[name] = m;
            if (bInitialOwner) TakeOwnership(m);
        }
        ++m->handles;
    }
    HANDLE h = NewHandle(m, MUTEX_ALL_ACCESS);
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

HANDLE WINAPI OpenMutexA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName) {
    WINSIM_NOTE_CALL_FRAME();
    (void)bInheritHandle;
    Observe observe({"OpenMutexA", lpName ? lpName : "", dwDesiredAccess, {}, 0});
    // There is no unnamed mutex to open: an empty name finds no object.
    const DWORD nameError =
        !lpName || !*lpName ? ERROR_INVALID_HANDLE
                            : winsim::detail::ObjectNameError(lpName, kOpenNameMax, winsim::detail::ProcessSessionId());
    std::shared_ptr<MutexState> m;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        winsim::detail::Record(S().calls, observe.call);
        if (!lpName) return winsim::detail::Fail<HANDLE>(ERROR_INVALID_PARAMETER, nullptr);
        if (winsim::detail::UseUp(S().faults.failedOpens))
            return winsim::detail::Fail<HANDLE>(S().faults.openError, nullptr);
        if (nameError != ERROR_SUCCESS) return winsim::detail::Fail<HANDLE>(nameError, nullptr);
        auto it = S().names.find(lpName);
        if (it == S().names.end()) return winsim::detail::Fail<HANDLE>(ERROR_FILE_NOT_FOUND, nullptr);
        m = it->second;
        ++m->handles;
    }
    return NewHandle(m, dwDesiredAccess);
}

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCSTR lpName) {
    // Only the unnamed events of overlapped transfers are modelled.
    if (lpName) return winsim::detail::Fail<HANDLE>(ERROR_INVALID_PARAMETER, nullptr);
    auto e = std::make_shared<EventHandle>();
    e->manualReset = bManualReset != FALSE;
    e->signaled = bInitialState != FALSE;
    SetLastError(ERROR_SUCCESS);
    return winsim::detail::AddHandle(e);
}

BOOL WINAPI SetEvent(HANDLE hEvent) { return SetEventState(hEvent, true); }

BOOL WINAPI ResetEvent(HANDLE hEvent) { return SetEventState(hEvent, false); }

DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    WINSIM_NOTE_CALL_FRAME();
    if (auto e = winsim::detail::GetHandleAs<EventHandle>(hHandle)) {
        // A transfer the device can complete now signals its event before the wait looks.
        winsim::detail::CompleteReadyTransfers();
        std::unique_lock<std::mutex> lock(S().lock);
        auto signaled = [&] { return e->signaled; };
        if (!signaled()) {
            if (dwMilliseconds != INFINITE) {
                lock.unlock();
                winsim::detail::WaitTimedOut(dwMilliseconds);
                return WAIT_TIMEOUT;
            }
            S().changed.wait(lock, signaled);
        }
        if (!e->manualReset) e->signaled = false;
        return WAIT_OBJECT_0;
    }
    auto handle = winsim::detail::GetHandleWithAccess<MutexHandle>(hHandle, SYNCHRONIZE);
    if (!handle) return WAIT_FAILED;
    const std::shared_ptr<MutexState>& m = handle->state;
    ThreadRecord& me = Me();
    std::unique_lock<std::mutex> lock(S().lock);
    if (winsim::detail::UseUp(S().faults.failedWaits))
        return winsim::detail::Fail<DWORD>(S().faults.waitError, WAIT_FAILED);
    if (m->count > 0 && m->owner == me.serial) {
        ++m->count;
        return WAIT_OBJECT_0;
    }
    auto unowned = [&] { return m->count == 0; };
    ++m->waiters;
    bool acquired = true;
    if (dwMilliseconds == INFINITE) S().changed.wait(lock, unowned);
    else acquired = S().changed.wait_for(lock, std::chrono::milliseconds(dwMilliseconds), unowned);
    --m->waiters;
    if (!acquired) return WAIT_TIMEOUT;
    const bool abandoned = m->abandoned;
    m->abandoned = false;
    TakeOwnership(m);
    return abandoned ? WAIT_ABANDONED : WAIT_OBJECT_0;
}

BOOL WINAPI ReleaseMutex(HANDLE hMutex) {
    auto handle = winsim::detail::GetHandleWithAccess<MutexHandle>(hMutex, MUTEX_MODIFY_STATE);
    if (!handle) return FALSE;
    MutexState& m = *handle->state;
    ThreadRecord& me = Me();
    std::lock_guard<std::mutex> guard(S().lock);
    if (m.count == 0 || m.owner != me.serial) return winsim::detail::Fail(ERROR_NOT_OWNER);
    if (--m.count == 0) {
        m.owner = 0;
        m.ownerThreadId = 0;
        S().changed.notify_all();
    }
    return TRUE;
}

LONG WINAPI InterlockedCompareExchange(LONG volatile* Destination, LONG Exchange, LONG Comperand) {
    LONG expected = Comperand;
    __atomic_compare_exchange_n(const_cast<LONG*>(Destination), &expected, Exchange, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return expected;
}

LONG WINAPI InterlockedExchange(LONG volatile* Target, LONG Value) {
    return __atomic_exchange_n(const_cast<LONG*>(Target), Value, __ATOMIC_SEQ_CST);
}

LONG WINAPI InterlockedIncrement(LONG volatile* Addend) {
    return __atomic_add_fetch(const_cast<LONG*>(Addend), 1, __ATOMIC_SEQ_CST);
}

LONG WINAPI InterlockedDecrement(LONG volatile* Addend) {
    return __atomic_sub_fetch(const_cast<LONG*>(Addend), 1, __ATOMIC_SEQ_CST);
}

PVOID WINAPI InterlockedCompareExchangePointer(PVOID volatile* Destination, PVOID Exchange, PVOID Comperand) {
    PVOID expected = Comperand;
    __atomic_compare_exchange_n(const_cast<PVOID*>(Destination), &expected, Exchange, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return expected;
}

void YieldProcessor() { std::this_thread::yield(); }

BOOL WINAPI SwitchToThread(void) {
    ++g_switches;
    std::this_thread::yield();
    return TRUE;
}

}  // extern "C"
