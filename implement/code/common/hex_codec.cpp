#include "hex_codec.h"

#include <cstddef>
#include <cstring>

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

constexpr char kDigits[] = "0123456789ABCDEF";

// The two upper-case characters of every byte value.
struct PairTable {
    char t[256][2];
};

constexpr PairTable MakePairs() {
    PairTable p{};
    for (int b = 0; b < 256; ++b) {
        p.t[b][0] = kDigits[b >> 4];
        p.t[b][1] = kDigits[b & 0x0F];
    }
    return p;
}

constexpr PairTable kPairs = MakePairs();

}  // namespace

int HexToBytes(std::uint8_t* out, const char* text, int n) {
    if (n <= 0) return n / 2;
    const int pairs = (n + 1) / 2;
    for (std::ptrdiff_t k = 0; k < pairs; ++k) {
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
    // Both characters of a byte come from one entry of a table of pairs, four bytes' worth are
    // gathered and stored at once: a quarter of the stores of writing digit by digit, and a
    // quarter of the reloads of the input that every store forces (out may overlap data as far
    // as the compiler knows).
    std::ptrdiff_t i = 0;
    for (; i + 4 <= count; i += 4) {
        char chunk[8];
        std::memcpy(chunk + 0, kPairs.t[data[i]], 2);
        std::memcpy(chunk + 2, kPairs.t[data[i + 1]], 2);
        std::memcpy(chunk + 4, kPairs.t[data[i + 2]], 2);
        std::memcpy(chunk + 6, kPairs.t[data[i + 3]], 2);
        std::memcpy(out + 2 * i, chunk, 8);
    }
    for (; i < count; ++i) std::memcpy(out + 2 * i, kPairs.t[data[i]], 2);
    out[2 * i] = '\0';
    return 2 * count;
}
