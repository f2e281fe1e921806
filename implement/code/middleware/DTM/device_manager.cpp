#include "device_manager.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "dbm_get_info.h"
#include "device_name.h"
#include "format_text.h"
#include "library_facts.h"
#include "name_list.h"
#include "named_mutex.h"
#include "scope_guard.h"
#include "secure_channel.h"
#include "status_codes.h"
#include "trace.h"
#include "tsp_factory.h"

// Leak-checked builds are told that the plug-in provider is kept on purpose (see the destructor).
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GANDREL_LEAK_CHECKED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(GANDREL_LEAK_CHECKED)
#define GANDREL_LEAK_CHECKED 1
#endif
#ifdef GANDREL_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

volatile LONG g_nTransactionCount = 1000;

namespace {

const char kLockBaseFormat[] = GANDREL_LOCK_BASE_NAME "%s";
// The base name of the longest path a record holds, whose first four characters are left out.
static_assert(sizeof kLockBaseFormat - 3 + (TSP_PATH_SIZE - 1 - 4) + 1 <= DTM_LOCK_BASE_SIZE,
              "every lock base name fits");
// The command whose reply carries the seed; it always travels in the clear.
const char kInfoType2Prefix[] = "803200020000";

// The secure path's working areas, on the heap: with the channel's own they are more than a
// caller's worker thread may have to spare on its stack. The channel wipes what it used of its
// area; the wrapped command holds nothing that is not sent anyway.
struct TSecureExchange {
    char szWrapped[DTM_WRAPPED_SIZE];
    TChannelWork work;
};

void DisposeRecord(TDevice* pDevice) {
    pDevice->pTSP->CloseDevice(pDevice->hDevice);
    delete pDevice->pLock;
    delete pDevice;
}

}  // namespace

namespace {

// The providers of the slots that scans reach, in slot order.
const int kScannedTypes[] = {TSP_TYPE_BOTU, TSP_TYPE_HID};

PVOID volatile* AsExchanged(TBaseTSP** pp) { return reinterpret_cast<PVOID volatile*>(pp); }

}  // namespace

TDeviceManager::TDeviceManager() : m_pBotUTSP(nullptr), m_pHidTSP(nullptr), m_pPluginTSP(nullptr) {
    for (TBaseTSP*& slot : m_TSPTable) slot = nullptr;
    m_TSPTable[0] = &m_StandIn;
    m_TSPTable[1] = &m_StandIn;
    MakeMissingProviders();
    // Not started: it would load every TSP_*.dll beside the host program, code that anyone who
    // can write there placed, for no answer an export gives. It loads them only when it is
    // itself asked for its devices, which this manager never does. No scan reaches it, so one
    // that could not be made is not tried again.
    m_pPluginTSP = NewProvider(TSP_TYPE_PLUGIN);
    if (!m_pPluginTSP)
        SilentTrace(2, "TDeviceManager err,%s,%d,no memory for the provider of type %d", __FILE__, __LINE__,
                    TSP_TYPE_PLUGIN);
    // Slot 2 stays empty, so every scan stops before the plug-in provider.
    m_TSPTable[3] = m_pPluginTSP;
}

TBaseTSP* TDeviceManager::Slot(int i) {
    return static_cast<TBaseTSP*>(InterlockedCompareExchangePointer(AsExchanged(&m_TSPTable[i]), nullptr, nullptr));
}

void TDeviceManager::MakeMissingProviders() {
    for (int i = 0; i < static_cast<int>(sizeof kScannedTypes / sizeof kScannedTypes[0]); ++i) {
        if (Slot(i) != &m_StandIn) continue;
        TBaseTSP* pTSP = NewProvider(kScannedTypes[i]);
        if (!pTSP) {
            // Its keys are not examined by this call: the key check may answer 0 for want of it.
            SilentTrace(2, "TDeviceManager err,%s,%d,no memory for the provider of type %d", __FILE__, __LINE__,
                        kScannedTypes[i]);
            continue;
        }
        pTSP->Initialize();
        // Another thread may have filled the slot meanwhile: its provider stays, this one goes.
        if (InterlockedCompareExchangePointer(AsExchanged(&m_TSPTable[i]), pTSP, &m_StandIn) != &m_StandIn) {
            delete pTSP;
            continue;
        }
        InterlockedCompareExchangePointer(AsExchanged(i == 0 ? &m_pBotUTSP : &m_pHidTSP), pTSP, nullptr);
    }
}

