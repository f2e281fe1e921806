// The plug-in provider: keys served by "TSP_*.dll" modules beside the host program, loaded when
// the provider is first asked for its devices (or started) and called through their five cdecl
// exports.
#pragma once

#include <cstddef>
#include <cstdint>

#include "exchange_limits.h"
#include "platform.h"
#include "plugin_discovery.h"
#include "tsp_base.h"

// The plug-in ABI, fixed for modules built elsewhere: cdecl, 32-bit values, also on a 64-bit
// host build. A module's device handle is its own 32-bit value, passed back unchanged.
typedef std::uint32_t TSP_DEVICE;
typedef std::int32_t(__cdecl* PFN_TSP_EnumDevices)(char* szList);
typedef TSP_DEVICE(__cdecl* PFN_TSP_OpenDevice)(const char* szName);
typedef std::int32_t(__cdecl* PFN_TSP_SendData)(TSP_DEVICE hDevice, const BYTE* pData, std::uint32_t nLength,
                                                BYTE* pReply);
typedef std::int32_t(__cdecl* PFN_TSP_CloseDevice)(TSP_DEVICE hDevice);  // result ignored
typedef std::int32_t(__cdecl* PFN_TSP_GetDeviceType)(void);

// One module file. Not copyable: the record owns the loaded module.
class TPluginModule {
public:
    TPluginModule();
    virtual ~TPluginModule();  // unloads the module
    TPluginModule(const TPluginModule&) = delete;
    TPluginModule& operator=(const TPluginModule&) = delete;

    // Loads szPath unless loaded already, looks up the exports and asks for the device type.
    // A module that does not load keeps type 0 and no exports. Always true.
    bool Load();

    std::int32_t nType;  // 0: serves no devices
    char szPath[PLUGIN_PATH_SIZE];
    HMODULE hModule;
    PFN_TSP_EnumDevices pfnEnumDevices;
    PFN_TSP_OpenDevice pfnOpenDevice;
    PFN_TSP_SendData pfnSendData;
    PFN_TSP_CloseDevice pfnCloseDevice;
    PFN_TSP_GetDeviceType pfnGetDeviceType;
};

// What a device handle of this provider points to.
struct TPluginHandle {
    TSP_DEVICE hPlugin;      // what the module's TSP_OpenDevice returned
    TPluginModule* pModule;  // not owned
};

class TPluginTSP : public TBaseTSP {
public:
    TPluginTSP();
    ~TPluginTSP() override;
    TPluginTSP(const TPluginTSP&) = delete;
    TPluginTSP& operator=(const TPluginTSP&) = delete;

    bool Initialize() override;
    void Finalize() override;
    int EnumDevice(char* szOut, std::size_t cbOut) override;
    DEVHANDLE OpenDevice(const char* szName) override;
    void CloseDevice(DEVHANDLE hDevice) override;
    int SendData(DEVHANDLE hDevice, const BYTE* pData, DWORD nLength, BYTE* pReply, std::size_t cbReply) override;

    std::uint32_t m_nModuleCount;
    TPluginModule* m_pModules;

private:
    bool m_bStarted;  // Initialize ran
};
