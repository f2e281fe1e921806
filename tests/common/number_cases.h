// How msvcrt, the C runtime of the DLLs on Windows, reads numbers: "%d" of sscanf for each part
// of Gandrel's version texts, strtoul with automatic base for Tessary's number. The host tests
// check our readers against these tables; the Windows tests check msvcrt's own functions against
// them under Wine, so the tables, our readers and msvcrt stay in step.
#pragma once

#include <cstdint>

namespace numbers {

struct ScanIntCase {
    const char* text;
    bool read;  // sscanf(text, "%d") converts one number
    int value;  // the number it stores
    int used;   // characters it consumed (what "%n" after it gives)
};

// clang-format off
// "%d" wraps modulo 2^32: it keeps the low 32 bits of the number, its sign applied.
const ScanIntCase kScanIntCases[] = {
    {"0", true, 0, 1},
    {"7", true, 7, 1},
    {"-1", true, -1, 2},
    {"+7", true, 7, 2},
    {"-0", true, 0, 2},
    {"2147483647", true, 2147483647, 10},
    {"2147483648", true, -2147483647 - 1, 10},
    {"-2147483648", true, -2147483647 - 1, 11},
    {"-2147483649", true, 2147483647, 11},
    {"4294967295", true, -1, 10},
    {"4294967296", true, 0, 10},
    {"4294967297", true, 1, 10},
    {"12345678901", true, -539222987, 11},
    {"-12345678901", true, 539222987, 12},
    {"00000000004294967297", true, 1, 20},
    {"18446744073709551617", true, 1, 20},    // past 64 bits as well
    {"-18446744073709551617", true, -1, 21},
    {"99999999999999999999", true, 1661992959, 20},
    {" \t\n\v\f\r5", true, 5, 7},             // the six white-space characters of the C locale
    {"12abc", true, 12, 2},
    {"0x10", true, 0, 1},                      // decimal only: the "x" ends the number
    {"\xA0" "5", false, 0, 0},                 // no-break space is not white space
    {"\x1C" "5", false, 0, 0},
    {"+-5", false, 0, 0},
    {"- 5", false, 0, 0},
    {"+", false, 0, 0},
    {"-", false, 0, 0},
    {"  ", false, 0, 0},
    {"", false, 0, 0},
    {"a1", false, 0, 0},
};

struct StrToUlCase {
    const char* text;
    std::uint32_t value;  // strtoul(text, nullptr, 0)
};

// strtoul caps a magnitude above 4294967295 first, then applies a leading "-" modulo 2^32.
const StrToUlCase kStrToUlCases[] = {
    {"0", 0u},
    {"1", 1u},
    {"-1", 0xFFFFFFFFu},
    {"-0", 0u},
    {"4294967295", 0xFFFFFFFFu},
    {"4294967296", 0xFFFFFFFFu},
    {"99999999999", 0xFFFFFFFFu},
    {"18446744073709551616", 0xFFFFFFFFu},
    {"-4294967295", 1u},
    {"-4294967296", 1u},                    // capped to 4294967295, then negated
    {"-4294967297", 1u},
    {"-99999999999", 1u},
    {"-18446744073709551616", 1u},
    {"0x", 0u},
    {"0xg", 0u},
    {"0x-1", 0u},
    {"0X1f", 31u},
    {"0x1A", 26u},
    {"0XA0", 160u},
    {"0xffffffff", 0xFFFFFFFFu},
    {"0x100000000", 0xFFFFFFFFu},
    {"-0x1", 0xFFFFFFFFu},
    {"-0x100000000", 1u},
    {"010", 8u},
    {"08", 0u},
    {"0777", 511u},
    {"037777777777", 0xFFFFFFFFu},
    {"040000000000", 0xFFFFFFFFu},
    {"-040000000000", 1u},
    {" \t\n\v\f\r5", 5u},
    {"  -3", 0xFFFFFFFDu},
    {"12abc", 12u},
    {"\xA0" "5", 0u},
    {"+-5", 0u},
    {"- 5", 0u},
    {"+", 0u},
    {"-", 0u},
    {"", 0u},
    {"abc", 0u},
};
// clang-format on

}  // namespace numbers
