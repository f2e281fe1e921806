// The plug-in provider: finds "TSP_*.dll" beside the host program, keeps one record per module
// file, and forwards listing, opening, sending and closing to the module whose type a name carries.
#include "plugin_tsp.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

const char kModulePattern[] = "TSP_*.dll";

// GetProcAddress gives a generic function pointer; the export's real type is the ABI's.
template <typename Fn>
Fn Export(HMODULE hModule, const char* szName) {
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(hModule, szName)));
}

// The type digits at the end of a device name, read as strtoul reads them on the 32-bit
// target: white space, a sign, digits up to the first non-digit; no digit gives 0. A negative
// number wraps, so "-5" finds a module that reported type -5, on every build.
std::uint32_t ReadType(const char* szText) {
    const char* p = szText;
    while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
    bool bNegative = false;
    if (*p == '+' || *p == '-') {
        bNegative = *p == '-';
        ++p;
    }
    std::uint32_t t = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) t = t * 10u + static_cast<std::uint32_t>(*p - '0');
    return bNegative ? 0u - t : t;
}

}  // namespace

TPluginModule::TPluginModule()
    : nType(0),
      hModule(nullptr),
      pfnEnumDevices(nullptr),
      pfnOpenDevice(nullptr),
      pfnSendData(nullptr),
      pfnCloseDevice(nullptr),
      pfnGetDeviceType(nullptr) {
    std::memset(szPath, 0, sizeof szPath);
}

TPluginModule::~TPluginModule() {
    if (hModule) FreeLibrary(hModule);
    hModule = nullptr;
    std::memset(szPath, 0, sizeof szPath);
    pfnEnumDevices = nullptr;
    pfnOpenDevice = nullptr;
    pfnSendData = nullptr;
    pfnCloseDevice = nullptr;
    pfnGetDeviceType = nullptr;
}

bool TPluginModule::Load() {
    pfnEnumDevices = nullptr;
    pfnOpenDevice = nullptr;
    pfnSendData = nullptr;
    pfnCloseDevice = nullptr;
    pfnGetDeviceType = nullptr;
    if (!hModule) hModule = LoadLibraryA(szPath);
    if (!hModule) return true;
    pfnEnumDevices = Export<PFN_TSP_EnumDevices>(hModule, "TSP_EnumDevices");
    pfnOpenDevice = Export<PFN_TSP_OpenDevice>(hModule, "TSP_OpenDevice");
    pfnSendData = Export<PFN_TSP_SendData>(hModule, "TSP_SendData");
    pfnCloseDevice = Export<PFN_TSP_CloseDevice>(hModule, "TSP_CloseDevice");
    pfnGetDeviceType = Export<PFN_TSP_GetDeviceType>(hModule, "TSP_GetDeviceType");
    if (pfnGetDeviceType) nType = pfnGetDeviceType();
    return true;
}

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
    std::memcpy(szPrefix, szDir, cchPrefix);
    if (cchPrefix == 0 || szPrefix[cchPrefix - 1] != '\\') szPrefix[cchPrefix++] = '\\';

    char szSearch[PLUGIN_PATH_SIZE] = {0};
    const std::size_t cchPattern = std::strlen(szPattern);
    if (cchPrefix + cchPattern >= sizeof szSearch) return 0;
    std::memcpy(szSearch, szPrefix, cchPrefix);
    std::memcpy(szSearch + cchPrefix, szPattern, cchPattern);

    WIN32_FIND_DATAA fd;
    std::memset(&fd, 0, sizeof fd);
    HANDLE hFind = FindFirstFileA(szSearch, &fd);
    if (hFind == INVALID_HANDLE_VALUE) return 0;
    std::size_t count = 0;
    std::size_t used = 0;
    do {
        fd.cFileName[sizeof fd.cFileName - 1] = '\0';
        const std::size_t cchName = std::strlen(fd.cFileName);
        const std::size_t cchFull = cchPrefix + cchName;
        // Too long for a module record, or no room left in the list: skipped.
        if (cchFull >= PLUGIN_PATH_SIZE || used + cchFull + 1 > cchList) continue;
        std::memcpy(szList + used, szPrefix, cchPrefix);
        std::memcpy(szList + used + cchPrefix, fd.cFileName, cchName);
        szList[used + cchFull] = '\0';
        used += cchFull + 1;
        ++count;
    } while (FindNextFileA(hFind, &fd));
    FindClose(hFind);
    return count;
}

TPluginTSP::TPluginTSP() : m_nModuleCount(0), m_pModules(nullptr) { m_nType = TSP_TYPE_PLUGIN; }

TPluginTSP::~TPluginTSP() { Finalize(); }

bool TPluginTSP::Initialize() {
    // A second start must not leak the modules of the first.
    Finalize();
    char szDir[PLUGIN_PATH_SIZE];
    if (GetModuleDir(nullptr, szDir, sizeof szDir) == 0) return false;
    char szList[PLUGIN_PATH_LIST_SIZE] = {0};
    const std::size_t count = FindModules(szDir, kModulePattern, szList, sizeof szList);
    if (count == 0) return false;
    TPluginModule* pModules = new (std::nothrow) TPluginModule[count];
    if (!pModules) return false;
    m_pModules = pModules;
    m_nModuleCount = static_cast<std::uint32_t>(count);

    const char* pPath = szList;
    for (std::size_t i = 0; i < count; ++i) {
        TPluginModule& module = m_pModules[i];
        const std::size_t cchPath = std::strlen(pPath);  // under 260 and NUL-ended, as FindModules wrote it
        std::memcpy(module.szPath, pPath, cchPath + 1);
        pPath += cchPath + 1;
        module.Load();
        // The first module with a given type wins; a later one stays loaded and serves nothing.
        for (std::size_t j = 0; j < i && module.nType != 0; ++j)
            if (m_pModules[j].nType == module.nType) module.nType = 0;
    }
    return true;
}

