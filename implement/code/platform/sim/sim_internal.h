// The simulated machine's insides, shared by its sources and seen by nothing else: the one lock
// of the machine, the handle table, each family's part of Reset and of the leak report, and the
// text helpers the families share. Tests and tools see only the control headers in control/.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "winsim.h"

namespace winsim {
namespace detail {

// What a handle stands for.
struct Object {
    virtual ~Object() = default;
    // Called once when the last handle to it is closed through CloseHandle.
    virtual void OnClose() {}
    // What the leak report says of a handle left open: "device \\?\hid#...", "token", ...
    virtual std::string Describe() const = 0;
};

std::recursive_mutex& MachineLock();
using Guard = std::lock_guard<std::recursive_mutex>;

HANDLE AddHandle(std::shared_ptr<Object> object);
std::shared_ptr<Object> GetHandle(HANDLE handle);
// The object behind a handle, or nullptr; only while the caller holds MachineLock().
Object* PeekHandle(HANDLE handle);
template <typename T>
std::shared_ptr<T> GetHandleAs(HANDLE handle) {
    return std::dynamic_pointer_cast<T>(GetHandle(handle));
}
bool RemoveHandle(HANDLE handle);

// A wait that timed out on the virtual clock.
void WaitTimedOut(DWORD ms);
// Completes the overlapped transfers whose device can complete them now (sim_file.cpp); waits
// and result queries call it first.
void CompleteReadyTransfers();

// Whether kernel32 knows LoadLibraryExA's search flags (sim_file.cpp).
bool SearchFlagsSupported();

// Registers a family's part of Reset(); they run in registration order.
void OnReset(std::function<void()> reset);
// Registers a family's part of LeakReport(): it appends one line for each thing left behind
// that is not a handle (handles describe themselves).
void OnLeakReport(std::function<void(std::vector<std::string>& lines)> report);

// Appends to one of the machine's histories, first dropping its oldest entries when it holds
// twice RecordsKept(): memory stays bounded and each append costs the same on average.
template <typename History, typename Item>
void Record(History& history, Item&& item) {
    const std::size_t kept = std::max<std::size_t>(RecordsKept(), 1);
    if (history.size() >= 2 * kept)
        history.erase(history.begin(), history.begin() + static_cast<std::ptrdiff_t>(history.size() - kept + 1));
    history.push_back(std::forward<Item>(item));
}

// Whether a fault with this count hits the call now, using up one call of it (kAlways: never
// used up). Every family's fault counts go through here.
inline bool UseUp(int& count) {
    if (count == 0) return false;
    if (count > 0) --count;
    return true;
}

// A call's failure as Windows reports it: the last error set, and the call's failure value.
template <typename R>
R Fail(DWORD error, R result) {
    SetLastError(error);
    return result;
}
inline BOOL Fail(DWORD error) { return Fail<BOOL>(error, FALSE); }

// The object behind a handle of its kind that was opened with the right (T has `access`), or
// null with the last error Windows leaves: ERROR_INVALID_HANDLE or ERROR_ACCESS_DENIED.
template <typename T>
std::shared_ptr<T> GetHandleWithAccess(HANDLE handle, DWORD right) {
    std::shared_ptr<T> object = GetHandleAs<T>(handle);
    if (!object) return Fail<std::shared_ptr<T>>(ERROR_INVALID_HANDLE, nullptr);
    if (!(object->access & right)) return Fail<std::shared_ptr<T>>(ERROR_ACCESS_DENIED, nullptr);
    return object;
}

// Records the calling frame for LowestCallFrame(); inlined into each call that notes it.
extern thread_local std::uintptr_t t_lowestCallFrame;
#define WINSIM_NOTE_CALL_FRAME()                                                                        \
    do {                                                                                                \
        const std::uintptr_t frame_ = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));     \
        if (frame_ < ::winsim::detail::t_lowestCallFrame) ::winsim::detail::t_lowestCallFrame = frame_; \
    } while (0)

// What the system says of a named object's name (ERROR_SUCCESS: a name it takes), for an ANSI
// call that takes names of up to maxLength characters, in a process of that session.
DWORD ObjectNameError(const char* name, std::size_t maxLength, DWORD sessionId);
// The session of the process token.
DWORD ProcessSessionId();

bool IEquals(const std::string& a, const std::string& b);
std::string ToUpper(std::string s);
std::string Narrow(const WCHAR* text);
// Bytes as a failure message shows them: hex pairs, the first 64 bytes of a long frame.
std::string ShownBytes(const std::vector<std::uint8_t>& bytes);

}  // namespace detail
}  // namespace winsim