TDeviceManager::~TDeviceManager() {
    for (int i = 0; i < DTM_TABLE_SLOTS && m_TSPTable[i]; ++i) {
        if (m_TSPTable[i] != &m_StandIn) delete m_TSPTable[i];
        m_TSPTable[i] = nullptr;
    }
    // The plug-in provider behind the empty slot goes too, unless someone asked it for devices:
    // then it is kept, with its modules, until the process ends, since destroying it here would
    // call FreeLibrary from inside the library's own unload, which DllMain's rules forbid.
    if (m_TSPTable[3] != m_pPluginTSP) {  // NOLINT(bugprone-branch-clone): the next differs where leaks are checked
        // A scan reached it and it went above.
    } else if (ProviderHoldsModules(m_pPluginTSP)) {
#ifdef GANDREL_LEAK_CHECKED
        __lsan_ignore_object(m_pPluginTSP);
#endif
    } else {
        delete m_pPluginTSP;
    }
    m_pPluginTSP = nullptr;
}

int TDeviceManager::EnumDevices(char* szOut, std::size_t cbOut) {
    if (!szOut) return 0;
    // On the heap: a caller's worker thread may have little stack.
    char* szList = static_cast<char*>(std::malloc(TSP_PATH_LIST_SIZE));
    if (!szList) {
        SilentTrace(2, "EnumDevices err,%s,%d,no memory for a path list of %u bytes", __FILE__, __LINE__,
                    static_cast<unsigned>(TSP_PATH_LIST_SIZE));
        return 0;
    }
    auto freeList = OnScopeExit([szList] { std::free(szList); });
    TNameListWriter names(szOut, cbOut);
    int nTotal = 0;
    MakeMissingProviders();
    TBaseTSP* pTSP = nullptr;
    for (int i = 0; i < DTM_TABLE_SLOTS && (pTSP = Slot(i)) != nullptr; ++i) {
        std::memset(szList, 0, TSP_PATH_LIST_SIZE);
        char szType[DEVICE_TYPE_TEXT_SIZE] = {0};
        const int n = pTSP->EnumDevice(szList, TSP_PATH_LIST_SIZE);
        const std::size_t nTypeLen = FormatDeviceType(pTSP->m_nType, szType, sizeof szType);
        // The list is taken as far as its names end inside it.
        TNameListReader paths(szList, TSP_PATH_LIST_SIZE, nTypeLen ? n : 0);
        const char* pPath = nullptr;
        std::size_t nPath = 0;
        while (paths.Next(&pPath, &nPath))
            if (names.Append(pPath, nPath, szType, nTypeLen)) ++nTotal;
    }
    return nTotal;
}

TDevice* TDeviceManager::OpenDevice(const char* szName, TOpenReport* pReport) {
    TOpenReport report = {DTM_OPEN_BAD_NAME, -1, 0, 0, false};
    TDevice* pDevice = Open(szName, &report);
    if (pReport) *pReport = report;
    return pDevice;
}

