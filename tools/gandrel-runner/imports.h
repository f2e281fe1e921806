// Binding a loaded DLL's device-facing imports to the runner, and keeping Wine's device calls out
// of reach while the DLL loads.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace runner {

// Walks every import of module and points those the runner serves at the served functions.
// Returns false, with *error naming them, when the DLL imports a device-facing function the
// runner does not serve, imports from a device DLL by ordinal, or has delay-load imports, so that
// no device call can slip past to Wine. *bound lists what was rewritten, as "dll!name".
bool BindImports(HMODULE module, std::vector<std::string>* bound, std::string* error);

// While armed, every function of SetupAPI and the HID class library, and CreateFileA on a device
// path, ends the runner with a message instead of reaching Wine: what a DLL does while it loads
// runs before its imports are rewritten and must need no device.
class LoadGuard {
public:
    explicit LoadGuard(const std::string& dllName);
    ~LoadGuard();
    LoadGuard(const LoadGuard&) = delete;
    LoadGuard& operator=(const LoadGuard&) = delete;

private:
    struct Patch {
        DWORD* slot;
        DWORD original;
    };
    void PatchExports(HMODULE module, const char* dllName, const char* onlyName, void* replacement);
    std::vector<Patch> m_patches;
    void* m_thunks = nullptr;
};

}  // namespace runner
