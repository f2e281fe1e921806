// The key check explained device by device: one line a device in the order the check examines
// it, with the reason it was accepted or not, on machines laid out from scenarios.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "key_explain.h"
#include "mutex_faults.h"
#include "scenario.h"
#include "winsim.h"
#include "winsim_sync.h"

namespace {

using nlohmann::json;

// Explain measures time with this function, and it reads the simulated clock, so the waits in the
// expected lines are exact: a key busy 3 times costs 300 ms and a failed exchange 21000 ms,
// however fast the test itself runs.
std::uint64_t Clock() { return winsim::ClockMs(); }

// Lays out a machine with these keys and an empty call list, then explains it. The machine is a
// local, so it is still there while Explain runs. A scenario that does not build is reported with
// its error but does not stop the caller, because EXPECT_TRUE goes on to Explain.
key_explain::Explanation ExplainKeys(const json& keys) {
    scenario::Machine machine;
    std::string error;
    const bool built = scenario::Build(json{{"keys", keys}, {"calls", json::array()}}, &machine, &error);
    EXPECT_TRUE(built) << error;
    return key_explain::Explain(&Clock);
}

// The start of the expected line for a first HID key whose scenario gives no path: transport,
// interface path, and the colon before the findings. kDisk0 is the same for mass storage.
const char kHid0[] = "hid \\\\?\\hid#vid_14d6&pid_0001#7&1a2b3c4d&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}: ";
const char kDisk0[] =
    "mass-storage \\\\?\\usbstor#disk&ven_velkarn&prod_vkey&rev_1.00#0000&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}: ";

const std::string kHidPlain = std::string(kHid0) + "opened, plain channel; ";
const char kInFilter[] = "accepted: the label is part of \"QORCSP_19_73_2G\"; ";
const char kBlank[] = " (blank); accepted: a blank label; 0 ms";

struct ReasonCase {
    const char* what;
    json key;
    std::string line;  // after "device 1: "
};

// A HID key whose card refuses one of the check's commands with the status word: the line names
// the command and the status as read.
ReasonCase Refused(const char* what, const std::string& command, const char* status, const std::string& read) {
    return {what,
            {{"transport", "hid"}, {"answers", {{command, status}}}},
            kHidPlain + "rejected: " + command + " answered " + read + "; 0 ms"};
}

TEST(KeyExplain, OneLineAReason) {
    const ReasonCase cases[] = {
        {"label in the filter",
         {{"transport", "hid"}, {"label", "CSP"}},
         kHidPlain + "label \"CSP\" (435350) length byte 3; " + kInFilter + "0 ms"},
        {"blank label",
         {{"transport", "hid"}, {"label", "XYZ"}, {"label_length", 0}},
         kHidPlain + "label length byte 0x00" + kBlank},
        {"blank label 0xFF",
         {{"transport", "hid"}, {"label", "XYZ"}, {"label_length", 255}},
         kHidPlain + "label length byte 0xFF" + kBlank},
        {"label of another provider",
         {{"transport", "mass-storage"}, {"label", "OTHER\"\x01"}, {"secure", true}},
         std::string(kDisk0) + "opened, secure channel; label \"OTHER\\x22\\x01\" (4F544845522201) length byte 7; "
                               "rejected: the label is not part of \"QORCSP_19_73_2G\"; 0 ms"},
        {"label cut at a zero byte",
         {{"transport", "hid"}, {"label_hex", "43005A"}},
         kHidPlain + "label \"C\" (43005A) length byte 3; " + kInFilter + "0 ms"},
        {"not opened by the provider",
         {{"transport", "mass-storage"}, {"unopenable", true}},
         std::string(kDisk0) + "not opened: the provider could not open it (Windows error 5); rejected; 0 ms"},
        {"information request refused",
         {{"transport", "hid"}, {"answers", {{"GET INFO", "6D00"}}}},
         std::string(kHid0) +
             "not opened: the information request failed with 0x80006D00 RT_INS_NOT_SUPPORT; rejected; 0 ms"},
        {"information exchange failed",
         {{"transport", "hid"}, {"disconnected", 21}},
         std::string(kHid0) +
             "not opened: the information request failed with 0x80000001 RT_UNKNOW_ERROR; rejected; 21000 ms"},
        Refused("SELECT DF01 refused", "SELECT DF01", "6A82", "0x80006A82 RT_FILE_NOT_FOUND"),
        Refused("SELECT 0001 refused", "SELECT 0001", "6982", "0x80006982 RT_SAFELY_STATE_NO_ENOUGH"),
        Refused("READ BINARY refused", "READ BINARY", "6B00", "0x80006B00 RT_OFFSET_RANGE_OVERFLOW"),
        Refused("status word without a name", "READ BINARY", "6FFF", "0x80006FFF with no name in the status table"),
        {"busy key waits",
         {{"transport", "hid"}, {"label", "CSP"}, {"busy", 3}},
         kHidPlain + "label \"CSP\" (435350) length byte 3; " + kInFilter + "300 ms"},
    };
    for (const ReasonCase& c : cases) {
        const key_explain::Explanation e = ExplainKeys(json::array({c.key}));
        ASSERT_EQ(e.lines.size(), 2u) << c.what;
        EXPECT_EQ(e.lines[0], "device 1: " + c.line) << c.what;
        const bool accepted = c.line.find("; accepted") != std::string::npos;
        EXPECT_EQ(e.accepted, accepted ? 1u : 0u) << c.what;
        EXPECT_EQ(e.lines[1], std::string("1 devices examined, ") + (accepted ? "1 accepted: CheckKeyExist answers 1"
                                                                              : "0 accepted: CheckKeyExist answers 0"))
            << c.what;
    }
}

TEST(KeyExplain, LockThatCannotBeTaken) {
    scenario::Machine machine;
    std::string error;
    ASSERT_TRUE(scenario::Build(json{{"keys", {{{"transport", "hid"}}}}, {"calls", json::array()}}, &machine, &error));
    FailEveryCreate(ERROR_ACCESS_DENIED);
    const key_explain::Explanation e = key_explain::Explain(&Clock);
    ASSERT_EQ(e.lines.size(), 2u);
    EXPECT_EQ(e.lines[0], std::string("device 1: ") + kHid0 +
                              "not opened: no transaction on its lock (Windows error 5); "
                              "rejected; 0 ms");
}

// Long interface paths fill the lists the check works with.
std::string LongPath(const char* transport, int i, int zeros = 230) {
    // The longest path made here has 255 characters (4 + 7 + 9 + 230 zeros + 1 + 4 digits, for
    // usbstor), so it fits with its NUL. A larger zeros argument would be cut by snprintf and lose
    // the index that tells paths apart.
    char sz[300];
    // The star takes the field width from zeros, so printing 0 gives that many zero digits.
    std::snprintf(sz, sizeof sz, "\\\\?\\%s#velkarn&%0*d&%04d", transport, zeros, 0, i);
    return sz;
}

TEST(KeyExplain, DevicesOverTheDeviceListsCapacityAreNotExamined) {
    json keys = json::array();
    for (int i = 0; i < 20; ++i)
        keys.push_back({{"transport", "mass-storage"}, {"path", LongPath("usbstor", i)}, {"label", "X"}});
    for (int i = 0; i < 120; ++i) keys.push_back({{"transport", "hid"}, {"path", LongPath("hid", i)}, {"label", "X"}});
    const key_explain::Explanation e = ExplainKeys(keys);
    // Each name takes its path, two type digits and a NUL in the 33020-byte list; mass-storage
    // keys come first.
    std::size_t fit = 0, used = 0;
    for (int i = 0; i < 140; ++i) {
        used += (i < 20 ? LongPath("usbstor", i) : LongPath("hid", i - 20)).size() + 3;
        if (used > 33020) break;
        ++fit;
    }
    ASSERT_EQ(e.listed.size(), 140u);
    ASSERT_EQ(e.examined.size(), fit);
    ASSERT_EQ(e.lines.size(), 141u);
    // Paths this long make lock names longer than the system takes.
    EXPECT_NE(e.lines[fit - 1].find(": not opened: no transaction on its lock (Windows error 206); rejected"),
              std::string::npos)
        << e.lines[fit - 1];
    EXPECT_EQ(e.lines[fit], "device " + std::to_string(fit + 1) + ": hid " +
                                LongPath("hid", static_cast<int>(fit - 20)) +
                                ": not examined: over the device list's capacity (33020 bytes)");
    EXPECT_EQ(e.lines.back(), std::to_string(fit) + " devices examined, 0 accepted: CheckKeyExist answers 0");
}

TEST(KeyExplain, AcceptedKeysPastTheAcceptedKeyListStillCount) {
    // Paths short enough that their lock names still fit the system's limit.
    json keys = json::array();
    for (int i = 0; i < 12; ++i)
        keys.push_back({{"transport", "hid"}, {"path", LongPath("hid", i, 180)}, {"label", "CSP"}});
    const key_explain::Explanation e = ExplainKeys(keys);
    const std::size_t fit = 2048 / (LongPath("hid", 0, 180).size() + 3);
    ASSERT_LT(fit, 12u);
    ASSERT_EQ(e.lines.size(), 13u);
    EXPECT_EQ(e.lines[fit - 1].find("did not fit"), std::string::npos);
    EXPECT_NE(
        e.lines[fit].find("; accepted: the label is part of \"QORCSP_19_73_2G\" (counted, but its name did not fit "
                          "the accepted-key list)"),
        std::string::npos)
        << e.lines[fit];
    EXPECT_EQ(e.accepted, 12u);
    EXPECT_EQ(e.lines.back(), "12 devices examined, 12 accepted: CheckKeyExist answers 1");
}

}  // namespace
