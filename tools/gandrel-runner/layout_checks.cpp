// The 32-bit layouts gandrel-sim translates (bridge::win32) are the SDK's own.
#include <windows.h>
#include <setupapi.h>
#include <winioctl.h>
#include <ntddscsi.h>
extern "C" {
#include <hidsdi.h>
#include <hidpi.h>
}

#include <cstddef>

#include "bridge_wire.h"

namespace w32 = bridge::win32;

static_assert(sizeof(SP_DEVICE_INTERFACE_DATA) == w32::kInterfaceDataSize, "SP_DEVICE_INTERFACE_DATA");
static_assert(sizeof(SP_DEVINFO_DATA) == w32::kInterfaceDataSize, "SP_DEVINFO_DATA");
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) == w32::kDetailFixedSize, "detail record");
static_assert(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) == w32::kDetailPathOffset, "detail path");
static_assert(sizeof(HIDD_ATTRIBUTES) == w32::kHidAttributesSize, "HIDD_ATTRIBUTES");
static_assert(sizeof(HIDP_CAPS) == w32::kHidCapsSize, "HIDP_CAPS");
static_assert(sizeof(SCSI_PASS_THROUGH_DIRECT) == w32::kPassThroughSize, "SCSI_PASS_THROUGH_DIRECT");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, Length) == w32::kPtLength, "Length");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, ScsiStatus) == w32::kPtScsiStatus, "ScsiStatus");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, PathId) == w32::kPtPathId, "PathId");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, TargetId) == w32::kPtTargetId, "TargetId");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, Lun) == w32::kPtLun, "Lun");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, CdbLength) == w32::kPtCdbLength, "CdbLength");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, SenseInfoLength) == w32::kPtSenseInfoLength, "SenseInfoLength");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, DataIn) == w32::kPtDataIn, "DataIn");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, DataTransferLength) == w32::kPtDataTransferLength, "DataTransferLength");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, TimeOutValue) == w32::kPtTimeOutValue, "TimeOutValue");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, DataBuffer) == w32::kPtDataBuffer, "DataBuffer");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, SenseInfoOffset) == w32::kPtSenseInfoOffset, "SenseInfoOffset");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, Cdb) == w32::kPtCdb, "Cdb");
static_assert(IOCTL_SCSI_PASS_THROUGH_DIRECT == w32::kIoctlScsiPassThroughDirect, "control code");
