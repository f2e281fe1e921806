// Bytes as hex text and back, for what gandrel-sim hands the runner and the scenario's modules
// in files (setup.txt, gandrel-modules.txt): two upper-case digits a byte.
#pragma once

#include <string>

namespace bridge {

inline std::string HexText(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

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

}  // namespace bridge
