// Mass-storage keys: a volume device that takes SCSI pass-through, checks the block as the
// storage driver does, and carries the key's frames in the vendor commands FA 3A and FA 08.
#include <algorithm>
#include <cstring>

#include "sim_internal.h"
#include "sim_locked_copy.h"
#include "winsim_recorded.h"
#include "winsim_scsi.h"
#include "winsim_setupapi.h"

namespace winsim {

namespace {

const std::uint8_t kOpVendor = 0xFA;
const std::uint8_t kSubRequest = 0x3A;  // data out: the request frame
const std::uint8_t kSubReply = 0x08;    // data in: the reply frame
// Longest head of an input buffer kept in a record, so that a large block does not swell the log.
const std::size_t kRecordedBlock = 4096;
const UCHAR kCheckCondition = 0x02;
const std::uint8_t kIllegalRequest = 0x05;
const std::uint8_t kAscInvalidOpcode = 0x20;
const std::uint8_t kAscInvalidFieldInCdb = 0x24;

}  // namespace

DiskDevice::DiskDevice(std::shared_ptr<KeyFirmware> firmware) : m_firmware(std::move(firmware)) {}

DWORD DiskDevice::Open(DWORD desiredAccess, DWORD shareMode, DWORD creationDisposition) {
    std::lock_guard<std::mutex> guard(m_lock);
    detail::Record(m_opens, OpenRecord{desiredAccess, shareMode, creationDisposition});
    return m_faults.unopenable ? m_faults.openError : static_cast<DWORD>(ERROR_SUCCESS);
}

void DiskDevice::Closed() {
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_closes;
}

void DiskDevice::SetFaults(const DiskFaults& faults) { detail::AssignUnder(m_lock, m_faults, faults); }

DiskFaults DiskDevice::Faults() const { return detail::CopyUnder(m_lock, m_faults); }

std::vector<DiskDevice::OpenRecord> DiskDevice::Opens() const { return detail::CopyUnder(m_lock, m_opens); }

int DiskDevice::Closes() const { return detail::CopyUnder(m_lock, m_closes); }

std::vector<PassThroughRecord> DiskDevice::PassThroughs() const { return detail::CopyUnder(m_lock, m_passThroughs); }

void DiskDevice::ClearPassThroughs() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_passThroughs.clear();
}

DWORD DiskDevice::IoControl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) {
    if (m_recording && code == IOCTL_SCSI_PASS_THROUGH_DIRECT)
        return m_recording->PassThrough(in, inSize, out, outSize, returned);
    std::lock_guard<std::mutex> guard(m_lock);
    PassThroughRecord rec;
    rec.ioControlCode = code;
    rec.inSize = inSize;
    rec.outSize = outSize;
    if (in) {
        const BYTE* p = static_cast<const BYTE*>(in);
        rec.block.assign(p, p + std::min<std::size_t>(inSize, kRecordedBlock));
    }
    rec.error = code == IOCTL_SCSI_PASS_THROUGH_DIRECT ? PassThrough(in, inSize, out, outSize, returned, &rec)
                                                       : static_cast<DWORD>(ERROR_INVALID_FUNCTION);
    detail::Record(m_passThroughs, std::move(rec));
    return m_passThroughs.back().error;
}

