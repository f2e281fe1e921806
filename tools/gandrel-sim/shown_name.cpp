#include "shown_name.h"

namespace scenario {

std::string Escaped(const std::string& text, std::size_t most) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < text.size() && i < most; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    if (text.size() > most) out += "...";
    return out;
}

std::string Shown(const std::string& name) { return Escaped(name, kShownNameBytes); }

}  // namespace scenario
