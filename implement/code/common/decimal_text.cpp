#include "decimal_text.h"

#include <cctype>

bool ReadDecimal32(const char*& p, std::uint32_t& value) {
    const char* s = p;
    while (std::isspace(static_cast<unsigned char>(*s))) ++s;
    bool bNegative = false;
    if (*s == '+' || *s == '-') {
        bNegative = *s == '-';
        ++s;
    }
    if (!std::isdigit(static_cast<unsigned char>(*s))) return false;
    std::uint32_t n = 0;
    for (; std::isdigit(static_cast<unsigned char>(*s)); ++s) n = n * 10u + static_cast<std::uint32_t>(*s - '0');
    value = bNegative ? 0u - n : n;
    p = s;
    return true;
}
