// Scenarios: a simulated Windows machine described in JSON (its version, registry, attached
// keys and plug-in modules) and the calls to make against the libraries. gandrel-sim runs them;
// tests build machines from the same descriptions.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shown_name.h"
#include "winsim_key.h"

namespace scenario {

struct Call {
    std::string library;     // "Gandrel" or "Tessary"
    std::string exportName;  // "QOR_Gandrel" or "CheckKeyExist"
    bool hasArgument = false;
    std::string argument;
    // Made `repeat` times on each of `threads` threads at once; its line then counts the answers.
    bool concurrent = false;  // "threads" or "repeat" given
    int threads = 1;
    int repeat = 1;
};

// The most threads and repeats a call may ask for.
const int kMostThreads = 64;
const int kMostRepeats = 100000;

// The Windows the scenario asks for (member "windows"); the defaults are the simulated
// machine's own: Windows 10 in session 1, elevated.
struct WindowsSpec {
    bool present = false;
    std::uint32_t platform = 2, major = 10, minor = 0, build = 19045, session = 1;
    bool elevated = true;
};

struct RegistryValue {
    std::string key, name;
    std::uint32_t type = 1;  // REG_SZ
    std::vector<std::uint8_t> data;
};

struct Module {
    std::string file;
    bool hasType = false;
    int type = 0;
    std::vector<std::string> devices;
};

// The vendor id of a HID key that names none: the maker's.
extern const int kMakerVendorId;

// What a key of the scenario is, as far as listing it goes.
struct KeyFacts {
    std::string transport;          // "hid" or "mass-storage"
    int vendorId = kMakerVendorId;  // of a HID key
    bool unopenable = false;
};

struct Machine {
    std::vector<std::shared_ptr<winsim::VirtualKey>> keys;  // in scenario order
    std::vector<std::string> keyPaths;                      // their interface paths
    std::vector<KeyFacts> keyFacts;
    std::vector<Call> calls;
    WindowsSpec windows;
    std::vector<RegistryValue> registry;
    std::vector<Module> modules;
};

// The largest scenario read: a larger file is refused before it is parsed.
const std::size_t kMostScenarioBytes = 16u << 20;
// How deep objects and lists may nest (a scenario needs four levels).
const std::size_t kMostDepth = 32;
// The most plug-in modules a scenario lays out.
const std::size_t kMostModules = 16;
// The most keys and registry values a scenario lays out: what a 16 MiB scenario of empty objects
// would lay out otherwise takes tens of gigabytes.
const std::size_t kMostKeys = 10000;
const std::size_t kMostRegistryValues = 10000;
// The longest names Windows takes: a part of a registry key's path, a value's name, a file's name
// (counted in bytes of the scenario's text).
const std::size_t kMostKeyPartBytes = 255;
const std::size_t kMostKeyPathBytes = 260;  // below the hive
const std::size_t kMostValueNameBytes = 16383;
const std::size_t kMostFileNameBytes = 255;

// Parses a scenario's text. Refuses malformed JSON, a member given twice in one object and
// nesting deeper than kMostDepth, with one line in *error naming where.
bool Parse(const std::string& text, nlohmann::json* document, std::string* error);

struct ReplayChannel;  // recorded_key.h

// Checks the whole scenario, then resets the simulated machine and lays it out. On a malformed
// scenario or an unknown member, returns false with one line in *error naming the member, and
// leaves the machine alone. A capture is checked against the channel settings of channel (this
// build's when null: the DLLs that replay it may have been linked with others).
bool Build(const nlohmann::json& scenario, Machine* machine, std::string* error,
           const ReplayChannel* channel = nullptr);

// The default interface path of the key at index i, as SetupAPI would list it.
std::string DefaultPath(const std::string& transport, const std::string& deviceClass, int index);

}  // namespace scenario
