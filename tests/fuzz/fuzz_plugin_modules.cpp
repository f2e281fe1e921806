// The plug-in provider with up to four scripted modules drawn from the input: module file names of any
// length, any device type, any exports missing, a TSP_EnumDevices that writes input bytes into
// its list (names of any length, unterminated ones included) and returns an input count, and a
// TSP_SendData that returns an input count. Listing stays within the caller's area and writes
// nothing after the last name; a module is given only names that fit its 260 characters; a send
// stays within the reply area; every module is unloaded afterwards.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <memory>
#include <vector>

#include "fuzz_input.h"
#include "fuzz_machine.h"
#include "fuzz_outcome.h"
#include "plugin_tsp.h"
#include "winsim.h"
#include "winsim_plugin.h"

namespace {

const int kModules = 4;
const char kCanary = static_cast<char>(0xCC);
const std::size_t kGuard = 64;

std::int32_t Int32(FuzzInput& in) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(in.Word()) << 16 | in.Word());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    FreshMachine machine;
    const int nModules = in.Byte() % (kModules + 1);
    std::vector<std::shared_ptr<winsim::PluginModule>> modules;
    for (int i = 0; i < nModules; ++i) {
        winsim::PluginScript script;
        const std::uint8_t exports = in.Byte();
        const std::uint8_t typeKind = in.Byte();
        // Mostly small types, often repeated; sometimes any 32-bit value.
        script.type = (typeKind & 0x80) ? Int32(in) : static_cast<std::int32_t>(typeKind % 8);
        script.listBytes = in.Chunk();
        script.enumResult = (exports & 0x40) ? Int32(in) : static_cast<std::int32_t>(in.Byte()) - 2;
        winsim::PluginReply reply;
        reply.bytes = in.Chunk();
        reply.result = (exports & 0x80) ? Int32(in) : static_cast<std::int32_t>(in.Word() % 1100) - 2;
        script.replies = {reply};
        script.openResult = in.Word();
        // Module file names from a few characters to well past a path's 260.
        const std::size_t cchStem = in.Byte() * 2u;
        script.loadable = (exports & 0x20) == 0;
        script.exports = exports & winsim::kAllExports;
        modules.push_back(winsim::AddPluginModule(
            "TSP_" + std::string(cchStem, static_cast<char>('A' + i)) + std::to_string(i) + ".dll", script));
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
        if (!AllAre(area, pos, kCanary)) std::abort();

        for (std::size_t i = 0; i < names.size() && i < 8; ++i) {
            const DEVHANDLE h = tsp.OpenDevice(names[i].c_str());
            if (!h) continue;
            std::vector<BYTE> reply(cbReply + kGuard, 0xEE);
            const BYTE command[] = {0x00, 0xA4, 0x00, 0x00};
            const int r = tsp.SendData(h, command, sizeof command, reply.data(), cbReply);
            if (r > static_cast<int>(cbReply)) std::abort();
            FuzzOutcome("device %s: SendData %d", FuzzText(names[i]).c_str(), r);
            if (!AllAre(reply, cbReply, BYTE{0xEE})) std::abort();
            tsp.CloseDevice(h);
        }
    }
    // A module is given only names that fit its 260 characters; none stays loaded.
    for (const auto& m : modules)
        for (const std::string& name : m->Calls().opened)
            if (name.size() >= PLUGIN_PATH_SIZE) std::abort();
    if (!winsim::LeakReport().empty()) std::abort();
    return 0;
}
