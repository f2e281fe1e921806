// The control interface's reads and writes of what a simulated device keeps under its own lock:
// a test's thread sets faults and reads records while the library's threads call the device.
#pragma once

#include <mutex>

namespace winsim {
namespace detail {

// A copy of member, taken while lock is held.
template <typename T>
T CopyUnder(std::mutex& lock, const T& member) {
    std::lock_guard<std::mutex> guard(lock);
    return member;
}

// Replaces member with value while lock is held.
template <typename T>
void AssignUnder(std::mutex& lock, T& member, const T& value) {
    std::lock_guard<std::mutex> guard(lock);
    member = value;
}

}  // namespace detail
}  // namespace winsim
