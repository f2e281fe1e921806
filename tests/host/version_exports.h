// The version exports as the update tool calls them, for the tests that load the built libraries:
// their signatures, where each library looks for the installed version, and a library loaded
// with its export.
#pragma once

#include <cstdint>
#include <vector>

#include "dll_loader.h"
#include "winsim_registry.h"

typedef int (*GandrelQor)(const char*);
typedef int (*TessaryQor)(char*);

const char kEntry[] = "HKLM\\Software\\Microsoft\\Cryptography\\Defaults\\Provider\\QORCSP_19_73_2G";
const char kTessaryKey[] = "HKLM\\SOFTWARE\\Quintavel\\VEze_ORLA";

// The provider entry of an installed 1.2.3.4, with the signature given.
inline void InstallProvider(const std::vector<std::uint8_t>& signature) {
    winsim::SetRegistryValue(kEntry, "Signature", REG_BINARY, signature);
    winsim::SetRegistryString(kEntry, "Image Path", "C:\\Windows\\System32\\qorcsp.dll");
    winsim::SetRegistryString(kEntry, "Version", "1.2.3.4");
    winsim::SetRegistryDword(kEntry, "Type", 1);
}

// A library loaded on the machine as it is laid out now, and its QOR_Gandrel export (null
// where the library or the export is missing; the library's error says which).
template <typename Qor>
struct QorLibrary {
    explicit QorLibrary(const char* name) : library(name), qor(library.Export<Qor>("QOR_Gandrel")) {}
    LoadedLibrary library;
    const Qor qor;
};
