// The HID provider against simulated HID collections whose firmware holds the conversation the
// test declares: listing by vendor id, opening by report layout, the frames in the reports, the
// retry loops on the virtual clock, and the lengths from the key that must not overrun a buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "hid_tsp.h"
#include "machine_test.h"
#include "winsim.h"
#include "winsim_file.h"
#include "winsim_hid.h"
#include "winsim_key.h"
#include "winsim_memory.h"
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
const Bytes kReplyData = {0x01, 0x02, 0x90, 0x00};  // what kReplyFrame carries
const Bytes kSelect = {0x00, 0xA4, 0x00, 0x00};
const std::optional<Bytes> kNoAnswer;

// What one exchange through the retry loops must show.
struct Exchange {
    int result;
    Bytes reply;                       // the bytes handed back, when it succeeds
    std::size_t sends;                 // report calls: first the sends, failed or not,
    std::size_t polls;                 // then the polls
    std::vector<DWORD> sleeps;         // the pauses on the virtual clock, in order
    std::optional<DWORD> lastError{};  // the thread's last error after it, where it matters
};

class HidTSPTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        firmware = ExpectingKey();
    }
    void TearDown() override {
        if (handle) CloseKey();
        MachineTest::TearDown();
    }
    // The key expects the command and answers it with the frame (empty: no answer).
    void Expect(const Bytes& command, const Bytes& replyFrame = kReplyFrame) {
        firmware->Expect(winsim::RequestFrame(command), replyFrame);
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
    // The command goes out in one report of the key's length, framed, and the reply comes back in
    // the next, at once: two report calls, the send and the poll.
    void ExpectRoundTrip(const std::shared_ptr<winsim::HidDevice>& key, const Bytes& command, winsim::HidCall send,
                         winsim::HidCall poll, WORD reportLength) {
        Expect(command);
        EXPECT_EQ(Send(command), 4);
        EXPECT_EQ(Reply(4), kReplyData);
        Bytes frame = {0x43, static_cast<BYTE>(command.size() >> 8), static_cast<BYTE>(command.size())};
        frame.insert(frame.end(), command.begin(), command.end());
        Bytes report = {0x00};  // the report id
        report.insert(report.end(), frame.begin(), frame.end());
        const auto t = key->Transfers();
        ASSERT_EQ(t.size(), 2u);
        EXPECT_EQ(t[0].call, send);
        EXPECT_EQ(t[0].length, reportLength);
        EXPECT_EQ(t[0].report, Report(reportLength, report));
        EXPECT_EQ(t[1].call, poll);
        EXPECT_EQ(t[1].length, reportLength);
        EXPECT_EQ(key->RequestFrames(), std::vector<Bytes>{frame});
        EXPECT_TRUE(winsim::Sleeps().empty());
    }
    // kSelect sent to the open key with its transfers failing as the faults say; `answer` is the
    // key's reply frame (none: the request never reaches it; empty: the raw reports answer).
    // The key stays open.
    void ExpectExchange(const std::shared_ptr<winsim::HidDevice>& key, const winsim::HidFaults& faults,
                        const std::optional<Bytes>& answer, const Exchange& expected) {
        key->ClearRecord();
        winsim::ClearSleeps();
        key->SetFaults(faults);
        if (answer) Expect(kSelect, *answer);
        const int result = Send(kSelect);
        EXPECT_EQ(result, expected.result);
        if (expected.result > 0) {
            EXPECT_EQ(Reply(result), expected.reply);
        }
        if (expected.lastError) {
            EXPECT_EQ(GetLastError(), *expected.lastError);
        }
        const THidHandle* record = reinterpret_cast<const THidHandle*>(handle);
        const bool feature = record && record->nMode == THidTSP::MODE_FEATURE;
        std::vector<winsim::HidCall> calls(expected.sends,
                                           feature ? winsim::HidCall::SetFeature : winsim::HidCall::WriteFile);
        calls.insert(calls.end(), expected.polls, feature ? winsim::HidCall::GetFeature : winsim::HidCall::ReadFile);
        std::vector<winsim::HidCall> made;
        for (const winsim::HidTransfer& x : key->Transfers()) made.push_back(x.call);
        EXPECT_EQ(made, calls);
        EXPECT_EQ(winsim::Sleeps(), expected.sleeps);
    }

    THidTSP tsp;
    std::shared_ptr<winsim::ExpectingFirmware> firmware;
    DEVHANDLE handle = 0;
    BYTE reply[TSP_REPLY_SIZE + 1];  // a guard byte after the reply area
};

