// Bytes as hex text and back, for what gandrel-sim hands the runner and the scenario's modules
// in files (setup.txt, gandrel-modules.txt): two upper-case digits a byte.
#pragma once

#include <cstddef>
#include <string>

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

// A character that is not a hex digit reads as 0; an odd last digit is dropped.
inline std::string BytesOfHex(const std::string& hex) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return 0;
    };
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
    return out;
}

// False for text that is not whole pairs of upper-case hex digits, as HexText writes them.
inline bool ReadHexText(const std::string& hex, std::string* out) {
    if (hex.size() % 2) return false;
    for (char c : hex)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    *out = BytesOfHex(hex);
    return true;
}

}  // namespace bridge
