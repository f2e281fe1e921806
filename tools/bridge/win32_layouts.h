// The 32-bit Windows layouts that travel as bytes on the wire, in one place: the runner checks
// each against the SDK's own declarations (layout_checks.cpp), so that they cannot drift apart,
// and gandrel-sim translates between them and its own machine's with them (device_server.cpp).
#pragma once

#include <cstdint>

namespace bridge {
namespace win32 {

// SP_DEVICE_INTERFACE_DATA and SP_DEVINFO_DATA share one shape: cbSize, a GUID, a DWORD (Flags,
// DevInst), and a pointer-sized word the set gives out and takes back.
const std::uint32_t kInterfaceDataSize = 28;
const std::uint32_t kRecordCbSize = 0;
const std::uint32_t kRecordGuid = 4;
const std::uint32_t kRecordWord = 20;
const std::uint32_t kRecordReserved = 24;

// SP_DEVICE_INTERFACE_DETAIL_DATA_A, packed: cbSize, then the path.
const std::uint32_t kDetailFixedSize = 5;
const std::uint32_t kDetailPathOffset = 4;

// Records without a pointer in them, the same on every machine.
const std::uint32_t kHidAttributesSize = 12;  // HIDD_ATTRIBUTES
const std::uint32_t kHidCapsSize = 64;        // HIDP_CAPS

// SCSI_PASS_THROUGH_DIRECT, field by field: name, offset, size, and whether gandrel-sim copies it
// as it is both ways (Copied) or translates it (Own: the length of the block, the pointer to the
// data and the offset of the sense area differ between the layouts, and the caller's come back
// unchanged).
const std::uint32_t kPassThroughSize = 44;
enum FieldUse { kCopied, kOwn };
// clang-format off
#define BRIDGE_PASS_THROUGH_FIELDS(X)                                                                 \
    X(Length, 0, 2, kOwn) X(ScsiStatus, 2, 1, kCopied) X(PathId, 3, 1, kCopied) X(TargetId, 4, 1, kCopied) \
    X(Lun, 5, 1, kCopied) X(CdbLength, 6, 1, kCopied) X(SenseInfoLength, 7, 1, kCopied)                  \
    X(DataIn, 8, 1, kCopied) X(DataTransferLength, 12, 4, kCopied) X(TimeOutValue, 16, 4, kCopied)       \
    X(DataBuffer, 20, 4, kOwn) X(SenseInfoOffset, 24, 4, kOwn) X(Cdb, 28, 16, kCopied)
// clang-format on
#define BRIDGE_PT_OFFSET(name, offset, size, use) const std::uint32_t kPt##name = offset;
BRIDGE_PASS_THROUGH_FIELDS(BRIDGE_PT_OFFSET)
#undef BRIDGE_PT_OFFSET
const std::uint32_t kIoctlScsiPassThroughDirect = 0x4D014;

}  // namespace win32
}  // namespace bridge
