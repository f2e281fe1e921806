// XSendAPDU over a provider whose reply bytes and result come from the input: whatever count the
// provider claims, the reply text stays within the caller's area, is the hex of the reply area
// the provider was given (what it wrote, zeros after), and a failure leaves the reply and the
// status word as they were.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "fuzz_outcome.h"
#include "hex_codec.h"
#include "scripted_tsp.h"
#include "tsp_base.h"

namespace {

const char kUntouched = 'Z';
const std::size_t kGuard = 32;
const DWORD kOldSW = 0xA5A5A5A5;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    const std::uint8_t mode = in.Byte();
    const std::size_t cchReply = in.Word() % 4200;
    const std::string command = in.Text();
    // The input's reply bytes, written as far as the area holds them, and any count claimed.
    const std::vector<BYTE> replyBytes = in.Chunk();
    int claimed = 0;
    switch (mode % 4) {
    case 0:  // the count of bytes written
        claimed = static_cast<int>(replyBytes.size());
        break;
    case 1:  // any 16-bit count, negative ones included
        claimed = static_cast<std::int16_t>(in.Word());
        break;
    case 2:  // any 32-bit count
        claimed = static_cast<int>(static_cast<std::uint32_t>(in.Word()) << 16 | in.Word());
        break;
    default:  // a count near the bytes written
        claimed = static_cast<int>(replyBytes.size()) + static_cast<std::int8_t>(in.Byte());
        break;
    }
    ScriptedTSP tsp;
    tsp.Claim(replyBytes, claimed);

    std::vector<char> area(cchReply + kGuard, kUntouched);
    DWORD dwSW = kOldSW;
    const int r = tsp.XSendAPDU(0x1234, command.c_str(), area.data(), cchReply, &dwSW);

    const std::size_t cchCommand = std::strlen(command.c_str());
    const bool bMalformed = cchCommand % 2 != 0 || cchCommand < 8 || cchCommand > 2048;
    const bool bUntouched =
        std::all_of(area.begin(), area.end(), [](char c) { return c == kUntouched; }) && dwSW == kOldSW;
    // A malformed command is -2 and sends nothing; the provider is asked exactly once otherwise,
    // and its own failures (-2 among them) pass through.
    if (bMalformed ? r != -2 || tsp.calls != 0 : tsp.calls != 1) std::abort();
    if (r < 0) FuzzOutcome("XSendAPDU %d", r);
    else
        FuzzOutcome("XSendAPDU %d, status word %04X, reply %s", r, static_cast<unsigned>(dwSW),
                    FuzzText(area.data()).c_str());
    if (r < 0) {
        if (!bUntouched) std::abort();
        if (!bMalformed && r != -1 && r != claimed) std::abort();
        return 0;
    }

    // The bytes went as decoded from the text.
    std::vector<std::uint8_t> expected(cchCommand / 2 + 1);
    HexToBytes(expected.data(), command.c_str(), static_cast<int>(cchCommand));
    if (tsp.lastCommand != std::vector<std::uint8_t>(expected.begin(), expected.end() - 1)) std::abort();

    const bool bRaw = command.compare(0, 8, "00000000") == 0;
    const std::size_t n = static_cast<std::size_t>(claimed);
    // A count is believed as far as the reply area reaches; past what the provider wrote the
    // area holds the zeros it was cleared with, never stale or foreign bytes.
    if (n > TSP_REPLY_SIZE || r != static_cast<int>(bRaw ? n : n - 2)) std::abort();
    std::vector<BYTE> given(TSP_REPLY_SIZE, 0);
    std::copy(replyBytes.begin(), replyBytes.begin() + static_cast<std::ptrdiff_t>(tsp.written), given.begin());
    if (!std::all_of(area.begin() + static_cast<std::ptrdiff_t>(std::min(cchReply, 2 * n + 1)), area.end(),
                     [](char c) { return c == kUntouched; }))
        std::abort();
    std::vector<char> hex(2 * n + 1);
    BytesToHex(hex.data(), given.data(), static_cast<int>(n));
    const std::size_t cchText = bRaw ? 2 * n : 2 * n - 4;
    if (2 * n + 1 > cchReply || std::memchr(area.data(), '\0', cchReply) != area.data() + cchText ||
        std::memcmp(area.data(), hex.data(), cchText) != 0)
        std::abort();
    if (dwSW >> 16 != 0) std::abort();
    if (bRaw ? dwSW != 0x9000 : dwSW != static_cast<DWORD>(given[n - 2]) * 256 + given[n - 1]) std::abort();
    return 0;
}
