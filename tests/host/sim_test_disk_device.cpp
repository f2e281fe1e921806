// The simulated mass-storage volume: the driver's checks of a pass-through block, the two vendor
// commands that carry the key's frames, and the transport faults.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "winsim.h"
#include "winsim_file.h"
#include "winsim_key.h"
#include "winsim_scsi.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Block {
    SCSI_PASS_THROUGH_DIRECT sptd;
    ULONG filler;
    UCHAR sense[32];
};

const char kPath[] = "\\\\?\\usbstor#disk&ven_velkarn#1#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";

Block MakeBlock(bool write, void* data, ULONG length) {
    Block b;
    std::memset(&b, 0, sizeof b);
    b.sptd.Length = sizeof(SCSI_PASS_THROUGH_DIRECT);
    b.sptd.TargetId = 1;
    b.sptd.CdbLength = 16;
    b.sptd.SenseInfoLength = 16;
    b.sptd.DataIn = write ? SCSI_IOCTL_DATA_OUT : SCSI_IOCTL_DATA_IN;
    b.sptd.DataTransferLength = length;
    b.sptd.TimeOutValue = 6;
    b.sptd.DataBuffer = data;
    b.sptd.SenseInfoOffset = offsetof(Block, sense);
    b.sptd.Cdb[0] = 0xFA;
    b.sptd.Cdb[1] = write ? 0x3A : 0x08;
    return b;
}

class DiskDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        winsim::Reset();
        key = std::make_shared<winsim::VirtualKey>();
        disk = winsim::AddDisk(kPath, key);
        h = CreateFileA(kPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
    }
    void TearDown() override {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    BOOL Io(Block* b, DWORD size = sizeof(Block)) {
        DWORD returned = 0;
        return DeviceIoControl(h, IOCTL_SCSI_PASS_THROUGH_DIRECT, b, size, b, size, &returned, nullptr);
    }
    bool Write(const Bytes& frame) {
        Bytes copy = frame;
        Block b = MakeBlock(true, copy.data(), static_cast<ULONG>(copy.size()));
        return Io(&b) != FALSE;
    }
    // Reads into a 512-byte buffer; the delivered bytes, or nothing when the call failed.
    Bytes Read(ULONG* count = nullptr, ULONG asked = 512) {
        Bytes buffer(asked + 16, 0xEE);
        Block b = MakeBlock(false, buffer.data(), asked);
        if (!Io(&b)) return {};
        if (count) *count = b.sptd.DataTransferLength;
        const ULONG n = disk->PassThroughs().back().delivered;
        EXPECT_EQ(buffer[asked], 0xEE) << "wrote past the transfer";
        return Bytes(buffer.begin(), buffer.begin() + n);
    }
    std::shared_ptr<winsim::VirtualKey> key;
    std::shared_ptr<winsim::DiskDevice> disk;
    HANDLE h = INVALID_HANDLE_VALUE;
};

const Bytes kSelectFrame = {'C', 0x00, 0x09, 0x00, 0xA4, 0x00, 0x00, 0x00, 0x00, 0x02, 0xDF, 0x01};
const Bytes kOkFrame = {'R', 0x00, 0x02, 0x90, 0x00};

TEST_F(DiskDeviceTest, RequestThenReplyCarriesTheKeysFrames) {
    ULONG count = 0;
    EXPECT_TRUE(Read(&count).empty());  // nothing asked yet
    EXPECT_EQ(count, 0u);
    ASSERT_TRUE(Write(kSelectFrame));
    EXPECT_EQ(Read(&count), kOkFrame);
    EXPECT_EQ(count, kOkFrame.size());
    // The reply stays until the next request.
    EXPECT_EQ(Read(&count), kOkFrame);
    ASSERT_EQ(key->Commands().size(), 1u);

    const auto rec = disk->PassThroughs();
    ASSERT_EQ(rec.size(), 4u);
    EXPECT_EQ(rec[1].dataOut, kSelectFrame);
    EXPECT_EQ(rec[1].cdb[1], 0x3A);
    EXPECT_EQ(rec[1].dataIn, SCSI_IOCTL_DATA_OUT);
    EXPECT_EQ(rec[2].dataTransferLength, 512u);
    EXPECT_EQ(rec[2].reported, 5u);
    EXPECT_EQ(rec[2].block.size(), sizeof(Block));
}

TEST_F(DiskDeviceTest, ReadDeliversNoMoreThanAskedFor) {
    ASSERT_TRUE(Write(kSelectFrame));
    ULONG count = 0;
    EXPECT_EQ(Read(&count, 3), Bytes(kOkFrame.begin(), kOkFrame.begin() + 3));
    EXPECT_EQ(count, 3u);
}

