// The host build's own DLLs (Gandrel.so and Tessary.so beside gandrel-sim) loaded in this process
// as the update tool loads them, on this process's simulated machine.
#pragma once

#include <string>
#include <vector>

#include "backend.h"

namespace backend {

class HostBackend : public Backend {
public:
    // The machine is this process's: scenario::Build laid it out, so `machine` is read only for
    // its calls.
    bool Explain(const scenario::Machine& machine, std::vector<std::string>* lines, std::vector<std::string>* listed,
                 std::string* error) override;
    bool Calls(const scenario::Machine& machine, const Report& report, std::string* error) override;
};

}  // namespace backend
