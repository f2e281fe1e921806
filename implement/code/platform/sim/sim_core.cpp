// Process, threads, last error, handles, debugger output, the virtual clock and the leak report.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "sim_internal.h"

namespace winsim {
namespace detail {

std::recursive_mutex& MachineLock() {
    static std::recursive_mutex lock;
    return lock;
}

namespace {

struct Core {
    std::map<ULONG_PTR, std::shared_ptr<Object>> handles;
    ULONG_PTR nextHandle = 0x1000;
    DWORD processId = 4000;
    std::vector<std::string> debugOutput;
    std::function<void(const std::string&)> echo;
    std::vector<DWORD> sleeps;
    std::vector<DWORD> timedOutWaits;
    std::uint64_t clockMs = 0;
    std::vector<std::function<void()>> resets;
    std::vector<std::function<void(std::vector<std::string>&)>> leakReports;
};

Core& State() {
    static Core core;
    return core;
}

thread_local DWORD t_lastError = 0;
thread_local DWORD t_threadId = 0;
std::atomic<DWORD> g_nextThreadId{0x100};

}  // namespace

HANDLE AddHandle(std::shared_ptr<Object> object) {
    Guard guard(MachineLock());
    Core& c = State();
    // Handles are multiples of four, as on Windows, and never reused within a run.
    const ULONG_PTR value = c.nextHandle;
    c.nextHandle += 4;
    c.handles[value] = std::move(object);
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<Object> GetHandle(HANDLE handle) {
    Guard guard(MachineLock());
    auto& h = State().handles;
    auto it = h.find(reinterpret_cast<ULONG_PTR>(handle));
    return it == h.end() ? nullptr : it->second;
}

Object* PeekHandle(HANDLE handle) {
    auto& h = State().handles;
    auto it = h.find(reinterpret_cast<ULONG_PTR>(handle));
    return it == h.end() ? nullptr : it->second.get();
}

bool RemoveHandle(HANDLE handle) {
    std::shared_ptr<Object> object;
    {
        Guard guard(MachineLock());
        auto& h = State().handles;
        auto it = h.find(reinterpret_cast<ULONG_PTR>(handle));
        if (it == h.end()) return false;
        object = std::move(it->second);
        h.erase(it);
    }
    object->OnClose();
    return true;
}

namespace {
std::atomic<std::size_t> g_recordsKept{kDefaultRecordsKept};
}  // namespace

void WaitTimedOut(DWORD ms) {
    Guard guard(MachineLock());
    winsim::detail::Record(State().timedOutWaits, ms);
    State().clockMs += ms;
}

void OnReset(std::function<void()> reset) {
    Guard guard(MachineLock());
    State().resets.push_back(std::move(reset));
}

void OnLeakReport(std::function<void(std::vector<std::string>& lines)> report) {
    Guard guard(MachineLock());
    State().leakReports.push_back(std::move(report));
}

bool IEquals(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

std::string ToUpper(std::string s) {
    for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
}

std::string Narrow(const WCHAR* text) {
    std::string out;
    if (!text) return out;
    for (; *text; ++text) out.push_back(static_cast<char>(*text));
    return out;
}

}  // namespace detail

using detail::Guard;
using detail::MachineLock;
using detail::State;

void SetRecordsKept(std::size_t kept) { detail::g_recordsKept = kept; }
std::size_t RecordsKept() { return detail::g_recordsKept; }

void Reset() {
    std::vector<std::function<void()>> resets;
    {
        Guard guard(MachineLock());
        auto& c = State();
        c.handles.clear();
        c.debugOutput.clear();
        c.sleeps.clear();
        c.timedOutWaits.clear();
        c.clockMs = 0;
        c.processId = 4000;
        resets = c.resets;
    }
    for (auto& r : resets) r();
}

void SetProcessId(DWORD pid) {
    Guard guard(MachineLock());
    State().processId = pid;
}

void SetCurrentThreadId(DWORD tid) { detail::t_threadId = tid; }

std::vector<std::string> DebugOutput() {
    Guard guard(MachineLock());
    return State().debugOutput;
}

void ClearDebugOutput() {
    Guard guard(MachineLock());
    State().debugOutput.clear();
}

void SetDebugOutputEcho(std::function<void(const std::string&)> echo) {
    Guard guard(MachineLock());
    State().echo = std::move(echo);
}

std::vector<DWORD> Sleeps() {
    Guard guard(MachineLock());
    return State().sleeps;
}

void ClearSleeps() {
    Guard guard(MachineLock());
    State().sleeps.clear();
}

std::vector<DWORD> TimedOutWaits() {
    Guard guard(MachineLock());
    return State().timedOutWaits;
}

std::uint64_t ClockMs() {
    Guard guard(MachineLock());
    return State().clockMs;
}

std::vector<std::string> LeakReport() {
    detail::Guard guard(MachineLock());
    std::vector<std::string> lines;
    for (const auto& entry : State().handles) {
        char handle[32];
        std::snprintf(handle, sizeof handle, "handle 0x%llX", static_cast<unsigned long long>(entry.first));
        lines.push_back(std::string(handle) + " still open: " + entry.second->Describe());
    }
    for (const auto& report : State().leakReports) report(lines);
    return lines;
}

namespace detail {
thread_local std::uintptr_t t_lowestCallFrame = UINTPTR_MAX;
}  // namespace detail

std::uintptr_t LowestCallFrame() { return detail::t_lowestCallFrame; }
void ForgetLowestCallFrame() { detail::t_lowestCallFrame = UINTPTR_MAX; }

}  // namespace winsim

using winsim::detail::Guard;
using winsim::detail::MachineLock;
using winsim::detail::State;

extern "C" {

DWORD WINAPI GetLastError(void) { return winsim::detail::t_lastError; }

void WINAPI SetLastError(DWORD dwErrCode) { winsim::detail::t_lastError = dwErrCode; }

BOOL WINAPI CloseHandle(HANDLE hObject) {
    if (!winsim::detail::RemoveHandle(hObject)) return winsim::detail::Fail(ERROR_INVALID_HANDLE);
    return TRUE;
}

DWORD WINAPI GetCurrentProcessId(void) {
    Guard guard(MachineLock());
    return State().processId;
}

DWORD WINAPI GetCurrentThreadId(void) {
    if (winsim::detail::t_threadId == 0) winsim::detail::t_threadId = winsim::detail::g_nextThreadId.fetch_add(4);
    return winsim::detail::t_threadId;
}

// Pseudo-handles, as Windows hands them out: never in the handle table.
HANDLE WINAPI GetCurrentProcess(void) { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)); }
HANDLE WINAPI GetCurrentThread(void) { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2)); }

