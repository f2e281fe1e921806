// Why a key is or is not accepted: the key check made with the library's own code (the layers
// of Gandrel linked in, observed as they work), one line a device in the order the check
// examines them. gandrel-probe prints these lines for the machine it runs on, gandrel-sim for
// its simulated one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace key_explain {

struct Explanation {
    std::vector<std::string> lines;     // one a device, then the summary
    std::vector<std::string> examined;  // device names, in the order they were examined
    std::vector<std::string> listed;    // every device name the providers list, examined or not
    std::uint32_t accepted = 0;         // keys accepted, as CheckKeyExist counts them
};

// Runs the key check of CheckKeyExist; nowMs gives the time the line of each device reports.
// onLine, when given, receives each line as it is made (a device's when its examination ends),
// so that the lines meet other output (the DLLs' trace) in the order things happened.
Explanation Explain(std::uint64_t (*nowMs)(), void (*onLine)(const std::string& line) = nullptr);

// The device path of a device name (the path and two type digits).
std::string PathOf(const std::string& deviceName);

}  // namespace key_explain
