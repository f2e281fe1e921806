// The nothrow allocations a test makes fail. Asked on every nothrow allocation of the test
// program, so it costs one atomic load while no fault is set.
#include <atomic>
#include <mutex>

#include "sim_internal.h"
#include "winsim_memory.h"

namespace {

struct Allocations {
    std::mutex lock;
    winsim::AllocationFaults faults;
    int counted = 0;
    int failed = 0;
};

Allocations& A() {
    static Allocations a;
    return a;
}

std::atomic<bool> g_armed{false};

const bool g_registered = [] {
    winsim::detail::OnReset([] {
        std::lock_guard<std::mutex> guard(A().lock);
        A().faults = winsim::AllocationFaults();
        A().counted = 0;
        A().failed = 0;
        g_armed = false;
    });
    return true;
}();

}  // namespace

namespace winsim {

void SetAllocationFaults(const AllocationFaults& faults) {
    std::lock_guard<std::mutex> guard(A().lock);
    A().faults = faults;
    A().counted = 0;
    g_armed = faults.failingAllocation > 0;
}

int FailedAllocations() {
    std::lock_guard<std::mutex> guard(A().lock);
    return A().failed;
}

bool NothrowAllocationFails(std::size_t size) {
    if (!g_armed.load(std::memory_order_acquire)) return false;
    std::lock_guard<std::mutex> guard(A().lock);
    const AllocationFaults& f = A().faults;
    if (f.failingAllocation <= 0 || (f.size != 0 && size != f.size)) return false;
    if (++A().counted != f.failingAllocation) return false;
    ++A().failed;
    g_armed = false;
    return true;
}

}  // namespace winsim