void WINAPI OutputDebugStringA(LPCSTR lpOutputString) {
    WINSIM_NOTE_CALL_FRAME();
    std::function<void(const std::string&)> echo;
    std::string text;
    {
        Guard guard(MachineLock());
        winsim::detail::Record(State().debugOutput, std::string(lpOutputString ? lpOutputString : ""));
        if (State().echo) {
            echo = State().echo;
            text = State().debugOutput.back();
        }
    }
    if (echo) echo(text);
}

void WINAPI Sleep(DWORD dwMilliseconds) {
    WINSIM_NOTE_CALL_FRAME();
    Guard guard(MachineLock());
    winsim::detail::Record(State().sleeps, dwMilliseconds);
    State().clockMs += dwMilliseconds;
}

DWORD WINAPI GetTickCount(void) {
    Guard guard(MachineLock());
    return static_cast<DWORD>(State().clockMs);
}

HLOCAL WINAPI LocalAlloc(UINT uFlags, std::size_t uBytes) {
    void* p = (uFlags & LPTR) ? std::calloc(1, uBytes ? uBytes : 1) : std::malloc(uBytes ? uBytes : 1);
    return p;
}

HLOCAL WINAPI LocalFree(HLOCAL hMem) {
    std::free(hMem);
    return nullptr;
}

}  // extern "C"