// --- Listing ---------------------------------------------------------------------------------

TEST_F(HidTSPTest, ListsOnlyOpenableKeysOfTheMakersVendorId) {
    AddKey(HidPath(1), winsim::FeatureReportKey());
    AddKey(HidPath(2), winsim::FeatureReportKey(0x046D));
    winsim::HidFaults unopenable, noAttributes;
    unopenable.openError = ERROR_ACCESS_DENIED;
    noAttributes.attributesFail = true;
    AddKey(HidPath(3), winsim::FeatureReportKey())->SetFaults(unopenable);
    AddKey(HidPath(4), winsim::FeatureReportKey())->SetFaults(noAttributes);
    AddKey(HidPath(5), winsim::InputOutputReportKey());
    AddKey(HidPath(6), winsim::FeatureReportKey());
    winsim::SetDeviceInterfacePresent(HidPath(6), false);

    char out[TSP_PATH_LIST_SIZE];
    std::memset(out, 0, sizeof out);
    EXPECT_EQ(tsp.EnumDevice(out, sizeof out), 2);
    const std::string expected = HidPath(1) + '\0' + HidPath(5) + '\0';
    EXPECT_EQ(std::string(out, expected.size()), expected);
    EXPECT_EQ(out[expected.size()], '\0');
}

TEST_F(HidTSPTest, NoKeysListsNothing) {
    char out[16] = {};
    EXPECT_EQ(tsp.EnumDevice(out, sizeof out), 0);
    EXPECT_EQ(out[0], '\0');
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
        // Whatever was listed before the fault stays in the buffer.
        EXPECT_EQ(std::string(out), c.faults.classDevsError ? "" : HidPath(1)) << c.what;
        if (c.setsLeft == 0) ExpectNothingLeft(c.what);
        winsim::Reset();  // the set a failed release keeps, counted above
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
        ExpectNothingLeft();
    }
}

TEST_F(HidTSPTest, FailedOpensLeaveNothingOpen) {
    winsim::HidFaults none, unopenable, noPreparsedData, noCaps;
    unopenable.openError = ERROR_ACCESS_DENIED;
    noPreparsedData.preparsedDataFails = true;
    noCaps.capsFail = true;
    struct Case {
        const char* what;
        winsim::HidFaults faults;
        winsim::HidDeviceSpec desc;
    } cases[] = {
        {"CreateFileA fails", unopenable, winsim::FeatureReportKey()},
        {"no preparsed data", noPreparsedData, winsim::FeatureReportKey()},
        {"caps not read", noCaps, winsim::FeatureReportKey()},
        {"report beyond the report buffers", none, winsim::FeatureReportKey(0x14D6, 1025)},
        {"input report beyond the report buffers", none, winsim::InputOutputReportKey(0x14D6, 4096)},
        {"report too short for a frame header", none, winsim::FeatureReportKey(0x14D6, 3)},
        {"no reports at all", none, winsim::FeatureReportKey(0x14D6, 0)},
    };
    for (const auto& c : cases) {
        SetUp();
        AddKey(HidPath(1), c.desc)->SetFaults(c.faults);
        EXPECT_EQ(tsp.OpenDevice(HidPath(1).c_str()), 0u) << c.what;
        ExpectNothingLeft(c.what);
    }
    EXPECT_EQ(tsp.OpenDevice("\\\\?\\hid#nothing#here"), 0u);
    EXPECT_EQ(tsp.OpenDevice(nullptr), 0u);
}

