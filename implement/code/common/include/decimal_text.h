// Decimal numbers in text, read as the DLL's runtime (msvcrt) reads them on Windows with "%d"
// and with strtoul(..., 10), so that every build reads the same text as the same number.
#pragma once

#include <cstdint>

// Blanks, an optional sign, then digits up to the first other character; the value wraps
// modulo 2^32 and a leading "-" negates it there ("4294967297" is 1, "-5" is 4294967291).
// True, with p moved past the digits and the value stored, when at least one digit was read;
// false, with both untouched, when none was.
bool ReadDecimal32(const char*& p, std::uint32_t& value);
