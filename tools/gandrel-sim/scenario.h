// Scenarios: a simulated Windows machine described in JSON (its version, registry, attached
// keys and plug-in modules) and the calls to make against the libraries. gandrel-sim runs them;
// tests build machines from the same descriptions.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "winsim_key.h"

namespace scenario {

struct Call {
    std::string library;   // "Gandrel" or "Tessary"
    std::string exportName;  // "QOR_Gandrel" or "CheckKeyExist"
    bool hasArgument = false;
    std::string argument;
};

struct Machine {
    std::vector<std::shared_ptr<winsim::VirtualKey>> keys;  // in scenario order
    std::vector<Call> calls;
};

// Checks the whole scenario, then resets the simulated machine and lays it out. On a malformed
// scenario or an unknown member, returns false with one line in *error naming the member, and
// leaves the machine alone.
bool Build(const nlohmann::json& scenario, Machine* machine, std::string* error);

// The default interface path of the key at index i, as SetupAPI would list it.
std::string DefaultPath(const std::string& transport, const std::string& deviceClass, int index);

}  // namespace scenario
