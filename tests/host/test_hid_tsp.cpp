// The HID provider against simulated HID collections whose firmware answers what the test
// scripts: listing by vendor id, opening by report layout, the frames in the reports, the retry
// loops on the virtual clock, and the lengths from the key that must not overrun a buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hid_tsp.h"
#include "winsim.h"
#include "winsim_hid.h"
#include "winsim_setupapi.h"

namespace {

typedef std::vector<std::uint8_t> Bytes;


std::string HidPath(int n) {
    return "\\\\?\\hid#vid_14d6&pid_0001#7&2f1e0c&0&000" + std::to_string(n) +
           "#{4d1e55b2-f16f-11cf-88cb-001111000030}";
}

Bytes Report(WORD length, const Bytes& start) {
    Bytes r(length, 0);
    std::copy(start.begin(), start.end(), r.begin());
    return r;
}

const Bytes kReplyFrame = {0x52, 0x00, 0x04, 0x01, 0x02, 0x90, 0x00};

class HidTSPTest : public ::testing::Test {
protected:
    void SetUp() override {
        winsim::Reset();
        firmware = std::make_shared<winsim::QueuedFirmware>();
    }
    void TearDown() override {
        EXPECT_EQ(winsim::OpenFileHandles(), 0);
        EXPECT_EQ(winsim::OpenPreparsedData(), 0);
    }
    std::shared_ptr<winsim::HidDevice> AddKey(const std::string& path, const winsim::HidDeviceSpec& desc) {
        return winsim::AddHidDevice(path, desc, firmware);
    }
    // An open key with the reply frame scripted; the record starts empty.
    std::shared_ptr<winsim::HidDevice> OpenKey(const winsim::HidDeviceSpec& desc) {
        auto key = AddKey(HidPath(0), desc);
        handle = tsp.OpenDevice(HidPath(0).c_str());
        EXPECT_NE(handle, 0u);
        key->ClearRecord();
        return key;
    }
    void CloseKey() {
        tsp.CloseDevice(handle);
        handle = 0;
    }
    int Send(const Bytes& command, std::size_t cbReply = TSP_REPLY_SIZE) {
        std::memset(reply, 0, sizeof reply);
        return tsp.SendData(handle, command.data(), static_cast<DWORD>(command.size()), reply, cbReply);
    }
    Bytes Reply(int n) const { return Bytes(reply, reply + (n > 0 ? n : 0)); }

