// Scriptable plug-in modules. An export is a plain function that knows no module, so each module
// takes one of a fixed number of slots, and the slot's functions find the module by its number.
#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "sim_internal.h"
#include "winsim_module.h"
#include "winsim_plugin.h"

namespace {

using winsim::PluginModule;

// The position in this array is the slot number N for which SlotExports is instantiated, so a
// module must stay at its index while in use.
std::array<std::shared_ptr<PluginModule>, winsim::kPluginModules>& Slots() {
    static std::array<std::shared_ptr<PluginModule>, winsim::kPluginModules> slots;
    return slots;
}

const bool g_registered = [] {
    winsim::detail::OnReset([] {
        winsim::detail::Guard guard(winsim::detail::MachineLock());
        // Drops only the slots' own references; a module that someone else still holds lives on,
        // but its exports no longer reach it.
        for (auto& slot : Slots()) slot.reset();
    });
    return true;
}();

// Hands out a shared pointer copied under the machine lock. The module then outlives a Reset
// during the call, and the call itself runs without the machine lock, under the module's own.
template <int N>
std::shared_ptr<PluginModule> Slot() {
    winsim::detail::Guard guard(winsim::detail::MachineLock());
    return Slots()[N];
}

// The exports of slot N. A slot emptied by Reset while a caller still holds its functions
// answers as a module that failed.
template <int N>
struct SlotExports {
    static std::int32_t __cdecl GetDeviceType() {
        auto m = Slot<N>();
        return m ? m->GetDeviceType() : 0;
    }
    static std::int32_t __cdecl EnumDevices(char* szList) {
        auto m = Slot<N>();
        return m ? m->EnumDevices(szList) : -1;
    }
    static std::uint32_t __cdecl OpenDevice(const char* szName) {
        auto m = Slot<N>();
        return m ? m->OpenDevice(szName) : 0;
    }
    static std::int32_t __cdecl SendData(std::uint32_t hDevice, const BYTE* pData, std::uint32_t nLength,
                                         BYTE* pReply) {
        auto m = Slot<N>();
        return m ? m->SendData(hDevice, pData, nLength, pReply) : -1;
    }
    static std::int32_t __cdecl CloseDevice(std::uint32_t hDevice) {
        auto m = Slot<N>();
        return m ? m->CloseDevice(hDevice) : -1;
    }
};

struct ExportSet {
    FARPROC functions[5];
};
const char* const kExportNames[5] = {"TSP_EnumDevices", "TSP_OpenDevice", "TSP_SendData", "TSP_CloseDevice",
                                     "TSP_GetDeviceType"};
const unsigned kExportBits[5] = {winsim::kEnumDevices, winsim::kOpenDevice, winsim::kSendData, winsim::kCloseDevice,
                                 winsim::kGetDeviceType};

// Expands the pack into one ExportSet per slot number. This is what instantiates SlotExports for
// each N and gives each slot function addresses of its own.
template <int... N>
std::array<ExportSet, sizeof...(N)> MakeExportSets(std::integer_sequence<int, N...>) {
    return {{ExportSet{{winsim::Export(&SlotExports<N>::EnumDevices), winsim::Export(&SlotExports<N>::OpenDevice),
                        winsim::Export(&SlotExports<N>::SendData), winsim::Export(&SlotExports<N>::CloseDevice),
                        winsim::Export(&SlotExports<N>::GetDeviceType)}}...}};
}
const std::array<ExportSet, winsim::kPluginModules> kExportSets =
    MakeExportSets(std::make_integer_sequence<int, winsim::kPluginModules>());

}  // namespace

namespace winsim {

std::string PluginModule::Path() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_path;
}

PluginCalls PluginModule::Calls() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_calls;
}

void PluginModule::ClearCalls() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_calls = PluginCalls();
}

