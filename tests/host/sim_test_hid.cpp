// The simulated HID collection behaves as a HID driver: buffers that hold a report (writes of
// exactly one), report id 0, the frame cut to what the report carries, the reply padded to the
// report length.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine_test.h"
#include "winsim.h"
#include "winsim_hid.h"
#include "winsim_key.h"

namespace {

typedef std::vector<std::uint8_t> Bytes;

class EchoFirmware : public winsim::KeyFirmware {
public:
    Bytes Exchange(const Bytes& frame) override {
        requests.push_back(frame);
        Bytes reply = frame;
        if (!reply.empty()) reply[0] = 0x52;
        return reply;
    }
    std::vector<Bytes> requests;
};

const char kPath[] = "\\\\?\\hid#vid_14d6&pid_0001#1";

class SimHidTest : public ::testing::Test {
protected:
    void Open(const winsim::HidDeviceSpec& desc) {
        winsim::Reset();
        firmware = std::make_shared<EchoFirmware>();
        key = winsim::AddHidDevice(kPath, desc, firmware);
        h = CreateFileA(kPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                        0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
    }
    void TearDown() override {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        ExpectNothingLeft();
    }
    std::shared_ptr<EchoFirmware> firmware;
    std::shared_ptr<winsim::HidDevice> key;
    HANDLE h = INVALID_HANDLE_VALUE;
};

TEST_F(SimHidTest, FeatureReportsOfTheWrongLengthOrIdAreRefused) {
    Open(winsim::FeatureReportKey(0x14D6, 65));
    Bytes report(66, 0);
    report[1] = 0x43;
    // A buffer shorter than the report cannot hold it.
    EXPECT_FALSE(HidD_SetFeature(h, report.data(), 64));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_USER_BUFFER));
    EXPECT_FALSE(HidD_GetFeature(h, report.data(), 64));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_USER_BUFFER));
    EXPECT_TRUE(firmware->requests.empty());
    report[0] = 1;
    EXPECT_FALSE(HidD_SetFeature(h, report.data(), 65));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(HidD_GetFeature(h, report.data(), 65));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    DWORD n = 0;
    EXPECT_FALSE(WriteFile(h, report.data(), 65, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
    EXPECT_TRUE(firmware->requests.empty());
    // A longer buffer carries one report: the byte after it is neither sent nor written.
    report[0] = 0;
    report[65] = 0x77;
    ASSERT_TRUE(HidD_SetFeature(h, report.data(), 66));
    ASSERT_EQ(firmware->requests.size(), 1u);
    Bytes in(66, 0xEE);
    in[0] = 0;
    ASSERT_TRUE(HidD_GetFeature(h, in.data(), 66));
    EXPECT_EQ(in[1], 0x52);
    EXPECT_EQ(in[65], 0xEE);
}

TEST_F(SimHidTest, WritesAreExactlyAnOutputReportAndReadsHoldAnInputReport) {
    Open(winsim::InputOutputReportKey(0x14D6, 16));
    Bytes report(17, 0);
    report[1] = 0x43;
    DWORD n = 0;
    for (DWORD length : {15u, 17u}) {
        EXPECT_FALSE(WriteFile(h, report.data(), length, &n, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_USER_BUFFER));
    }
    EXPECT_TRUE(firmware->requests.empty());
    ASSERT_TRUE(WriteFile(h, report.data(), 16, &n, nullptr));
    EXPECT_FALSE(ReadFile(h, report.data(), 15, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_USER_BUFFER));
    Bytes in(17, 0xEE);
    ASSERT_TRUE(ReadFile(h, in.data(), 17, &n, nullptr));
    EXPECT_EQ(n, 16u);
    EXPECT_EQ(in[1], 0x52);
    EXPECT_EQ(in[16], 0xEE);
}

TEST_F(SimHidTest, FrameIsCutToTheReportAndTheReplyPaddedToIt) {
    Open(winsim::FeatureReportKey(0x14D6, 8));
    // The length field claims 0x0400 bytes; the report carries four.
    Bytes report = {0x00, 0x43, 0x04, 0x00, 0x01, 0x02, 0x03, 0x04};
    ASSERT_TRUE(HidD_SetFeature(h, report.data(), 8));
    ASSERT_EQ(firmware->requests.size(), 1u);
    EXPECT_EQ(firmware->requests[0], (Bytes{0x43, 0x04, 0x00, 0x01, 0x02, 0x03, 0x04}));
    Bytes in(8, 0xFF);
    in[0] = 0;
    ASSERT_TRUE(HidD_GetFeature(h, in.data(), 8));
    EXPECT_EQ(in, (Bytes{0x00, 0x52, 0x04, 0x00, 0x01, 0x02, 0x03, 0x04}));
    // The reply went with that poll; the next finds none waiting.
    ASSERT_TRUE(HidD_GetFeature(h, in.data(), 8));
    EXPECT_EQ(in, Bytes(8, 0));
}

TEST_F(SimHidTest, InputReportsWaitForAReply) {
    Open(winsim::InputOutputReportKey(0x14D6, 16));
    Bytes report(16, 0);
    DWORD n = 0;
    EXPECT_FALSE(ReadFile(h, report.data(), 16, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SEM_TIMEOUT));
    report[1] = 0x43;
    report[3] = 0x01;
    report[4] = 0x7F;
    ASSERT_TRUE(WriteFile(h, report.data(), 16, &n, nullptr));
    EXPECT_EQ(n, 16u);
    EXPECT_FALSE(HidD_SetFeature(h, report.data(), 16));
    Bytes in(16, 0xEE);
    ASSERT_TRUE(ReadFile(h, in.data(), 16, &n, nullptr));
    EXPECT_EQ(n, 16u);
    Bytes expected(16, 0);
    expected[1] = 0x52;
    expected[3] = 0x01;
    expected[4] = 0x7F;
    EXPECT_EQ(in, expected);
}

TEST_F(SimHidTest, AttributesCapsAndPreparsedData) {
    Open(winsim::InputOutputReportKey(0x1234, 65));
    HIDD_ATTRIBUTES a = {};
    a.Size = sizeof a;
    ASSERT_TRUE(HidD_GetAttributes(h, &a));
    EXPECT_EQ(a.VendorID, 0x1234);
    PHIDP_PREPARSED_DATA p = nullptr;
    ASSERT_TRUE(HidD_GetPreparsedData(h, &p));
    EXPECT_EQ(winsim::OpenPreparsedData(), 1);
    HIDP_CAPS caps = {};
    EXPECT_EQ(HidP_GetCaps(p, &caps), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(caps.InputReportByteLength, 65);
    EXPECT_EQ(caps.OutputReportByteLength, 65);
    EXPECT_EQ(caps.FeatureReportByteLength, 0);
    EXPECT_TRUE(HidD_FreePreparsedData(p));
    EXPECT_EQ(winsim::OpenPreparsedData(), 0);
    EXPECT_EQ(HidP_GetCaps(p, &caps), HIDP_STATUS_INVALID_PREPARSED_DATA);

    winsim::HidFaults faults;
    faults.capsFail = true;
    key->SetFaults(faults);
    ASSERT_TRUE(HidD_GetPreparsedData(h, &p));
    EXPECT_EQ(HidP_GetCaps(p, &caps), HIDP_STATUS_INVALID_PREPARSED_DATA);
    EXPECT_TRUE(HidD_FreePreparsedData(p));
}

}  // namespace
