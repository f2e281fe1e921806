// The mass-storage provider: keys that attach as USB mass-storage devices (bulk-only transport)
// and present a disk or a CD-ROM volume, spoken to by SCSI pass-through: the vendor command
// FA 3A carries a "C" frame to the key and FA 08 reads its "R" frame back.
#pragma once

#include <cstddef>

#include "frame.h"
#include "tsp_base.h"

// The interface classes scanned, in this order.
const GUID g_DiskInterfaceClass = {0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
const GUID g_CdRomInterfaceClass = {0x53F56308, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};

// The maker word a key's interface path carries, compared without regard to case.
extern const char g_szVendor[];  // NOLINT(bugprone-dynamic-static-initializers): a declaration, no initializer

// The record behind a TBotUTSP device handle.
struct TBotUHandle {
    HANDLE hFile;
};

// The pass-through request: the platform's structure, filler, then the sense area. On 32-bit
// Windows that is 44 + 4 + 32 = 80 bytes with the sense area at 48.
struct TBotUPassThrough {
    SCSI_PASS_THROUGH_DIRECT sptd;
    ULONG ulFiller;
    UCHAR ucSenseBuf[32];
};

class TBotUTSP : public TBaseTSP, public TKeyFrame {
public:
    static constexpr std::size_t FRAME_SIZE = TSP_FRAME_BUFFER_SIZE;  // each frame buffer
    // The most command bytes one request frame carries with its header.
    static constexpr DWORD MAX_REQUEST_DATA = FRAME_SIZE - FRAME_HEADER;
    static constexpr DWORD READ_LENGTH = TSP_BOTU_READ_LENGTH;  // bytes asked for by a read
    static constexpr int WRITE_ATTEMPTS = 3;
    static constexpr int READ_ATTEMPTS = 6;
    static constexpr DWORD RETRY_PAUSE_MS = 20;
    static constexpr UCHAR CDB_OPCODE = 0xFA;
    static constexpr UCHAR CDB_WRITE = 0x3A;
    static constexpr UCHAR CDB_READ = 0x08;
    static constexpr UCHAR TARGET_ID = 1;
    static constexpr UCHAR CDB_LENGTH = 16;
    static constexpr UCHAR SENSE_INFO_LENGTH = 16;

    TBotUTSP() : TBaseTSP(TSP_TYPE_BOTU) {}

    // Disk interfaces first, then CD-ROM interfaces, whose path holds the maker word.
    int EnumDevice(char* szOut, std::size_t cbOut) override;
    DEVHANDLE OpenDevice(const char* szPath) override;
    void CloseDevice(DEVHANDLE hDevice) override;
    // A command of more than MAX_REQUEST_DATA bytes is refused (-1) without being sent, and so
    // is a reply of more than cbReply bytes.
    int SendData(DEVHANDLE hDevice, const BYTE* pData, DWORD nLength, BYTE* pReply, std::size_t cbReply) override;

    // Appends the paths of the present interfaces of guidClass that hold the maker word, as
    // SetupAPI reported them, to szOut (cbOut bytes); returns their count, and in *pnUsed (when
    // given) the bytes they take. A path that does not fit what is left of szOut is skipped.
    int ScanInterfaces(char* szOut, std::size_t cbOut, const GUID& guidClass, std::size_t* pnUsed = NULL);

    // One pass-through. pBuffer is a frame buffer of FRAME_SIZE bytes: for WRITEBUF_FLG the
    // *pnLength bytes of the request frame, for READBUF_FLG where the reply frame goes (at most
    // READ_LENGTH bytes). Afterwards *pnLength is 0 for a write and the byte count the device
    // delivered for a read. True when the I/O control call succeeded.
    static bool SendCmd_BotU(HANDLE hFile, int nDirection, BYTE* pBuffer, DWORD* pnLength);
};
