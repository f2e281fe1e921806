// The provider interface: one way of reaching a key (HID, mass storage, plug-in module), behind
// virtual operations in a fixed order, and the APDU exchange common to all providers.
#pragma once

#include <cstddef>

#include "exchange_limits.h"
#include "library_facts.h"
#include "platform.h"

// What a provider's OpenDevice returns: a pointer to the provider's own record, 0 for failure.
typedef ULONG_PTR DEVHANDLE;

// Provider types, as appended with "%02d" to device paths to make device names.
const int TSP_TYPE_BOTU = GANDREL_TYPE_BOTU;
const int TSP_TYPE_HID = GANDREL_TYPE_HID;
const int TSP_TYPE_PLUGIN = GANDREL_TYPE_PLUGIN;

class TBaseTSP {
public:
    explicit TBaseTSP(int nType = 0) : m_nType(nType) {}
    virtual ~TBaseTSP() {}
    // A provider with nothing to set up or let go of keeps these.
    virtual bool Initialize() { return true; }
    virtual void Finalize() {}
    // Writes NUL-terminated device paths one after another into szOut (cbOut bytes) and
    // returns their count. A path that does not fit whole is skipped.
    virtual int EnumDevice(char* szOut, std::size_t cbOut) = 0;
    virtual DEVHANDLE OpenDevice(const char* szPath) = 0;
    virtual void CloseDevice(DEVHANDLE hDevice) = 0;
    // Sends nLength command bytes and stores the reply bytes (framing removed) in pReply, which
    // holds cbReply bytes. Returns the number of reply bytes, negative on failure; a reply that
    // does not fit is a failure.
    virtual int SendData(DEVHANDLE hDevice, const BYTE* pData, DWORD nLength, BYTE* pReply, std::size_t cbReply) = 0;

    // Exchanges one command given as hex text. The reply data goes to szReply (cchReply
    // characters) as hex text and the card's status word to *pdwSW. Returns the number of
    // reply data bytes, -2 for a malformed command, another negative value on failure.
    int XSendAPDU(DEVHANDLE hDevice, const char* szCommand, char* szReply, std::size_t cchReply, DWORD* pdwSW);

    int m_nType;
};