    THidTSP tsp;
    std::shared_ptr<winsim::QueuedFirmware> firmware;
    DEVHANDLE handle = 0;
    BYTE reply[TSP_REPLY_SIZE + 1];  // a guard byte after the reply area
};

// --- Listing ---------------------------------------------------------------------------------

TEST_F(HidTSPTest, ListsOnlyOpenableKeysOfTheMakersVendorId) {
    AddKey(HidPath(1), winsim::FeatureReportKey());
    AddKey(HidPath(2), winsim::FeatureReportKey(0x046D));
    AddKey(HidPath(3), winsim::FeatureReportKey())->SetOpenError(ERROR_ACCESS_DENIED);
    AddKey(HidPath(4), winsim::FeatureReportKey())->FailAttributes(true);
    AddKey(HidPath(5), winsim::InputOutputReportKey());
    AddKey(HidPath(6), winsim::FeatureReportKey());
    winsim::SetDeviceInterfacePresent(HidPath(6), false);

    char out[TSP_PATH_LIST_SIZE];
    std::memset(out, 0, sizeof out);
    EXPECT_EQ(tsp.EnumDevice(out, sizeof out), 2);
    const std::string expected = HidPath(1) + '\0' + HidPath(5) + '\0';
    EXPECT_EQ(std::string(out, expected.size()), expected);
    EXPECT_EQ(out[expected.size()], '\0');
    EXPECT_EQ(winsim::OpenDeviceInfoSets(), 0);
}

TEST_F(HidTSPTest, NoKeysListsNothing) {
    char out[16] = {};
    EXPECT_EQ(tsp.EnumDevice(out, sizeof out), 0);
    EXPECT_EQ(out[0], '\0');
    EXPECT_EQ(winsim::OpenDeviceInfoSets(), 0);
}

TEST_F(HidTSPTest, SetupApiFaultsEndTheWalk) {
    struct Case {
        const char* what;
        winsim::SetupApiFaults faults;
        int count;
        int setsLeft;
    };
    winsim::SetupApiFaults noSet, enumFails, sizeFails, detailFails, destroyFails;
    noSet.classDevsError = ERROR_ACCESS_DENIED;
    enumFails.enumFailIndex = 1;
    enumFails.enumError = ERROR_GEN_FAILURE;
    sizeFails.detailSizeFailIndex = 1;
    sizeFails.detailSizeError = ERROR_INVALID_PARAMETER;
    detailFails.detailFailIndex = 1;
    detailFails.detailError = ERROR_NOT_ENOUGH_MEMORY;
    destroyFails.destroyError = ERROR_INVALID_HANDLE;
    const Case cases[] = {
        {"no information set", noSet, 0, 0},
        {"enumeration fails at the second interface", enumFails, 1, 0},
        {"size query fails at the second interface", sizeFails, 1, 0},
        {"detail fails at the second interface", detailFails, 1, 0},
        {"the set is not released", destroyFails, 0, 1},
    };
    for (const Case& c : cases) {
        SetUp();
        for (int i = 1; i <= 3; ++i) AddKey(HidPath(i), winsim::FeatureReportKey());
        winsim::SetSetupApiFaults(c.faults);
        char out[TSP_PATH_LIST_SIZE];
        std::memset(out, 0, sizeof out);
        EXPECT_EQ(tsp.EnumDevice(out, sizeof out), c.count) << c.what;
        EXPECT_EQ(winsim::OpenDeviceInfoSets(), c.setsLeft) << c.what;
        EXPECT_EQ(winsim::OpenFileHandles(), 0) << c.what;
        // Whatever was listed before the fault stays in the buffer.
        EXPECT_EQ(std::string(out), c.faults.classDevsError ? "" : HidPath(1)) << c.what;
    }
}

TEST_F(HidTSPTest, PathsThatCannotBeDeviceNamesAreSkipped) {
    const std::string longest = "\\\\?\\hid#" + std::string(259 - 8, 'a');
    const std::string tooLong = longest + "b";
    AddKey(tooLong, winsim::FeatureReportKey());
    AddKey(longest, winsim::FeatureReportKey());
    char out[TSP_PATH_LIST_SIZE];
    std::memset(out, 0, sizeof out);
    ASSERT_EQ(longest.size(), 259u);
    EXPECT_EQ(tsp.EnumDevice(out, sizeof out), 1);
    EXPECT_EQ(std::string(out), longest);
}

TEST_F(HidTSPTest, PathsThatDoNotFitTheBufferAreSkipped) {
    const std::string a = HidPath(1), b = HidPath(2);
    AddKey(a, winsim::FeatureReportKey());
    AddKey("\\\\?\\hid#" + std::string(200, 'x'), winsim::FeatureReportKey());
    AddKey(b, winsim::FeatureReportKey());
    // Room for exactly the two short paths and their NULs, plus a guard byte.
    std::vector<char> out(a.size() + b.size() + 3, '#');
    EXPECT_EQ(tsp.EnumDevice(out.data(), out.size() - 1), 2);
    EXPECT_EQ(std::string(out.data(), out.size()), a + '\0' + b + '\0' + '#');
}

// --- Opening ---------------------------------------------------------------------------------

TEST_F(HidTSPTest, ReportLayoutChoosesTheMode) {
    winsim::HidDeviceSpec both = winsim::FeatureReportKey(0x14D6, 513);
    both.inputReportLength = 65;
    both.outputReportLength = 65;
    struct Case {
        winsim::HidDeviceSpec desc;
        WORD length;
        int mode;
    } cases[] = {
        {winsim::FeatureReportKey(0x14D6, 513), 513, THidTSP::MODE_FEATURE},
        {winsim::InputOutputReportKey(0x14D6, 65), 65, THidTSP::MODE_INPUT_OUTPUT},
        {both, 65, THidTSP::MODE_INPUT_OUTPUT},
        {winsim::FeatureReportKey(0x14D6, 1024), 1024, THidTSP::MODE_FEATURE},
        {winsim::FeatureReportKey(0x14D6, 4), 4, THidTSP::MODE_FEATURE},
    };
    for (const auto& c : cases) {
        SetUp();
        OpenKey(c.desc);
        const THidHandle* record = reinterpret_cast<const THidHandle*>(handle);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->wReportLength, c.length);
        EXPECT_EQ(record->nMode, c.mode);
        EXPECT_EQ(winsim::OpenPreparsedData(), 0);
        CloseKey();
        EXPECT_EQ(winsim::OpenFileHandles(), 0);
    }
}

