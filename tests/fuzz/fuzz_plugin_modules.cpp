// The plug-in provider with up to four modules drawn from the input: module file names of any
// length, any device type, any exports missing, a TSP_EnumDevices that writes input bytes into
// its list (names of any length, unterminated ones included) and returns an input count, and a
// TSP_SendData that returns an input count. Listing stays within the caller's area and writes
// nothing after the last name; a module is given only names that fit its 260 characters; a send
// stays within the reply area; every module is unloaded afterwards.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_input.h"
#include "fuzz_machine.h"
#include "fuzz_outcome.h"
#include "plugin_tsp.h"
#include "winsim.h"
#include "winsim_files.h"

namespace {

typedef std::vector<std::uint8_t> Bytes;

struct InputModule {
    std::int32_t type = 0;
    Bytes list;                  // written into the name list, at most its 33147 bytes
    std::int32_t enumResult = 0;
    Bytes reply;                 // written into the reply area, at most its 1024 bytes
    std::int32_t sendResult = 0;
    TSP_DEVICE openResult = 0;
};

const int kModules = 4;
InputModule g_modules[kModules];

template <int N>
std::int32_t __cdecl GetDeviceType() {
    return g_modules[N].type;
}

template <int N>
std::int32_t __cdecl EnumDevices(char* szList) {
    const Bytes& list = g_modules[N].list;
    std::memcpy(szList, list.data(), std::min(list.size(), PLUGIN_NAME_LIST_SIZE));
    return g_modules[N].enumResult;
}

template <int N>
TSP_DEVICE __cdecl OpenDevice(const char* szName) {
    if (std::strlen(szName) >= PLUGIN_PATH_SIZE) std::abort();
    return g_modules[N].openResult;
}

template <int N>
std::int32_t __cdecl SendData(TSP_DEVICE, const BYTE*, std::uint32_t, BYTE* pReply) {
    const Bytes& reply = g_modules[N].reply;
    std::memcpy(pReply, reply.data(), std::min(reply.size(), PLUGIN_REPLY_SIZE));
    return g_modules[N].sendResult;
}

template <int N>
std::int32_t __cdecl CloseDevice(TSP_DEVICE) {
    return 0;
}

struct ExportSet {
    FARPROC exports[5];
};

template <std::size_t... I>
std::array<ExportSet, sizeof...(I)> MakeExports(std::index_sequence<I...>) {
    return {{ExportSet{{winsim::Export(&EnumDevices<I>), winsim::Export(&OpenDevice<I>), winsim::Export(&SendData<I>),
                        winsim::Export(&CloseDevice<I>), winsim::Export(&GetDeviceType<I>)}}...}};
}
const std::array<ExportSet, kModules> kExports = MakeExports(std::make_index_sequence<kModules>());
const char* const kExportNames[5] = {"TSP_EnumDevices", "TSP_OpenDevice", "TSP_SendData", "TSP_CloseDevice",
                                     "TSP_GetDeviceType"};

const char kCanary = static_cast<char>(0xCC);
const std::size_t kGuard = 64;

std::int32_t Int32(FuzzInput& in) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(in.Word()) << 16 | in.Word()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    FreshMachine machine;
    const std::string dir = winsim::HostProgramPath().substr(0, winsim::HostProgramPath().rfind('\\') + 1);
    const int nModules = in.Byte() % (kModules + 1);
    std::vector<std::string> paths;
    for (int i = 0; i < nModules; ++i) {
        InputModule& m = g_modules[i];
        m = InputModule();
        const std::uint8_t exports = in.Byte();
        const std::uint8_t typeKind = in.Byte();
        // Mostly small types, often repeated; sometimes any 32-bit value.
        m.type = (typeKind & 0x80) ? Int32(in) : static_cast<std::int32_t>(typeKind % 8);
        m.list = in.Chunk();
        m.enumResult = (exports & 0x40) ? Int32(in) : static_cast<std::int32_t>(in.Byte()) - 2;
        m.reply = in.Chunk();
        m.sendResult = (exports & 0x80) ? Int32(in) : static_cast<std::int32_t>(in.Word() % 1100) - 2;
        m.openResult = static_cast<TSP_DEVICE>(in.Word());
        // Module file names from a few characters to well past a path's 260.
        const std::size_t cchStem = in.Byte() * 2u;
        winsim::ModuleSpec desc;
        desc.path = dir + "TSP_" + std::string(cchStem, static_cast<char>('A' + i)) + std::to_string(i) + ".dll";
        desc.loadable = (exports & 0x20) == 0;
        for (int e = 0; e < 5; ++e)
            if (exports & (1u << e)) desc.exports[kExportNames[e]] = kExports[i].exports[e];
        winsim::RegisterModule(desc);
        paths.push_back(desc.path);
    }
    const std::size_t cbOut = in.Word() % (TSP_PATH_LIST_SIZE + 1);
    const std::size_t cbReply = in.Word() % (TSP_REPLY_SIZE + 1);

    {
        TPluginTSP tsp;
        tsp.Initialize();
        std::vector<char> area(cbOut + kGuard, kCanary);
        const int count = tsp.EnumDevice(area.data(), cbOut);
        if (count < 0) std::abort();
        FuzzOutcome("%d devices listed", count);
        std::vector<std::string> names;
        std::size_t pos = 0;
        for (int i = 0; i < count; ++i) {
            const void* nul = pos < cbOut ? std::memchr(area.data() + pos, '\0', cbOut - pos) : nullptr;
            if (!nul) std::abort();
            names.emplace_back(area.data() + pos);
            pos += names.back().size() + 1;
        }
        if (!std::all_of(area.begin() + static_cast<std::ptrdiff_t>(pos), area.end(), [](char c) { return c == kCanary; }))
            std::abort();

        for (std::size_t i = 0; i < names.size() && i < 8; ++i) {
            const DEVHANDLE h = tsp.OpenDevice(names[i].c_str());
            if (!h) continue;
            std::vector<BYTE> reply(cbReply + kGuard, 0xEE);
            const BYTE command[] = {0x00, 0xA4, 0x00, 0x00};
            const int r = tsp.SendData(h, command, sizeof command, reply.data(), cbReply);
            if (r > static_cast<int>(cbReply)) std::abort();
            FuzzOutcome("device %s: SendData %d", FuzzText(names[i]).c_str(), r);
            if (!std::all_of(reply.begin() + static_cast<std::ptrdiff_t>(cbReply), reply.end(),
                             [](BYTE b) { return b == 0xEE; }))
                std::abort();
            tsp.CloseDevice(h);
        }
    }
    for (const std::string& p : paths)
        if (winsim::ModuleRefCount(p) != 0) std::abort();
    if (winsim::OpenFindHandles() != 0) std::abort();
    return 0;
}
