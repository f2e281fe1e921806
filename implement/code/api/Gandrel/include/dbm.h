// The api layer of Gandrel: the exports and the internal operations behind them.
#pragma once

#include <cstddef>

#include "dbm_get_info.h"
#include "dtm.h"
#include "exchange_limits.h"
#include "platform.h"
#include "status_codes.h"

// The cryptographic service provider whose installed version and keys are checked.
extern const char g_szFilter[];  // NOLINT(bugprone-dynamic-static-initializers): a declaration, no initializer

// --- Installed-version comparison ----------------------------------------------------------
const ULRESULT DBM_NO_INSTALLED_VERSION = 9217;  // 0x2401

// Reads the "Version" of the provider into szVersion (DBM_VERSION_AREA bytes). 0 on success,
// 9217 when the area is null, the entry could not be read or the text is empty.
ULRESULT DBM_GetInstalledVersion(char* szVersion, int* pnLength);

// Reads the provider entry. szImageDir (DBM_IMAGE_DIR_AREA bytes) is required; szVersion
// (DBM_VERSION_AREA bytes) may be null. Each output is written as soon as its value was read.
// Returns 1 when all four values were read, else 0.
int DBM_GetProviderInfo(const char* szProvider, char* szImageDir, char* szVersion);

// Reads up to four integers as "%d.%d.%d.%d" reads them; returns how many were read.
int DBM_ScanVersion(const char* szText, int anParts[4]);

// Writes the four integers as "%04d.%04d.%04d.%04d" into szOut (cbOut bytes, cut to fit);
// returns the length of the whole text, as snprintf does.
int DBM_NormaliseVersion(const int anParts[4], char* szOut, std::size_t cbOut);

// --- Card commands -------------------------------------------------------------------------
// Each returns a status code: 0, RT_INVALID_PARAMETER (nothing sent), RT_UNKNOW_ERROR (the
// exchange failed, or the reply does not fit the data area), or 0x80000000 OR the status word.
ULRESULT DBM_SelectFile(TDevice* pDevice, WORD wFileId, BYTE* pbData, std::size_t cbData, int* pnCount);
ULRESULT DBM_SelectFileNoReply(TDevice* pDevice, WORD wFileId);
// *pnLength: in, the bytes asked for; out, the bytes stored.
ULRESULT DBM_ReadBinary(TDevice* pDevice, WORD wOffset, BYTE* pbData, std::size_t cbData, int* pnLength);
// DBM_GetInfo, the fourth, is declared in dbm_get_info.h, where the device layer sees it.

// --- Key presence check --------------------------------------------------------------------
const int DBM_INFO_LENGTH = 76;  // the bytes of the information file asked for

// Why DBM_ProbeKey accepted a key or not, for diagnostics.
enum TProbeVerdict {
    DBM_ACCEPTED_LABEL,           // the label occurs in the provider name
    DBM_ACCEPTED_BLANK,           // label length 0 or 0xFF
    DBM_REJECTED_NOT_OPENED,      // DTM_OpenDevice gave no record (see open)
    DBM_REJECTED_NO_TRANSACTION,  // the probe's transaction could not begin (dwLockError)
    DBM_REJECTED_COMMAND,         // a command was refused (nCommand, ulStatus)
    DBM_REJECTED_LABEL,           // the label does not occur in the provider name
};
const int DBM_COMMAND_SELECT_DF01 = 1;
const int DBM_COMMAND_SELECT_0001 = 2;
const int DBM_COMMAND_READ_BINARY = 3;

struct TProbeReport {
    TProbeVerdict verdict;
    TOpenReport* pOpen;            // filled in by the open when not null
    int nCommand;                  // the command whose status ended the probe
    ULRESULT ulStatus;             // that status
    DWORD dwLockError;             // the last error when the transaction could not begin
    BYTE abInfo[DBM_INFO_LENGTH];  // the information file as read: the label length at 4, the label from 5
};

// Sees every device DBM_EnumKeys probes, in its order.
class TKeyCheckObserver {
public:
    virtual ~TKeyCheckObserver() {}
    virtual void BeforeProbe(const char* szName) = 0;
    // bListed: the name went into the accepted-key list (an accepted key whose name did not fit
    // is counted but not listed).
    virtual void AfterProbe(const char* szName, const TProbeReport& report, bool bAccepted, bool bListed) = 0;
};

// Accepted device names one after another into szList (cbList bytes); names that do not fit
// are left out, but *pulCount counts every accepted key. An observer changes nothing.
ULRESULT DBM_EnumKeys(char* szList, std::size_t cbList, DWORD* pulCount, TKeyCheckObserver* pObserver = nullptr);
// pReport, when given, receives why the key was accepted or not; the probe is the same either way.
bool DBM_ProbeKey(const char* szName, TProbeReport* pReport = nullptr);
