// What Gandrel knows of the keys, the machine and its own names that the tools around it need
// too, stated once: the library builds from these, and the tools (gandrel-sim, gandrel-probe,
// the runner, the explanation) read them here rather than restate them. The sizes of the areas
// are in exchange_limits.h.
#pragma once

// The maker's USB vendor id: the HID provider lists only HID keys that carry it.
#define GANDREL_VENDOR_ID 0x14D6
// The word the mass-storage provider looks for in a device path, in any case.
#define GANDREL_MAKER_WORD "Velkarn"
// A key's transaction lock is a mutex named this followed by its device path after "\\?\".
#define GANDREL_LOCK_BASE_NAME "DTM_434A618B-F0E8-4dc7-B3A9-87ADA95C878A_"
// The cryptographic provider whose installed version QOR_Gandrel compares, under its key, and the
// filter a key's label must be part of.
#define GANDREL_PROVIDER_KEY "Software\\Microsoft\\Cryptography\\Defaults\\Provider\\"
#define GANDREL_PROVIDER_NAME "QORCSP_19_73_2G"
// Where Tessary reads the version it displays.
#define GANDREL_TESSARY_KEY "SOFTWARE\\Quintavel\\VEze_ORLA"

// Provider types, appended with "%02d" to device paths to make device names.
#define GANDREL_TYPE_BOTU 1
#define GANDREL_TYPE_HID 2
#define GANDREL_TYPE_PLUGIN 128
// The same as the two digits that end a device name.
#define GANDREL_TYPE_DIGITS_BOTU "01"
#define GANDREL_TYPE_DIGITS_HID "02"

// The device interface classes the mass-storage provider lists (disks, CD-ROMs), as the end of a
// device path carries them: what tells a key's path of one class from the other's.
#define GANDREL_DISK_CLASS_TEXT "{53f56307-b6bf-11d0-94f2-00a0c91efb8b}"
#define GANDREL_CDROM_CLASS_TEXT "{53f56308-b6bf-11d0-94f2-00a0c91efb8b}"
