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
    TBaseTSP* pTSP;  // not owned
    char szDevPath[TSP_PATH_SIZE];
    TNamedMutex* pLock;  // owned; null until the first BeginTransaction
    BYTE bSecure;
    BYTE SessionKey[8];
};

// What a table slot holds while its provider could not be made (no memory): it lists nothing and
// opens nothing, so a scan passes it on to the providers after it, where an empty slot would end
// the scan. The next call that scans tries to make the provider again.
class TStandInTSP final : public TBaseTSP {
public:
    int EnumDevice(char*, std::size_t) override { return 0; }
    DEVHANDLE OpenDevice(const char*) override { return 0; }
    void CloseDevice(DEVHANDLE) override {}
    int SendData(DEVHANDLE, const BYTE*, DWORD, BYTE*, std::size_t) override { return -1; }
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
    // as TBaseTSP. The mass-storage and HID providers are null, and their slots hold the stand-in,
    // until they could be made; slots change only from the stand-in to a provider, by interlocked
    // exchange, since calls on several threads may make them at once.
    TBaseTSP* m_pBotUTSP;
    TBaseTSP* m_pHidTSP;
    TBaseTSP* m_pPluginTSP;
    // A member rather than a static object: made and destroyed with the manager, it needs no work
    // while the library loads (a static object with a virtual destructor would have its
    // destructor registered then). No walk ever deletes it.
    TStandInTSP m_StandIn;
    // The last member: a test guards the word after it.
    TBaseTSP* m_TSPTable[DTM_TABLE_SLOTS];

    // Makes the providers whose slots hold the stand-in; each scan starts with it.
    void MakeMissingProviders();

private:
    TBaseTSP* Slot(int i);
    TDevice* Open(const char* szName, TOpenReport* pReport);
};

// The library's one manager (dtm_globals.cpp), built on the first call.
TDeviceManager& DeviceManager();

// Transactions begun and not yet ended, plus 1000; it only feeds a trace line. Changed by
// interlocked exchange: callers on several threads at once would otherwise race on it.
extern volatile LONG g_nTransactionCount;  // NOLINT(bugprone-dynamic-static-initializers): a declaration
