// LiveTrace lines as the debugger sees them: prefix, indentation, message, line end, bound.
#include <gtest/gtest.h>

#include <string>

#include "trace.h"
#include "traced_machine.h"
#include "winsim.h"

namespace {

class LiveTraceTest : public TracedMachineTest {
protected:
    std::string OnlyLine() {
        auto out = winsim::DebugOutput();
        EXPECT_EQ(out.size(), 1u);
        return out.empty() ? "" : out[0];
    }
};

TEST_F(LiveTraceTest, PrefixIndentationMessageAndLineFeed) {
    LiveTrace(2, "ulTimeOut=%d", 30000);
    EXPECT_EQ(OnlyLine(), "[4660-2236]             ulTimeOut=30000\n");
}

TEST_F(LiveTraceTest, DepthZeroOrNegativeHasNoIndentation) {
    for (int depth : {0, -1, -100}) {
        winsim::ClearDebugOutput();
        LiveTrace(depth, "x%s", "y");
        EXPECT_EQ(OnlyLine(), "[4660-2236] xy\n") << depth;
    }
}

TEST_F(LiveTraceTest, OverlongMessageIsCutButKeepsItsLineEnd) {
    const std::string message(20000, 'm');
    LiveTrace(1, "%s", message.c_str());
    const std::string line = OnlyLine();
    EXPECT_LE(line.size(), 10239u);
    EXPECT_GT(line.size(), 10000u);
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(line.substr(0, 18), "[4660-2236]       ");
}

TEST_F(LiveTraceTest, HugeDepthStaysWithinTheLine) {
    LiveTrace(100000, "end");
    const std::string line = OnlyLine();
    EXPECT_LE(line.size(), 10239u);
    EXPECT_EQ(line.back(), '\n');
}

TEST_F(LiveTraceTest, SilentTraceSendsNothing) {
    SilentTrace(0, "DBM Error:%s,%d,ret=0x%X,%s", "file.cpp", 1, 0x80000000u, "text");
    EXPECT_TRUE(winsim::DebugOutput().empty());
}

}  // namespace
