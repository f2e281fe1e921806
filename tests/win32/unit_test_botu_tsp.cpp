// What the mass-storage provider relies on in the 32-bit SDK layouts, and the provider on this
// machine's disks. `keys`: the keys attached here, listed and opened; a machine without one
// (Wine offers no such disks and no SCSI pass-through) skips that.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "botu_tsp.h"
#include "provider_main.h"
#include "wintest.h"

namespace {

void WithoutKeys() {
    // The 80-byte block: the 44-byte structure, 4 bytes of filler, the sense area at 48.
    CHECK_EQ(sizeof(SCSI_PASS_THROUGH_DIRECT), 44u);
    CHECK_EQ(offsetof(SCSI_PASS_THROUGH_DIRECT, DataIn), 8u);
    CHECK_EQ(offsetof(SCSI_PASS_THROUGH_DIRECT, DataTransferLength), 12u);
    CHECK_EQ(offsetof(SCSI_PASS_THROUGH_DIRECT, TimeOutValue), 16u);
    CHECK_EQ(offsetof(SCSI_PASS_THROUGH_DIRECT, DataBuffer), 20u);
    CHECK_EQ(offsetof(SCSI_PASS_THROUGH_DIRECT, SenseInfoOffset), 24u);
    CHECK_EQ(offsetof(SCSI_PASS_THROUGH_DIRECT, Cdb), 28u);
    CHECK_EQ(sizeof(TBotUPassThrough), 80u);
    CHECK_EQ(offsetof(TBotUPassThrough, ucSenseBuf), 48u);
    CHECK_EQ(static_cast<unsigned long>(IOCTL_SCSI_PASS_THROUGH_DIRECT), 0x4D014ul);
    CHECK_EQ(SCSI_IOCTL_DATA_OUT, 0);
    CHECK_EQ(SCSI_IOCTL_DATA_IN, 1);
    CHECK_EQ(CREATE_NEW, 1);
    CHECK_EQ(sizeof(DEVHANDLE), 4u);

    TBotUTSP tsp;
    CHECK_EQ(tsp.m_nType, 1);
    CHECK(tsp.Initialize());
    if (attached::MassStorageKeys().empty()) {
        static char out[TSP_PATH_LIST_SIZE];
        std::memset(out, 0x7F, sizeof out);
        std::memset(out, 0, 16);
        CHECK_EQ(tsp.EnumDevice(out, sizeof out), 0);
        CHECK_EQ(out[0], '\0');
        CHECK_EQ(out[16], 0x7F);
    } else {
        wintest::SkipPart(
            "a mass-storage key is attached: the listing of a machine without one (unit_test_botu_tsp_keys lists it)");
    }
    CHECK_EQ(tsp.OpenDevice("\\\\?\\usbstor#disk&ven_velkarn&prod_key#0&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}"), 0u);
    CHECK_EQ(tsp.OpenDevice("C:\\no\\such\\dir\\device"), 0u);

    // CREATE_NEW on an ordinary file creates it, and once more fails; a file takes no SCSI
    // pass-through, so an exchange fails after its three write attempts.
    char szDir[MAX_PATH] = {};
    char szFile[MAX_PATH + 32] = {};
    CHECK(GetTempPathA(sizeof szDir, szDir) > 0);
    std::snprintf(szFile, sizeof szFile, "%sbotu_%lu.bin", szDir, static_cast<unsigned long>(GetCurrentProcessId()));
    DeleteFileA(szFile);
    DEVHANDLE h = tsp.OpenDevice(szFile);
    CHECK(h != 0);
    CHECK_EQ(tsp.OpenDevice(szFile), 0u);
    CHECK_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
    if (h) {
        const BYTE command[] = {0x00, 0xA4, 0x00, 0x00, 0x00, 0x00, 0x02, 0xDF, 0x01};
        BYTE reply[TSP_REPLY_SIZE];
        CHECK_EQ(tsp.SendData(h, command, sizeof command, reply, sizeof reply), -1);
        tsp.CloseDevice(h);
    }
    CHECK(DeleteFileA(szFile) != 0);
}

}  // namespace

int main(int argc, char** argv) {
    return attached::ProviderTestMain<TBotUTSP>(
        argc, argv, attached::MassStorageKeys,
        "no disk or CD-ROM of the maker on this machine: the provider's listing and opening of one", WithoutKeys);
}
