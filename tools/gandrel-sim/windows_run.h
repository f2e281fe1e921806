// What a run under Wine is given, and what its runners report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "messages.h"

namespace windows_side {

struct Options {
    std::string dllDir;      // the win32 build's bin folder
    bool trace = false;      // receive the debugger output
    int runners = 1;         // runners making the same calls at once, on the same machine
    bool breakLock = false;  // each runner gets a mutex of its own (for tests that need overlap)
    bool explain = false;    // explain the key check device by device instead of making the calls
    // Run gandrel-probe's commands with these arguments instead of the calls, beside copies of
    // the DLLs, as a support engineer runs the probe where the keys are.
    std::vector<std::string> probe;
};

// What the runners report. answers: how many times the call answered each value (once, for a
// call made once on one thread). waitMs: how far the simulated machine's clock moved (the
// runner's Sleep calls) since the runner's previous result, or since it was told to start.
struct Events {
    std::function<void(int runner, std::size_t call, const std::map<int, std::uint64_t>& answers,
                       const std::string& after, std::uint64_t waitMs)>
        result;
    std::function<void(int runner, const bridge::LockRecord& lock)> lock;
    std::function<void(int runner, const std::string& text)> trace;
    // A line of the explanation, or (listed) the name of a device the providers list.
    std::function<void(int runner, bool listed, const std::string& text)> explain;
    std::function<void(int runner, const std::string& text)> output;  // what the probe wrote
    std::function<void(int runner, int exitCode)> done;               // the probe's exit code
};

}  // namespace windows_side