TEST_F(HidTSPTest, FailedOpensLeaveNothingOpen) {
    struct Case {
        const char* what;
        void (*fault)(winsim::HidDevice&);
        winsim::HidDeviceSpec desc;
    } cases[] = {
        {"CreateFileA fails", [](winsim::HidDevice& d) { d.SetOpenError(ERROR_ACCESS_DENIED); },
         winsim::FeatureReportKey()},
        {"no preparsed data", [](winsim::HidDevice& d) { d.FailPreparsedData(true); }, winsim::FeatureReportKey()},
        {"caps not read", [](winsim::HidDevice& d) { d.FailCaps(true); }, winsim::FeatureReportKey()},
        {"report beyond the report buffers", [](winsim::HidDevice&) {}, winsim::FeatureReportKey(0x14D6, 1025)},
        {"input report beyond the report buffers", [](winsim::HidDevice&) {},
         winsim::InputOutputReportKey(0x14D6, 4096)},
        {"report too short for a frame header", [](winsim::HidDevice&) {}, winsim::FeatureReportKey(0x14D6, 3)},
        {"no reports at all", [](winsim::HidDevice&) {}, winsim::FeatureReportKey(0x14D6, 0)},
    };
    for (const auto& c : cases) {
        SetUp();
        c.fault(*AddKey(HidPath(1), c.desc));
        EXPECT_EQ(tsp.OpenDevice(HidPath(1).c_str()), 0u) << c.what;
        EXPECT_EQ(winsim::OpenFileHandles(), 0) << c.what;
        EXPECT_EQ(winsim::OpenPreparsedData(), 0) << c.what;
    }
    EXPECT_EQ(tsp.OpenDevice("\\\\?\\hid#nothing#here"), 0u);
    EXPECT_EQ(tsp.OpenDevice(nullptr), 0u);
}

// --- Exchanging ------------------------------------------------------------------------------

TEST_F(HidTSPTest, FeatureReportsCarryTheFramesByteForByte) {
    auto key = OpenKey(winsim::FeatureReportKey(0x14D6, 513));
    firmware->replies.push_back(kReplyFrame);
    EXPECT_EQ(Send({0x00, 0xA4, 0x00, 0x00, 0x02}), 4);
    EXPECT_EQ(Reply(4), (Bytes{0x01, 0x02, 0x90, 0x00}));

    const auto t = key->Transfers();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].call, winsim::HidCall::SetFeature);
    EXPECT_EQ(t[0].length, 513u);
    EXPECT_EQ(t[0].report, Report(513, {0x00, 0x43, 0x00, 0x05, 0x00, 0xA4, 0x00, 0x00, 0x02}));
    EXPECT_EQ(t[1].call, winsim::HidCall::GetFeature);
    EXPECT_EQ(t[1].length, 513u);
    EXPECT_EQ(key->RequestFrames(), (std::vector<Bytes>{{0x43, 0x00, 0x05, 0x00, 0xA4, 0x00, 0x00, 0x02}}));
    EXPECT_TRUE(winsim::Sleeps().empty());
    CloseKey();
}

TEST_F(HidTSPTest, InputAndOutputReportsUseTheInputLengthBothWays) {
    auto key = OpenKey(winsim::InputOutputReportKey(0x14D6, 65));
    firmware->replies.push_back(kReplyFrame);
    EXPECT_EQ(Send({0x80, 0x32, 0x00, 0x02, 0x00}), 4);
    EXPECT_EQ(Reply(4), (Bytes{0x01, 0x02, 0x90, 0x00}));

    const auto t = key->Transfers();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].call, winsim::HidCall::WriteFile);
    EXPECT_EQ(t[0].report, Report(65, {0x00, 0x43, 0x00, 0x05, 0x80, 0x32, 0x00, 0x02, 0x00}));
    EXPECT_EQ(t[1].call, winsim::HidCall::ReadFile);
    EXPECT_EQ(t[1].length, 65u);
    CloseKey();
}

// One report is the whole request; a command it cannot carry is not sent, so the key never runs
// a cut command. With the largest report we open (1024 bytes) that is 1020 data bytes.
TEST_F(HidTSPTest, CommandsMustFitOneReport) {
    struct Case {
        WORD reportLength;
        std::size_t commandLength;
        bool sent;
    } cases[] = {
        {1024, 1020, true}, {1024, 1021, false}, {1024, 1025, false}, {1024, 4000, false},
        {65, 61, true},     {65, 62, false},     {4, 0, true},        {4, 1, false},
    };
    for (const Case& c : cases) {
        SetUp();
        auto key = OpenKey(winsim::FeatureReportKey(0x14D6, c.reportLength));
        firmware->replies.push_back({0x52, 0x00, 0x00});
        Bytes command(c.commandLength, 0x5A);
        EXPECT_EQ(Send(command), c.sent ? 0 : -1) << c.reportLength << "/" << c.commandLength;
        const auto t = key->Transfers();
        if (c.sent) {
            ASSERT_EQ(t.size(), 2u);
            Bytes expected = {0x00, 0x43, static_cast<BYTE>(c.commandLength >> 8), static_cast<BYTE>(c.commandLength)};
            expected.insert(expected.end(), command.begin(), command.end());
            EXPECT_EQ(t[0].report, Report(c.reportLength, expected));
        } else {
            EXPECT_TRUE(t.empty()) << c.reportLength << "/" << c.commandLength;
        }
        CloseKey();
    }
}

