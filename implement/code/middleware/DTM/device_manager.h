// The device manager's insides: the provider table, the record of an open key (TDevice) and
// the manager behind the six DTM_ functions of dtm.h. The api layer sees only dtm.h.
#pragma once

#include <cstddef>

#include "dtm.h"
#include "platform.h"
#include "tsp_base.h"

class TNamedMutex;

const int DTM_TABLE_SLOTS = 20;

// The record of one open key.
struct TDevice {
    DEVHANDLE hDevice;
    TBaseTSP* pTSP;               // not owned
    char szDevPath[TSP_PATH_SIZE];
    TNamedMutex* pLock;           // owned; null until the first BeginTransaction
    BYTE bSecure;
    BYTE SessionKey[8];
};

class TDeviceManager {
public:
    TDeviceManager();
    virtual ~TDeviceManager();
    TDeviceManager(const TDeviceManager&) = delete;
    TDeviceManager& operator=(const TDeviceManager&) = delete;

    // The DTM_ functions of dtm.h, on this manager.
    int EnumDevices(char* szOut, std::size_t cbOut);
    TDevice* OpenDevice(const char* szName, TOpenReport* pReport = nullptr);
    void CloseDevice(TDevice* pDevice);
    int SendData(TDevice* pDevice, const char* szCommand, char* szReply, std::size_t cchReply, DWORD* pdwSW);
    TDevice* BeginTransaction(TDevice* pDevice, DWORD dwTimeOut);
    int EndTransaction(TDevice* pDevice);

    // The three providers, made by the transport layer's factory: the manager knows them only
    // as TBaseTSP.
    TBaseTSP* m_pBotUTSP;
    TBaseTSP* m_pHidTSP;
    TBaseTSP* m_pPluginTSP;
    TBaseTSP* m_TSPTable[DTM_TABLE_SLOTS];

private:
    TDevice* Open(const char* szName, TOpenReport* pReport);
};

// The library's one manager (dtm_globals.cpp), built on the first call.
TDeviceManager& DeviceManager();

// Transactions begun and not yet ended, plus 1000; it only feeds a trace line. Changed by
// interlocked exchange: callers on several threads at once would otherwise race on it.
extern volatile LONG g_nTransactionCount;
