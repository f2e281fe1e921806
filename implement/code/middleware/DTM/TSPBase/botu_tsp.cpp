#include "botu_tsp.h"

#include <cstring>
#include <new>

#include "library_facts.h"
#include "setupapi_walk.h"
#include "trace.h"

const char g_szVendor[] = GANDREL_MAKER_WORD;

namespace {

struct TScan {
    char* szOut;
    std::size_t cbOut;
    std::size_t nUsed;
};

// Only the letters a to z: the path's other bytes, whatever code page they are in, stay.
void UpperAscii(char* sz) {
    for (; *sz; ++sz)
        if (*sz >= 'a' && *sz <= 'z') *sz = static_cast<char>(*sz - 'a' + 'A');
}

bool KeepMakerPath(const char* szDevicePath, void* pContext) {
    TScan* pScan = static_cast<TScan*>(pContext);
    // The walk gives only paths that fit TSP_PATH_SIZE with their NUL.
    char szPath[TSP_PATH_SIZE];
    char szUpper[TSP_PATH_SIZE];
    char szVendor[TSP_PATH_SIZE];
    std::memset(szPath, 0, sizeof szPath);
    std::memset(szVendor, 0, sizeof szVendor);
    std::strncpy(szPath, szDevicePath, sizeof szPath - 1);
    std::memcpy(szUpper, szPath, sizeof szUpper);
    std::strncpy(szVendor, g_szVendor, sizeof szVendor - 1);
    UpperAscii(szUpper);
    UpperAscii(szVendor);
    if (!std::strstr(szUpper, szVendor)) return false;
    return AppendDevicePath(pScan->szOut, pScan->cbOut, &pScan->nUsed, szPath);
}

const ULONG kShortTimeOut = 6;

ULONG TimeOutFor(const BYTE* pFrame) {
    // Bytes 3 and 4 of a request frame are the command's CLA and INS; a read passes its zeroed
    // reply buffer and so always gets the short time-out.
    if (pFrame[3] == 0x80) {
        switch (pFrame[4]) {
        case 0xCE:
            return 60;
        case 0x0E:
        case 0xE0:
        case 0xE4:
        case 0xF2:
            return 10;
        default:
            break;
        }
    }
    return kShortTimeOut;
}

}  // namespace

int TBotUTSP::ScanInterfaces(char* szOut, std::size_t cbOut, const GUID& guidClass, std::size_t* pnUsed) {
    TScan scan = {szOut, szOut ? cbOut : 0, 0};
    const int nCount = WalkCount(WalkPresentInterfaces(guidClass, KeepMakerPath, &scan));
    // Paths counted as none are not moved past, as EnumDevice moves past the counted ones only.
    if (pnUsed) *pnUsed = nCount > 0 ? scan.nUsed : 0;
    return nCount;
}

int TBotUTSP::EnumDevice(char* szOut, std::size_t cbOut) {
    if (!szOut) return 0;
    std::size_t nUsed = 0;
    const int nDisks = ScanInterfaces(szOut, cbOut, g_DiskInterfaceClass, &nUsed);
    const int nCdRoms = ScanInterfaces(szOut + nUsed, cbOut - nUsed, g_CdRomInterfaceClass);
    return nDisks + nCdRoms;
}

DEVHANDLE TBotUTSP::OpenDevice(const char* szPath) {
    // CREATE_NEW, not OPEN_EXISTING: a volume device opens with either.
    HANDLE hFile = szPath ? CreateFileA(szPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL)
                          : INVALID_HANDLE_VALUE;
    if (hFile == INVALID_HANDLE_VALUE || hFile == NULL) {
        SilentTrace(2, "CreateFile ==INVALID_HANDLE_VALUE");
        return 0;
    }
    TBotUHandle* pHandle = new (std::nothrow) TBotUHandle;
    if (!pHandle) {
        SilentTrace(2, "TBotUTSP::OpenDevice err,%s,%d,no memory for the handle record", __FILE__, __LINE__);
        CloseHandle(hFile);
        return 0;
    }
    pHandle->hFile = hFile;
    return reinterpret_cast<DEVHANDLE>(pHandle);
}

void TBotUTSP::CloseDevice(DEVHANDLE hDevice) {
    TBotUHandle* pHandle = reinterpret_cast<TBotUHandle*>(hDevice);
    if (!pHandle) return;
    if (pHandle->hFile) CloseHandle(pHandle->hFile);
    pHandle->hFile = 0;
    delete pHandle;
}

