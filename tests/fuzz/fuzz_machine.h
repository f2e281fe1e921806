// The simulated machine of one input: reset before the input runs and again after it, so that
// what the input built is freed within its own run (libFuzzer runs an input a second time, and
// then scans the heap, whenever it allocated more than it freed).
#pragma once

#include "winsim.h"

class FreshMachine {
public:
    FreshMachine() { winsim::Reset(); }
    ~FreshMachine() { winsim::Reset(); }
    FreshMachine(const FreshMachine&) = delete;
    FreshMachine& operator=(const FreshMachine&) = delete;
};
