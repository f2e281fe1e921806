// The simulated machine of one input: reset before the input runs and again after it, so that
// what the input built is freed within its own run (libFuzzer runs an input a second time, and
// then scans the heap, whenever it allocated more than it freed).
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "winsim.h"

class FreshMachine {
public:
    FreshMachine() { winsim::Reset(); }
    ~FreshMachine() { winsim::Reset(); }
    FreshMachine(const FreshMachine&) = delete;
    FreshMachine& operator=(const FreshMachine&) = delete;
};

// Whether every element of an area from `from` on still holds the guard value it was filled with.
template <typename T>
bool AllAre(const std::vector<T>& area, std::size_t from, T value) {
    return std::all_of(area.begin() + static_cast<std::ptrdiff_t>(std::min(from, area.size())), area.end(),
                       [value](T x) { return x == value; });
}