TEST_F(DiskDeviceTest, DriverRefusesMalformedBlocks) {
    Bytes data(512);
    const std::vector<std::pair<const char*, std::function<void(Block&)>>> cases = {
        {"Length", [](Block& b) { b.sptd.Length = sizeof(SCSI_PASS_THROUGH_DIRECT) - 4; }},
        {"CdbLength 0", [](Block& b) { b.sptd.CdbLength = 0; }},
        {"CdbLength 17", [](Block& b) { b.sptd.CdbLength = 17; }},
        {"sense inside the structure", [](Block& b) { b.sptd.SenseInfoOffset = 8; }},
        {"sense past the buffer", [](Block& b) { b.sptd.SenseInfoOffset = sizeof(Block) - 8; }},
        {"sense offset wraps", [](Block& b) { b.sptd.SenseInfoOffset = 0xFFFFFFF8u; }},
        {"DataIn 3", [](Block& b) { b.sptd.DataIn = 3; }},
        {"no DataBuffer", [](Block& b) { b.sptd.DataBuffer = nullptr; }},
    };
    for (const auto& c : cases) {
        Block b = MakeBlock(false, data.data(), 512);
        c.second(b);
        SetLastError(0);
        EXPECT_FALSE(Io(&b)) << c.first;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << c.first;
    }
    // Too small an input or output buffer.
    Block b = MakeBlock(false, data.data(), 512);
    DWORD returned = 0;
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_SCSI_PASS_THROUGH_DIRECT, &b, sizeof(SCSI_PASS_THROUGH_DIRECT) - 1, &b,
                                 sizeof b, &returned, nullptr));
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_SCSI_PASS_THROUGH_DIRECT, &b, sizeof b, &b,
                                 sizeof(SCSI_PASS_THROUGH_DIRECT) - 1, &returned, nullptr));
    EXPECT_FALSE(
        DeviceIoControl(h, IOCTL_SCSI_PASS_THROUGH_DIRECT, nullptr, sizeof b, &b, sizeof b, &returned, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // No sense area asked for, no data: accepted.
    b = MakeBlock(false, nullptr, 0);
    b.sptd.SenseInfoLength = 0;
    EXPECT_TRUE(Io(&b, sizeof(SCSI_PASS_THROUGH_DIRECT)));
    EXPECT_FALSE(DeviceIoControl(h, 0x2D1400, &b, sizeof b, &b, sizeof b, &returned, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
    EXPECT_TRUE(key->Commands().empty());
}

TEST_F(DiskDeviceTest, WrongDirectionOrCommandEndsInCheckCondition) {
    Bytes frame = kSelectFrame;
    const std::vector<std::function<void(Block&)>> cases = {
        [](Block& b) { b.sptd.DataIn = SCSI_IOCTL_DATA_IN; },
        [](Block& b) { b.sptd.Cdb[1] = 0x3B; },
        [](Block& b) { b.sptd.Cdb[0] = 0x28; },
    };
    for (const auto& change : cases) {
        Block b = MakeBlock(true, frame.data(), static_cast<ULONG>(frame.size()));
        change(b);
        DWORD returned = 0;
        ASSERT_TRUE(DeviceIoControl(h, IOCTL_SCSI_PASS_THROUGH_DIRECT, &b, sizeof b, &b, sizeof b, &returned, nullptr));
        EXPECT_EQ(b.sptd.ScsiStatus, 2);
        EXPECT_EQ(b.sptd.DataTransferLength, 0u);
        EXPECT_EQ(b.sense[0], 0x70);
        EXPECT_EQ(b.sense[2], 0x05);  // ILLEGAL REQUEST
        EXPECT_EQ(returned, offsetof(Block, sense) + 16);
    }
    EXPECT_TRUE(key->Commands().empty());
}

TEST_F(DiskDeviceTest, FailedWritesNeverReachTheKey) {
    winsim::DiskFaults f;
    f.failedWrites = 2;
    disk->SetFaults(f);
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(Write(kSelectFrame));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_DEVICE));
    }
    EXPECT_TRUE(key->Commands().empty());
    EXPECT_TRUE(Write(kSelectFrame));
    EXPECT_EQ(key->Commands().size(), 1u);
    EXPECT_EQ(disk->Faults().failedWrites, 0);
}

TEST_F(DiskDeviceTest, ReadFaultsComeBeforeTheGoodReply) {
    winsim::DiskFaults f;
    f.failedReads = 1;
    f.badTagReads = 1;
    f.miscountedReads = 1;
    disk->SetFaults(f);
    ASSERT_TRUE(Write(kSelectFrame));
    EXPECT_TRUE(Read().empty());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_DEVICE));
    ULONG count = 0;
    // The bad tag and the wrong count come on the same read.
    EXPECT_EQ(Read(&count), (Bytes{0x00, 0x00, 0x02, 0x90, 0x00}));
    EXPECT_EQ(count, 6u);
    EXPECT_EQ(Read(&count), kOkFrame);
    EXPECT_EQ(count, 5u);
}

TEST_F(DiskDeviceTest, RawReplyIsDeliveredWithItsOwnCount) {
    winsim::DiskFaults f;
    f.rawReply = Bytes(600, 0x52);
    f.rawReplyCount = 0xFFFFFFF0u;
    disk->SetFaults(f);
    ULONG count = 0;
    EXPECT_EQ(Read(&count).size(), 512u);
    EXPECT_EQ(count, 0xFFFFFFF0u);
    f.rawReply = Bytes{'R', 0x00, 0x04, 0x01, 0x02, 0x90, 0x00};
    f.rawReplyCount.reset();
    disk->SetFaults(f);
    EXPECT_EQ(Read(&count), *f.rawReply);
    EXPECT_EQ(count, 7u);
}

TEST(DiskDeviceOpen, AnyDispositionOpensAndOpensAreRecorded) {
    winsim::Reset();
    auto disk = winsim::AddDisk(kPath, std::make_shared<winsim::VirtualKey>(), true);
    for (DWORD disposition : {CREATE_NEW, OPEN_EXISTING, OPEN_ALWAYS}) {
        HANDLE h = CreateFileA(kPath, GENERIC_READ, 0, nullptr, disposition, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        CloseHandle(h);
    }
    ASSERT_EQ(disk->Opens().size(), 3u);
    EXPECT_EQ(disk->Opens()[0].creationDisposition, static_cast<DWORD>(CREATE_NEW));
    EXPECT_EQ(disk->Closes(), 3);

    winsim::DiskFaults f;
    f.unopenable = true;
    disk->SetFaults(f);
    EXPECT_EQ(CreateFileA(kPath, GENERIC_READ, 0, nullptr, CREATE_NEW, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(winsim::OpenFileHandles(), 0);
}

}  // namespace
