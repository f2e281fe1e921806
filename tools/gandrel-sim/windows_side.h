// `gandrel-sim --windows DIR`: the scenario's calls made by the real DLLs of a win32 build under
// Wine, their device calls served by the simulated machine of this process. gandrel-sim starts
// DIR/gandrel-runner.exe under Wine (in a private copy beside the scenario's plug-in modules),
// which loads DIR/Gandrel.dll and DIR/Tessary.dll, binds their device-facing imports to this
// process and makes the calls; registry, mutexes, tokens, versions, modules and debugger output
// stay Wine's own.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "messages.h"
#include "scenario.h"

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
    std::function<void(int runner, int exitCode)> done;                // the probe's exit code
};

// The Wine version setting that gives the scenario's Windows, or an error naming the member
// Wine cannot give.
bool WineVersionFor(const scenario::WindowsSpec& w, std::string* name, std::string* error);

// Whether dllDir is the bin folder of a win32 build, its DLLs and its runner the files the build
// made; or an error naming what is not.
bool CheckBinFolder(const std::string& dllDir, std::string* error);
// The fingerprint of the channel settings the DLLs in dllDir were linked with, as their build
// wrote it beside each (<dll>.channel-fingerprint: 16 hex digits, then the kind), in lower case.
// Empty when the folder does not say (DLLs of a build from before the file); false with *error
// when a file is malformed or the two DLLs were linked with different settings.
bool DllChannelFingerprint(const std::string& dllDir, std::string* fingerprint, std::string* error);
// The names of the files a run takes from the bin folder when they are there.
std::vector<std::string> RunFileNames();
// The file of this machine that a Windows program of a run with the DLLs of dllDir opens for
// windowsName (Wine's drives as the run's prefix maps them, a relative name from the current
// folder); empty when that is not a file of this machine gandrel-sim can name (a share).
std::string HostPathOf(const std::string& dllDir, const std::string& windowsName);

// Runs the machine's calls; returns false with one line in *error when the run could not be
// made or a runner stopped.
bool Run(const scenario::Machine& machine, const Options& options, const Events& events, std::string* error);

// The runner whose call the calling thread is serving (0 outside a run).
int CurrentRunner();

}  // namespace windows_side