TEST_F(HidTSPTest, DisconnectedKeyIsRetriedTwentyOneTimesASecondApart) {
    auto key = OpenKey(winsim::FeatureReportKey());
    key->SetDisconnectedSends(1000);
    EXPECT_EQ(Send({0x00, 0xA4, 0x00, 0x00}), -1);
    const auto t = key->Transfers();
    EXPECT_EQ(t.size(), 21u);
    for (const auto& x : t) EXPECT_EQ(x.call, winsim::HidCall::SetFeature);
    EXPECT_EQ(winsim::Sleeps(), std::vector<DWORD>(21, 1000));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
    CloseKey();
}

TEST_F(HidTSPTest, KeyBackWithinTheRetriesAnswers) {
    auto key = OpenKey(winsim::FeatureReportKey());
    key->SetDisconnectedSends(20);
    firmware->replies.push_back(kReplyFrame);
    EXPECT_EQ(Send({0x00, 0xA4, 0x00, 0x00}), 4);
    EXPECT_EQ(winsim::Sleeps(), std::vector<DWORD>(20, 1000));
    CloseKey();
}

TEST_F(HidTSPTest, OtherSendErrorsFailAtOnce) {
    auto key = OpenKey(winsim::FeatureReportKey());
    key->FailSends(1, ERROR_GEN_FAILURE);
    EXPECT_EQ(Send({0x00, 0xA4, 0x00, 0x00}), -1);
    EXPECT_EQ(key->Transfers().size(), 1u);
    EXPECT_TRUE(winsim::Sleeps().empty());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
    CloseKey();
}

TEST_F(HidTSPTest, InputOutputTransfersAreTriedOnce) {
    for (bool failWrite : {true, false}) {
        SetUp();
        auto key = OpenKey(winsim::InputOutputReportKey());
        firmware->replies.push_back(kReplyFrame);
        if (failWrite)
            key->SetDisconnectedSends(5);
        else
            key->FailPolls(5, ERROR_DEVICE_NOT_CONNECTED);
        EXPECT_EQ(Send({0x00, 0xA4, 0x00, 0x00}), -1);
        EXPECT_EQ(key->Transfers().size(), failWrite ? 1u : 2u);
        EXPECT_TRUE(winsim::Sleeps().empty());
        CloseKey();
    }
}

TEST_F(HidTSPTest, BusyKeyIsPolledEveryTenthOfASecondUntilItsReply) {
    auto key = OpenKey(winsim::FeatureReportKey());
    key->SetBusyPolls(3);
    firmware->replies.push_back(kReplyFrame);
    EXPECT_EQ(Send({0x00, 0xA4, 0x00, 0x00}), 4);
    EXPECT_EQ(Reply(4), (Bytes{0x01, 0x02, 0x90, 0x00}));
    EXPECT_EQ(key->Transfers().size(), 5u);
    EXPECT_EQ(winsim::Sleeps(), std::vector<DWORD>(3, 100));
    CloseKey();
}

TEST_F(HidTSPTest, FailedPollsWaitBySortOfError) {
    auto key = OpenKey(winsim::FeatureReportKey());
    key->FailPolls(2, ERROR_DEVICE_NOT_CONNECTED);
    firmware->replies.push_back(kReplyFrame);
    EXPECT_EQ(Send({0x00, 0xA4, 0x00, 0x00}), 4);
    EXPECT_EQ(winsim::Sleeps(), (std::vector<DWORD>{1000, 1000}));

    winsim::ClearSleeps();
    key->FailPolls(1, ERROR_GEN_FAILURE);
    firmware->replies.push_back(kReplyFrame);
    EXPECT_EQ(Send({0x00, 0xA4, 0x00, 0x00}), 4);
    EXPECT_EQ(winsim::Sleeps(), (std::vector<DWORD>{100}));
    CloseKey();
}

