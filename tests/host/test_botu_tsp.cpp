// The mass-storage provider against simulated disk and CD-ROM volumes with the virtual key behind
// them: listing by maker word, opening, the pass-through blocks byte for byte, time-outs, the
// retry loops with their live trace lines on the virtual clock, and lengths from the key that
// must not overrun a buffer.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "botu_tsp.h"
#include "hex_codec.h"
#include "machine_test.h"
#include "secure_channel.h"
#include "traced_machine.h"
#include "winsim.h"
#include "winsim_file.h"
#include "winsim_key.h"
#include "winsim_memory.h"
#include "winsim_scsi.h"
#include "winsim_setupapi.h"

namespace {

typedef std::vector<std::uint8_t> Bytes;

std::string DiskPath(const std::string& vendor, int n = 0) {
    return "\\\\?\\usbstor#disk&ven_" + vendor + "&prod_key&rev_1.00#0000" + std::to_string(n) +
           "&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
}
std::string CdRomPath(const std::string& vendor, int n = 0) {
    return "\\\\?\\usbstor#cdrom&ven_" + vendor + "&prod_key&rev_1.00#0000" + std::to_string(n) +
           "&0#{53f56308-b6bf-11d0-94f2-00a0c91efb8b}";
}

// The paths EnumDevice wrote, and whether only zeros follow them.
std::vector<std::string> Paths(const char* buffer, std::size_t size, int count, bool* cleanTail) {
    std::vector<std::string> out;
    std::size_t at = 0;
    for (int i = 0; i < count && at < size; ++i) {
        out.push_back(std::string(buffer + at));
        at += out.back().size() + 1;
    }
    *cleanTail = true;
    for (std::size_t i = at; i < size; ++i)
        if (buffer[i] != 0) *cleanTail = false;
    return out;
}

std::string Line(const std::string& message) { return "[4660-2236]             " + message + "\n"; }

std::string WriteRetryLine(int loop, DWORD error) {
    char s[200];
    std::snprintf(s, sizeof s,
                  "SendCmd_BotU(WRITEBUF_FLG) continue >>>>>>>>>>>>>>>>>>>>>>>>>>>loop=%d,dwLastError=0x%x,dwRet=0",
                  loop, static_cast<unsigned>(error));
    return Line(s);
}

std::string ReadRetryLine(int loop, DWORD error, int ret, int nResp) {
    char s[200];
    std::snprintf(
        s, sizeof s,
        "SendCmd_BotU(READBUF_FLG) continue >>>>>>>>>>>>>>>>>>>>>>>>>>>loop=%d,dwLastError=0x%x,dwRet=%d,nResp=%d",
        loop, static_cast<unsigned>(error), ret, nResp);
    return Line(s);
}

const Bytes kSelectDf01 = {0x00, 0xA4, 0x00, 0x00, 0x00, 0x00, 0x02, 0xDF, 0x01};
const Bytes kSevenByteFrame = {0x52, 0x00, 0x04, 0x01, 0x02, 0x90, 0x00};

class BotUTSPTest : public TracedMachineTest {
protected:
    void TearDown() override {
        if (handle) tsp.CloseDevice(handle);
        ExpectNothingLeft();
    }
    // An open key whose records start empty.
    void OpenKey(const winsim::VirtualKeyConfig& config = winsim::VirtualKeyConfig()) {
        key = std::make_shared<winsim::VirtualKey>(config);
        disk = winsim::AddDisk(DiskPath("velkarn"), key);
        handle = tsp.OpenDevice(DiskPath("velkarn").c_str());
        ASSERT_NE(handle, 0u);
        disk->ClearPassThroughs();
    }
    void SetFaults(const winsim::DiskFaults& f) { disk->SetFaults(f); }
    int Send(const Bytes& command, std::size_t cbReply = TSP_REPLY_SIZE) {
        std::memset(reply, 0xEE, sizeof reply);
        winsim::ClearDebugOutput();
        winsim::ClearSleeps();
        SetLastError(0);
        return tsp.SendData(handle, command.data(), static_cast<DWORD>(command.size()), reply, cbReply);
    }
    Bytes Reply(int n) const { return Bytes(reply, reply + (n > 0 ? n : 0)); }
    int Calls(UCHAR sub) const {
        int n = 0;
        for (const auto& r : disk->PassThroughs()) n += r.cdb[1] == sub;
        return n;
    }

