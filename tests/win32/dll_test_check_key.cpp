// The real Gandrel.dll: the TSP_ test modules beside this program are neither loaded nor asked
// anything by Gandrel's load, by its exports or by its unload; plug-in modules are loaded only
// when the plug-in provider itself is asked, which the device manager never does. On a machine
// without keys (Wine has none), CheckKeyExist answers 0.
#include <windows.h>

#include <cstdio>
#include <string>

#include "attached_keys.h"
#include "wintest.h"

namespace {

typedef int(__cdecl* CheckKeyExistFn)();
typedef int(__cdecl* GandrelQor)(const char*);

using wintest::Beside;

const char* const kModules[] = {"TSP_PluginTestA.dll", "TSP_PluginTestB.dll", "TSP_PluginTestC.dll",
                                "TSP_PluginTestNoType.dll", "TSP_PluginTestEnumFails.dll"};

void CheckNoneLoaded(const char* when) {
    for (const char* module : kModules) {
        const bool loaded = GetModuleHandleA(module) != nullptr;
        if (loaded) std::printf("FAILED: %s loaded %s\n", module, when);
        CHECK(!loaded);
    }
}

}  // namespace

int main() {
    // The modules are there to be loaded.
    for (const char* module : kModules) CHECK(GetFileAttributesA(Beside(module).c_str()) != INVALID_FILE_ATTRIBUTES);
    CheckNoneLoaded("before Gandrel");
    HMODULE gandrel = LoadLibraryA(Beside("Gandrel.dll").c_str());
    CHECK(gandrel != nullptr);
    if (!gandrel) return wintest::Finish();
    CheckNoneLoaded("by Gandrel's load");
    auto check = reinterpret_cast<CheckKeyExistFn>(GetProcAddress(gandrel, "CheckKeyExist"));
    auto qor = reinterpret_cast<GandrelQor>(GetProcAddress(gandrel, "QOR_Gandrel"));
    CHECK(check != nullptr && qor != nullptr);

    const bool noKey = !attached::AnyKey();
    if (!noKey) wintest::SkipPart("a key is attached: CheckKeyExist's 0 on a machine without one");
    if (check) {
        for (int i = 0; i < 2; ++i) {
            const int r = check();
            if (noKey) CHECK_EQ(r, 0);
            else CHECK(r == 0 || r == 1);
        }
    }
    if (qor) qor("1.2.3.4");
    CheckNoneLoaded("by Gandrel's exports");
    CHECK(FreeLibrary(gandrel));
    CHECK(GetModuleHandleA("Gandrel.dll") == nullptr);
    CheckNoneLoaded("after FreeLibrary");

    // A second load and call behave alike.
    gandrel = LoadLibraryA(Beside("Gandrel.dll").c_str());
    CHECK(gandrel != nullptr);
    if (gandrel) {
        check = reinterpret_cast<CheckKeyExistFn>(GetProcAddress(gandrel, "CheckKeyExist"));
        if (check) {
            const int r = check();
            if (noKey) CHECK_EQ(r, 0);
        }
        CheckNoneLoaded("by a second load");
        CHECK(FreeLibrary(gandrel));
    }
    return wintest::Finish();
}