TEST_F(HidTSPTest, LastOfTheTwoHundredOnePollsIsTakenWhenItSucceeded) {
    auto key = OpenKey(winsim::FeatureReportKey(0x14D6, 65));
    for (int i = 0; i < 200; ++i) key->QueueRawReport({0x00, 0x42, 0x00, 0x01, 0xEE});
    key->QueueRawReport({0x00, 0x42, 0x00, 0x02, 0xAA, 0xBB});
    EXPECT_EQ(Send({0x00, 0xA4, 0x00, 0x00}), 2);
    EXPECT_EQ(Reply(2), (Bytes{0xAA, 0xBB}));
    EXPECT_EQ(key->Transfers().size(), 202u);
    EXPECT_EQ(winsim::Sleeps(), std::vector<DWORD>(201, 100));
    CloseKey();
}

TEST_F(HidTSPTest, LastOfTheTwoHundredOnePollsFailingFailsTheExchange) {
    auto key = OpenKey(winsim::FeatureReportKey());
    key->FailPolls(201, ERROR_DEVICE_NOT_CONNECTED);
    firmware->replies.push_back(kReplyFrame);
    EXPECT_EQ(Send({0x00, 0xA4, 0x00, 0x00}), -1);
    EXPECT_EQ(key->Transfers().size(), 202u);
    EXPECT_EQ(winsim::Sleeps(), std::vector<DWORD>(201, 1000));
    CloseKey();
}

TEST_F(HidTSPTest, InputReportIsTakenWhateverItsTag) {
    auto key = OpenKey(winsim::InputOutputReportKey(0x14D6, 65));
    key->QueueRawReport({0x00, 0x58, 0x00, 0x02, 0x90, 0x00});
    EXPECT_EQ(Send({0x00, 0xA4, 0x00, 0x00}), 2);
    EXPECT_EQ(Reply(2), (Bytes{0x90, 0x00}));
    EXPECT_EQ(key->Transfers().size(), 2u);
    CloseKey();
}

// The frame's length field comes from the key: it must stay within the data bytes the report
// carried (report length - 4) and within the caller's reply buffer.
TEST_F(HidTSPTest, ReplyLengthFieldIsBoundedByTheReportAndTheReplyBuffer) {
    struct Case {
        const char* what;
        bool inputOutput;
        Bytes report;
        std::size_t cbReply;
        int result;
    } cases[] = {
        {"fills the report", false, {0x00, 0x52, 0x00, 61}, 1024, 61},
        {"one beyond the report", false, {0x00, 0x52, 0x00, 62}, 1024, -1},
        {"far beyond", false, {0x00, 0x52, 0xFF, 0xFF}, 1024, -1},
        {"input report beyond", true, {0x00, 0x52, 0x04, 0x00}, 1024, -1},
        {"just fits the reply buffer", false, {0x00, 0x52, 0x00, 0x04, 1, 2, 3, 4}, 4, 4},
        {"beyond the reply buffer", false, {0x00, 0x52, 0x00, 0x04, 1, 2, 3, 4}, 3, -1},
    };
    for (const Case& c : cases) {
        SetUp();
        auto key = OpenKey(c.inputOutput ? winsim::InputOutputReportKey(0x14D6, 65)
                                         : winsim::FeatureReportKey(0x14D6, 65));
        key->QueueRawReport(c.report);
        std::memset(reply, 0xCC, sizeof reply);
        EXPECT_EQ(tsp.SendData(handle, reinterpret_cast<const BYTE*>("\x00\xA4\x00\x00"), 4, reply, c.cbReply),
                  c.result)
            << c.what;
        if (c.result < 0) {
            EXPECT_EQ(reply[0], 0xCC) << c.what;
        }
        EXPECT_EQ(reply[c.cbReply], 0xCC) << c.what;
        CloseKey();
    }
}

TEST_F(HidTSPTest, NonReplyTakenAfterTheLastPollIsBoundedToo) {
    auto key = OpenKey(winsim::FeatureReportKey(0x14D6, 65));
    for (int i = 0; i < 201; ++i) key->QueueRawReport({0x00, 0x00, 0x04, 0x00});
    EXPECT_EQ(Send({0x00, 0xA4, 0x00, 0x00}), -1);
    EXPECT_EQ(winsim::Sleeps().size(), 201u);
    CloseKey();
}

TEST_F(HidTSPTest, NothingMovesWithoutAHandle) {
    BYTE frame[THidTSP::BUFFER_SIZE] = {0x43, 0x00, 0x00};
    DWORD length = 3;
    EXPECT_FALSE(THidTSP::SenCmd_Hid(0, THidTSP::MODE_FEATURE, THidTSP::WRITEBUF_FLG, frame, &length, 65,
                                     sizeof frame));
    EXPECT_EQ(tsp.SendData(0, frame, 3, reply, TSP_REPLY_SIZE), -1);
    tsp.CloseDevice(0);
}

}  // namespace
