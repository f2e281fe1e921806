// Scriptable plug-in modules: module files (TSP_*.dll) whose five exports, TSP_EnumDevices,
// TSP_OpenDevice, TSP_SendData, TSP_CloseDevice and TSP_GetDeviceType, do what a script says, and
// record how they were called. They keep to the plug-in ABI as a module does: a list area of
// kPluginListArea bytes, a reply area of kPluginReplyArea bytes, cdecl, results in 32 bits.
// Reset() removes them with the other modules.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "winsim.h"

namespace winsim {

// The areas the plug-in ABI gives a module, which it may fill and never exceed.
const std::size_t kPluginListArea = 33147;
const std::size_t kPluginReplyArea = 1024;

// The exports a module has.
enum PluginExport : unsigned {
    kEnumDevices = 1,
    kOpenDevice = 2,
    kSendData = 4,
    kCloseDevice = 8,
    kGetDeviceType = 16,
    kAllExports = 31,
};

// What TSP_SendData writes into the reply area (cut to it) and returns: by default the number
// of bytes given.
struct PluginReply {
    std::vector<std::uint8_t> bytes;
    std::optional<std::int32_t> result;
};

struct PluginScript {
    std::int32_t type = 0;  // what TSP_GetDeviceType returns
    // TSP_EnumDevices writes the device names one after another, each with its NUL, and returns
    // their count, or enumResult when set. When listBytes is set it writes those bytes instead
    // of the names, cut to the list area, as a module that lists whatever it likes.
    std::vector<std::string> devices;
    std::optional<std::vector<std::uint8_t>> listBytes;
    std::optional<std::int32_t> enumResult;
    std::uint32_t openResult = 0;  // what TSP_OpenDevice returns
    // The replies of TSP_SendData in turn; the last one again once they run out; none at all:
    // it writes nothing and returns -1.
    std::vector<PluginReply> replies;
    unsigned exports = kAllExports;
    bool loadable = true;  // false: LoadLibraryA fails with ERROR_MOD_NOT_FOUND
};

// How a module's exports were called.
struct PluginCalls {
    int getDeviceType = 0;
    int enumDevices = 0;
    std::vector<std::string> opened;                  // the names TSP_OpenDevice was given
    std::vector<std::uint32_t> sentTo;                // the device handles TSP_SendData was given
    std::vector<std::vector<std::uint8_t>> commands;  // ... and the commands
    std::vector<std::uint32_t> closed;                // the device handles TSP_CloseDevice was given
};

class PluginModule {
public:
    explicit PluginModule(PluginScript script) : m_script(std::move(script)) {}
    std::string Path() const;
    PluginCalls Calls() const;
    void ClearCalls();
    // A new script for the calls to come (the exports and loadability stay as registered).
    void SetScript(PluginScript script);

    // --- The exports' side (sim_plugin.cpp) ---
    std::int32_t GetDeviceType();
    std::int32_t EnumDevices(char* list);
    std::uint32_t OpenDevice(const char* name);
    std::int32_t SendData(std::uint32_t device, const BYTE* data, std::uint32_t length, BYTE* reply);
    std::int32_t CloseDevice(std::uint32_t device);

private:
    friend std::shared_ptr<PluginModule> AddPluginModule(const std::string&, PluginScript);
    mutable std::mutex m_lock;
    std::string m_path;
    PluginScript m_script;
    std::size_t m_nextReply = 0;
    PluginCalls m_calls;
};

// Registers a module file at path (a bare file name: in the host program's folder) that the
// script drives. At most kPluginModules at once; beyond them it registers nothing and returns null.
const int kPluginModules = 32;
std::shared_ptr<PluginModule> AddPluginModule(const std::string& path, PluginScript script);

}  // namespace winsim