DWORD DiskDevice::PassThrough(void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned,
                              PassThroughRecord* rec) {
    const std::size_t kSize = sizeof(SCSI_PASS_THROUGH_DIRECT);
    if (!in || inSize < kSize || !out || outSize < kSize) return ERROR_INVALID_PARAMETER;
    SCSI_PASS_THROUGH_DIRECT sptd;
    std::memcpy(&sptd, in, kSize);
    rec->length = sptd.Length;
    rec->targetId = sptd.TargetId;
    rec->cdbLength = sptd.CdbLength;
    rec->senseInfoLength = sptd.SenseInfoLength;
    rec->dataIn = sptd.DataIn;
    rec->dataTransferLength = sptd.DataTransferLength;
    rec->timeOutValue = sptd.TimeOutValue;
    rec->senseInfoOffset = sptd.SenseInfoOffset;
    std::memcpy(rec->cdb.data(), sptd.Cdb, sizeof sptd.Cdb);

    // What the driver refuses before the command reaches the device.
    if (sptd.Length != kSize) return ERROR_INVALID_PARAMETER;
    if (sptd.CdbLength == 0 || sptd.CdbLength > sizeof sptd.Cdb) return ERROR_INVALID_PARAMETER;
    if (sptd.SenseInfoLength != 0 &&
        (sptd.SenseInfoOffset < kSize ||
         static_cast<std::uint64_t>(sptd.SenseInfoOffset) + sptd.SenseInfoLength > outSize))
        return ERROR_INVALID_PARAMETER;
    if (sptd.DataIn > SCSI_IOCTL_DATA_UNSPECIFIED) return ERROR_INVALID_PARAMETER;
    if (sptd.DataTransferLength != 0 && !sptd.DataBuffer) return ERROR_INVALID_PARAMETER;

    BYTE* data = static_cast<BYTE*>(sptd.DataBuffer);
    const bool cdbHasSub = sptd.CdbLength >= 2;
    const bool isRequest = cdbHasSub && sptd.Cdb[0] == kOpVendor && sptd.Cdb[1] == kSubRequest;
    const bool isReply = cdbHasSub && sptd.Cdb[0] == kOpVendor && sptd.Cdb[1] == kSubReply;
    std::uint8_t asc = 0;
    if (!isRequest && !isReply) asc = kAscInvalidOpcode;
    else if ((isRequest && sptd.DataIn != SCSI_IOCTL_DATA_OUT) || (isReply && sptd.DataIn != SCSI_IOCTL_DATA_IN))
        asc = kAscInvalidFieldInCdb;

    DWORD result = kSize;
    sptd.ScsiStatus = 0;
    if (asc != 0) {
        // The command reaches the device and fails there: the call succeeds with sense data.
        sptd.ScsiStatus = kCheckCondition;
        sptd.DataTransferLength = 0;
        std::uint8_t sense[18] = {0x70, 0, kIllegalRequest, 0, 0, 0, 0, 10, 0, 0, 0, 0, asc, 0, 0, 0, 0, 0};
        const std::size_t n = std::min<std::size_t>(sptd.SenseInfoLength, sizeof sense);
        std::memcpy(static_cast<BYTE*>(out) + sptd.SenseInfoOffset, sense, n);
        result = static_cast<DWORD>(sptd.SenseInfoOffset + n);
    } else if (isRequest) {
        if (detail::UseUp(m_faults.failedWrites)) return m_faults.ioError;
        rec->dataOut.assign(data, data + sptd.DataTransferLength);
        m_reply = m_firmware ? m_firmware->Exchange(rec->dataOut) : std::vector<std::uint8_t>();
    } else {
        if (detail::UseUp(m_faults.failedReads)) return m_faults.ioError;
        const std::vector<std::uint8_t>& source = m_faults.rawReply ? *m_faults.rawReply : m_reply;
        const std::size_t n = std::min<std::size_t>(source.size(), sptd.DataTransferLength);
        std::copy(source.begin(), source.begin() + n, data);
        if (detail::UseUp(m_faults.badTagReads) && n > 0) data[0] = 0x00;
        long long count = static_cast<long long>(n);
        if (m_faults.rawReply && m_faults.rawReplyCount) count = *m_faults.rawReplyCount;
        if (detail::UseUp(m_faults.miscountedReads)) count = std::max(0LL, count + m_faults.countDelta);
        rec->delivered = static_cast<ULONG>(n);
        sptd.DataTransferLength = static_cast<ULONG>(count);
    }
    rec->reported = sptd.DataTransferLength;
    rec->scsiStatus = sptd.ScsiStatus;
    std::memcpy(out, &sptd, kSize);
    if (returned) *returned = result;
    return ERROR_SUCCESS;
}

// The registry and the caller share the device, so a test can change faults and read records while
// the program under test uses it.
std::shared_ptr<DiskDevice> AddDisk(const std::string& path, std::shared_ptr<KeyFirmware> firmware, bool cdrom) {
    auto device = std::make_shared<DiskDevice>(std::move(firmware));
    AddDeviceInterface(cdrom ? kCdRomInterfaceClass : kDiskInterfaceClass, path, device);
    return device;
}

}  // namespace winsim
