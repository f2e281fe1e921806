// The card commands: their command texts, argument checks, status codes, the one resend after
// 6Cxx, and what they store.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dbm.h"
#include "scripted_tsp.h"
#include "winsim.h"

namespace {

// A reply of `length` data bytes, each `fill`, and the status word 9000.
std::vector<BYTE> Answer(std::size_t length, BYTE fill) {
    std::vector<BYTE> reply(length, fill);
    reply.push_back(0x90);
    reply.push_back(0x00);
    return reply;
}

class CardCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        winsim::Reset();
        device = ScriptedDevice(&tsp);
        std::memset(data, 0xCC, sizeof data);
    }
    ScriptedTSP tsp;
    TDevice device;
    BYTE data[1024];
};

TEST_F(CardCommandTest, SelectFileSendsTheFileIdentifierAndHandsBackTheReply) {
    tsp.Reply({0x6F, 0x02, 0x83, 0x01, 0x90, 0x00});
    int count = -1;
    EXPECT_EQ(DBM_SelectFile(&device, 0xDF01, data, sizeof data, &count), 0u);
    ASSERT_EQ(tsp.sent.size(), 1u);
    EXPECT_EQ(tsp.sent[0], "00A40000000002DF01");
    EXPECT_EQ(count, 4);
    EXPECT_EQ(data[0], 0x6F);
    EXPECT_EQ(data[3], 0x01);
    EXPECT_EQ(data[4], 0xCC);
}

TEST_F(CardCommandTest, SelectFileRefusedByTheCard) {
    tsp.Reply({0x6A, 0x82});
    int count = -1;
    EXPECT_EQ(DBM_SelectFile(&device, 0x0001, data, sizeof data, &count), 0x80006A82u);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(data[0], 0xCC) << "no bytes stored";
}

TEST_F(CardCommandTest, ArgumentsRefusedBeforeAnythingIsSent) {
    int n = 76;
    TDevice* invalid = reinterpret_cast<TDevice*>(static_cast<ULONG_PTR>(0xFFFFFFFFu));
    const ULRESULT results[] = {
        DBM_SelectFile(nullptr, 0xDF01, data, sizeof data, &n),
        DBM_SelectFile(invalid, 0xDF01, data, sizeof data, &n),
        DBM_SelectFile(&device, 0, data, sizeof data, &n),
        DBM_SelectFile(&device, 0xFFFF, data, sizeof data, &n),
        DBM_SelectFile(&device, 0xDF01, nullptr, sizeof data, &n),
        DBM_SelectFile(&device, 0xDF01, data, sizeof data, nullptr),
        DBM_SelectFileNoReply(nullptr, 1),
        DBM_SelectFileNoReply(&device, 0),
        DBM_SelectFileNoReply(&device, 0xFFFF),
        DBM_ReadBinary(&device, 0x8000, data, sizeof data, &n),
        DBM_ReadBinary(&device, 0, nullptr, sizeof data, &n),
        DBM_ReadBinary(&device, 0, data, sizeof data, nullptr),
        DBM_GetInfo(&device, 4, data, &n),
        DBM_GetInfo(&device, -1, data, &n),
        DBM_GetInfo(&device, 2, nullptr, &n),
        DBM_GetInfo(&device, 2, data, nullptr),
    };
    for (ULRESULT r : results) EXPECT_EQ(r, RT_INVALID_PARAMETER);
    int zero = 0;
    EXPECT_EQ(DBM_GetInfo(&device, 2, data, &zero), RT_INVALID_PARAMETER);
    EXPECT_TRUE(tsp.sent.empty());
    EXPECT_EQ(n, 76);
}

TEST_F(CardCommandTest, EdgeIdentifiersAndOffsetsAreSent) {
    tsp.Reply({0x90, 0x00});
    EXPECT_EQ(DBM_SelectFileNoReply(&device, 0xFFFE), 0u);
    tsp.Reply({0x90, 0x00});
    int n = 76;
    EXPECT_EQ(DBM_ReadBinary(&device, 0x7FFF, data, sizeof data, &n), 0u);
    EXPECT_EQ(tsp.sent, (std::vector<std::string>{"00A40000000002FFFE", "00B07FFF00004C"}));
}

TEST_F(CardCommandTest, FailedExchange) {
    tsp.Fail();
    EXPECT_EQ(DBM_SelectFileNoReply(&device, 0x0001), RT_TOKEN_NOT_EXIST);
    tsp.Fail();
    int n = 0;
    EXPECT_EQ(DBM_SelectFile(&device, 0x0001, data, sizeof data, &n), RT_UNKNOW_ERROR);
    tsp.Fail();
    n = 76;
    EXPECT_EQ(DBM_ReadBinary(&device, 0, data, sizeof data, &n), RT_UNKNOW_ERROR);
    EXPECT_EQ(n, 76);
    tsp.Fail();
    n = 256;
    EXPECT_EQ(DBM_GetInfo(&device, 2, data, &n), RT_UNKNOW_ERROR);
    EXPECT_EQ(n, 256);
    EXPECT_EQ(data[0], 0xCC);
}

