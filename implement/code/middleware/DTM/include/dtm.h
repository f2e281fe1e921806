// The device layer as the api layer sees it: six functions over an opaque record of an open
// key. This folder is all the api layer may include of the device layer.
#pragma once

#include <cstddef>

#include "platform.h"

// One open key. DTM_OpenDevice makes it, the api layer hands it back to the other functions,
// and only DTM_CloseDevice frees it; its fields are the device layer's own.
struct TDevice;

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
    int nType;      // the provider type the name carries
    DWORD dwError;  // the thread's last error after the step that failed
    DWORD ulInfo;   // the information request's status code
    bool bSecure;   // the key asked for the secure channel
};

// Device names (path + "%02d" type) one after another into szOut (cbOut bytes); a name that
// does not fit whole is left out and not counted. Returns the number written.
int DTM_EnumDevices(char* szOut, std::size_t cbOut);
// pReport, when given, receives what the open found; the open is the same either way.
TDevice* DTM_OpenDevice(const char* szName, TOpenReport* pReport = nullptr);
void DTM_CloseDevice(TDevice* pDevice);
// The reply data goes to szReply (cchReply characters) as hex text, the status word to *pdwSW.
int DTM_SendData(TDevice* pDevice, const char* szCommand, char* szReply, std::size_t cchReply, DWORD* pdwSW);
TDevice* DTM_BeginTransaction(TDevice* pDevice, DWORD dwTimeOut);
int DTM_EndTransaction(TDevice* pDevice);

// For the library's unload (FreeLibrary, never the process's end): frees what the first calls
// set up. No call may be running or follow.
void DTM_Unload();
