// The real Gandrel.dll: the TSP_ test modules beside this program are loaded and asked their
// type but never listed, and they stay loaded when Gandrel is freed: nothing calls FreeLibrary
// inside its unload. On a machine without keys (Wine has none), CheckKeyExist answers 0.
#include <windows.h>

#include <string>

#include "attached_keys.h"
#include "wintest.h"

namespace {

typedef int(__cdecl* CheckKeyExistFn)();
typedef void(__cdecl* StateFn)(int* pCalls, unsigned* pLastClosed, char* szLastOpened);
typedef int(__cdecl* TypeCallsFn)();

using wintest::Beside;

}  // namespace

int main() {
    // Not loaded before Gandrel loads them.
    CHECK(GetModuleHandleA("TSP_PluginTestB.dll") == nullptr);
    HMODULE gandrel = LoadLibraryA(Beside("Gandrel.dll").c_str());
    CHECK(gandrel != nullptr);
    if (!gandrel) return wintest::Finish();
    auto check = reinterpret_cast<CheckKeyExistFn>(GetProcAddress(gandrel, "CheckKeyExist"));
    CHECK(check != nullptr);

    HMODULE module = GetModuleHandleA("TSP_PluginTestB.dll");
    CHECK(module != nullptr);
    const bool noKey = !attached::AnyKey();
    if (!noKey) wintest::SkipPart("a key is attached: CheckKeyExist's 0 on a machine without one");
    if (check) {
        for (int i = 0; i < 2; ++i) {
            const int r = check();
            if (noKey) CHECK_EQ(r, 0);
            else CHECK(r == 0 || r == 1);
        }
    }
    if (module) {
        auto state = reinterpret_cast<StateFn>(GetProcAddress(module, "PluginTest_State"));
        auto typeCalls = reinterpret_cast<TypeCallsFn>(GetProcAddress(module, "PluginTest_TypeCalls"));
        CHECK(state != nullptr && typeCalls != nullptr);
        if (state && typeCalls) {
            int calls[4] = {-1, -1, -1, -1};
            unsigned lastClosed = 0;
            char lastOpened[64] = {0};
            state(calls, &lastClosed, lastOpened);
            CHECK_EQ(typeCalls(), 1);    // asked once, when Gandrel loaded
            CHECK_EQ(calls[0], 0);       // never listed
            CHECK_EQ(calls[1], 0);
            CHECK_EQ(calls[2], 0);
        }
    }
    CHECK(FreeLibrary(gandrel));
    CHECK(GetModuleHandleA("Gandrel.dll") == nullptr);
    // The module is still mapped where it was, with its own state: it was never unloaded.
    CHECK(GetModuleHandleA("TSP_PluginTestB.dll") == module);
    auto typeCalls =
        module ? reinterpret_cast<TypeCallsFn>(GetProcAddress(module, "PluginTest_TypeCalls")) : nullptr;
    CHECK(typeCalls != nullptr);
    if (typeCalls) CHECK_EQ(typeCalls(), 1);

    // A second load asks the same loaded module again instead of loading it afresh.
    gandrel = LoadLibraryA(Beside("Gandrel.dll").c_str());
    CHECK(gandrel != nullptr);
    CHECK(GetModuleHandleA("TSP_PluginTestB.dll") == module);
    if (typeCalls) CHECK_EQ(typeCalls(), 2);
    if (gandrel) CHECK(FreeLibrary(gandrel));
    CHECK(GetModuleHandleA("TSP_PluginTestB.dll") == module);
    return wintest::Finish();
}
