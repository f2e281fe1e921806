// The plug-in provider: finds "TSP_*.dll" beside the host program, keeps one record per module
// file, and forwards listing, opening, sending and closing to the module whose type a name carries.
#include "plugin_tsp.h"

#include <cstring>
#include <new>

#include "device_name.h"
#include "name_list.h"

namespace {

const char kModulePattern[] = "TSP_*.dll";

// GetProcAddress gives a generic function pointer; the export's real type is the ABI's.
template <typename Fn>
Fn Export(HMODULE hModule, const char* szName) {
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(hModule, szName)));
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

TPluginTSP::TPluginTSP() : TBaseTSP(TSP_TYPE_PLUGIN), m_nModuleCount(0), m_pModules(nullptr), m_bStarted(false) {}

TPluginTSP::~TPluginTSP() { Finalize(); }

bool TPluginTSP::Initialize() {
    // A second start must not leak the modules of the first.
    Finalize();
    m_bStarted = true;
    char szDir[PLUGIN_PATH_SIZE];
    if (GetModuleDir(nullptr, szDir, sizeof szDir) == 0) return false;
    char szList[PLUGIN_PATH_LIST_SIZE] = {0};
    const std::size_t count = FindModules(szDir, kModulePattern, szList, sizeof szList);
    if (count == 0) return false;
    TPluginModule* pModules = new (std::nothrow) TPluginModule[count];
    if (!pModules) return false;
    m_pModules = pModules;
    m_nModuleCount = static_cast<std::uint32_t>(count);

    // Every path is under 260 characters and NUL-ended, as FindModules wrote it.
    TNameListReader paths(szList, sizeof szList, static_cast<int>(count));
    const char* pPath = nullptr;
    std::size_t cchPath = 0;
    for (std::size_t i = 0; i < count && paths.Next(&pPath, &cchPath); ++i) {
        TPluginModule& module = m_pModules[i];
        std::memcpy(module.szPath, pPath, cchPath + 1);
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
    // Only a caller that asks for plug-in devices loads the modules; the device manager never does.
    if (!m_bStarted) Initialize();
    if (m_nModuleCount == 0 || !szOut) return 0;
    char szList[PLUGIN_NAME_LIST_SIZE];
    TNameListWriter out(szOut, cbOut);
    int total = 0;
    for (std::uint32_t i = 0; i < m_nModuleCount; ++i) {
        TPluginModule& module = m_pModules[i];
        if (module.nType == 0) continue;
        char szType[DEVICE_TYPE_TEXT_SIZE];
        const std::size_t cchType = FormatDeviceType(static_cast<int>(module.nType), szType, sizeof szType);
        // A type whose text does not fit its buffer makes names that do not fit: none listed.
        if (cchType == 0) continue;
        if (!module.pfnEnumDevices) continue;
        std::memset(szList, 0, sizeof szList);
        const std::int32_t k = module.pfnEnumDevices(szList);
        // The module's count is believed only as far as its area holds NUL-ended names: no read
        // goes past the area, and an empty name (zeroed area) ends the list.
        TNameListReader names(szList, sizeof szList, k);
        const char* pName = nullptr;
        std::size_t cchName = 0;
        while (names.Next(&pName, &cchName) && cchName != 0) {
            if (cchName < PLUGIN_PATH_SIZE && out.Append(pName, cchName, szType, cchType)) ++total;
        }
    }
    return total;
}

DEVHANDLE TPluginTSP::OpenDevice(const char* szName) {
    char szDevice[PLUGIN_PATH_SIZE];
    std::uint32_t t = 0;
    if (!SplitDeviceName(szName, szDevice, sizeof szDevice, &t)) return 0;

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
