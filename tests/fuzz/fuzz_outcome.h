// What one fuzz input came to (an export's answer, an exchange's result), told by the target.
// The corpus replay compares it with "<input>.expected" beside each corpus file, so that a
// change of behaviour on a kept input shows as a failure; under libFuzzer it is not kept.
#pragma once

void FuzzOutcome(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

#include <cstdio>
#include <string>

// A text as an outcome line shows it: quoted, bytes outside printable ASCII as \xNN.
inline std::string FuzzText(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02X", c);
            out += esc;
        }
    }
    return out + "\"";
}
