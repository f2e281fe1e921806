// The HID provider on a machine whose hid.dll cannot be loaded. Once loaded, hid.dll stays
// loaded to the end of the process, so these tests are a program of their own, in which it is
// never loadable: every transfer, open and listing must fail without calling into it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "hid_tsp.h"
#include "machine_test.h"
#include "winsim.h"
#include "winsim_file.h"
#include "winsim_hid.h"
#include "winsim_key.h"

namespace {

const char kPath[] = "\\\\?\\hid#vid_14d6&pid_0001#7&2f1e0c&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";

class HidWithoutHidDllTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();  // which makes hid.dll loadable again
        winsim::SetHidLibraryLoadable(false);
        // A key that fails the test on any request that reaches it.
        key = winsim::AddHidDevice(kPath, winsim::FeatureReportKey(0x14D6, 65), ExpectingKey());
    }
    std::shared_ptr<winsim::HidDevice> key;
};

// The file handle opens without hid.dll; a feature report cannot move without it.
TEST_F(HidWithoutHidDllTest, FeatureTransfersFailWithoutCallingThroughANullFunction) {
    const HANDLE hFile = CreateFileA(kPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(hFile, INVALID_HANDLE_VALUE);
    for (const int direction : {THidTSP::READBUF_FLG, THidTSP::WRITEBUF_FLG}) {
        SCOPED_TRACE(direction == THidTSP::READBUF_FLG ? "read" : "write");
        BYTE frame[THidTSP::BUFFER_SIZE] = {0x43, 0x00, 0x00};
        DWORD length = direction == THidTSP::WRITEBUF_FLG ? 3 : 0;
        EXPECT_FALSE(THidTSP::SenCmd_Hid(hFile, THidTSP::MODE_FEATURE, direction, frame, &length, 65, sizeof frame));
    }

    // A record as OpenDevice would have made it, had the capabilities been readable.
    THidHandle record = {hFile, 65, THidTSP::MODE_FEATURE};
    THidTSP tsp;
    const BYTE command[] = {0x00, 0xA4, 0x00, 0x00};
    BYTE reply[TSP_REPLY_SIZE];
    std::memset(reply, 0xCC, sizeof reply);
    EXPECT_EQ(tsp.SendData(reinterpret_cast<DEVHANDLE>(&record), command, sizeof command, reply, sizeof reply), -1);
    EXPECT_EQ(reply[0], 0xCC);
    EXPECT_TRUE(key->Transfers().empty());
    EXPECT_TRUE(winsim::Sleeps().empty());
    CloseHandle(hFile);
}

TEST_F(HidWithoutHidDllTest, KeysAreNeitherListedNorOpened) {
    THidTSP tsp;
    char out[TSP_PATH_LIST_SIZE];
    std::memset(out, 0, sizeof out);
    EXPECT_EQ(tsp.EnumDevice(out, sizeof out), 0);
    EXPECT_EQ(out[0], '\0');
    EXPECT_EQ(tsp.OpenDevice(kPath), 0u);
    EXPECT_TRUE(key->Transfers().empty());
}

}  // namespace