TDevice* TDeviceManager::Open(const char* szName, TOpenReport* pReport) {
    // A path longer than the record's path field names no key we could lock.
    char szPath[TSP_PATH_SIZE];
    std::uint32_t nNameType = 0;
    if (!SplitDeviceName(szName, szPath, sizeof szPath, &nNameType)) return nullptr;
    const int nType = static_cast<int>(nNameType);
    pReport->nType = nType;

    MakeMissingProviders();
    TBaseTSP* pTSP = nullptr;
    TBaseTSP* pSlot = nullptr;
    // A stand-in is no provider of any type.
    for (int i = 0; i < DTM_TABLE_SLOTS && (pSlot = Slot(i)) != nullptr; ++i) {
        if (pSlot != &m_StandIn && pSlot->m_nType == nType) {
            pTSP = pSlot;
            break;
        }
    }
    pReport->stage = DTM_OPEN_NO_PROVIDER;
    if (!pTSP) return nullptr;
    const DEVHANDLE hDevice = pTSP->OpenDevice(szPath);
    if (!hDevice) {
        pReport->stage = DTM_OPEN_PROVIDER_FAILED;
        pReport->dwError = GetLastError();
        return nullptr;
    }

    TDevice* pDevice = new (std::nothrow) TDevice;
    if (!pDevice) {
        SilentTrace(2, "OpenDevice err,%s,%d,no memory for the device record", __FILE__, __LINE__);
        pReport->stage = DTM_OPEN_NO_MEMORY;
        pTSP->CloseDevice(hDevice);
        return nullptr;
    }
    std::memset(pDevice, 0, sizeof *pDevice);
    pDevice->hDevice = hDevice;
    pDevice->pTSP = pTSP;
    std::memcpy(pDevice->szDevPath, szPath, sizeof szPath);
    // From here the record owns the device handle; it is disposed of on every way out but the
    // one that hands it to the caller.
    auto disposeRecord = OnScopeExit([pDevice] { DisposeRecord(pDevice); });

    if (!BeginTransaction(pDevice, 30000)) {
        pReport->stage = DTM_OPEN_NO_LOCK;
        pReport->dwError = GetLastError();
        return nullptr;
    }
    // The opening transaction ends on every way out, before the record is disposed of.
    auto endTransaction = OnScopeExit([this, pDevice] { EndTransaction(pDevice); });
    BYTE abInfo[DTM_INFO_REPLY_SIZE];
    std::memset(abInfo, 0, sizeof abInfo);
    int nInfo = static_cast<int>(sizeof abInfo);
    const ULRESULT ulInfo = DBM_GetInfo(pDevice, 2, abInfo, &nInfo);
    if (ulInfo != 0) {
        pReport->stage = DTM_OPEN_INFO_FAILED;
        pReport->ulInfo = ulInfo;
        return nullptr;
    }
    if (abInfo[17] == 0x13) {
        DeriveSessionKey(abInfo + 8, pDevice->SessionKey);
        pDevice->bSecure = 1;
    }
    pReport->stage = DTM_OPEN_DONE;
    pReport->bSecure = pDevice->bSecure == 1;
    disposeRecord.Dismiss();
    return pDevice;
}

void TDeviceManager::CloseDevice(TDevice* pDevice) {
    if (!pDevice) return;
    if (pDevice->pLock) {
        pDevice->pLock->Release();
        delete pDevice->pLock;
        pDevice->pLock = nullptr;
    }
    pDevice->pTSP->CloseDevice(pDevice->hDevice);
    delete pDevice;
}

int TDeviceManager::SendData(TDevice* pDevice, const char* szCommand, char* szReply, std::size_t cchReply,
                             DWORD* pdwSW) {
    if (!pDevice || !szCommand || !szReply || !pdwSW) return static_cast<int>(RT_CONTAINER_NOT_INITIALIZE);
    SilentTrace(2, "szCommand:%s", szCommand);
    int iRet;
    if (pDevice->bSecure == 1 && std::strncmp(szCommand, kInfoType2Prefix, 12) != 0) {
        TSecureExchange* pSecure = new (std::nothrow) TSecureExchange;
        if (!pSecure) {
            // A failed exchange: the key it was for is not accepted.
            SilentTrace(2, "SendData err,%s,%d,no memory for the secure channel's %u bytes", __FILE__, __LINE__,
                        static_cast<unsigned>(sizeof(TSecureExchange)));
            iRet = -1;
        } else if (WrapCommand(pDevice->SessionKey, szCommand, pSecure->szWrapped, sizeof pSecure->szWrapped,
                               pSecure->work)) {
            iRet = pDevice->pTSP->XSendAPDU(pDevice->hDevice, pSecure->szWrapped, szReply, cchReply, pdwSW);
            if (iRet >= 0 && szReply[0] != '\0' && !UnwrapReply(pDevice->SessionKey, szReply, pSecure->work)) iRet = -1;
        } else {
            iRet = -2;  // too long for the channel's working areas: as malformed, nothing sent
        }
        delete pSecure;
    } else {
        iRet = pDevice->pTSP->XSendAPDU(pDevice->hDevice, szCommand, szReply, cchReply, pdwSW);
    }
    if (iRet < 0) {
        *pdwSW = 12;
        SilentTrace(2, "SW:0x%x,iRet=%d", 12u, iRet);
    } else if (szReply[0] != '\0') {
        SilentTrace(2, "SW:0x%x,szReply[0x%x]:%s", static_cast<unsigned>(*pdwSW),
                    static_cast<unsigned>(std::strlen(szReply) / 2), szReply);
    } else {
        SilentTrace(2, "SW:0x%x", static_cast<unsigned>(*pdwSW));
    }
    return iRet;
}

