// A fresh machine for the tests that read the live trace: the process and thread ids are fixed,
// so that every line the debugger receives starts "[4660-2236]".
#pragma once

#include <gtest/gtest.h>

#include "winsim.h"

class TracedMachineTest : public ::testing::Test {
protected:
    void SetUp() override {
        winsim::Reset();
        winsim::SetProcessId(4660);
        winsim::SetCurrentThreadId(2236);
    }
};
