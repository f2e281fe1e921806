// The APDU exchange over a provider that answers what the test scripts: command decoding, the
// status word split, and the replies that must fail rather than overrun a buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "scripted_tsp.h"
#include "tsp_base.h"
#include "winsim.h"

namespace {

const DWORD kOldSW = 0xDEADBEEF;
const DEVHANDLE kHandle = 0x1234;

class XSendAPDUTest : public ::testing::Test {
protected:
    void SetUp() override {
        winsim::Reset();
        std::memset(szReply, 'Z', sizeof szReply);
        szReply[sizeof szReply - 1] = '\0';
    }
    int Send(const char* szCommand, std::size_t cchReply = sizeof(szReply)) {
        return tsp.XSendAPDU(kHandle, szCommand, szReply, cchReply, &dwSW);
    }
    bool ReplyUntouched() const {
        return std::all_of(szReply, szReply + sizeof szReply - 1, [](char c) { return c == 'Z'; });
    }

    ScriptedTSP tsp;
    char szReply[2048];
    DWORD dwSW = kOldSW;
};

TEST_F(XSendAPDUTest, MalformedCommandsSendNothingAndTouchNothing) {
    const std::string tooLong(2050, 'A');
    const char* commands[] = {"", "00A4000", "00A400000", "0", tooLong.c_str(), nullptr};
    for (const char* szCommand : commands) {
        EXPECT_EQ(Send(szCommand), -2) << (szCommand ? std::strlen(szCommand) : 0);
        EXPECT_EQ(tsp.calls, 0);
        EXPECT_TRUE(ReplyUntouched());
        EXPECT_EQ(dwSW, kOldSW);
    }
}

TEST_F(XSendAPDUTest, BareHeaderGoesAsFourBytesToTheGivenHandle) {
    tsp.Reply({0x90, 0x00});
    EXPECT_EQ(Send("00a4000C"), 0);
    EXPECT_EQ(tsp.lastCommand, (std::vector<BYTE>{0x00, 0xA4, 0x00, 0x0C}));
    EXPECT_EQ(tsp.lastHandle, kHandle);
    EXPECT_EQ(tsp.lastCapacity, TSP_REPLY_SIZE);
}

TEST_F(XSendAPDUTest, LongestCommandGoesWhole) {
    std::string command = "00D60000";
    while (command.size() < 2048) command += "5A";
    tsp.Reply({0x90, 0x00});
    EXPECT_EQ(Send(command.c_str()), 0);
    ASSERT_EQ(tsp.lastCommand.size(), 1024u);
    EXPECT_EQ(tsp.lastCommand[1], 0xD6);
    EXPECT_EQ(tsp.lastCommand[1023], 0x5A);
}

struct ReplyCase {
    const char* command;
    std::vector<BYTE> reply;
    const char* text;
    DWORD sw;
    int result;
};

TEST_F(XSendAPDUTest, ReplySplitsIntoTextAndStatusWord) {
    const ReplyCase cases[] = {
        {"00A40000", {0x6A, 0x82}, "", 0x6A82, 0},
        {"00B0000004", {0x01, 0x02, 0x90, 0x00}, "0102", 0x9000, 2},
        {"00B0000001", {0xFF, 0xFF, 0xFF}, "FF", 0xFFFF, 1},
        // Four zero bytes first: the reply stays whole and the card is taken to have succeeded.
        {"0000000001", {0xAA, 0xBB}, "AABB", 0x9000, 2},
        {"00000000", {0xAA, 0xBB, 0x6A, 0x82}, "AABB6A82", 0x9000, 4},
        {"00000000", {}, "", 0x9000, 0},
        {"00000000", {0x01}, "01", 0x9000, 1},
    };
    for (const ReplyCase& c : cases) {
        SetUp();
        dwSW = 0xFFFFFFFF;
        tsp.Reply(c.reply);
        EXPECT_EQ(Send(c.command), c.result) << c.command << " " << c.text;
        EXPECT_STREQ(szReply, c.text) << c.command;
        EXPECT_EQ(dwSW, c.sw) << c.command << " " << c.text;
    }
}

TEST_F(XSendAPDUTest, ProviderFailurePassesThroughUntouched) {
    for (int failure : {-1, -7}) {
        tsp.Fail(failure);
        EXPECT_EQ(Send("00A40000"), failure);
        EXPECT_TRUE(ReplyUntouched());
        EXPECT_EQ(dwSW, kOldSW);
    }
}

// Replies that cannot be handed on whole are failed exchanges, with nothing written.
TEST_F(XSendAPDUTest, RepliesThatDoNotFitOrLackAStatusWordFail) {
    struct Case {
        const char* what;
        std::size_t bytes;
        int claimed;
        std::size_t cchReply;
    } cases[] = {
        {"no status word", 0, -1, 2048},
        {"half a status word", 1, -1, 2048},
        {"fills the reply area but not the reply text", 1024, -1, 2048},
        {"claims more than the reply area", 1024, 1025, 2048},
        {"claims far more", 4, 0x7FFFFFFF, 2048},
        {"one character more than the caller's text holds", 4, -1, 8},
    };
    for (const Case& c : cases) {
        SetUp();
        const std::vector<BYTE> bytes(c.bytes, 0x90);
        tsp.Claim(bytes, c.claimed >= 0 ? c.claimed : static_cast<int>(bytes.size()));
        EXPECT_EQ(Send("00B00000", c.cchReply), -1) << c.what;
        EXPECT_TRUE(ReplyUntouched()) << c.what;
        EXPECT_EQ(dwSW, kOldSW) << c.what;
    }
}

TEST_F(XSendAPDUTest, RepliesThatJustFitAreHandedOn) {
    tsp.Reply({0x01, 0x02, 0x90, 0x00});
    EXPECT_EQ(Send("00B00000", 9), 2);
    EXPECT_STREQ(szReply, "0102");

    SetUp();
    std::vector<BYTE> reply(1023, 0x11);
    reply[1021] = 0x90;
    reply[1022] = 0x00;
    tsp.Reply(reply);
    EXPECT_EQ(Send("00B00000"), 1021);
    EXPECT_EQ(std::strlen(szReply), 2042u);
    EXPECT_EQ(dwSW, 0x9000u);
}

}  // namespace
