// An input report that never comes: the read of an input/output key gives up after one bounded
// wait, cancels the transfer and waits for the cancel, so nothing is left pending and no handle
// or event open; a reply that comes late but in time is taken; a feature key is as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "hid_tsp.h"
#include "machine_test.h"
#include "winsim.h"
#include "winsim_file.h"
#include "winsim_hid.h"
#include "winsim_key.h"
#include "winsim_module.h"

namespace {

typedef std::vector<std::uint8_t> Bytes;

const char kPath[] = "\\\\?\\hid#vid_14d6&pid_0001#7&2f1e0c&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
const Bytes kCommand = {0x00, 0xA4, 0x00, 0x00, 0x00, 0x00, 0x02, 0xDF, 0x01};
const Bytes kReplyFrame = {0x52, 0x00, 0x04, 0x01, 0x02, 0x90, 0x00};

DWORD Sum(const std::vector<DWORD>& v) { return std::accumulate(v.begin(), v.end(), 0u); }

// Every test sends the command once; the key answers it with the reply frame the test gives,
// or not at all. The fixture's leak check finds a transfer left pending or a handle or event
// left open.
class HidReadTimeoutTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        firmware = ExpectingKey();
    }
    void Answer(const Bytes& replyFrame) { firmware->Expect(winsim::RequestFrame(kCommand), replyFrame); }
    // Sends the command through a key of that layout.
    int Exchange(const winsim::HidDeviceSpec& desc, int delayedLooks = 0) {
        key = winsim::AddHidDevice(kPath, desc, firmware);
        winsim::HidFaults faults;
        faults.delayedLooks = delayedLooks;
        key->SetFaults(faults);
        THidTSP tsp;
        const DEVHANDLE h = tsp.OpenDevice(kPath);
        EXPECT_NE(h, 0u);
        BYTE reply[TSP_REPLY_SIZE];
        std::memset(reply, 0xEE, sizeof reply);
        const int n = tsp.SendData(h, kCommand.data(), static_cast<DWORD>(kCommand.size()), reply, sizeof reply);
        error = GetLastError();
        if (n > 0) data.assign(reply, reply + n);
        tsp.CloseDevice(h);
        return n;
    }
    std::shared_ptr<winsim::ExpectingFirmware> firmware;
    std::shared_ptr<winsim::HidDevice> key;
    DWORD error = 0;
    Bytes data;
};

TEST_F(HidReadTimeoutTest, AKeyThatNeverSendsItsInputReportCostsOneBoundedWait) {
    Answer({});
    EXPECT_EQ(Exchange(winsim::InputOutputReportKey()), -1);
    EXPECT_EQ(winsim::TimedOutWaits(), std::vector<DWORD>{60000});
    EXPECT_TRUE(winsim::Sleeps().empty());
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_TIMEOUT));
    // The request went out once and the read was never completed by the device.
    ASSERT_EQ(key->Transfers().size(), 1u);
    EXPECT_EQ(key->Transfers()[0].call, winsim::HidCall::WriteFile);
}

TEST_F(HidReadTimeoutTest, WithoutCancelIoExTheReadIsCancelledWithCancelIo) {
    // Windows XP: kernel32 has no CancelIoEx.
    winsim::FileFaults faults;
    faults.cancelIoExMissing = true;
    winsim::SetFileFaults(faults);
    Answer({});
    EXPECT_EQ(Exchange(winsim::InputOutputReportKey()), -1);
    EXPECT_EQ(winsim::TimedOutWaits(), std::vector<DWORD>{60000});
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_TIMEOUT));
}

// The cancel looks kernel32 up for CancelIoEx and gives the reference back: kernel32 is a system
// module, which the leak report leaves out, so its count is compared here.
TEST_F(HidReadTimeoutTest, CancellingLeavesKernel32sReferenceCountAsItWas) {
    for (bool cancelIoExMissing : {false, true}) {
        SCOPED_TRACE(cancelIoExMissing ? "without CancelIoEx" : "with CancelIoEx");
        winsim::Reset();
        firmware = ExpectingKey();
        winsim::FileFaults faults;
        faults.cancelIoExMissing = cancelIoExMissing;
        winsim::SetFileFaults(faults);
        const int refs = winsim::ModuleRefCount(winsim::kKernel32Path);
        const int loads = winsim::ModuleLoads(winsim::kKernel32Path);
        Answer({});
        EXPECT_EQ(Exchange(winsim::InputOutputReportKey()), -1);
        EXPECT_EQ(winsim::TimedOutWaits(), std::vector<DWORD>{60000});
        EXPECT_EQ(winsim::ModuleLoads(winsim::kKernel32Path), loads + 1) << "looked up once, for the cancel";
        EXPECT_EQ(winsim::ModuleRefCount(winsim::kKernel32Path), refs);
        firmware->Finish();
    }
}

TEST_F(HidReadTimeoutTest, AReplyThatComesWhileTheReadWaitsIsTaken) {
    Answer(kReplyFrame);
    // The report is not there when the read starts; the wait finds it.
    EXPECT_EQ(Exchange(winsim::InputOutputReportKey(), 1), 4);
    EXPECT_EQ(data, (Bytes{0x01, 0x02, 0x90, 0x00}));
    EXPECT_TRUE(winsim::TimedOutWaits().empty());
}

TEST_F(HidReadTimeoutTest, AReplyAlreadyThereCompletesTheReadAtOnce) {
    Answer(kReplyFrame);
    EXPECT_EQ(Exchange(winsim::InputOutputReportKey()), 4);
    EXPECT_EQ(data, (Bytes{0x01, 0x02, 0x90, 0x00}));
    EXPECT_TRUE(winsim::TimedOutWaits().empty());
    EXPECT_EQ(key->Transfers().size(), 2u);
}

TEST_F(HidReadTimeoutTest, FeatureKeysPollAsBefore) {
    // 201 polls a tenth of a second apart, no bounded wait; the last, empty report is taken.
    Answer({});
    EXPECT_EQ(Exchange(winsim::FeatureReportKey()), 0);
    EXPECT_EQ(Sum(winsim::Sleeps()), 20100u);
    EXPECT_TRUE(winsim::TimedOutWaits().empty());
}

}  // namespace
