// GoogleTest support for tests on the simulated machine: a fresh machine for each test and, at
// its end, the one leak check (winsim::LeakReport, every family at once); and keys whose
// firmware holds a declared conversation and fails the test on anything else.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "winsim.h"
#include "winsim_key.h"

// Fails the running test with the leak report when anything was left on the machine.
inline void ExpectNothingLeft(const std::string& when = "") {
    const std::vector<std::string> left = winsim::LeakReport();
    if (left.empty()) return;
    std::string report;
    for (const std::string& line : left) report += "\n  " + line;
    ADD_FAILURE() << "left on the machine" << (when.empty() ? "" : " " + when) << ":" << report;
}

// A firmware whose conversation the test declares (Expect, ExpectCommand); a request it did not
// expect fails the test where it is made, and ExpectConversationsOver() (the fixture's TearDown)
// fails it for each step never reached.
class Conversations {
public:
    std::shared_ptr<winsim::ExpectingFirmware> ExpectingKey() {
        auto firmware = std::make_shared<winsim::ExpectingFirmware>();
        firmware->SetFailureSink([](const std::string& failure) { ADD_FAILURE() << failure; });
        m_keys.push_back(firmware);
        return firmware;
    }
    void ExpectConversationsOver() {
        for (const auto& key : m_keys) key->Finish();
        m_keys.clear();
    }

private:
    std::vector<std::shared_ptr<winsim::ExpectingFirmware>> m_keys;
};

// A fresh machine for each test; at its end every declared conversation must be over and nothing
// may be left on the machine. A test that leaves something on purpose checks it, then resets.
class MachineTest : public ::testing::Test, public Conversations {
protected:
    void SetUp() override { winsim::Reset(); }
    void TearDown() override {
        ExpectConversationsOver();
        ExpectNothingLeft();
    }
};