TEST_F(CardCommandTest, ReadBinaryStoresTheReplyAndItsLength) {
    tsp.Reply(Answer(76, 0x41));
    int n = 76;
    EXPECT_EQ(DBM_ReadBinary(&device, 0, data, sizeof data, &n), 0u);
    EXPECT_EQ(tsp.sent[0], "00B0000000004C");
    EXPECT_EQ(n, 76);
    EXPECT_EQ(data[75], 0x41);
    EXPECT_EQ(data[76], 0xCC);
}

TEST_F(CardCommandTest, ReadBinaryRefusedOrBareZeroStatusStoresNothing) {
    tsp.Reply({0x6B, 0x00});
    int n = 76;
    EXPECT_EQ(DBM_ReadBinary(&device, 0, data, sizeof data, &n), 0x80006B00u);
    EXPECT_EQ(n, 76);
    EXPECT_EQ(data[0], 0xCC);
    tsp.Reply({0x01, 0x02, 0x00, 0x00});
    EXPECT_EQ(DBM_ReadBinary(&device, 0, data, sizeof data, &n), 0u);
    EXPECT_EQ(n, 76);
    EXPECT_EQ(data[0], 0xCC);
    tsp.Reply({0x00, 0x00});
    n = 256;
    EXPECT_EQ(DBM_GetInfo(&device, 2, data, &n), 0u);
    EXPECT_EQ(n, 256);
    EXPECT_EQ(data[0], 0xCC);
}

TEST_F(CardCommandTest, GetInfoResendsOnceWithTheLengthTheCardAsked) {
    tsp.Reply({0x6C, 0x20});
    tsp.Reply(Answer(32, 0x07));
    int n = 256;
    EXPECT_EQ(DBM_GetInfo(&device, 2, data, &n), 0u);
    EXPECT_EQ(tsp.sent, (std::vector<std::string>{"803200020000FF", "80320002000020"}));
    EXPECT_EQ(n, 32);
    EXPECT_EQ(data[31], 0x07);
}

TEST_F(CardCommandTest, GetInfoNeverAsksAThirdTime) {
    tsp.Reply({0x6C, 0x20});
    tsp.Reply({0x6C, 0x10});
    tsp.Reply({0x90, 0x00});
    int n = 256;
    EXPECT_EQ(DBM_GetInfo(&device, 1, data, &n), 0x80006C10u);
    EXPECT_EQ(tsp.sent.size(), 2u);
    EXPECT_EQ(tsp.sent[0], "803200010000FF");
    EXPECT_EQ(n, 256);
}

TEST_F(CardCommandTest, SuccessRuleAcceptsZeroAndNineThousand) {
    tsp.Reply({0x90, 0x00});
    EXPECT_EQ(DBM_SelectFileNoReply(&device, 1), 0u);
    tsp.Reply({0x00, 0x00});
    EXPECT_EQ(DBM_SelectFileNoReply(&device, 1), 0u);
    tsp.Reply({0x63, 0xC2});
    EXPECT_EQ(DBM_SelectFileNoReply(&device, 1), 0x800063C2u);
}

// A reply longer than the caller's area is a failed exchange: nothing is written past it.
TEST_F(CardCommandTest, RepliesLargerThanTheDataAreaAreRefused) {
    const std::vector<BYTE> reply = Answer(300, 0x55);
    tsp.Reply(reply);
    BYTE small[256 + 8];
    std::memset(small, 0xCC, sizeof small);
    int n = 256;
    EXPECT_EQ(DBM_GetInfo(&device, 2, small, &n), RT_UNKNOW_ERROR);
    EXPECT_EQ(small[0], 0xCC);
    EXPECT_EQ(small[256], 0xCC);
    EXPECT_EQ(n, 256);

    tsp.Reply(reply);
    n = 76;
    EXPECT_EQ(DBM_ReadBinary(&device, 0, small, 76, &n), RT_UNKNOW_ERROR);
    EXPECT_EQ(small[76], 0xCC);
    tsp.Reply(reply);
    EXPECT_EQ(DBM_SelectFile(&device, 0xDF01, small, 100, &n), RT_UNKNOW_ERROR);
    EXPECT_EQ(small[100], 0xCC);
}

// The largest reply the 1024-character reply text holds is 511 bytes with its status word.
TEST_F(CardCommandTest, ReplyTextAreaBoundsTheExchange) {
    tsp.Reply(Answer(509, 0x11));
    int n = 0;
    EXPECT_EQ(DBM_SelectFile(&device, 0xDF01, data, sizeof data, &n), 0u);
    EXPECT_EQ(n, 509);
    tsp.Reply(Answer(511, 0x11));
    EXPECT_EQ(DBM_SelectFile(&device, 0xDF01, data, sizeof data, &n), RT_UNKNOW_ERROR);
}

}  // namespace
