// Plug-in module discovery: where the host program lies, and the module files beside it.
#include "plugin_discovery.h"

#include <cstring>

#include "exchange_limits.h"
#include "name_list.h"

std::size_t PrefixLength(const char* szText, const char* szSeparator) {
    if (!szText || !szSeparator || !*szSeparator) return 0;
    const std::size_t cchSeparator = std::strlen(szSeparator);
    std::size_t total = 0;
    const char* pRest = szText;
    while (const char* pHit = std::strstr(pRest, szSeparator)) {
        total += static_cast<std::size_t>(pHit - pRest) + cchSeparator;
        pRest = pHit + cchSeparator;
    }
    return total;
}

std::size_t GetModuleDir(HMODULE hModule, char* szDir, std::size_t cchDir) {
    if (!szDir || cchDir == 0) return 0;
    std::memset(szDir, 0, cchDir);
    char szPath[PLUGIN_PATH_SIZE] = {0};
    // A path that fills the buffer came back truncated (and on XP without its NUL): its
    // directory is not known, so no modules are looked for.
    const DWORD cchPath = GetModuleFileNameA(hModule, szPath, PLUGIN_PATH_SIZE);
    if (cchPath == 0 || cchPath >= PLUGIN_PATH_SIZE) return 0;
    szPath[cchPath] = '\0';
    // The long form in the same buffer. When it would not fit, the call leaves the buffer as it
    // was; when it fails, its contents are unknown: then the path we were given is used.
    char szShort[PLUGIN_PATH_SIZE];
    std::memcpy(szShort, szPath, sizeof szPath);
    const DWORD cchLong = GetLongPathNameA(szPath, szPath, PLUGIN_PATH_SIZE);
    if (cchLong == 0 || cchLong >= PLUGIN_PATH_SIZE) std::memcpy(szPath, szShort, sizeof szPath);
    szPath[PLUGIN_PATH_SIZE - 1] = '\0';
    const std::size_t cchDirText = PrefixLength(szPath, "\\");
    if (cchDirText == 0 || cchDirText >= cchDir) return 0;
    std::memcpy(szDir, szPath, cchDirText);
    return cchDirText;
}

std::size_t FindModules(const char* szDir, const char* szPattern, char* szList, std::size_t cchList) {
    if (!szDir || !szPattern || !szList) return 0;
    // The directory with its backslash: the search text and every full path start with it.
    char szPrefix[PLUGIN_PATH_SIZE] = {0};
    std::size_t cchPrefix = std::strlen(szDir);
    if (cchPrefix + 1 >= sizeof szPrefix) return 0;
    std::memcpy(szPrefix, szDir, cchPrefix + 1);
    if (cchPrefix == 0 || szPrefix[cchPrefix - 1] != '\\') szPrefix[cchPrefix++] = '\\';

    char szSearch[PLUGIN_PATH_SIZE] = {0};
    const std::size_t cchPattern = std::strlen(szPattern);
    if (cchPrefix + cchPattern >= sizeof szSearch) return 0;
    std::memcpy(szSearch, szPrefix, cchPrefix);
    std::memcpy(szSearch + cchPrefix, szPattern, cchPattern + 1);

    WIN32_FIND_DATAA fd;
    std::memset(&fd, 0, sizeof fd);
    HANDLE hFind = FindFirstFileA(szSearch, &fd);
    if (hFind == INVALID_HANDLE_VALUE) return 0;
    TNameListWriter list(szList, cchList);
    std::size_t count = 0;
    do {
        fd.cFileName[sizeof fd.cFileName - 1] = '\0';
        const std::size_t cchName = std::strlen(fd.cFileName);
        // Too long for a module record, or no room left in the list: skipped.
        if (cchPrefix + cchName < PLUGIN_PATH_SIZE && list.Append(szPrefix, cchPrefix, fd.cFileName, cchName)) ++count;
    } while (FindNextFileA(hFind, &fd));
    FindClose(hFind);
    return count;
}