// Exports and loadable keep their old values, since they were copied into the module's
// registration when it was added and a change here would not reach it. The replies start again
// from the first.
void PluginModule::SetScript(PluginScript script) {
    std::lock_guard<std::mutex> guard(m_lock);
    script.exports = m_script.exports;
    script.loadable = m_script.loadable;
    m_script = std::move(script);
    m_nextReply = 0;
}

std::int32_t PluginModule::GetDeviceType() {
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_calls.getDeviceType;
    return m_script.type;
}

std::int32_t PluginModule::EnumDevices(char* list) {
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_calls.enumDevices;
    // Raw bytes, when given, take the place of the device names, so a script can return a list of
    // any form.
    if (m_script.listBytes) {
        const std::vector<std::uint8_t>& bytes = *m_script.listBytes;
        std::memcpy(list, bytes.data(), std::min(bytes.size(), kPluginListArea));
    } else {
        std::size_t at = 0;
        for (const std::string& name : m_script.devices) {
            // Names are laid end to end, each with its NUL: "A" and "BC" become 41 00 42 43 00.
            // What does not fit in kPluginListArea is cut off, so the caller's buffer must be that
            // large.
            const std::size_t n = std::min(name.size() + 1, kPluginListArea - at);
            std::memcpy(list + at, name.c_str(), n);
            at += n;
        }
    }
    // A scripted result wins over the device count, so the two can disagree.
    return m_script.enumResult.value_or(static_cast<std::int32_t>(m_script.devices.size()));
}

std::uint32_t PluginModule::OpenDevice(const char* name) {
    std::lock_guard<std::mutex> guard(m_lock);
    detail::Record(m_calls.opened, std::string(name ? name : ""));
    return m_script.openResult;
}

std::int32_t PluginModule::SendData(std::uint32_t device, const BYTE* data, std::uint32_t length, BYTE* reply) {
    std::lock_guard<std::mutex> guard(m_lock);
    detail::Record(m_calls.sentTo, device);
    detail::Record(m_calls.commands, std::vector<std::uint8_t>(data, data + length));
    if (m_script.replies.empty()) return -1;
    const PluginReply& r = m_script.replies[std::min(m_nextReply++, m_script.replies.size() - 1)];
    if (!r.bytes.empty()) std::memcpy(reply, r.bytes.data(), std::min(r.bytes.size(), kPluginReplyArea));
    return r.result.value_or(static_cast<std::int32_t>(r.bytes.size()));
}

std::int32_t PluginModule::CloseDevice(std::uint32_t device) {
    std::lock_guard<std::mutex> guard(m_lock);
    detail::Record(m_calls.closed, device);
    return 0;
}

// Claims the first empty slot and registers a module whose exports are that slot's functions.
// Returns null, with nothing registered, when all slots are taken.
std::shared_ptr<PluginModule> AddPluginModule(const std::string& path, PluginScript script) {
    detail::Guard guard(detail::MachineLock());
    auto& slots = Slots();
    auto free = std::find(slots.begin(), slots.end(), nullptr);
    if (free == slots.end()) return nullptr;
    auto module = std::make_shared<PluginModule>(std::move(script));
    // A bare file name is placed in the host program's folder; a name with a separator is used as
    // given.
    module->m_path = path.find_first_of("\\/") == std::string::npos ? HostProgramFolder() + path : path;
    const ExportSet& set = kExportSets[static_cast<std::size_t>(free - slots.begin())];
    ModuleSpec entry;
    entry.path = module->m_path;
    entry.loadable = module->m_script.loadable;
    // Exports not chosen in the script are left out of the map, so GetProcAddress reports them as
    // not found.
    for (int e = 0; e < 5; ++e)
        if (module->m_script.exports & kExportBits[e]) entry.exports[kExportNames[e]] = set.functions[e];
    // RegisterModule takes the machine lock again while it is held here, so that lock has to allow
    // nested locking by one thread.
    RegisterModule(std::move(entry));
    *free = module;
    return module;
}

}  // namespace winsim