void TPluginTSP::Finalize() {
    m_nModuleCount = 0;
    delete[] m_pModules;
    m_pModules = nullptr;
}

int TPluginTSP::EnumDevice(char* szOut, std::size_t cbOut) {
    if (m_nModuleCount == 0 || !szOut) return 0;
    char szList[PLUGIN_NAME_LIST_SIZE];
    std::size_t used = 0;
    int total = 0;
    for (std::uint32_t i = 0; i < m_nModuleCount; ++i) {
        TPluginModule& module = m_pModules[i];
        if (module.nType == 0) continue;
        char szType[PLUGIN_TYPE_TEXT_SIZE];
        const int cchType = std::snprintf(szType, sizeof szType, "%02d", static_cast<int>(module.nType));
        // A type whose text does not fit its buffer makes names that do not fit: none listed.
        if (cchType <= 0 || static_cast<std::size_t>(cchType) >= sizeof szType) continue;
        if (!module.pfnEnumDevices) continue;
        std::memset(szList, 0, sizeof szList);
        const std::int32_t k = module.pfnEnumDevices(szList);
        // The module's count is believed only as far as its area holds NUL-ended names: no read
        // goes past the area, and an empty name (zeroed area) ends the list.
        std::size_t pos = 0;
        for (std::int32_t n = 0; n < k && pos < sizeof szList; ++n) {
            const void* pNul = std::memchr(szList + pos, '\0', sizeof szList - pos);
            if (!pNul) break;
            const std::size_t cchName = static_cast<std::size_t>(static_cast<const char*>(pNul) - (szList + pos));
            if (cchName == 0) break;
            const std::size_t cbName = cchName + static_cast<std::size_t>(cchType) + 1;
            if (cchName < PLUGIN_PATH_SIZE && cbName <= cbOut - used) {
                std::memcpy(szOut + used, szList + pos, cchName);
                std::memcpy(szOut + used + cchName, szType, static_cast<std::size_t>(cchType) + 1);
                used += cbName;
                ++total;
            }
            pos += cchName + 1;
        }
    }
    return total;
}

DEVHANDLE TPluginTSP::OpenDevice(const char* szName) {
    if (!szName) return 0;
    const std::size_t cchName = std::strlen(szName);
    if (cchName <= 2) return 0;
    char szDevice[PLUGIN_PATH_SIZE] = {0};
    if (cchName - 2 >= sizeof szDevice) return 0;
    std::memcpy(szDevice, szName, cchName - 2);
    const std::uint32_t t = ReadType(szName + cchName - 2);

    TPluginModule* pModule = nullptr;
    for (std::uint32_t i = 0; i < m_nModuleCount && !pModule; ++i)
        if (m_pModules[i].nType != 0 && static_cast<std::uint32_t>(m_pModules[i].nType) == t) pModule = &m_pModules[i];
    if (!pModule) return 0;

    TPluginHandle* pHandle = new (std::nothrow) TPluginHandle;
    if (!pHandle) return 0;
    pHandle->pModule = pModule;
    // The module's own handle, whatever it is (0 included), is its business: the open succeeds.
    pHandle->hPlugin = pModule->pfnOpenDevice ? pModule->pfnOpenDevice(szDevice) : 0;
    return reinterpret_cast<DEVHANDLE>(pHandle);
}

void TPluginTSP::CloseDevice(DEVHANDLE hDevice) {
    if (!hDevice) return;
    TPluginHandle* pHandle = reinterpret_cast<TPluginHandle*>(hDevice);
    if (pHandle->pModule && pHandle->pModule->pfnCloseDevice) pHandle->pModule->pfnCloseDevice(pHandle->hPlugin);
    delete pHandle;
}

int TPluginTSP::SendData(DEVHANDLE hDevice, const BYTE* pData, DWORD nLength, BYTE* pReply, std::size_t cbReply) {
    if (!hDevice) return -1;
    TPluginHandle* pHandle = reinterpret_cast<TPluginHandle*>(hDevice);
    TPluginModule* pModule = pHandle->pModule;
    if (!pModule || !pModule->pfnSendData) return 0;
    // The ABI promises the module a 1024-byte reply area; a smaller caller's area gets one of ours.
    BYTE own[PLUGIN_REPLY_SIZE];
    const bool bOwn = !pReply || cbReply < sizeof own;
    if (bOwn) std::memset(own, 0, sizeof own);
    BYTE* pArea = bOwn ? own : pReply;
    const std::int32_t n = pModule->pfnSendData(pHandle->hPlugin, pData, nLength, pArea);
    if (n < 0) return n;
    // A count beyond the area is a reply that does not fit: a failed exchange.
    const std::size_t cbArea = bOwn ? (pReply ? cbReply : 0) : sizeof own;
    if (static_cast<std::size_t>(n) > cbArea) return -1;
    if (bOwn && n > 0) std::memcpy(pReply, own, static_cast<std::size_t>(n));
    return n;
}
