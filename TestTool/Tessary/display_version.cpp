// Tessary's reading of "DisplayVersion" and its number conversion, apart from the export so that
// gandrel-probe can link them beside Gandrel's export of the same name.
#include <cctype>

#include "platform.h"
#include "tessary.h"

namespace {

int DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

}  // namespace

std::uint32_t ReadDisplayVersion() {
    HKEY hKey = nullptr;
    RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quintavel\\VEze_ORLA", 0, KEY_QUERY_VALUE, &hKey);
    if (!hKey) return 0;
    BYTE abData[4] = {0, 0, 0, 0};
    DWORD cbData = sizeof abData;
    DWORD dwType = 0;
    std::uint32_t nVersion = 0;
    if (RegQueryValueExW(hKey, L"DisplayVersion", nullptr, &dwType, abData, &cbData) == ERROR_SUCCESS &&
        dwType == REG_DWORD) {
        nVersion = static_cast<std::uint32_t>(abData[0]) | static_cast<std::uint32_t>(abData[1]) << 8 |
                   static_cast<std::uint32_t>(abData[2]) << 16 | static_cast<std::uint32_t>(abData[3]) << 24;
    }
    RegCloseKey(hKey);
    return nVersion;
}

std::uint32_t ParseAutoBase(const char* szText) {
    const char* p = szText;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    bool bNegative = false;
    if (*p == '+' || *p == '-') {
        bNegative = *p == '-';
        ++p;
    }
    int nBase = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && DigitValue(p[2]) < 16) {
        nBase = 16;
        p += 2;
    } else if (p[0] == '0') {
        nBase = 8;
    }
    // Counted in 64 bits and pinned just above the 32-bit range, so long texts cannot wrap.
    std::uint64_t nValue = 0;
    bool bOverflow = false;
    for (; DigitValue(*p) < nBase; ++p) {
        nValue = nValue * static_cast<std::uint64_t>(nBase) + static_cast<std::uint64_t>(DigitValue(*p));
        if (nValue > 0xFFFFFFFFull) {
            bOverflow = true;
            nValue = 0x100000000ull;
        }
    }
    // The cap comes first and the sign after it, as msvcrt's strtoul does: "-4294967296" is 1.
    const std::uint32_t n32 = bOverflow ? 0xFFFFFFFFu : static_cast<std::uint32_t>(nValue);
    return bNegative ? static_cast<std::uint32_t>(0u - n32) : n32;
}
