// The firmware a test scripts: the frames of a command, the queued firmware, and the expecting
// firmware, whose declared conversation is the only one it answers and whose every departure
// from it is a failure that says what came and what was expected.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "winsim_key.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes kSelect = {0x00, 0xA4, 0x00, 0x00, 0x02, 0xDF, 0x01};
const Bytes kRead = {0x00, 0xB0, 0x00, 0x00, 0x00, 0x00, 0x04};

bool Holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(KeyFirmware, FramesCarryTheirLengthBigEndian) {
    EXPECT_EQ(winsim::RequestFrame(kSelect), (Bytes{'C', 0x00, 0x07, 0x00, 0xA4, 0x00, 0x00, 0x02, 0xDF, 0x01}));
    EXPECT_EQ(winsim::ReplyFrame({0x90, 0x00}), (Bytes{'R', 0x00, 0x02, 0x90, 0x00}));
    EXPECT_EQ(winsim::RequestFrame({}), (Bytes{'C', 0x00, 0x00}));
    const Bytes frame = winsim::ReplyFrame(Bytes(0x1234, 0x5A));
    ASSERT_EQ(frame.size(), 3u + 0x1234);
    EXPECT_EQ(frame[1], 0x12);
    EXPECT_EQ(frame[2], 0x34);
}

TEST(KeyFirmware, QueuedFirmwareAnswersInTurnWhateverTheRequest) {
    winsim::QueuedFirmware firmware;
    firmware.replies = {{'R', 0, 2, 0x90, 0x00}, {'R', 0, 2, 0x6A, 0x82}};
    EXPECT_EQ(firmware.Exchange({1, 2, 3}), (Bytes{'R', 0, 2, 0x90, 0x00}));
    EXPECT_EQ(firmware.Exchange({}), (Bytes{'R', 0, 2, 0x6A, 0x82}));
    EXPECT_EQ(firmware.last, (Bytes{'R', 0, 2, 0x6A, 0x82}));
    EXPECT_TRUE(firmware.Exchange({1}).empty());
    EXPECT_TRUE(firmware.last.empty());
}

TEST(ExpectingFirmware, TheDeclaredConversationIsAnswered) {
    winsim::ExpectingFirmware firmware;
    std::vector<std::string> sunk;
    firmware.SetFailureSink([&](const std::string& f) { sunk.push_back(f); });
    firmware.ExpectCommand(kSelect, {0x90, 0x00}).Expect(winsim::RequestFrame(kRead), {});
    EXPECT_EQ(firmware.StepsLeft(), 2u);
    EXPECT_EQ(firmware.Exchange(winsim::RequestFrame(kSelect)), winsim::ReplyFrame({0x90, 0x00}));
    EXPECT_TRUE(firmware.Exchange(winsim::RequestFrame(kRead)).empty()) << "a step that answers nothing";
    EXPECT_EQ(firmware.StepsLeft(), 0u);
    EXPECT_TRUE(firmware.Finish().empty());
    EXPECT_TRUE(sunk.empty());
}

TEST(ExpectingFirmware, EveryDepartureFailsAndSaysWhatCameAndWhatWasExpected) {
    struct Case {
        const char* what;
        std::vector<Bytes> requests;
        std::vector<std::vector<std::string>> failures;  // the parts each failure holds, in order
    };
    const Bytes select = winsim::RequestFrame(kSelect);
    const Bytes read = winsim::RequestFrame(kRead);
    const Case cases[] = {
        {"as declared", {select, read}, {}},
        {"another request first",
         {read},
         {{"did not expect", "43 00 07 00 B0 00 00 00 00 04", "step 1 of 2 expects 43 00 07 00 A4 00 00 02 DF 01"},
          {"never came", "step 1 of 2"},
          {"never came", "step 2 of 2"}}},
        {"one request too many",
         {select, read, select},
         {{"did not expect", "43 00 07 00 A4", "the conversation of 2 steps was over"}}},
        {"stopped half way", {select}, {{"never came", "step 2 of 2", "43 00 07 00 B0"}}},
        {"a request of no bytes", {{}}, {{"did not expect", "(no bytes)"}, {"step 1 of 2"}, {"step 2 of 2"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        winsim::ExpectingFirmware firmware;
        std::vector<std::string> sunk;
        firmware.SetFailureSink([&](const std::string& f) { sunk.push_back(f); });
        firmware.ExpectCommand(kSelect, {0x90, 0x00}).ExpectCommand(kRead, {1, 2, 3, 4, 0x90, 0x00});
        for (const Bytes& request : c.requests) firmware.Exchange(request);
        const std::vector<std::string> failures = firmware.Finish();
        EXPECT_EQ(sunk, failures) << "each failure reaches the sink as it happens";
        ASSERT_EQ(failures.size(), c.failures.size());
        for (std::size_t i = 0; i < failures.size(); ++i)
            for (const std::string& part : c.failures[i]) EXPECT_TRUE(Holds(failures[i], part)) << failures[i];
    }
}

TEST(ExpectingFirmware, AnUnexpectedRequestIsNotAnsweredAndDoesNotMoveOn) {
    winsim::ExpectingFirmware firmware;
    firmware.ExpectCommand(kSelect, {0x90, 0x00});
    EXPECT_TRUE(firmware.Exchange(winsim::RequestFrame(kRead)).empty());
    EXPECT_EQ(firmware.StepsLeft(), 1u);
    EXPECT_EQ(firmware.Exchange(winsim::RequestFrame(kSelect)), winsim::ReplyFrame({0x90, 0x00}));
    EXPECT_EQ(firmware.Failures().size(), 1u) << "the one departure, no more";
    EXPECT_EQ(firmware.Finish().size(), 1u);
}

TEST(ExpectingFirmware, ALongRequestIsShownShortened) {
    winsim::ExpectingFirmware firmware;
    firmware.Exchange(Bytes(1000, 0x11));
    ASSERT_EQ(firmware.Failures().size(), 1u);
    const std::string failure = firmware.Failures()[0];
    EXPECT_TRUE(Holds(failure, "... (1000 bytes)")) << failure;
    EXPECT_LT(failure.size(), 400u);
}

}  // namespace
