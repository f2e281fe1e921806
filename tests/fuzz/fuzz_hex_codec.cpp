// The hex codec: arbitrary text decodes without writing past (n + 1) / 2 bytes; bytes survive
// a round trip.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hex_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    const int n = static_cast<int>(std::strlen(text.data()));
    std::vector<std::uint8_t> bytes((n + 1) / 2 + 1, 0xA5);
    const int got = HexToBytes(bytes.data(), text.data(), n);
    if (got != n / 2 || bytes[(n + 1) / 2] != 0xA5) std::abort();

    std::vector<char> hex(2 * size + 1, 'x');
    if (BytesToHex(hex.data(), data, static_cast<int>(size)) != static_cast<int>(2 * size)) std::abort();
    std::vector<std::uint8_t> back(size + 1);
    if (HexToBytes(back.data(), hex.data(), static_cast<int>(2 * size)) != static_cast<int>(size)) std::abort();
    if (size && std::memcmp(back.data(), data, size) != 0) std::abort();
    return 0;
}
