// What gandrel-sim tells a runner before it starts: the run's setup, in the file setup.txt it
// hands the runner on its command line (the launcher reads it before there is any wire). One
// item a line, fields separated by tabs, texts in hex; written and read here only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bridge {

const char kSetupFile[] = "setup.txt";

struct SetupRegistryValue {
    std::string key;
    bool hasName = false;  // false: only the key is made
    std::string name;
    std::uint32_t type = 1;  // REG_SZ
    std::string data;
};

struct SetupCall {
    std::string library;
    std::string exportName;
    bool hasArgument = false;
    std::string argument;
    int threads = 0;  // 0: made once, on the runner's thread; else on this many threads at once
    int repeat = 1;   // times on each thread
};

struct RunSetup {
    std::string wineVersion;
    // What GetVersionExA must answer (a program without a manifest is told 6.2 from Windows 8
    // on), and what ntdll must.
    std::uint32_t platform = 2, queryMajor = 6, queryMinor = 2, ntMajor = 10, ntMinor = 0;
    bool elevated = true;
    bool trace = false;
    bool breakLock = false;
    bool explain = false;            // explain the key check with the runner's own copy of the layers
    std::vector<std::string> probe;  // run the probe's commands with these arguments instead of the calls
    std::string dllDir;
    std::string journal;  // the prefix journal the launcher records its changes in (UTF-8)
    bool alone = true;    // the run has the prefix to itself (else it may not put values aside)
    std::vector<SetupRegistryValue> registry;
    std::vector<SetupCall> calls;
};

std::string SetupText(const RunSetup& s);
// False, with *error naming the line, for a text that is not a setup.
bool ReadSetupText(const std::string& text, RunSetup* s, std::string* error);

}  // namespace bridge