// An input/output key is opened twice, the second time for overlapped reads: a failure of
// either open refuses the key with the error CreateFileA gave, and leaves no handle open.
TEST_F(HidTSPTest, AFailedOpenRefusesTheKeyWithItsError) {
    struct OpenCase {
        const char* what;
        winsim::HidDeviceSpec desc;
        int failingOpen;  // which CreateFileA of the path fails
        DWORD error;
    };
    const OpenCase cases[] = {
        {"feature key, access denied", winsim::FeatureReportKey(), 1, ERROR_ACCESS_DENIED},
        {"input/output key, first open denied", winsim::InputOutputReportKey(), 1, ERROR_ACCESS_DENIED},
        {"input/output key, overlapped open denied", winsim::InputOutputReportKey(), 2, ERROR_ACCESS_DENIED},
        {"input/output key, overlapped open fails", winsim::InputOutputReportKey(), 2, ERROR_GEN_FAILURE},
    };
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        auto key = AddKey(HidPath(1), c.desc);
        winsim::FileFaults faults;
        faults.failedOpenPath = HidPath(1);
        faults.failingOpen = c.failingOpen;
        faults.failedOpenError = c.error;
        winsim::SetFileFaults(faults);
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(tsp.OpenDevice(HidPath(1).c_str()), 0u);
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(winsim::OpenFileHandles(), 0);
        ExpectNothingLeft(c.what);
        // The open after the failed one goes through: the fault hit that one open only.
        const DEVHANDLE h = tsp.OpenDevice(HidPath(1).c_str());
        EXPECT_NE(h, 0u);
        tsp.CloseDevice(h);
    }
}

// The handle's record cannot be allocated: the key is not opened, and the handle is closed.
TEST_F(HidTSPTest, OpenThatCannotRecordItsHandleClosesItAndFails) {
    for (const winsim::HidDeviceSpec& desc : {winsim::FeatureReportKey(), winsim::InputOutputReportKey()}) {
        SetUp();
        AddKey(HidPath(1), desc);
        winsim::AllocationFaults faults;
        faults.size = sizeof(THidHandle);
        faults.failingAllocation = 1;
        winsim::SetAllocationFaults(faults);
        EXPECT_EQ(tsp.OpenDevice(HidPath(1).c_str()), 0u);
        EXPECT_EQ(winsim::FailedAllocations(), 1);
        ExpectNothingLeft("after the failed allocation");
    }
}

// --- Exchanging ------------------------------------------------------------------------------

TEST_F(HidTSPTest, FeatureReportsCarryTheFramesByteForByte) {
    ExpectRoundTrip(OpenKey(winsim::FeatureReportKey(0x14D6, 513)), {0x00, 0xA4, 0x00, 0x00, 0x02},
                    winsim::HidCall::SetFeature, winsim::HidCall::GetFeature, 513);
}

