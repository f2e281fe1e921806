// SCSI pass-through: a SCSI command sent straight to a disk or CD-ROM device by DeviceIoControl
// (declared in decl_file.h), with the data moving directly from and into the caller's buffer.
#pragma once
#include "decl_base.h"

// CTL_CODE(IOCTL_SCSI_BASE, 0x0405, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS)
#define IOCTL_SCSI_PASS_THROUGH_DIRECT 0x0004D014

// DataIn values.
#define SCSI_IOCTL_DATA_OUT 0
#define SCSI_IOCTL_DATA_IN 1
#define SCSI_IOCTL_DATA_UNSPECIFIED 2

// Natural alignment, as the SDK declares it: 44 bytes on 32-bit Windows, where DataBuffer is a
// 4-byte pointer; larger on a 64-bit host. Code sizes it with sizeof and offsetof.
struct SCSI_PASS_THROUGH_DIRECT {
    USHORT Length;
    UCHAR ScsiStatus;
    UCHAR PathId;
    UCHAR TargetId;
    UCHAR Lun;
    UCHAR CdbLength;
    UCHAR SenseInfoLength;
    UCHAR DataIn;
    ULONG DataTransferLength;
    ULONG TimeOutValue;
    PVOID DataBuffer;
    ULONG SenseInfoOffset;
    UCHAR Cdb[16];
};
typedef SCSI_PASS_THROUGH_DIRECT* PSCSI_PASS_THROUGH_DIRECT;
