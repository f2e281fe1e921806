// gandrel-probe capture: the key check made with the library's own code while every call it
// makes to a key's driver is recorded, written as a gandrel-sim scenario of this machine, so
// that the machine can be replayed on Linux exactly as the libraries met it here.
#pragma once

#include <string>
#include <vector>

namespace probe {

struct CaptureResult {
    std::vector<std::string> lines;  // the key check explained, device by device, as `keys` prints it
    unsigned accepted = 0;           // keys the check accepted
    unsigned keys = 0;               // keys written
    unsigned steps = 0;              // their recorded calls
};

// Makes the key check, records it and writes the scenario to path, a new file (replacing one
// only when `replace`: WriteNewFile); version (may be null) adds both exports' QOR_Gandrel with
// it to the calls. False, with *error, when the file cannot be written in full.
bool CaptureMachine(const char* path, bool replace, const char* version, CaptureResult* result, std::string* error);

}  // namespace probe
