// A scenario's plug-in module, one model for both builds: gandrel-sim's scripted module on the
// simulated machine (scenario.cpp) and the real TSP_*.dll under Wine (scenario_module.cpp). It
// has no key behind it: it lists its devices into the list area the plug-in ABI gives a module,
// cut to it, and counts every one; opens any of them as its own number from 1, in the
// scenario's order; and answers every command as an unknown instruction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "exchange_limits.h"
#include "hex_text.h"

namespace scenario_module {

const std::size_t kListArea = PLUGIN_NAME_LIST_SIZE;
const std::uint8_t kReply[2] = {0x6D, 0x00};
inline std::uint32_t OpenResult(int number) { return static_cast<std::uint32_t>(number); }

// The names, each with its NUL, one after another into a list area; the last one cut where the
// area ends. Returns the count of every name.
inline std::int32_t List(const std::vector<std::string>& names, char* area) {
    std::size_t at = 0;
    for (const std::string& name : names) {
        const std::size_t n = name.size() + 1 < kListArea - at ? name.size() + 1 : kListArea - at;
        std::memcpy(area + at, name.c_str(), n);
        at += n;
    }
    return static_cast<std::int32_t>(names.size());
}

// Under Wine each module finds its description by its file name in this file beside it, one
// line a module in the scenario's order: "<file>\t<type>\t<device names, hex, each ended by 00>".
const char kDescriptions[] = "gandrel-modules.txt";

struct Description {
    std::string file;
    std::int32_t type = 0;
    std::vector<std::string> devices;
};

inline std::string DescriptionLine(const Description& d) {
    std::string devices;
    for (const std::string& name : d.devices) devices += name + std::string(1, '\0');
    return d.file + "\t" + std::to_string(d.type) + "\t" + bridge::HexText(devices) + "\n";
}

// False for a line that is not a description.
inline bool ReadDescription(const std::string& line, Description* d) {
    const std::size_t tab1 = line.find('\t');
    const std::size_t tab2 = tab1 == std::string::npos ? tab1 : line.find('\t', tab1 + 1);
    if (tab2 == std::string::npos) return false;
    d->file = line.substr(0, tab1);
    d->type = static_cast<std::int32_t>(std::strtol(line.c_str() + tab1 + 1, nullptr, 10));
    const std::string names = bridge::BytesOfHex(line.substr(tab2 + 1));
    d->devices.clear();
    for (std::size_t at = 0; at < names.size();) {
        const std::size_t nul = names.find('\0', at);
        if (nul == std::string::npos) break;
        d->devices.push_back(names.substr(at, nul - at));
        at = nul + 1;
    }
    return true;
}

}  // namespace scenario_module
