// CheckKeyExist: is a key of the provider plugged in? Every listed device is opened, its
// information file read and its label judged against the provider name.
#include <cstdlib>
#include <cstring>

#include "dbm.h"
#include "dtm.h"
#include "name_list.h"
#include "platform.h"
#include "scope_guard.h"
#include "trace.h"

namespace {

static_assert(static_cast<std::size_t>(DBM_INFO_LENGTH) <= DBM_DATA_AREA, "the information file fits its area");

// Reads the information file of an open key in one transaction, which ends on every way out.
ULRESULT ReadInformationFile(TDevice* pDevice, BYTE* abData, std::size_t cbData, TProbeReport* pReport) {
    const bool bBegun = DTM_BeginTransaction(pDevice, 300000) != nullptr;
    pReport->verdict = DBM_REJECTED_NO_TRANSACTION;
    if (!bBegun) {
        pReport->dwLockError = GetLastError();
        return RT_FAILED;
    }
    auto endTransaction = OnScopeExit([pDevice] { DTM_EndTransaction(pDevice); });
    int nCount = 0;
    pReport->verdict = DBM_REJECTED_COMMAND;
    pReport->nCommand = DBM_COMMAND_SELECT_DF01;
    ULRESULT ulStatus = DBM_SelectFile(pDevice, 0xDF01, abData, cbData, &nCount);
    if (ulStatus == 0) {
        pReport->nCommand = DBM_COMMAND_SELECT_0001;
        ulStatus = DBM_SelectFileNoReply(pDevice, 0x0001);
    }
    if (ulStatus == 0) {
        std::memset(abData, 0, cbData);
        int nLength = DBM_INFO_LENGTH;
        pReport->nCommand = DBM_COMMAND_READ_BINARY;
        ulStatus = DBM_ReadBinary(pDevice, 0, abData, cbData, &nLength);
    }
    pReport->ulStatus = ulStatus;
    return ulStatus;
}

bool Probe(const char* szName, TProbeReport* pReport) {
    BYTE abData[DBM_DATA_AREA];
    std::memset(abData, 0, sizeof abData);

    TDevice* pDevice = DTM_OpenDevice(szName, pReport->pOpen);
    pReport->verdict = DBM_REJECTED_NOT_OPENED;
    if (!pDevice) return false;
    const ULRESULT ulStatus = ReadInformationFile(pDevice, abData, sizeof abData, pReport);
    DTM_CloseDevice(pDevice);
    if (ulStatus != 0) return false;
    std::memcpy(pReport->abInfo, abData, sizeof pReport->abInfo);

    const BYTE bLabelLength = abData[4];
    pReport->verdict = DBM_ACCEPTED_BLANK;
    if (bLabelLength == 0 || bLabelLength == 0xFF) return true;
    // A label of any length byte, and its NUL.
    char szInfo[0xFF + 1];
    std::memset(szInfo, 0, sizeof szInfo);
    std::memcpy(szInfo, abData + 5, bLabelLength);
    SilentTrace(2, "g_szFilter:%s,szInfo:%s", g_szFilter, szInfo);
    for (char* p = szInfo; *p; ++p)
        if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    const bool bAccepted = std::strstr(g_szFilter, szInfo) != nullptr;
    pReport->verdict = bAccepted ? DBM_ACCEPTED_LABEL : DBM_REJECTED_LABEL;
    return bAccepted;
}

}  // namespace

bool DBM_ProbeKey(const char* szName, TProbeReport* pReport) {
    TProbeReport report;
    std::memset(&report, 0, sizeof report);
    report.pOpen = pReport ? pReport->pOpen : nullptr;
    const bool bAccepted = Probe(szName, &report);
    if (pReport) *pReport = report;
    return bAccepted;
}

ULRESULT DBM_EnumKeys(char* szList, std::size_t cbList, DWORD* pulCount, TKeyCheckObserver* pObserver) {
    if (!szList || !pulCount) {
        SilentTrace(0, "DBM Error:%s,%d,ret=0x%X,%s", __FILE__, __LINE__, RT_INVALID_PARAMETER,
                    GetErrorText(RT_INVALID_PARAMETER));
        return RT_INVALID_PARAMETER;
    }
    // On the heap, zeroed: a caller's worker thread may have little stack.
    char* szDevices = static_cast<char*>(std::calloc(1, DBM_DEVICE_LIST_SIZE));
    if (!szDevices) {
        SilentTrace(0, "DBM Error:%s,%d,ret=0x%X,%s", __FILE__, __LINE__, RT_FAILED, GetErrorText(RT_FAILED));
        SilentTrace(0, "DBM_EnumKeys: no memory for a device list of %u bytes",
                    static_cast<unsigned>(DBM_DEVICE_LIST_SIZE));
        return RT_FAILED;
    }
    auto freeDevices = OnScopeExit([szDevices] { std::free(szDevices); });
    DWORD ulAccepted = 0;
    const int n = DTM_EnumDevices(szDevices, DBM_DEVICE_LIST_SIZE);
    if (n <= 0) {
        *pulCount = 0;
        return 0;
    }
    TNameListReader devices(szDevices, DBM_DEVICE_LIST_SIZE, n);
    TNameListWriter keys(szList, cbList);
    const char* szName = nullptr;
    std::size_t nName = 0;
    while (devices.Next(&szName, &nName)) {
        if (pObserver) pObserver->BeforeProbe(szName);
        TOpenReport open;
        TProbeReport report;
        report.pOpen = pObserver ? &open : nullptr;
        const bool bAccepted = DBM_ProbeKey(szName, pObserver ? &report : nullptr);
        bool bListed = false;
        if (bAccepted) {
            // A name that no longer fits the list is left out, but the key still counts.
            bListed = keys.Append(szName, nName);
            ++ulAccepted;
        }
        if (pObserver) pObserver->AfterProbe(szName, report, bAccepted, bListed);
    }
    *pulCount = ulAccepted;
    return 0;
}

GANDREL_EXPORT int __cdecl CheckKeyExist() {
    // On the heap, zeroed, as the device list is: a caller's worker thread may have little stack.
    char* szList = static_cast<char*>(std::calloc(1, DBM_KEY_LIST_SIZE));
    if (!szList) {
        SilentTrace(0, "DBM Error:%s,%d,ret=0x%X,%s", __FILE__, __LINE__, RT_FAILED, GetErrorText(RT_FAILED));
        SilentTrace(0, "CheckKeyExist: no memory for an accepted-key list of %u bytes",
                    static_cast<unsigned>(DBM_KEY_LIST_SIZE));
        return 0;
    }
    auto freeList = OnScopeExit([szList] { std::free(szList); });
    DWORD ulCount = 0;
    if (DBM_EnumKeys(szList, DBM_KEY_LIST_SIZE, &ulCount) != 0 || ulCount == 0) return 0;
    return 1;
}
