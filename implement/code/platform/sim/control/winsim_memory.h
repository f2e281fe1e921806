// Control interface of the nothrow allocations of the code under test: `new (std::nothrow)` in a
// host test program goes through the simulated machine (the test programs replace the nothrow
// operator new and ask NothrowAllocationFails), so a test can make a chosen allocation fail as it
// can on a machine out of memory. Reset() clears the faults.
#pragma once

#include <cstddef>

#include "winsim.h"

namespace winsim {

// Faults, until changed or Reset.
struct AllocationFaults {
    std::size_t size = 0;  // only nothrow allocations of exactly this many bytes count; 0: any
    // The counted nothrow allocation with this number from now fails (1: the next); 0: none.
    int failingAllocation = 0;
};
void SetAllocationFaults(const AllocationFaults& faults);
int FailedAllocations();  // nothrow allocations made to fail since Reset

// Asked by the replacement of the nothrow operator new (and new[]) before it allocates: true
// when this allocation is to fail. Counts the allocation when it is of the size the faults name.
bool NothrowAllocationFails(std::size_t size);

}  // namespace winsim
