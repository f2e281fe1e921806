// The card commands: SELECT FILE, READ BINARY and the information request, as hex text through
// the device manager, with the card's status word turned into a status code.
#include <cstdio>
#include <cstring>

#include "dbm.h"
#include "dtm.h"
#include "format_text.h"
#include "hex_codec.h"
#include "trace.h"

namespace {

bool IsSuccess(DWORD dwSW) { return dwSW == 0 || (dwSW & 0xFFFF) == 0x9000; }

bool IsBadDevice(const TDevice* pDevice) {
    return !pDevice || reinterpret_cast<ULONG_PTR>(pDevice) == static_cast<ULONG_PTR>(0xFFFFFFFFu) ||
           reinterpret_cast<ULONG_PTR>(pDevice) == ~static_cast<ULONG_PTR>(0);
}

ULRESULT Report(ULRESULT ulRet, int nLine) {
    if (ulRet != 0) SilentTrace(0, "DBM Error:%s,%d,ret=0x%X,%s", __FILE__, nLine, ulRet, GetErrorText(ulRet));
    return ulRet;
}

// The working areas of one command: its text and the reply text, zeroed, and the status word.
// Every command text formatted here fits its area whole (exchange_limits.h).
struct TExchange {
    char szCommand[DBM_COMMAND_TEXT_AREA];
    char szReply[DBM_TEXT_AREA];
    DWORD dwSW;

    TExchange() : dwSW(0) {
        std::memset(szCommand, 0, sizeof szCommand);
        std::memset(szReply, 0, sizeof szReply);
    }
    int Send(TDevice* pDevice) { return DTM_SendData(pDevice, szCommand, szReply, sizeof szReply, &dwSW); }
};

// Decodes the whole reply text into pbData (cbData bytes). A reply larger than the area is a
// failed exchange: nothing is stored.
bool StoreReply(const char* szReply, BYTE* pbData, std::size_t cbData, int* pnStored) {
    const std::size_t nChars = std::strlen(szReply);
    if ((nChars + 1) / 2 > cbData) return false;
    *pnStored = HexToBytes(pbData, szReply, static_cast<int>(nChars));
    return true;
}

}  // namespace

ULRESULT DBM_SelectFile(TDevice* pDevice, WORD wFileId, BYTE* pbData, std::size_t cbData, int* pnCount) {
    if (IsBadDevice(pDevice) || wFileId == 0 || wFileId == 0xFFFF || !pbData || !pnCount)
        return Report(RT_INVALID_PARAMETER, __LINE__);
    TExchange x;
    FormatText(x.szCommand, sizeof x.szCommand, "00A40000000002%04X", static_cast<unsigned>(wFileId));
    const int iRet = x.Send(pDevice);
    if (iRet < 0) return Report(RT_UNKNOW_ERROR, __LINE__);
    int nStored = 0;
    if (!StoreReply(x.szReply, pbData, cbData, &nStored)) return Report(RT_UNKNOW_ERROR, __LINE__);
    *pnCount = iRet;
    if (IsSuccess(x.dwSW)) return 0;
    return Report(0x80000000u | x.dwSW, __LINE__);
}

ULRESULT DBM_SelectFileNoReply(TDevice* pDevice, WORD wFileId) {
    if (IsBadDevice(pDevice) || wFileId == 0 || wFileId == 0xFFFF) return Report(RT_INVALID_PARAMETER, __LINE__);
    TExchange x;
    FormatText(x.szCommand, sizeof x.szCommand, "00A40000000002%04X", static_cast<unsigned>(wFileId));
    // A failed exchange leaves the status word at 12, which makes RT_TOKEN_NOT_EXIST below.
    x.Send(pDevice);
    if (IsSuccess(x.dwSW)) return 0;
    return Report(0x80000000u | x.dwSW, __LINE__);
}

ULRESULT DBM_ReadBinary(TDevice* pDevice, WORD wOffset, BYTE* pbData, std::size_t cbData, int* pnLength) {
    if (IsBadDevice(pDevice) || !pbData || !pnLength || wOffset > 0x7FFF) return Report(RT_INVALID_PARAMETER, __LINE__);
    TExchange x;
    FormatText(x.szCommand, sizeof x.szCommand, "00B0%04X%06X", static_cast<unsigned>(wOffset),
               static_cast<unsigned>(*pnLength));
    const int iRet = x.Send(pDevice);
    if (iRet < 0) return Report(RT_UNKNOW_ERROR, __LINE__);
    if (x.dwSW == 0x9000) {
        int nStored = 0;
        if (!StoreReply(x.szReply, pbData, cbData, &nStored)) return Report(RT_UNKNOW_ERROR, __LINE__);
        *pnLength = static_cast<int>(std::strlen(x.szReply) / 2);
        return 0;
    }
    if (IsSuccess(x.dwSW)) return 0;
    return Report(0x80000000u | x.dwSW, __LINE__);
}

ULRESULT DBM_GetInfo(TDevice* pDevice, int nInfoType, BYTE* pbData, int* pnLength) {
    if (IsBadDevice(pDevice) || !pbData || !pnLength || *pnLength == 0 || nInfoType < 0 || nInfoType > 3)
        return Report(RT_INVALID_PARAMETER, __LINE__);
    // Callers pass the size of their area as the length.
    const std::size_t cbData = *pnLength > 0 ? static_cast<std::size_t>(*pnLength) : 0;
    TExchange x;
    FormatText(x.szCommand, sizeof x.szCommand, "803200%02X0000FF", static_cast<unsigned>(nInfoType));
    int iRet = x.Send(pDevice);
    if (iRet < 0) return Report(RT_UNKNOW_ERROR, __LINE__);
    if (x.dwSW != 0x9000 && ((x.dwSW >> 8) & 0xFF) == 0x6C) {
        // The card said how long its answer is: ask once more with that length, never again.
        FormatText(x.szCommand, sizeof x.szCommand, "803200%02X%06X", static_cast<unsigned>(nInfoType),
                   static_cast<unsigned>(x.dwSW & 0xFF));
        iRet = x.Send(pDevice);
        if (iRet < 0) return Report(RT_UNKNOW_ERROR, __LINE__);
    }
    if (x.dwSW != 0x9000) {
        if (x.dwSW == 0) return 0;
        return Report(0x80000000u | x.dwSW, __LINE__);
    }
    int nStored = 0;
    if (!StoreReply(x.szReply, pbData, cbData, &nStored)) return Report(RT_UNKNOW_ERROR, __LINE__);
    *pnLength = static_cast<int>(std::strlen(x.szReply) / 2);
    return 0;
}
