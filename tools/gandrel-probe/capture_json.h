// The parts of a capture's scenario that come from the machine rather than the recorders, and
// the JSON texts they are written with.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace probe {
namespace capture_json {

// A JSON text. Bytes outside ASCII are written as the Latin-1 characters they would be.
std::string Text(const std::string& s);
std::string Number(unsigned long long n);
std::string Joined(const std::vector<std::string>& items, const char* between);

// A registry value as the scenario holds it, in *entries, or a note saying why it cannot, in
// *notes; nothing when the value is not there.
void RegistryValueJson(HKEY root, const char* shownRoot, const std::string& key, const char* name,
                       std::vector<std::string>* entries, std::vector<std::string>* notes);
// The scenario's windows member: this machine's version, session and elevation.
std::string WindowsJson();

}  // namespace capture_json
}  // namespace probe
