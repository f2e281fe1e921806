// Numbers read as msvcrt reads them. msvcrt's own sscanf and strtoul, found by name in
// msvcrt.dll (the static MinGW runtime of this program has replacements of its own), must give
// what the shared tables say; then both DLLs must read every table text the same way.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "../common/number_cases.h"
#include "wintest.h"

namespace {

typedef int(__cdecl* SscanfFn)(const char*, const char*, ...);
typedef unsigned long(__cdecl* StrtoulFn)(const char*, char**, int);
typedef int(__cdecl* GandrelQor)(const char*);
typedef int(__cdecl* TessaryQor)(char*);

const char kProviderKey[] = "Software\\Microsoft\\Cryptography\\Defaults\\Provider\\QORCSP_19_73_2G";
const char kTessaryKey[] = "SOFTWARE\\Quintavel\\VEze_ORLA";

// GetProcAddress gives a generic function pointer; the export's real type is its own.
template <typename Fn>
Fn Export(HMODULE hModule, const char* name) {
    return hModule ? reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(hModule, name))) : nullptr;
}

using wintest::Beside;

void Report(const char* what, const char* text) {
    std::printf("  (%s of \"", what);
    for (const char* p = text; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x21 && c < 0x7F) std::printf("%c", c);
        else std::printf("\\x%02X", c);
    }
    std::printf("\")\n");
}

void CheckMsvcrt(SscanfFn scan, StrtoulFn strtoul_) {
    for (const numbers::ScanIntCase& c : numbers::kScanIntCases) {
        const int failed = wintest::Failed();
        int value = 0x5A5A5A5A;
        int used = -1;
        const int n = scan(c.text, "%d%n", &value, &used);
        CHECK_EQ(n == 1, c.read);
        if (c.read) {
            CHECK_EQ(value, c.value);
            CHECK_EQ(used, c.used);
        }
        if (wintest::Failed() != failed) Report("msvcrt sscanf", c.text);
    }
    for (const numbers::StrToUlCase& c : numbers::kStrToUlCases) {
        const int failed = wintest::Failed();
        CHECK_EQ(static_cast<std::uint32_t>(strtoul_(c.text, nullptr, 0)), c.value);
        if (wintest::Failed() != failed) Report("msvcrt strtoul", c.text);
    }
}

HKEY CreateKey(const char* path) {
    HKEY h = nullptr;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr);
    return h;
}

void SetString(HKEY h, const char* name, const std::string& text) {
    RegSetValueExA(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>(text.size() + 1));
}

// A number read by Gandrel is pinned by two comparisons with an installed first part of the
// table's value: one last part higher answers 1, one lower answers 0. Any other reading of the
// first part sorts or measures differently and fails one of them.
void CheckGandrel(GandrelQor qor) {
    HKEY h = CreateKey(kProviderKey);
    CHECK(h != nullptr);
    if (!h) return;
    const BYTE signature[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    RegSetValueExA(h, "Signature", 0, REG_BINARY, signature, sizeof signature);
    SetString(h, "Image Path", "C:\\windows\\system32\\qorcsp.dll");
    const DWORD type = 1;
    RegSetValueExA(h, "Type", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&type), sizeof type);
    for (const numbers::ScanIntCase& c : numbers::kScanIntCases) {
        const int failed = wintest::Failed();
        const bool whole = c.read && c.used == static_cast<int>(std::strlen(c.text));
        char installed[32];
        std::snprintf(installed, sizeof installed, "%d.0.0.0", c.value);
        SetString(h, "Version", installed);
        CHECK_EQ(qor((std::string(c.text) + ".0.0.1").c_str()), (whole ? 1 : -1));
        if (whole) {
            std::snprintf(installed, sizeof installed, "%d.0.0.2", c.value);
            SetString(h, "Version", installed);
            CHECK_EQ(qor((std::string(c.text) + ".0.0.1").c_str()), 0);
        }
        if (wintest::Failed() != failed) Report("Gandrel", c.text);
    }
    RegCloseKey(h);
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kProviderKey);
}

// Tessary's number is pinned by the installed number equal to the table's value (0) and one
// either side of it (1 below, -1 above).
void CheckTessary(TessaryQor qor) {
    HKEY h = CreateKey(kTessaryKey);
    CHECK(h != nullptr);
    if (!h) return;
    for (const numbers::StrToUlCase& c : numbers::kStrToUlCases) {
        const int failed = wintest::Failed();
        struct Around {
            bool valid;
            DWORD installed;
            int expected;
        };
        const Around around[] = {
            {true, c.value, 0}, {c.value > 0, c.value - 1, 1}, {c.value < 0xFFFFFFFFu, c.value + 1, -1}};
        for (const Around& a : around) {
            if (!a.valid) continue;
            RegSetValueExA(h, "DisplayVersion", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&a.installed),
                           sizeof a.installed);
            char text[64] = {0};
            std::strncpy(text, c.text, sizeof text - 1);
            CHECK_EQ(qor(text), a.expected);
        }
        if (wintest::Failed() != failed) Report("Tessary", c.text);
    }
    RegCloseKey(h);
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kTessaryKey);
}

}  // namespace

int main() {
    HMODULE msvcrt = LoadLibraryA("msvcrt.dll");
    CHECK(msvcrt != nullptr);
    const SscanfFn scan = Export<SscanfFn>(msvcrt, "sscanf");
    const StrtoulFn strtoul_ = Export<StrtoulFn>(msvcrt, "strtoul");
    CHECK(scan != nullptr);
    CHECK(strtoul_ != nullptr);
    if (scan && strtoul_) CheckMsvcrt(scan, strtoul_);

    HMODULE gandrel = LoadLibraryA(Beside("Gandrel.dll").c_str());
    HMODULE tessary = LoadLibraryA(Beside("Tessary.dll").c_str());
    CHECK(gandrel != nullptr);
    CHECK(tessary != nullptr);
    const GandrelQor gq = Export<GandrelQor>(gandrel, "QOR_Gandrel");
    const TessaryQor tq = Export<TessaryQor>(tessary, "QOR_Gandrel");
    CHECK(gq != nullptr);
    CHECK(tq != nullptr);
    if (gq) CheckGandrel(gq);
    if (tq) CheckTessary(tq);
    if (tessary) FreeLibrary(tessary);
    if (gandrel) FreeLibrary(gandrel);
    if (msvcrt) FreeLibrary(msvcrt);
    return wintest::Finish();
}
