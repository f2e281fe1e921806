#include "tsp_base.h"

#include <cstring>

#include "hex_codec.h"
#include "trace.h"

namespace {

const char kRawPrefix[] = "00000000";  // commands whose reply keeps its last two bytes

}  // namespace

int TBaseTSP::XSendAPDU(DEVHANDLE hDevice, const char* szCommand, char* szReply, std::size_t cchReply, DWORD* pdwSW) {
    const std::size_t nLength = szCommand ? std::strlen(szCommand) : 0;
    // Besides the odd and the short, a command that does not fit the command bytes is malformed:
    // nothing of it is sent rather than a cut APDU.
    if (!szCommand || !szReply || !pdwSW || nLength % 2 != 0 || nLength < 8 || nLength > 2 * TSP_COMMAND_SIZE) {
        SilentTrace(2, "XSendAPDU err,%s,%d", __FILE__, __LINE__);
        return -2;
    }

    BYTE command[TSP_COMMAND_SIZE];
    std::memset(command, 0, sizeof command);
    HexToBytes(command, szCommand, static_cast<int>(nLength));

    BYTE reply[TSP_REPLY_SIZE];
    std::memset(reply, 0, sizeof reply);
    const int n = SendData(hDevice, command, static_cast<DWORD>(nLength / 2), reply, sizeof reply);
    SilentTrace(2, "SendData=0x%08x", static_cast<unsigned>(n));
    if (n < 0) return n;

    const bool bRaw = std::strncmp(szCommand, kRawPrefix, sizeof kRawPrefix - 1) == 0;
    const std::size_t nReply = static_cast<std::size_t>(n);
    // A reply is a failed exchange when it overran the reply bytes, does not fit the reply text
    // (the whole text goes to the caller before the status word is cut off), or, outside the raw
    // commands, has no status word to split off.
    if (nReply > sizeof reply || 2 * nReply + 1 > TSP_REPLY_TEXT_SIZE || 2 * nReply + 1 > cchReply ||
        (!bRaw && nReply < 2))
        return -1;

    BytesToHex(szReply, reply, n);

    if (bRaw) {
        *pdwSW = 0x9000;
        SilentTrace(2, "return value=0x%08x", static_cast<unsigned>(n - 2));
        SilentTrace(2, "********TBaseTSP::XSendAPDU*******/");
        return n;
    }
    *pdwSW = static_cast<DWORD>(reply[nReply - 2]) * 256 + reply[nReply - 1];
    szReply[2 * nReply - 4] = '\0';
    return n - 2;
}
