// Control interface of the simulated mass-storage keys: a disk or CD-ROM volume that takes SCSI
// pass-through (IOCTL_SCSI_PASS_THROUGH_DIRECT) and carries the key's frames in two vendor
// commands, FA 3A (data out: the request frame) and FA 08 (data in: the reply frame), the faults
// its transport shows, and a record of every pass-through.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "winsim.h"
#include "winsim_file.h"
#include "winsim_key.h"

namespace winsim {

class RecordedConversation;

// The interface classes SetupAPI lists disk and CD-ROM volumes under.
const GUID kDiskInterfaceClass = {0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
const GUID kCdRomInterfaceClass = {0x53F56308, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};

// One DeviceIoControl call that reached the device, as it arrived.
struct PassThroughRecord {
    DWORD ioControlCode = 0;
    DWORD inSize = 0;
    DWORD outSize = 0;
    std::vector<std::uint8_t> block;  // the input buffer (inSize bytes, at most 4096)
    // The pass-through fields, when the input held a whole SCSI_PASS_THROUGH_DIRECT.
    USHORT length = 0;
    UCHAR targetId = 0;
    UCHAR cdbLength = 0;
    UCHAR senseInfoLength = 0;
    UCHAR dataIn = 0;
    ULONG dataTransferLength = 0;  // as requested
    ULONG timeOutValue = 0;
    ULONG senseInfoOffset = 0;
    std::array<std::uint8_t, 16> cdb{};
    std::vector<std::uint8_t> dataOut;  // what a data-out transfer carried to the key
    ULONG delivered = 0;                // bytes a data-in transfer placed in the caller's buffer
    ULONG reported = 0;                 // the DataTransferLength the device left in the block
    UCHAR scsiStatus = 0;               // 0 good, 2 check condition (sense data written)
    DWORD error = ERROR_SUCCESS;        // what the call failed with
};

// Transport faults. Counts are used up one call at a time (kAlways: never).
struct DiskFaults {
    bool unopenable = false;  // CreateFileA fails with openError
    DWORD openError = ERROR_ACCESS_DENIED;
    int failedWrites = 0;  // FA 3A calls that fail with ioError; the key never sees the frame
    int failedReads = 0;   // FA 08 calls that fail with ioError; the reply stays pending
    DWORD ioError = ERROR_IO_DEVICE;
    int badTagReads = 0;      // FA 08 calls that deliver the reply with tag 0x00 instead of "R"
    int miscountedReads = 0;  // FA 08 calls that report countDelta more bytes than delivered
    int countDelta = 1;
    // Delivered by every read instead of the key's reply (cut to the bytes asked for), with the
    // byte count rawReplyCount when set, else the number of bytes delivered.
    std::optional<std::vector<std::uint8_t>> rawReply;
    std::optional<ULONG> rawReplyCount;
};

// Checks each pass-through block as a storage driver does before anything reaches the device,
// failing with ERROR_INVALID_PARAMETER: input and output of at least sizeof(SCSI_PASS_THROUGH_DIRECT),
// Length equal to it, CdbLength 1 to 16, a sense area (when SenseInfoLength is not 0) after the
// structure and inside the output buffer, DataIn 0 to 2, a DataBuffer for a non-zero transfer.
// Other control codes fail with ERROR_INVALID_FUNCTION. The device itself answers FA 3A with
// data out by passing the DataTransferLength bytes to the firmware, and FA 08 with data in by
// delivering the firmware's last reply frame (at most the bytes asked for; nothing before the
// first request), setting DataTransferLength to the bytes delivered. Any other command, or one
// of these in the wrong direction, ends in a check condition (ScsiStatus 2, sense key ILLEGAL
// REQUEST) with no data moved; the call itself succeeds, as on Windows. Any creation
// disposition opens the device, as it opens a volume.
class DiskDevice : public Device {
public:
    explicit DiskDevice(std::shared_ptr<KeyFirmware> firmware);

    DWORD Open(DWORD desiredAccess, DWORD shareMode, DWORD creationDisposition) override;
    void Closed() override;
    DWORD IoControl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) override;

    void SetFaults(const DiskFaults& faults);
    DiskFaults Faults() const;  // with the counts left
    // Every pass-through replays the recording instead (winsim_recorded.h); set before any call.
    void SetRecording(std::shared_ptr<RecordedConversation> recording) { m_recording = std::move(recording); }

    struct OpenRecord {
        DWORD desiredAccess;
        DWORD shareMode;
        DWORD creationDisposition;
    };
    std::vector<OpenRecord> Opens() const;  // every CreateFileA that reached the device
    int Closes() const;
    std::vector<PassThroughRecord> PassThroughs() const;
    void ClearPassThroughs();
    std::shared_ptr<KeyFirmware> Firmware() const { return m_firmware; }

private:
    DWORD PassThrough(void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned, PassThroughRecord* rec);

    const std::shared_ptr<KeyFirmware> m_firmware;
    std::shared_ptr<RecordedConversation> m_recording;
    mutable std::mutex m_lock;
    DiskFaults m_faults;
    std::vector<std::uint8_t> m_reply;
    std::vector<OpenRecord> m_opens;
    int m_closes = 0;
    std::vector<PassThroughRecord> m_passThroughs;
};

// A disk volume (or a CD-ROM volume) at the path, listed under its interface class, with the
// firmware behind it.
std::shared_ptr<DiskDevice> AddDisk(const std::string& path, std::shared_ptr<KeyFirmware> firmware, bool cdrom = false);

}  // namespace winsim
