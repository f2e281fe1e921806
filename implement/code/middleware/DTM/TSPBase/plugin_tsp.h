// The plug-in provider: keys served by "TSP_*.dll" modules beside the host program, loaded once
// at start-up and called through their five cdecl exports.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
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

const std::size_t PLUGIN_PATH_SIZE = 260;          // a path or name with its NUL
const std::size_t PLUGIN_PATH_LIST_SIZE = 2600;    // the found module paths, each with its NUL
const std::size_t PLUGIN_NAME_LIST_SIZE = 33147;   // the area a module lists its device names in
const std::size_t PLUGIN_REPLY_SIZE = 1024;        // the reply area a module's TSP_SendData fills
const std::size_t PLUGIN_TYPE_TEXT_SIZE = 8;       // "%02d" of a device type with its NUL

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
};

// The directory of hModule's file (null: the host program's executable), in its long form,
// with its trailing backslash, into the zeroed szDir of cchDir characters. Returns its length;
// 0 when the path is not known whole (longer than 259 characters) or has no backslash.
std::size_t GetModuleDir(HMODULE hModule, char* szDir, std::size_t cchDir);

// Length of szText up to and including the last occurrence of szSeparator; 0 when it does not
// occur (or either is null or the separator empty).
std::size_t PrefixLength(const char* szText, const char* szSeparator);

// Appends to szList (cchList characters) the full path, with its NUL, of every file in szDir
// that matches szPattern, in the order the search returns them. A path of more than 259
// characters, or one that no longer fits the list, is skipped. Returns the number written.
std::size_t FindModules(const char* szDir, const char* szPattern, char* szList, std::size_t cchList);
