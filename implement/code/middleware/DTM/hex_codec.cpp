#include "hex_codec.h"

namespace {

// The arithmetic, not a lookup table, is the contract: keys and callers rely on the exact
// value that a non-hex character decodes to.
inline std::uint8_t HighPart(signed char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c * 16);
    return static_cast<std::uint8_t>((c - 7) * 16);
}

inline std::uint8_t LowPart(signed char d) {
    if (d >= '0' && d <= '9') return static_cast<std::uint8_t>(d - 0x30);
    if (d >= 'A' && d <= 'F') return static_cast<std::uint8_t>(d - 0x37);
    return static_cast<std::uint8_t>(d - 0x57);
}

const char kDigits[] = "0123456789ABCDEF";

}  // namespace

int HexToBytes(std::uint8_t* out, const char* text, int n) {
    if (n <= 0) return n / 2;
    const int pairs = (n + 1) / 2;
    for (int k = 0; k < pairs; ++k) {
        const signed char c = static_cast<signed char>(text[2 * k]);
        const signed char d = static_cast<signed char>(text[2 * k + 1]);
        out[k] = static_cast<std::uint8_t>(HighPart(c) | LowPart(d));
    }
    return n / 2;
}

int BytesToHex(char* out, const std::uint8_t* data, int count) {
    if (count <= 0) {
        out[0] = '\0';
        return 2 * count;
    }
    for (int i = 0; i < count; ++i) {
        out[2 * i] = kDigits[data[i] >> 4];
        out[2 * i + 1] = kDigits[data[i] & 0x0F];
    }
    out[2 * count] = '\0';
    return 2 * count;
}