TDevice* TDeviceManager::BeginTransaction(TDevice* pDevice, DWORD) {
    SilentTrace(1, "BeginTransaction In");
    if (!pDevice) {
        SilentTrace(2, "BeginTransaction err,%s,%d", __FILE__, __LINE__);
        return nullptr;
    }
    if (pDevice->szDevPath[0] == '\0') {
        SetLastError(ERROR_INVALID_NAME);
        SilentTrace(2, "BeginTransaction err,%s,%d", __FILE__, __LINE__);
        return nullptr;
    }
    char szBase[DTM_LOCK_BASE_SIZE];
    std::memset(szBase, 0, sizeof szBase);
    // Every interface path starts with the same four characters ("\\?\"); they add nothing.
    FormatText(szBase, sizeof szBase, kLockBaseFormat, pDevice->szDevPath + 4);

    if (pDevice->pLock) {
        const int ulRet = pDevice->pLock->Wait();
        if (ulRet != 0) {
            SilentTrace(2, "BeginTransaction err,%s,%d,ulRet=0x%x", __FILE__, __LINE__, static_cast<unsigned>(ulRet));
            return nullptr;
        }
    } else {
        pDevice->pLock = new (std::nothrow) TNamedMutex();
        if (!pDevice->pLock) {
            SilentTrace(2, "DBM_BeginTransaction err,%s,%d,no memory for the lock", __FILE__, __LINE__);
            return nullptr;
        }
        int ulRet = pDevice->pLock->Open(szBase);
        // Create also holds a lock that another process made after our Open looked.
        if (ulRet != 0) ulRet = pDevice->pLock->Create(szBase);
        if (ulRet != 0) {
            SilentTrace(2, "DBM_BeginTransaction err,%s,%d,ulRet=0x%x", __FILE__, __LINE__,
                        static_cast<unsigned>(ulRet));
            return nullptr;
        }
        ulRet = pDevice->pLock->Wait();
        if (ulRet != 0) {
            SilentTrace(2, "DBM_BeginTransaction err,%s,%d,ulRet=0x%x", __FILE__, __LINE__,
                        static_cast<unsigned>(ulRet));
            return nullptr;
        }
    }
    SilentTrace(3, "count:%d", static_cast<int>(InterlockedIncrement(&g_nTransactionCount)));
    SilentTrace(1, "BeginTransaction Out");
    return pDevice;
}

int TDeviceManager::EndTransaction(TDevice* pDevice) {
    SilentTrace(1, "EndTransaction In");
    if (pDevice && pDevice->pLock) pDevice->pLock->Release();
    SilentTrace(3, "count:%d", static_cast<int>(InterlockedDecrement(&g_nTransactionCount)));
    SilentTrace(1, "EndTransaction out");
    return 0;
}

int DTM_EnumDevices(char* szOut, std::size_t cbOut) { return DeviceManager().EnumDevices(szOut, cbOut); }

TDevice* DTM_OpenDevice(const char* szName, TOpenReport* pReport) {
    return DeviceManager().OpenDevice(szName, pReport);
}

void DTM_CloseDevice(TDevice* pDevice) { DeviceManager().CloseDevice(pDevice); }

int DTM_SendData(TDevice* pDevice, const char* szCommand, char* szReply, std::size_t cchReply, DWORD* pdwSW) {
    if (!szReply || !pdwSW || cchReply == 0) return -1;
    *pdwSW = 0;
    szReply[0] = '\0';
    return DeviceManager().SendData(pDevice, szCommand, szReply, cchReply, pdwSW);
}

TDevice* DTM_BeginTransaction(TDevice* pDevice, DWORD dwTimeOut) {
    return DeviceManager().BeginTransaction(pDevice, dwTimeOut);
}

int DTM_EndTransaction(TDevice* pDevice) { return DeviceManager().EndTransaction(pDevice); }
