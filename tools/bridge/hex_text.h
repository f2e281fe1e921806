// Bytes as hex text and back: what gandrel-sim hands the runner and the scenario's modules in
// files (setup.txt, gandrel-modules.txt), two upper-case digits a byte, and the hex members of a
// scenario, which people write in either case. The tools' one hex reader.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

namespace bridge {

inline std::string HexText(const void* data, std::size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    const unsigned char* p = static_cast<const unsigned char*>(data);
    std::string out;
    out.reserve(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(digits[p[i] >> 4]);
        out.push_back(digits[p[i] & 15]);
    }
    return out;
}

inline std::string HexText(const std::string& bytes) { return HexText(bytes.data(), bytes.size()); }

// The digit's value, or -1; lower-case digits count only with anyCase.
inline int HexDigit(char c, bool anyCase) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (anyCase && c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A character that is not a hex digit reads as 0; an odd last digit is dropped.
inline std::string BytesOfHex(const std::string& hex) {
    auto nibble = [](char c) {
        const int d = HexDigit(c, true);
        return d < 0 ? 0 : d;
    };
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
    return out;
}

// Whole pairs of hex digits (upper case, as HexText writes them, unless anyCase) into *out, a
// std::string or a vector of bytes; false, *out untouched, for any other text.
template <typename Bytes>
bool ReadHex(const std::string& hex, Bytes* out, bool anyCase) {
    if (hex.size() % 2) return false;
    Bytes bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = HexDigit(hex[i], anyCase), low = HexDigit(hex[i + 1], anyCase);
        if (high < 0 || low < 0) return false;
        bytes.push_back(static_cast<typename Bytes::value_type>(high << 4 | low));
    }
    *out = std::move(bytes);
    return true;
}

// False for text that is not whole pairs of upper-case hex digits, as HexText writes them.
inline bool ReadHexText(const std::string& hex, std::string* out) { return ReadHex(hex, out, false); }

}  // namespace bridge