    TBotUTSP tsp;
    std::shared_ptr<winsim::VirtualKey> key;
    std::shared_ptr<winsim::DiskDevice> disk;
    DEVHANDLE handle = 0;
    BYTE reply[TSP_REPLY_SIZE + 1];  // a guard byte after the reply area
};

// --- Listing -------------------------------------------------------------------------------

TEST_F(BotUTSPTest, MakerWordInAnyCaseIsListedWithThePathAsReported) {
    const std::vector<std::string> all = {DiskPath("velkarn", 1), DiskPath("other", 2), DiskPath("VELKARN", 3),
                                          DiskPath("xVeLkArNx", 4), DiskPath("velkar", 5)};
    for (const auto& p : all) winsim::AddDisk(p, nullptr);
    char buffer[TSP_PATH_LIST_SIZE] = {};
    const int n = tsp.EnumDevice(buffer, sizeof buffer);
    ASSERT_EQ(n, 3);
    bool clean = false;
    EXPECT_EQ(Paths(buffer, sizeof buffer, n, &clean), (std::vector<std::string>{all[0], all[2], all[3]}));
    EXPECT_TRUE(clean);
}

TEST_F(BotUTSPTest, DisksComeBeforeCdRomsAndNoDeviceIsOpened) {
    auto cd = winsim::AddDisk(CdRomPath("velkarn", 1), nullptr, true);
    auto d1 = winsim::AddDisk(DiskPath("velkarn", 2), nullptr);
    winsim::AddDisk(CdRomPath("other", 3), nullptr, true);
    auto d2 = winsim::AddDisk(DiskPath("Velkarn", 4), nullptr);
    char buffer[TSP_PATH_LIST_SIZE] = {};
    const int n = tsp.EnumDevice(buffer, sizeof buffer);
    ASSERT_EQ(n, 3);
    bool clean = false;
    EXPECT_EQ(Paths(buffer, sizeof buffer, n, &clean),
              (std::vector<std::string>{DiskPath("velkarn", 2), DiskPath("Velkarn", 4), CdRomPath("velkarn", 1)}));
    EXPECT_TRUE(clean);
    EXPECT_TRUE(cd->Opens().empty() && d1->Opens().empty() && d2->Opens().empty());
}

TEST_F(BotUTSPTest, PathsThatDoNotFitAreSkipped) {
    // 259 characters fit a device path with its NUL; 260 do not.
    const std::string base = DiskPath("velkarn");
    const std::string fits = base + std::string(259 - base.size(), 'a');
    const std::string tooLong = base + std::string(260 - base.size(), 'b');
    const std::string shortPath = "\\\\?\\velkarn#1";
    winsim::AddDisk(tooLong, nullptr);
    winsim::AddDisk(fits, nullptr);
    winsim::AddDisk(shortPath, nullptr, true);
    char buffer[TSP_PATH_LIST_SIZE] = {};
    int n = tsp.EnumDevice(buffer, sizeof buffer);
    bool clean = false;
    EXPECT_EQ(Paths(buffer, sizeof buffer, n, &clean), (std::vector<std::string>{fits, shortPath}));
    EXPECT_TRUE(clean);

    // A list with room for the short path only: the long one is skipped, the short one follows.
    std::vector<char> small(shortPath.size() + 1 + 16, 0x7F);
    n = tsp.EnumDevice(small.data(), shortPath.size() + 1);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(std::string(small.data()), shortPath);
    EXPECT_EQ(small[shortPath.size() + 1], 0x7F);
}

TEST_F(BotUTSPTest, NoInterfacesListsNothing) {
    winsim::AddDisk(DiskPath("other"), nullptr);
    char buffer[64];
    std::memset(buffer, 0x7F, sizeof buffer);
    EXPECT_EQ(tsp.EnumDevice(buffer, sizeof buffer), 0);
    for (char c : buffer) EXPECT_EQ(c, 0x7F);
    EXPECT_EQ(tsp.EnumDevice(nullptr, 100), 0);
}

TEST_F(BotUTSPTest, UnreleasedSetCountsNothingForItsClass) {
    winsim::AddDisk(DiskPath("velkarn"), nullptr);
    winsim::SetupApiFaults f;
    f.destroyError = ERROR_INVALID_HANDLE;
    winsim::SetSetupApiFaults(f);
    char buffer[TSP_PATH_LIST_SIZE] = {};
    EXPECT_EQ(tsp.EnumDevice(buffer, sizeof buffer), 0);
    winsim::SetSetupApiFaults(winsim::SetupApiFaults());
    winsim::Reset();  // the sets left open by the fault
}

// --- Opening ---------------------------------------------------------------------------------

TEST_F(BotUTSPTest, OpensWithCreateNewForReadAndWriteAndCloses) {
    OpenKey();
    ASSERT_EQ(disk->Opens().size(), 1u);
    const auto open = disk->Opens()[0];
    EXPECT_EQ(open.desiredAccess, GENERIC_READ | GENERIC_WRITE);
    EXPECT_EQ(open.shareMode, static_cast<DWORD>(FILE_SHARE_READ | FILE_SHARE_WRITE));
    EXPECT_EQ(open.creationDisposition, static_cast<DWORD>(CREATE_NEW));
    EXPECT_EQ(winsim::OpenFileHandles(), 1);
    tsp.CloseDevice(handle);
    handle = 0;
    EXPECT_EQ(disk->Closes(), 1);
    tsp.CloseDevice(0);
}

TEST_F(BotUTSPTest, OpenFailsOnAnUnopenableOrMissingDevice) {
    auto d = winsim::AddDisk(DiskPath("velkarn"), nullptr);
    winsim::DiskFaults f;
    f.unopenable = true;
    d->SetFaults(f);
    EXPECT_EQ(tsp.OpenDevice(DiskPath("velkarn").c_str()), 0u);
    EXPECT_EQ(tsp.OpenDevice(DiskPath("absent").c_str()), 0u);
    EXPECT_EQ(tsp.OpenDevice(nullptr), 0u);
}

// The handle's record cannot be allocated: the file just opened is closed and the open fails.
TEST_F(BotUTSPTest, OpenThatCannotRecordItsHandleClosesTheFileAndFails) {
    auto d = winsim::AddDisk(DiskPath("velkarn"), std::make_shared<winsim::VirtualKey>());
    winsim::AllocationFaults faults;
    faults.size = sizeof(TBotUHandle);
    faults.failingAllocation = 1;
    winsim::SetAllocationFaults(faults);
    EXPECT_EQ(tsp.OpenDevice(DiskPath("velkarn").c_str()), 0u);
    EXPECT_EQ(winsim::FailedAllocations(), 1);
    EXPECT_EQ(d->Opens().size(), 1u);
    EXPECT_EQ(d->Closes(), 1);
    EXPECT_EQ(winsim::OpenFileHandles(), 0);
    handle = tsp.OpenDevice(DiskPath("velkarn").c_str());
    EXPECT_NE(handle, 0u) << "the next open has its record";
}

// --- The exchange ----------------------------------------------------------------------------

TEST_F(BotUTSPTest, PassThroughBlocksByteForByte) {
    OpenKey();
    ASSERT_EQ(Send(kSelectDf01), 2);
    EXPECT_EQ(Reply(2), (Bytes{0x90, 0x00}));
    const auto rec = disk->PassThroughs();
    ASSERT_EQ(rec.size(), 2u);

    struct Expect {
        UCHAR dataIn, sub;
        ULONG transfer;
    };
    const Expect expect[] = {{SCSI_IOCTL_DATA_OUT, 0x3A, 12}, {SCSI_IOCTL_DATA_IN, 0x08, 512}};
    for (int i = 0; i < 2; ++i) {
        const auto& r = rec[i];
        EXPECT_EQ(r.ioControlCode, 0x4D014u);
        EXPECT_EQ(r.inSize, sizeof(TBotUPassThrough));
        EXPECT_EQ(r.outSize, sizeof(TBotUPassThrough));
        ASSERT_EQ(r.block.size(), sizeof(TBotUPassThrough));
        // Every byte of the block: the named fields, the data pointer, zeros elsewhere.
        Bytes want(sizeof(TBotUPassThrough), 0);
        auto put = [&](std::size_t at, std::uint32_t v, int n) {
            for (int k = 0; k < n; ++k) want[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
        };
        put(offsetof(SCSI_PASS_THROUGH_DIRECT, Length), sizeof(SCSI_PASS_THROUGH_DIRECT), 2);
        put(offsetof(SCSI_PASS_THROUGH_DIRECT, TargetId), 1, 1);
        put(offsetof(SCSI_PASS_THROUGH_DIRECT, CdbLength), 16, 1);
        put(offsetof(SCSI_PASS_THROUGH_DIRECT, SenseInfoLength), 16, 1);
        put(offsetof(SCSI_PASS_THROUGH_DIRECT, DataIn), expect[i].dataIn, 1);
        put(offsetof(SCSI_PASS_THROUGH_DIRECT, DataTransferLength), expect[i].transfer, 4);
        put(offsetof(SCSI_PASS_THROUGH_DIRECT, TimeOutValue), 6, 4);
        put(offsetof(SCSI_PASS_THROUGH_DIRECT, SenseInfoOffset), sizeof(SCSI_PASS_THROUGH_DIRECT) + 4, 4);
        put(offsetof(SCSI_PASS_THROUGH_DIRECT, Cdb), 0xFA, 1);
        put(offsetof(SCSI_PASS_THROUGH_DIRECT, Cdb) + 1, expect[i].sub, 1);
        const std::size_t ptr = offsetof(SCSI_PASS_THROUGH_DIRECT, DataBuffer);
        std::copy(r.block.begin() + ptr, r.block.begin() + ptr + sizeof(PVOID), want.begin() + ptr);
        EXPECT_EQ(r.block, want) << i;
        void* buffer = nullptr;
        std::memcpy(&buffer, r.block.data() + ptr, sizeof buffer);
        EXPECT_NE(buffer, nullptr);
    }
    EXPECT_EQ(rec[0].dataOut, (Bytes{0x43, 0x00, 0x09, 0x00, 0xA4, 0x00, 0x00, 0x00, 0x00, 0x02, 0xDF, 0x01}));
    EXPECT_TRUE(winsim::DebugOutput().empty());
    EXPECT_TRUE(winsim::Sleeps().empty());
}

TEST_F(BotUTSPTest, TimeOutFollowsClassAndInstruction) {
    OpenKey();
    struct Case {
        Bytes command;
        ULONG timeOut;
    };
    const Case cases[] = {
        {{0x80, 0xCE, 0x00, 0x00}, 60},
        {{0x80, 0x0E, 0x00, 0x00}, 10},
        {{0x80, 0xE0, 0x00, 0x00}, 10},
        {{0x80, 0xE4, 0x00, 0x00}, 10},
        {{0x80, 0xF2, 0x00, 0x00}, 10},
        {{0x80, 0x32, 0x00, 0x02}, 6},
        {{0x80, 0xCF, 0x00, 0x00}, 6},
        {{0x00, 0xCE, 0x00, 0x00}, 6},
        {{0x80}, 6},
        {kSelectDf01, 6},
    };
    for (const Case& c : cases) {
        disk->ClearPassThroughs();
        EXPECT_EQ(Send(c.command), 2);
        const auto rec = disk->PassThroughs();
        ASSERT_EQ(rec.size(), 2u);
        EXPECT_EQ(rec[0].timeOutValue, c.timeOut)
            << int(c.command[0]) << " " << int(c.command.size() > 1 ? c.command[1] : 0);
        EXPECT_EQ(rec[1].timeOutValue, 6u);
        const std::vector<std::string> lines =
            c.timeOut == 6 ? std::vector<std::string>()
                           : std::vector<std::string>{Line("ulTimeOut=" + std::to_string(c.timeOut))};
        EXPECT_EQ(winsim::DebugOutput(), lines);
    }
}

// A command too short to carry its CLA and INS gets the short time-out, whatever the exchange
// before it left in the frame buffer: here a reply whose data begins 80 CE, the 60-second pair.
// The two exchanges follow each other with no call between, as the probe's commands do.
TEST_F(BotUTSPTest, ShortCommandTakesNoTimeOutFromThePreviousReply) {
    OpenKey();
    const Bytes kShortCommands[] = {{}, {0x80}};
    for (const Bytes& command : kShortCommands) {
        SCOPED_TRACE(command.size());
        winsim::DiskFaults f;
        f.rawReply = Bytes{0x52, 0x00, 0x04, 0x80, 0xCE, 0x90, 0x00};
        SetFaults(f);
        disk->ClearPassThroughs();
        winsim::ClearDebugOutput();
        BYTE first[TSP_REPLY_SIZE];
        const int nFirst =
            tsp.SendData(handle, kSelectDf01.data(), static_cast<DWORD>(kSelectDf01.size()), first, sizeof first);
        const int nSecond =
            tsp.SendData(handle, command.data(), static_cast<DWORD>(command.size()), reply, sizeof reply);
        ASSERT_EQ(nFirst, 4);
        ASSERT_EQ(Bytes(first, first + 4), (Bytes{0x80, 0xCE, 0x90, 0x00}));
        EXPECT_EQ(nSecond, 4);
        const auto rec = disk->PassThroughs();
        ASSERT_EQ(rec.size(), 4u);
        EXPECT_EQ(rec[2].timeOutValue, 6u);
        Bytes frame = {0x43, 0x00, static_cast<BYTE>(command.size())};
        frame.insert(frame.end(), command.begin(), command.end());
        EXPECT_EQ(rec[2].dataOut, frame);
        EXPECT_TRUE(winsim::DebugOutput().empty());
    }
}

TEST_F(BotUTSPTest, SevenByteReadIsTakenWhole) {
    OpenKey();
    winsim::DiskFaults f;
    f.rawReply = kSevenByteFrame;
    SetFaults(f);
    ASSERT_EQ(Send(kSelectDf01), 4);
    EXPECT_EQ(Reply(4), (Bytes{0x01, 0x02, 0x90, 0x00}));
    EXPECT_EQ(reply[4], 0xEE);
    EXPECT_EQ(Calls(0x08), 1);
}

TEST_F(BotUTSPTest, ByteCountThatDisagreesWithTheFrameIsReadAgain) {
    OpenKey();
    winsim::DiskFaults f;
    f.rawReply = kSevenByteFrame;
    f.miscountedReads = 1;  // 8 for a 7-byte frame
    SetFaults(f);
    ASSERT_EQ(Send(kSelectDf01), 4);
    EXPECT_EQ(Reply(4), (Bytes{0x01, 0x02, 0x90, 0x00}));
    EXPECT_EQ(Calls(0x08), 2);
    EXPECT_EQ(winsim::DebugOutput(), (std::vector<std::string>{ReadRetryLine(0, 0, 1, 8)}));
    EXPECT_EQ(winsim::Sleeps(), (std::vector<DWORD>{20}));
}

TEST_F(BotUTSPTest, RejectedReadsAreReadAgainUpToSixWithoutRewriting) {
    struct Case {
        const char* name;
        winsim::DiskFaults faults;
        int result;
        DWORD error;
        int ret, nResp;  // as each rejected read is traced
        int rejected;
    };
    winsim::DiskFaults badTag, badTagFive, three, one, none, failing, huge, claims;
    badTag.badTagReads = 6;
    badTagFive.badTagReads = 5;
    three.rawReply = Bytes{0x52, 0x00, 0x00};
    one.rawReply = Bytes{0x52};
    none.rawReply = Bytes();
    failing.failedReads = 6;
    // A byte count past what was asked for, and a frame claiming more than was delivered.
    huge.rawReply = Bytes{0x52, 0x02, 0x01};
    huge.rawReply->resize(516, 0x11);
    huge.rawReplyCount = 516;
    claims.rawReply = Bytes{0x52, 0xFF, 0xFF};
    claims.rawReply->resize(512, 0x11);
    const Case cases[] = {
        {"tag", badTag, -1, 0, 1, 5, 6},
        {"tag five times", badTagFive, 2, 0, 1, 5, 5},
        {"three bytes", three, -1, 0, 1, 3, 6},
        {"one byte", one, -1, 0, 1, 1, 6},
        {"no bytes", none, -1, 0, 1, 0, 6},
        {"failing", failing, -1, ERROR_IO_DEVICE, 0, 0, 6},
        {"count past the read", huge, -1, 0, 1, 516, 6},
        {"frame claims more", claims, -1, 0, 1, 512, 6},
    };
    for (const Case& c : cases) {
        SetUp();
        OpenKey();
        SetFaults(c.faults);
        EXPECT_EQ(Send(kSelectDf01), c.result) << c.name;
        std::vector<std::string> lines;
        for (int i = 0; i < c.rejected; ++i) lines.push_back(ReadRetryLine(i, c.error, c.ret, c.nResp));
        EXPECT_EQ(winsim::DebugOutput(), lines) << c.name;
        EXPECT_EQ(winsim::Sleeps(), std::vector<DWORD>(c.rejected, 20)) << c.name;
        EXPECT_EQ(Calls(0x08), c.result < 0 ? 6 : c.rejected + 1) << c.name;
        EXPECT_EQ(Calls(0x3A), 1) << c.name;
        EXPECT_EQ(key->Commands().size(), 1u) << c.name;
        EXPECT_EQ(reply[0], c.result < 0 ? 0xEE : 0x90) << c.name;
        tsp.CloseDevice(handle);
        handle = 0;
    }
}

TEST_F(BotUTSPTest, ThreeFailedWritesGiveMinusOne) {
    OpenKey();
    winsim::DiskFaults f;
    f.failedWrites = 3;
    SetFaults(f);
    EXPECT_EQ(Send(kSelectDf01), -1);
    EXPECT_EQ(winsim::DebugOutput(),
              (std::vector<std::string>{WriteRetryLine(0, ERROR_IO_DEVICE), WriteRetryLine(1, ERROR_IO_DEVICE),
                                        WriteRetryLine(2, ERROR_IO_DEVICE)}));
    EXPECT_EQ(winsim::Sleeps(), (std::vector<DWORD>{20, 20, 20}));
    EXPECT_EQ(Calls(0x3A), 3);
    EXPECT_EQ(Calls(0x08), 0);
    EXPECT_TRUE(key->Commands().empty());
    EXPECT_EQ(reply[0], 0xEE);
}

TEST_F(BotUTSPTest, WriteThatSucceedsOnTheThirdAttemptGoesOn) {
    OpenKey();
    winsim::DiskFaults f;
    f.failedWrites = 2;
    f.ioError = ERROR_DEVICE_NOT_CONNECTED;
    SetFaults(f);
    EXPECT_EQ(Send(kSelectDf01), 2);
    EXPECT_EQ(winsim::DebugOutput(), (std::vector<std::string>{WriteRetryLine(0, ERROR_DEVICE_NOT_CONNECTED),
                                                               WriteRetryLine(1, ERROR_DEVICE_NOT_CONNECTED)}));
    EXPECT_EQ(winsim::Sleeps(), (std::vector<DWORD>{20, 20}));
    // Every attempt carries the whole frame again.
    for (const auto& r : disk->PassThroughs()) {
        if (r.cdb[1] == 0x3A) {
            EXPECT_EQ(r.dataTransferLength, 12u);
        }
    }
}

// --- Lengths ---------------------------------------------------------------------------------

TEST_F(BotUTSPTest, CommandOfMoreThan1021BytesIsRefusedUnsent) {
    OpenKey();
    Bytes command(1021, 0x5A);
    command[0] = 0x00;
    command[1] = 0xCA;
    EXPECT_EQ(Send(command), 2);
    auto rec = disk->PassThroughs();
    ASSERT_EQ(rec.size(), 2u);
    EXPECT_EQ(rec[0].dataTransferLength, 1024u);
    ASSERT_EQ(rec[0].dataOut.size(), 1024u);
    EXPECT_EQ(rec[0].dataOut[1], 0x03);
    EXPECT_EQ(rec[0].dataOut[2], 0xFD);
    EXPECT_EQ(rec[0].dataOut.back(), 0x5A);

    disk->ClearPassThroughs();
    command.push_back(0x5A);
    EXPECT_EQ(Send(command), -1);
    EXPECT_TRUE(disk->PassThroughs().empty());
    EXPECT_TRUE(winsim::DebugOutput().empty());
}

TEST_F(BotUTSPTest, ReplyThatDoesNotFitTheReplyAreaFails) {
    OpenKey();
    Bytes frame = {0x52, 0x00, 0x0A};
    for (int i = 0; i < 10; ++i) frame.push_back(static_cast<std::uint8_t>(i + 1));
    winsim::DiskFaults f;
    f.rawReply = frame;
    SetFaults(f);
    EXPECT_EQ(Send(kSelectDf01, 9), -1);
    EXPECT_EQ(reply[0], 0xEE);
    EXPECT_EQ(Calls(0x08), 1);
    ASSERT_EQ(Send(kSelectDf01, 10), 10);
    EXPECT_EQ(Reply(10), Bytes(frame.begin() + 3, frame.end()));
    EXPECT_EQ(reply[10], 0xEE);
}

TEST_F(BotUTSPTest, LargestReplyFillsTheRead) {
    OpenKey();
    Bytes frame = {0x52, 0x01, 0xFD};
    frame.resize(512, 0x33);
    winsim::DiskFaults f;
    f.rawReply = frame;
    SetFaults(f);
    EXPECT_EQ(Send(kSelectDf01), 509);
    EXPECT_EQ(Reply(509), Bytes(509, 0x33));
}

TEST_F(BotUTSPTest, NullArgumentsFailWithoutIo) {
    OpenKey();
    BYTE out[8];
    EXPECT_EQ(tsp.SendData(0, kSelectDf01.data(), 9, out, sizeof out), -1);
    EXPECT_EQ(tsp.SendData(handle, nullptr, 9, out, sizeof out), -1);
    EXPECT_EQ(tsp.SendData(handle, kSelectDf01.data(), 9, nullptr, 8), -1);
    EXPECT_TRUE(disk->PassThroughs().empty());
    DWORD n = 5;
    BYTE frame[TBotUTSP::FRAME_SIZE] = {};
    EXPECT_FALSE(TBotUTSP::SendCmd_BotU(0, TBotUTSP::WRITEBUF_FLG, frame, &n));
}

// --- With the layers above -------------------------------------------------------------------

TEST_F(BotUTSPTest, ApduExchangeSplitsTheStatusWord) {
    OpenKey();
    char text[TSP_REPLY_SIZE * 2 + 1] = {};
    DWORD sw = 0;
    EXPECT_EQ(tsp.XSendAPDU(handle, "00A40000000002DF02", text, sizeof text, &sw), 0);
    EXPECT_EQ(sw, 0x6A82u);
    EXPECT_STREQ(text, "");
}

// The library's DES and RC4 against the virtual key's OpenSSL ones, over the mass-storage path.
TEST_F(BotUTSPTest, SecureChannelAgreesWithTheKey) {
    winsim::VirtualKeyConfig config;
    const std::string label = "QORCSP_19_73_2G";
    config.label.assign(label.begin(), label.end());
    config.secure = true;
    config.seed = {{0x5A, 0x0F, 0xC3, 0x81}};
    OpenKey(config);

    char text[TSP_REPLY_SIZE * 2 + 1] = {};
    DWORD sw = 0;
    ASSERT_EQ(tsp.XSendAPDU(handle, "803200020000FF", text, sizeof text, &sw), 32);
    ASSERT_EQ(sw, 0x9000u);
    std::uint8_t info[32];
    HexToBytes(info, text, 64);
    ASSERT_EQ(info[17], 0x13);
    std::uint8_t session[8];
    DeriveSessionKey(info + 8, session);
    const auto keySession = key->SessionKey();
    EXPECT_EQ(Bytes(session, session + 8), Bytes(keySession.begin(), keySession.end()));

    for (const char* command : {"00A40000000002DF01", "00A400000000020001"}) {
        char wrapped[64] = {};
        ASSERT_TRUE(WrapCommand(session, command, wrapped, sizeof wrapped));
        EXPECT_EQ(tsp.XSendAPDU(handle, wrapped, text, sizeof text, &sw), 0) << command;
        EXPECT_EQ(sw, 0x9000u) << command;
    }
    char wrapped[64] = {};
    ASSERT_TRUE(WrapCommand(session, "00B0000000004C", wrapped, sizeof wrapped));
    ASSERT_EQ(tsp.XSendAPDU(handle, wrapped, text, sizeof text, &sw), 76);
    EXPECT_EQ(sw, 0x9000u);
    ASSERT_TRUE(UnwrapReply(session, text));
    std::uint8_t file[76];
    HexToBytes(file, text, 152);
    EXPECT_EQ(Bytes(file, file + 76), key->InfoFile());
}

}  // namespace
