#include "device_name.h"

#include <cstdio>
#include <cstring>

#include "decimal_text.h"
#include "format_text.h"

std::size_t FormatDeviceType(int nType, char* szType, std::size_t cchType) {
    const int n = FormatText(szType, cchType, "%02d", nType);
    if (n <= 0 || static_cast<std::size_t>(n) >= cchType) return 0;
    return static_cast<std::size_t>(n);
}

bool SplitDeviceName(const char* szName, char* szPath, std::size_t cchPath, std::uint32_t* pnType) {
    if (!szName) return false;
    const std::size_t nLength = std::strlen(szName);
    if (nLength <= 2 || nLength - 2 >= cchPath) return false;
    std::memset(szPath, 0, cchPath);
    std::memcpy(szPath, szName, nLength - 2);

    const char* p = szName + nLength - 2;
    std::uint32_t nType = 0;  // what strtoul gives for no digit
    ReadDecimal32(p, nType);
    *pnType = nType;
    return true;
}
