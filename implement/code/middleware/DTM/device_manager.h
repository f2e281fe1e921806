// The device manager: the provider table, device names, open keys (TDevice), their transaction
// locks and channels, and the six DTM_ entry functions through which the api layer reaches it.
#pragma once

#include <cstddef>

#include "platform/platform.h"
#include "tsp_base.h"

class TBotUTSP;
class THidTSP;
class TPluginTSP;
class TNamedMutex;

const int DTM_TABLE_SLOTS = 20;
const std::size_t DTM_INFO_REPLY_SIZE = 256;  // the info type 2 reply read while opening

// What DTM_OpenDevice found, for diagnostics: how far the open got, and why it stopped.
enum TOpenStage {
    DTM_OPEN_DONE,             // a record was made
    DTM_OPEN_BAD_NAME,         // no path and type, or a path too long for a record
    DTM_OPEN_NO_PROVIDER,      // no provider of the type the name carries
    DTM_OPEN_PROVIDER_FAILED,  // the provider could not open the path (dwError)
    DTM_OPEN_NO_MEMORY,        // the record could not be made
    DTM_OPEN_NO_LOCK,          // its transaction could not begin (dwError)
    DTM_OPEN_INFO_FAILED,      // the information request failed (ulInfo)
};
struct TOpenReport {
    TOpenStage stage;
    int nType;         // the provider type the name carries
    DWORD dwError;     // the thread's last error after the step that failed
    DWORD ulInfo;      // the information request's status code
    bool bSecure;      // the key asked for the secure channel
};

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

    // Device names (path + "%02d" type) one after another into szOut (cbOut bytes); a name that
    // does not fit whole is left out and not counted. Returns the number written.
    int EnumDevices(char* szOut, std::size_t cbOut);
    // pReport, when given, receives what the open found; the open is the same either way.
    TDevice* OpenDevice(const char* szName, TOpenReport* pReport = nullptr);
    void CloseDevice(TDevice* pDevice);
    // The reply data goes to szReply (cchReply characters) as hex text, the status word to *pdwSW.
    int SendData(TDevice* pDevice, const char* szCommand, char* szReply, std::size_t cchReply, DWORD* pdwSW);
    TDevice* BeginTransaction(TDevice* pDevice, DWORD dwTimeOut);
    int EndTransaction(TDevice* pDevice);

    TBotUTSP* m_pBotUTSP;
    THidTSP* m_pHidTSP;
    TPluginTSP* m_pPluginTSP;
    TBaseTSP* m_TSPTable[DTM_TABLE_SLOTS];

private:
    TDevice* Open(const char* szName, TOpenReport* pReport);
};

extern TDeviceManager g_DeviceManager;

// Transactions begun and not yet ended, plus 1000; it only feeds a trace line.
extern int g_nTransactionCount;

int DTM_EnumDevices(char* szOut, std::size_t cbOut);
TDevice* DTM_OpenDevice(const char* szName, TOpenReport* pReport = nullptr);
void DTM_CloseDevice(TDevice* pDevice);
int DTM_SendData(TDevice* pDevice, const char* szCommand, char* szReply, std::size_t cchReply, DWORD* pdwSW);
TDevice* DTM_BeginTransaction(TDevice* pDevice, DWORD dwTimeOut);
int DTM_EndTransaction(TDevice* pDevice);
