// Control interface of the simulated registry: keys and values, and whether the caller is
// elevated. Reset() empties it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "winsim.h"

namespace winsim {

// Key paths are written "HKLM\\Software\\..." (HKLM, HKCU, HKCR, HKU or the long root names);
// key and value names compare without case, as on Windows.
void SetElevated(bool elevated);  // unelevated: opening HKLM keys for write access is refused
void CreateRegistryKey(const std::string& key);
void DeleteRegistryKey(const std::string& key);
void SetRegistryValue(const std::string& key, const std::string& name, DWORD type,
                      const std::vector<std::uint8_t>& data);
void SetRegistryString(const std::string& key, const std::string& name, const std::string& text);
void SetRegistryDword(const std::string& key, const std::string& name, DWORD value);
void DeleteRegistryValue(const std::string& key, const std::string& name);
int OpenRegistryHandles();  // keys opened and not yet closed

}  // namespace winsim
