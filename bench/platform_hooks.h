// Separates the libraries' own work from the simulated Windows' in a benchmark. The program
// that links platform_hooks.cpp defines every platform function of the simulated Windows
// itself: the libraries' calls (linked into the same program) reach these definitions, which
// call on into the simulator. Each call that enters the simulator from outside it is counted,
// optionally timed, and runs inside an alloc_counter::Excluded scope, so that neither the time
// nor the heap allocations of the simulator are charged to the libraries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform_hooks {

struct Totals {
    std::uint64_t calls = 0;  // outermost platform calls on this thread
    std::uint64_t ns = 0;     // time inside them, while timing was on
};

// What the calling thread has run through the hooks so far.
Totals ThreadTotals();

// Timing costs two clock readings a call; without it the hooks only count.
void SetTiming(bool on);

// The time that one timed call adds to its own interval though it belongs to neither side:
// the end of one clock reading and the start of the next, as two readings back to back show.
// Subtract calls * this from the measured time.
double ClockBiasNs();

// The platform functions the simulated Windows exports that have no hook here: calls to them
// would be charged to the libraries. Empty unless the simulator grew new functions.
std::vector<std::string> Unhooked();

}  // namespace platform_hooks
