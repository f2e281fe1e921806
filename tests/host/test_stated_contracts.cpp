// The contracts the internal headers state for arguments a caller must not give, and the codes
// the api layer gives for what it refuses: each refusal writes and sends nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dbm.h"
#include "device_manager.h"
#include "hid_tsp.h"
#include "machine_test.h"
#include "plugin_tsp.h"
#include "scripted_tsp.h"
#include "secure_channel.h"
#include "setupapi_walk.h"
#include "status_codes.h"
#include "winsim.h"
#include "winsim_hid.h"
#include "winsim_key.h"
#include "winsim_module.h"

namespace {

const char kHidPath[] = "\\\\?\\hid#vid_14d6&pid_0001#1&2&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
const std::uint8_t kSessionKey[8] = {1, 2, 3, 4, 5, 6, 7, 8};

TEST(Contracts, UnwrapReplyWithANullArgumentIsFalseAndChangesNothing) {
    char reply[] = "0123456789ABCDEF";
    EXPECT_FALSE(UnwrapReply(nullptr, reply));
    EXPECT_STREQ(reply, "0123456789ABCDEF");
    EXPECT_FALSE(UnwrapReply(kSessionKey, nullptr));
    EXPECT_TRUE(UnwrapReply(kSessionKey, reply)) << "both given: deciphered";
    EXPECT_STRNE(reply, "0123456789ABCDEF");
}

TEST(Contracts, AppendDevicePathReportsFailureForANullOrTooSmallArea) {
    const std::string path = "\\\\?\\usbstor#disk&ven_velkarn";
    const std::size_t need = path.size() + 1;
    struct AppendCase {
        const char* what;
        bool area;
        bool used;
        bool text;
        std::size_t cbOut;
        std::size_t usedBefore;
        bool ok;
    };
    const AppendCase cases[] = {
        {"null area", false, true, true, 64, 0, false},
        {"null position", true, false, true, 64, 0, false},
        {"null path", true, true, false, 64, 0, false},
        {"exact fit", true, true, true, need, 0, true},
        {"exact fit of the rest", true, true, true, need + 5, 5, true},
        {"one byte short", true, true, true, need - 1, 0, false},
        {"one byte short of the rest", true, true, true, need + 4, 5, false},
        {"position past the area", true, true, true, 4, 5, false},
    };
    for (const AppendCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<char> area(need + 32, 0x5A);
        std::size_t used = c.usedBefore;
        const bool ok = AppendDevicePath(c.area ? area.data() : nullptr, c.cbOut, c.used ? &used : nullptr,
                                         c.text ? path.c_str() : nullptr);
        EXPECT_EQ(ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(used, c.usedBefore + need);
            EXPECT_EQ(std::string(area.data() + c.usedBefore), path);
        } else {
            EXPECT_EQ(used, c.usedBefore);
            for (char ch : area) EXPECT_EQ(ch, 0x5A) << "written although refused";
        }
    }
}

class HidExchangeContract : public ::testing::Test {
protected:
    void SetUp() override {
        winsim::Reset();
        device = winsim::AddHidDevice(kHidPath, winsim::FeatureReportKey(0x14D6, kReport),
                                      std::make_shared<winsim::VirtualKey>());
        handle = CreateFileA(kHidPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    }
    void TearDown() override { CloseHandle(handle); }

    static constexpr WORD kReport = 65;
    std::shared_ptr<winsim::HidDevice> device;
    HANDLE handle = INVALID_HANDLE_VALUE;
};

TEST_F(HidExchangeContract, RefusesAFrameBufferSmallerThanAReportAndAnUnknownDirection) {
    struct ExchangeCase {
        const char* what;
        int direction;
        std::size_t cbFrame;
        DWORD length;  // for writing
        bool ok;
    };
    const DWORD carried = kReport - 1u;
    const ExchangeCase cases[] = {
        {"read into a report's frame bytes", THidTSP::READBUF_FLG, carried, 0, true},
        {"read into one byte less", THidTSP::READBUF_FLG, carried - 1, 0, false},
        {"read into a small buffer", THidTSP::READBUF_FLG, 8, 0, false},
        {"write of more than the buffer holds", THidTSP::WRITEBUF_FLG, 8, 9, false},
        {"write of the whole buffer", THidTSP::WRITEBUF_FLG, 8, 8, true},
        {"direction 2", 2, carried, 8, false},
        {"direction -1", -1, carried, 8, false},
    };
    for (const ExchangeCase& c : cases) {
        SCOPED_TRACE(c.what);
        device->ClearRecord();
        // A reply frame waits, so that a read the contract lets through has one to take.
        std::vector<BYTE> request = {THidTSP::REQUEST_TAG, 0x00, 0x04, 0x80, 0x32, 0x00, 0x02};
        DWORD n = static_cast<DWORD>(request.size());
        request.resize(carried, 0);
        ASSERT_TRUE(THidTSP::SenCmd_Hid(handle, THidTSP::MODE_FEATURE, THidTSP::WRITEBUF_FLG, request.data(), &n,
                                        kReport, request.size()));
        device->ClearRecord();
        std::vector<BYTE> frame(c.cbFrame, 0);  // exactly the size given, so an overrun shows
        DWORD length = c.length;
        EXPECT_EQ(THidTSP::SenCmd_Hid(handle, THidTSP::MODE_FEATURE, c.direction, frame.data(), &length, kReport,
                                      frame.size()),
                  c.ok);
        if (!c.ok) {
            EXPECT_TRUE(device->Transfers().empty()) << "a refused exchange reaches no report call";
            EXPECT_EQ(length, c.length);
        }
    }
}

// A null frame or length is refused before any report call, in either direction and mode.
TEST_F(HidExchangeContract, RefusesANullFrameOrLengthWithoutIo) {
    struct NullCase {
        const char* what;
        int mode;
        int direction;
        bool frame;
        bool length;
    };
    const NullCase cases[] = {
        {"feature write, no frame", THidTSP::MODE_FEATURE, THidTSP::WRITEBUF_FLG, false, true},
        {"feature read, no frame", THidTSP::MODE_FEATURE, THidTSP::READBUF_FLG, false, true},
        {"input/output write, no frame", THidTSP::MODE_INPUT_OUTPUT, THidTSP::WRITEBUF_FLG, false, true},
        {"feature write, no length", THidTSP::MODE_FEATURE, THidTSP::WRITEBUF_FLG, true, false},
        {"feature read, no length", THidTSP::MODE_FEATURE, THidTSP::READBUF_FLG, true, false},
        {"input/output read, no length", THidTSP::MODE_INPUT_OUTPUT, THidTSP::READBUF_FLG, true, false},
    };
    for (const NullCase& c : cases) {
        SCOPED_TRACE(c.what);
        device->ClearRecord();
        std::vector<BYTE> frame(kReport, 0);
        DWORD length = 0;  // a write of nothing, which would otherwise be sent
        EXPECT_FALSE(THidTSP::SenCmd_Hid(handle, c.mode, c.direction, c.frame ? frame.data() : nullptr,
                                         c.length ? &length : nullptr, kReport, frame.size()));
        EXPECT_TRUE(device->Transfers().empty()) << "a refused exchange reaches no report call";
        EXPECT_EQ(length, 0u);
    }
}

// DBM_EnumKeys needs both its list and its count: with either missing it refuses, probing no key.
TEST(Codes, KeyListingWithoutItsListOrCountIsRefused) {
    winsim::Reset();
    auto key = std::make_shared<winsim::VirtualKey>();
    winsim::AddHidDevice(kHidPath, winsim::FeatureReportKey(), key);
    char list[DBM_KEY_LIST_SIZE];
    std::memset(list, 0x5A, sizeof list);
    DWORD count = 77;
    EXPECT_EQ(DBM_EnumKeys(nullptr, sizeof list, &count), RT_INVALID_PARAMETER);
    EXPECT_EQ(count, 77u);
    EXPECT_EQ(DBM_EnumKeys(list, sizeof list, nullptr), RT_INVALID_PARAMETER);
    EXPECT_EQ(DBM_EnumKeys(nullptr, sizeof list, nullptr), RT_INVALID_PARAMETER);
    EXPECT_EQ(list[0], 0x5A);
    EXPECT_TRUE(key->Commands().empty());
    EXPECT_EQ(DBM_EnumKeys(list, sizeof list, &count), 0u) << "with both the keys are probed";
    EXPECT_FALSE(key->Commands().empty());
    ExpectNothingLeft();
}

TEST(Contracts, ModuleSearchWithNullArgumentsOrATooLongDirectoryFindsNothing) {
    // The search text is the directory and the pattern: 259 characters fit its 260, 260 do not.
    const std::string pattern = "TSP_************.dll";
    ASSERT_EQ(pattern.size(), 20u);
    struct SearchCase {
        const char* what;
        std::size_t dirLength;  // with its closing backslash
        bool dir;
        bool pat;
        bool list;
        std::size_t found;
    };
    const SearchCase cases[] = {
        {"search text of 259 characters", 239, true, true, true, 1},
        {"search text of 260 characters", 240, true, true, true, 0},
        {"null directory", 239, false, true, true, 0},
        {"null pattern", 239, true, false, true, 0},
        {"null list", 239, true, true, false, 0},
    };
    for (const SearchCase& c : cases) {
        SCOPED_TRACE(c.what);
        winsim::Reset();
        const std::string dir = "C:\\" + std::string(c.dirLength - 4, 'd') + "\\";
        ASSERT_EQ(dir.size(), c.dirLength);
        winsim::AddFile(dir + "TSP_A.dll");
        std::vector<char> list(PLUGIN_PATH_LIST_SIZE, 0);
        EXPECT_EQ(FindModules(c.dir ? dir.c_str() : nullptr, c.pat ? pattern.c_str() : nullptr,
                              c.list ? list.data() : nullptr, list.size()),
                  c.found);
        if (c.found == 1) {
            EXPECT_EQ(std::string(list.data()), dir + "TSP_A.dll");
        } else {
            EXPECT_EQ(list[0], '\0');
        }
        ExpectNothingLeft(c.what);
    }
}

TEST(Codes, CommandTooLongForTheSecureChannelGivesMinusTwoAndSendsNothing) {
    struct LengthCase {
        std::size_t hexChars;
        int expected;
        std::size_t sent;
    };
    const LengthCase cases[] = {{kMaxCommandHexChars, 0, 1}, {kMaxCommandHexChars + 2, -2, 0}};
    for (const LengthCase& c : cases) {
        SCOPED_TRACE(c.hexChars);
        ScriptedTSP tsp;
        tsp.Reply({0x90, 0x00});
        TDevice d = ScriptedDevice(&tsp);
        d.bSecure = 1;
        std::memcpy(d.SessionKey, kSessionKey, sizeof kSessionKey);
        const std::string command = "00A40000" + std::string(c.hexChars - 8, '0');
        char reply[4096] = "unchanged";
        DWORD sw = 0;
        EXPECT_EQ(DTM_SendData(&d, command.c_str(), reply, sizeof reply, &sw), c.expected);
        EXPECT_EQ(tsp.sent.size(), c.sent);
        EXPECT_EQ(sw, c.expected < 0 ? 12u : 0x9000u);
    }
}

TEST(Codes, CardStatusInThe63FamilyOutsideThePinCountsHasNoText) {
    const ULRESULT codes[] = {0x80006300, 0x80006301, 0x800063B0, 0x800063BF, 0x800063D0, 0x800063F0, 0x800063FF};
    for (ULRESULT code : codes) EXPECT_STREQ(GetErrorText(code), "not find error code!!") << std::hex << code;
    EXPECT_STRNE(GetErrorText(0x800063C0), "not find error code!!") << "the PIN counts keep their text";
    EXPECT_STRNE(GetErrorText(0x800063CF), "not find error code!!");
}

}  // namespace