TEST_F(HidTSPTest, InputAndOutputReportsUseTheInputLengthBothWays) {
    ExpectRoundTrip(OpenKey(winsim::InputOutputReportKey(0x14D6, 65)), {0x80, 0x32, 0x00, 0x02, 0x00},
                    winsim::HidCall::WriteFile, winsim::HidCall::ReadFile, 65);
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
        Bytes command(c.commandLength, 0x5A);
        if (c.sent) Expect(command, {0x52, 0x00, 0x00});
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

// A report length outside 4..1024 cannot carry a frame header or does not fit the report
// buffers: the transfer fails before any report call, in either mode and either direction.
TEST_F(HidTSPTest, ReportLengthsOutsideFourTo1024MoveNoReport) {
    struct LengthCase {
        bool inputOutput;
        int direction;
        WORD reportLength;
    };
    const LengthCase cases[] = {
        {false, THidTSP::WRITEBUF_FLG, 3},   {false, THidTSP::READBUF_FLG, 3},    {false, THidTSP::WRITEBUF_FLG, 1025},
        {false, THidTSP::READBUF_FLG, 1025}, {false, THidTSP::WRITEBUF_FLG, 0},   {true, THidTSP::WRITEBUF_FLG, 3},
        {true, THidTSP::READBUF_FLG, 3},     {true, THidTSP::WRITEBUF_FLG, 1025},
    };
    for (const LengthCase& c : cases) {
        SCOPED_TRACE(std::string(c.inputOutput ? "input/output" : "feature") +
                     (c.direction == THidTSP::WRITEBUF_FLG ? " write, " : " read, ") + std::to_string(c.reportLength));
        SetUp();
        auto key =
            OpenKey(c.inputOutput ? winsim::InputOutputReportKey(0x14D6, 65) : winsim::FeatureReportKey(0x14D6, 65));
        const THidHandle* record = reinterpret_cast<const THidHandle*>(handle);
        ASSERT_NE(record, nullptr);
        // A two-byte frame, which even a report of 3 bytes would carry after its report id.
        BYTE frame[THidTSP::BUFFER_SIZE] = {0x43, 0x00};
        DWORD length = c.direction == THidTSP::WRITEBUF_FLG ? 2 : 0;
        EXPECT_FALSE(THidTSP::SenCmd_Hid(record->hHandle, record->nMode, c.direction, frame, &length, c.reportLength,
                                         sizeof frame));
        EXPECT_TRUE(key->Transfers().empty());
        EXPECT_TRUE(winsim::Sleeps().empty());
        CloseKey();
    }
}

// One exchange through the retry loops on a fresh key, a row of kRetries below.
struct RetryCase {
    const char* name;  // the test's own name
    winsim::HidDeviceSpec desc;
    winsim::HidFaults faults;
    std::optional<Bytes> answer;
    Exchange expected;
};

winsim::HidFaults SendsFail(int n, DWORD error = ERROR_DEVICE_NOT_CONNECTED) {
    winsim::HidFaults f;
    f.failedSends = n;
    f.sendError = error;
    return f;
}
winsim::HidFaults PollsFail(int n, DWORD error = ERROR_DEVICE_NOT_CONNECTED) {
    winsim::HidFaults f;
    f.failedPolls = n;
    f.pollError = error;
    return f;
}
winsim::HidFaults BusyPolls(int n) {
    winsim::HidFaults f;
    f.busyPolls = n;
    return f;
}
winsim::HidFaults RawReports(std::vector<Bytes> reports) {
    winsim::HidFaults f;
    f.rawReports = std::move(reports);
    return f;
}
std::vector<Bytes> Then(std::vector<Bytes> reports, const Bytes& last) {
    reports.push_back(last);
    return reports;
}

// {result, reply, sends, polls, sleeps, last error}
const RetryCase kRetries[] = {
    {"DisconnectedKeyIsRetriedTwentyOneTimesASecondApart",
     winsim::FeatureReportKey(),
     SendsFail(1000),
     kNoAnswer,
     {-1, {}, 21, 0, std::vector<DWORD>(21, 1000), ERROR_DEVICE_NOT_CONNECTED}},
    {"KeyBackWithinTheRetriesAnswers",
     winsim::FeatureReportKey(),
     SendsFail(20),
     kReplyFrame,
     {4, kReplyData, 21, 1, std::vector<DWORD>(20, 1000)}},
    {"OtherSendErrorsFailAtOnce",
     winsim::FeatureReportKey(),
     SendsFail(1, ERROR_GEN_FAILURE),
     kNoAnswer,
     {-1, {}, 1, 0, {}, ERROR_GEN_FAILURE}},
    {"BusyKeyIsPolledEveryTenthOfASecondUntilItsReply",
     winsim::FeatureReportKey(),
     BusyPolls(3),
     kReplyFrame,
     {4, kReplyData, 1, 4, std::vector<DWORD>(3, 100)}},
    {"LastOfTheTwoHundredOnePollsIsTakenWhenItSucceeded",
     winsim::FeatureReportKey(0x14D6, 65),
     RawReports(Then(std::vector<Bytes>(200, {0x00, 0x42, 0x00, 0x01, 0xEE}), {0x00, 0x42, 0x00, 0x02, 0xAA, 0xBB})),
     Bytes{},
     {2, {0xAA, 0xBB}, 1, 201, std::vector<DWORD>(201, 100)}},
    {"LastOfTheTwoHundredOnePollsFailingFailsTheExchange",
     winsim::FeatureReportKey(),
     PollsFail(201),
     kReplyFrame,
     {-1, {}, 1, 201, std::vector<DWORD>(201, 1000)}},
    {"InputReportIsTakenWhateverItsTag",
     winsim::InputOutputReportKey(0x14D6, 65),
     RawReports({{0x00, 0x58, 0x00, 0x02, 0x90, 0x00}}),
     Bytes{},
     {2, {0x90, 0x00}, 1, 1, {}}},
    {"NonReplyTakenAfterTheLastPollIsBoundedToo",
     winsim::FeatureReportKey(0x14D6, 65),
     RawReports(std::vector<Bytes>(201, {0x00, 0x00, 0x04, 0x00})),
     Bytes{},
     {-1, {}, 1, 201, std::vector<DWORD>(201, 100)}},
};

class RetryTest : public HidTSPTest {
public:
    explicit RetryTest(const RetryCase& c) : m_case(c) {}
    void TestBody() override { ExpectExchange(OpenKey(m_case.desc), m_case.faults, m_case.answer, m_case.expected); }

private:
    const RetryCase& m_case;
};

// Each row is a test of its own, under its name beside the fixture's other tests.
const bool kRetriesRegistered = [] {
    for (const RetryCase& c : kRetries)
        ::testing::RegisterTest("HidTSPTest", c.name, nullptr, nullptr, __FILE__, __LINE__,
                                [&c]() -> HidTSPTest* { return new RetryTest(c); });
    return true;
}();

TEST_F(HidTSPTest, InputOutputTransfersAreTriedOnce) {
    for (bool failWrite : {true, false}) {
        SCOPED_TRACE(failWrite ? "the write fails" : "the read fails");
        SetUp();
        ExpectExchange(OpenKey(winsim::InputOutputReportKey()), failWrite ? SendsFail(5) : PollsFail(5),
                       failWrite ? kNoAnswer : std::optional<Bytes>(kReplyFrame), {-1, {}, 1, failWrite ? 0u : 1u, {}});
        CloseKey();
    }
}

TEST_F(HidTSPTest, FailedPollsWaitBySortOfError) {
    const auto key = OpenKey(winsim::FeatureReportKey());
    ExpectExchange(key, PollsFail(2), kReplyFrame, {4, kReplyData, 1, 3, {1000, 1000}});
    ExpectExchange(key, PollsFail(1, ERROR_GEN_FAILURE), kReplyFrame, {4, kReplyData, 1, 2, {100}});
}

// A busy answer is a poll that succeeded: it waits the short pause even when the thread's last
// error still says "not connected", from an earlier poll or from before the exchange.
TEST_F(HidTSPTest, BusyPollsPauseShortlyWhateverTheLastErrorSays) {
    struct BusyCase {
        const char* what;
        int failedPolls;  // ERROR_DEVICE_NOT_CONNECTED, before the busy ones
        int busyPolls;
        std::vector<DWORD> sleeps;
    };
    const BusyCase cases[] = {
        {"disconnected once, then busy twice", 1, 2, {1000, 100, 100}},
        {"busy twice after a stale error", 0, 2, {100, 100}},
    };
    for (const BusyCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto key = OpenKey(winsim::FeatureReportKey());
        winsim::HidFaults faults;
        faults.failedPolls = c.failedPolls;
        faults.busyPolls = c.busyPolls;
        key->SetFaults(faults);
        Expect(kSelect);
        winsim::ClearSleeps();
        SetLastError(ERROR_DEVICE_NOT_CONNECTED);
        EXPECT_EQ(Send(kSelect), 4);
        EXPECT_EQ(winsim::Sleeps(), c.sleeps);
        CloseKey();
    }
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
        auto key =
            OpenKey(c.inputOutput ? winsim::InputOutputReportKey(0x14D6, 65) : winsim::FeatureReportKey(0x14D6, 65));
        winsim::HidFaults faults;
        faults.rawReports = {c.report};
        key->SetFaults(faults);
        Expect(kSelect, {});
        std::memset(reply, 0xCC, sizeof reply);
        EXPECT_EQ(tsp.SendData(handle, kSelect.data(), 4, reply, c.cbReply), c.result) << c.what;
        if (c.result < 0) {
            EXPECT_EQ(reply[0], 0xCC) << c.what;
        }
        EXPECT_EQ(reply[c.cbReply], 0xCC) << c.what;
        CloseKey();
    }
}

TEST_F(HidTSPTest, NothingMovesWithoutAHandle) {
    BYTE frame[THidTSP::BUFFER_SIZE] = {0x43, 0x00, 0x00};
    DWORD length = 3;
    EXPECT_FALSE(
        THidTSP::SenCmd_Hid(0, THidTSP::MODE_FEATURE, THidTSP::WRITEBUF_FLG, frame, &length, 65, sizeof frame));
    EXPECT_EQ(tsp.SendData(0, frame, 3, reply, TSP_REPLY_SIZE), -1);
    tsp.CloseDevice(0);
}

}  // namespace
