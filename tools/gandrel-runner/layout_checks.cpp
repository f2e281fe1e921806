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

#include "win32_layouts.h"

namespace w32 = bridge::win32;

static_assert(sizeof(SP_DEVICE_INTERFACE_DATA) == w32::kInterfaceDataSize, "SP_DEVICE_INTERFACE_DATA");
static_assert(sizeof(SP_DEVINFO_DATA) == w32::kInterfaceDataSize, "SP_DEVINFO_DATA");
static_assert(offsetof(SP_DEVICE_INTERFACE_DATA, cbSize) == w32::kRecordCbSize, "cbSize");
static_assert(offsetof(SP_DEVICE_INTERFACE_DATA, InterfaceClassGuid) == w32::kRecordGuid, "InterfaceClassGuid");
static_assert(offsetof(SP_DEVICE_INTERFACE_DATA, Flags) == w32::kRecordWord, "Flags");
static_assert(offsetof(SP_DEVICE_INTERFACE_DATA, Reserved) == w32::kRecordReserved, "Reserved");
static_assert(offsetof(SP_DEVINFO_DATA, cbSize) == w32::kRecordCbSize, "cbSize");
static_assert(offsetof(SP_DEVINFO_DATA, ClassGuid) == w32::kRecordGuid, "ClassGuid");
static_assert(offsetof(SP_DEVINFO_DATA, DevInst) == w32::kRecordWord, "DevInst");
static_assert(offsetof(SP_DEVINFO_DATA, Reserved) == w32::kRecordReserved, "Reserved");
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) == w32::kDetailFixedSize, "detail record");
static_assert(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) == w32::kDetailPathOffset, "detail path");
static_assert(sizeof(HIDD_ATTRIBUTES) == w32::kHidAttributesSize, "HIDD_ATTRIBUTES");
static_assert(sizeof(HIDP_CAPS) == w32::kHidCapsSize, "HIDP_CAPS");
static_assert(sizeof(SCSI_PASS_THROUGH_DIRECT) == w32::kPassThroughSize, "SCSI_PASS_THROUGH_DIRECT");
#define CHECK_PT_FIELD(name, offset, size, use)                                 \
    static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, name) == (offset), #name); \
    static_assert(sizeof(SCSI_PASS_THROUGH_DIRECT::name) == (size), #name " size");
BRIDGE_PASS_THROUGH_FIELDS(CHECK_PT_FIELD)
#undef CHECK_PT_FIELD
static_assert(IOCTL_SCSI_PASS_THROUGH_DIRECT == w32::kIoctlScsiPassThroughDirect, "control code");
