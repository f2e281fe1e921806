// QOR_Gandrel of Gandrel: is the offered version newer than the provider's installed one?
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "dbm.h"
#include "decimal_text.h"
#include "format_text.h"
#include "library_facts.h"
#include "platform.h"

const char g_szFilter[] = GANDREL_PROVIDER_NAME;

namespace {

const char kProviderKey[] = GANDREL_PROVIDER_KEY;

// One "%d" as msvcrt reads it: at least one digit, the number modulo 2^32 taken as a signed
// 32-bit value.
bool ScanInt(const char*& p, int& value) {
    std::uint32_t low = 0;
    if (!ReadDecimal32(p, low)) return false;
    value = low <= static_cast<std::uint32_t>(INT_MAX) ? static_cast<int>(low) : -static_cast<int>(~low) - 1;
    return true;
}

// Queries one value into the cleared area and ends it as text within what the registry
// delivered, so a value without a NUL or a short value after a long one never mixes in old
// bytes or runs past the area.
bool QueryText(HKEY hKey, const char* szName, char* szArea) {
    std::memset(szArea, 0, DBM_VALUE_AREA + 1);
    DWORD cbData = DBM_VALUE_AREA;
    DWORD dwType = 0;
    if (RegQueryValueExA(hKey, szName, nullptr, &dwType, reinterpret_cast<BYTE*>(szArea), &cbData) != ERROR_SUCCESS)
        return false;
    if (cbData > DBM_VALUE_AREA) cbData = DBM_VALUE_AREA;
    szArea[cbData] = '\0';
    return true;
}

void CopyText(char* szDest, int nCapacity, const char* szSource) {
    std::size_t n = std::strlen(szSource);
    if (n > static_cast<std::size_t>(nCapacity - 1)) n = static_cast<std::size_t>(nCapacity - 1);
    std::memcpy(szDest, szSource, n);
    szDest[n] = '\0';
}

}  // namespace

int DBM_ScanVersion(const char* szText, int anParts[4]) {
    const char* p = szText;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (*p != '.') return i;
            ++p;
        }
        if (!ScanInt(p, anParts[i])) return i;
    }
    return 4;
}

int DBM_NormaliseVersion(const int anParts[4], char* szOut, std::size_t cbOut) {
    return FormatText(szOut, cbOut, "%04d.%04d.%04d.%04d", anParts[0], anParts[1], anParts[2], anParts[3]);
}

int DBM_GetProviderInfo(const char* szProvider, char* szImageDir, char* szVersion) {
    char szKeyPath[DBM_KEY_PATH_AREA];
    std::memset(szKeyPath, 0, sizeof szKeyPath);
    if (!szProvider || !szImageDir) return 0;
    if (FormatText(szKeyPath, sizeof szKeyPath, "%s%s", kProviderKey, szProvider) >= static_cast<int>(sizeof szKeyPath))
        return 0;

    // Read access is all this needs; asking for more makes an unelevated caller look as if
    // nothing were installed.
    HKEY hKey = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, szKeyPath, 0, KEY_QUERY_VALUE, &hKey) != ERROR_SUCCESS) return 0;

    char szValue[DBM_VALUE_AREA + 1];
    int iRet = 0;
    if (QueryText(hKey, "Signature", szValue) && QueryText(hKey, "Image Path", szValue)) {
        char* pSlash = std::strrchr(szValue, '\\');
        if (pSlash) pSlash[1] = '\0';
        CopyText(szImageDir, DBM_IMAGE_DIR_AREA, szValue);
        if (QueryText(hKey, "Version", szValue)) {
            // A "Version" longer than its area is cut to fit: the four numbers at its start
            // still count, as any text after them would.
            if (szVersion) CopyText(szVersion, DBM_VERSION_AREA, szValue);
            iRet = QueryText(hKey, "Type", szValue) ? 1 : 0;
        }
    }
    RegCloseKey(hKey);
    return iRet;
}

ULRESULT DBM_GetInstalledVersion(char* szVersion, int* pnLength) {
    if (!szVersion) return DBM_NO_INSTALLED_VERSION;
    char szImageDir[DBM_IMAGE_DIR_AREA];
    std::memset(szImageDir, 0, sizeof szImageDir);
    if (!DBM_GetProviderInfo(g_szFilter, szImageDir, szVersion)) return DBM_NO_INSTALLED_VERSION;
    if (szVersion[0] == '\0') return DBM_NO_INSTALLED_VERSION;
    if (pnLength) *pnLength = static_cast<int>(std::strlen(szVersion));
    return 0;
}

GANDREL_EXPORT int __cdecl QOR_Gandrel(const char* szVersion) {
    if (!szVersion || szVersion[0] == '\0') return -1;
    int anOffered[4];
    if (DBM_ScanVersion(szVersion, anOffered) < 4) return -1;
    char szOffered[DBM_NORMALISED_AREA];
    DBM_NormaliseVersion(anOffered, szOffered, sizeof szOffered);

    char szInstalled[DBM_VERSION_AREA];
    std::memset(szInstalled, 0, sizeof szInstalled);
    int nLength = 0;
    DBM_GetInstalledVersion(szInstalled, &nLength);  // only the text counts
    if (szInstalled[0] == '\0') return 1;

    int anInstalled[4];
    if (DBM_ScanVersion(szInstalled, anInstalled) < 4) return -1;
    char szNormInstalled[DBM_NORMALISED_AREA];
    DBM_NormaliseVersion(anInstalled, szNormInstalled, sizeof szNormInstalled);

    if (std::strlen(szOffered) != std::strlen(szNormInstalled)) return -1;
    // strcmp compares bytes as unsigned, as the order of the normalised texts requires.
    return std::strcmp(szOffered, szNormInstalled) > 0 ? 1 : 0;
}