bool TBotUTSP::SendCmd_BotU(HANDLE hFile, int nDirection, BYTE* pBuffer, DWORD* pnLength) {
    if (!hFile || !pBuffer || !pnLength) return false;
    const bool bWrite = nDirection == WRITEBUF_FLG;

    const ULONG ulTimeOut = TimeOutFor(pBuffer);
    if (ulTimeOut != kShortTimeOut) LiveTrace(2, "ulTimeOut=%d", static_cast<int>(ulTimeOut));

    TBotUPassThrough sptdwb;
    std::memset(&sptdwb, 0, sizeof sptdwb);
    sptdwb.sptd.Length = sizeof(SCSI_PASS_THROUGH_DIRECT);
    sptdwb.sptd.TargetId = TARGET_ID;
    sptdwb.sptd.CdbLength = CDB_LENGTH;
    sptdwb.sptd.SenseInfoLength = SENSE_INFO_LENGTH;
    sptdwb.sptd.DataIn = bWrite ? SCSI_IOCTL_DATA_OUT : SCSI_IOCTL_DATA_IN;
    sptdwb.sptd.DataTransferLength = bWrite ? *pnLength : READ_LENGTH;
    sptdwb.sptd.TimeOutValue = ulTimeOut;
    sptdwb.sptd.DataBuffer = pBuffer;
    sptdwb.sptd.SenseInfoOffset = offsetof(TBotUPassThrough, ucSenseBuf);
    sptdwb.sptd.Cdb[0] = CDB_OPCODE;
    sptdwb.sptd.Cdb[1] = bWrite ? CDB_WRITE : CDB_READ;

    // Windows wants somewhere to put the byte count when there is no overlapped structure.
    DWORD dwReturned = 0;
    if (!DeviceIoControl(hFile, IOCTL_SCSI_PASS_THROUGH_DIRECT, &sptdwb, sizeof sptdwb, &sptdwb, sizeof sptdwb,
                         &dwReturned, NULL))
        return false;
    *pnLength = bWrite ? 0 : sptdwb.sptd.DataTransferLength;
    return true;
}

int TBotUTSP::SendData(DEVHANDLE hDevice, const BYTE* pData, DWORD nLength, BYTE* pReply, std::size_t cbReply) {
    TBotUHandle* pHandle = reinterpret_cast<TBotUHandle*>(hDevice);
    // A command whose frame would not fit the frame buffer is not cut: the key would run another
    // command than the one given.
    if (!pHandle || (!pData && nLength != 0) || nLength > MAX_REQUEST_DATA || (!pReply && cbReply != 0)) return -1;

    // The request's frame, then the reply's: one area, so that the exchange takes little stack.
    BYTE frame[FRAME_SIZE];
    BYTE* request = frame;
    bool bWritten = false;
    for (int loop = 0; loop < WRITE_ATTEMPTS && !bWritten; ++loop) {
        std::memset(request, 0, sizeof frame);
        DWORD nFrame = PutRequest(request, pData, nLength);
        bWritten = SendCmd_BotU(pHandle->hFile, WRITEBUF_FLG, request, &nFrame);
        if (!bWritten) {
            LiveTrace(
                2, "SendCmd_BotU(WRITEBUF_FLG) continue >>>>>>>>>>>>>>>>>>>>>>>>>>>loop=%d,dwLastError=0x%x,dwRet=%d",
                loop, static_cast<unsigned>(GetLastError()), 0);
            Sleep(RETRY_PAUSE_MS);
        }
    }
    if (!bWritten) return -1;

    BYTE* reply = frame;
    for (int loop = 0; loop < READ_ATTEMPTS; ++loop) {
        std::memset(reply, 0, sizeof frame);
        DWORD nResp = 0;
        const bool bRet = SendCmd_BotU(pHandle->hFile, READBUF_FLG, reply, &nResp);
        const DWORD dwLastError = GetLastError();
        // The count must match the frame's own length and stay within the bytes asked for.
        if (bRet && nResp > FRAME_HEADER && nResp <= READ_LENGTH && reply[0] == REPLY_TAG &&
            ClaimedLength(reply) == nResp - FRAME_HEADER) {
            const std::size_t nData = nResp - FRAME_HEADER;
            if (nData > cbReply) {
                SilentTrace(2, "SendCmd_BotU(READBUF_FLG) reply of %d bytes does not fit", static_cast<int>(nData));
                return -1;
            }
            std::memcpy(pReply, reply + FRAME_HEADER, nData);
            return static_cast<int>(nData);
        }
        LiveTrace(
            2,
            "SendCmd_BotU(READBUF_FLG) continue >>>>>>>>>>>>>>>>>>>>>>>>>>>loop=%d,dwLastError=0x%x,dwRet=%d,nResp=%d",
            loop, static_cast<unsigned>(dwLastError), bRet ? 1 : 0, static_cast<int>(nResp));
        Sleep(RETRY_PAUSE_MS);
    }
    return -1;
}
