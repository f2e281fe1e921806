// A host program in a folder its user can write, as an update tool is run from Downloads: beside
// it Gandrel.dll, Tessary.dll, and a planted hid.dll and TSP_Review.dll that leave a marker when
// they are loaded. Loading the DLLs and calling every export runs neither. This program imports
// nothing but KnownDLLs, so only the DLLs under test could load the planted ones.
#include <windows.h>

#include <cstdio>
#include <string>

#include "wintest.h"

namespace {

typedef int(__cdecl* CheckKeyExistFn)();
typedef int(__cdecl* GandrelQor)(const char*);
typedef int(__cdecl* TessaryQor)(char*);

using wintest::Beside;

const char* const kPlanted[] = {"hid.dll", "TSP_Review.dll"};

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string Marker(const char* file) { return Beside(file) + ".loaded"; }

void CheckNotRun(const char* when) {
    for (const char* file : kPlanted) {
        const bool ran = Exists(Marker(file)) || GetModuleHandleA(Beside(file).c_str()) != nullptr;
        if (ran) std::printf("FAILED: the planted %s was loaded %s\n", file, when);
        CHECK(!ran);
    }
}

}  // namespace

int main() {
    for (const char* file : kPlanted) {
        DeleteFileA(Marker(file).c_str());
        CHECK(Exists(Beside(file)));
    }
    CheckNotRun("before anything");

    const HMODULE gandrel = LoadLibraryA(Beside("Gandrel.dll").c_str());
    CHECK(gandrel != nullptr);
    CheckNotRun("by Gandrel.dll's load");
    if (gandrel) {
        auto qor = reinterpret_cast<GandrelQor>(GetProcAddress(gandrel, "QOR_Gandrel"));
        auto check = reinterpret_cast<CheckKeyExistFn>(GetProcAddress(gandrel, "CheckKeyExist"));
        CHECK(qor != nullptr && check != nullptr);
        if (qor) qor("1.2.3.4");
        CheckNotRun("by Gandrel's QOR_Gandrel");
        if (check) check();
        CheckNotRun("by CheckKeyExist");
    }
    const HMODULE tessary = LoadLibraryA(Beside("Tessary.dll").c_str());
    CHECK(tessary != nullptr);
    if (tessary) {
        auto qor = reinterpret_cast<TessaryQor>(GetProcAddress(tessary, "QOR_Gandrel"));
        CHECK(qor != nullptr);
        char offered[] = "1.2.3.4";
        if (qor) qor(offered);
    }
    CheckNotRun("by Tessary.dll or its QOR_Gandrel");
    if (tessary) CHECK(FreeLibrary(tessary));
    if (gandrel) CHECK(FreeLibrary(gandrel));
    CheckNotRun("by FreeLibrary");

    // The markers do appear when a planted module is loaded: the checks above could fail.
    const HMODULE planted = LoadLibraryA(Beside("TSP_Review.dll").c_str());
    CHECK(planted != nullptr);
    CHECK(Exists(Marker("TSP_Review.dll")));
    if (planted) FreeLibrary(planted);
    for (const char* file : kPlanted) DeleteFileA(Marker(file).c_str());
    return wintest::Finish();
}
