// The shipped DLLs' stack guard is seeded before any of their code runs: each image's load
// configuration names its cookie, which a loaded copy holds seeded (by the loader where it seeds
// cookies, as Wine's does, else by the DLL's entry point), never the unseeded value or 0.
#include <windows.h>

#include <cstdio>

#include "wintest.h"

namespace {

const DWORD kUnseeded = 0xBB40E64Eu;

void CookieIsSeeded(const char* file) {
    const HMODULE h = LoadLibraryA(wintest::Beside(file).c_str());
    CHECK(h != nullptr);
    if (!h) return;
    const BYTE* base = reinterpret_cast<const BYTE*>(h);
    const auto* nt =
        reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG];
    CHECK_EQ(dir.Size, DWORD(64));
    if (dir.VirtualAddress && dir.Size >= 64) {
        const auto* config = reinterpret_cast<const IMAGE_LOAD_CONFIG_DIRECTORY32*>(base + dir.VirtualAddress);
        CHECK_EQ(config->Size, DWORD(64));
        const DWORD* cookie = reinterpret_cast<const DWORD*>(config->SecurityCookie);
        CHECK(reinterpret_cast<const BYTE*>(cookie) > base &&
              reinterpret_cast<const BYTE*>(cookie) < base + nt->OptionalHeader.SizeOfImage);
        std::printf("%s: cookie %s\n", file, *cookie == kUnseeded ? "unseeded" : *cookie ? "seeded" : "0");
        CHECK(*cookie != kUnseeded);
        CHECK(*cookie != 0);
    }
    FreeLibrary(h);
}

}  // namespace

int main() {
    CookieIsSeeded("Gandrel.dll");
    CookieIsSeeded("Tessary.dll");
    return wintest::Finish();
}
