// Both DLLs loaded with LoadLibraryA from the build output, answering from the real registry.
#include <windows.h>

#include <string>

#include "wintest.h"

namespace {

typedef int(__cdecl* GandrelQor)(const char*);
typedef int(__cdecl* TessaryQor)(char*);

const char kProviderKey[] = "Software\\Microsoft\\Cryptography\\Defaults\\Provider\\QORCSP_19_73_2G";
const char kTessaryKey[] = "SOFTWARE\\Quintavel\\VEze_ORLA";

using wintest::Beside;

HKEY CreateKey(const char* path) {
    HKEY h = nullptr;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr);
    return h;
}

void SetString(HKEY h, const char* name, const char* text) {
    RegSetValueExA(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), static_cast<DWORD>(strlen(text) + 1));
}

void SetDword(HKEY h, const char* name, DWORD v) {
    RegSetValueExA(h, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
}

void RemoveKeys() {
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kProviderKey);
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kTessaryKey);
}

void TestGandrel(GandrelQor qor) {
    RemoveKeys();
    CHECK_EQ(qor("1.2.3.4"), 1);  // absent entry: nothing installed
    CHECK_EQ(qor("1.2.3"), -1);

    HKEY h = CreateKey(kProviderKey);
    CHECK(h != nullptr);
    const BYTE signature[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    RegSetValueExA(h, "Signature", 0, REG_BINARY, signature, sizeof signature);
    SetString(h, "Image Path", "C:\\windows\\system32\\qorcsp.dll");
    SetString(h, "Version", "1.2.3.9");
    CHECK_EQ(qor("1.2.3.10"), 1);  // no "Type": the version is still compared
    CHECK_EQ(qor("1.2.3.9"), 0);
    SetDword(h, "Type", 1);
    CHECK_EQ(qor("1.2.3.9"), 0);
    CHECK_EQ(qor("1.2.3.8"), 0);
    CHECK_EQ(qor("1.2.3.10"), 1);
    CHECK_EQ(qor("10000.0.0.0"), -1);
    SetString(h, "Version", "letters");
    CHECK_EQ(qor("1.0.0.0"), -1);
    RegDeleteValueA(h, "Signature");
    CHECK_EQ(qor("1.0.0.0"), 1);
    RegCloseKey(h);
}

void TestTessary(TessaryQor qor) {
    RemoveKeys();
    char text[32] = "1.0.0.1";
    CHECK_EQ(qor(text), 1);  // no key: installed number 0
    CHECK_STR(text, "1001");

    HKEY h = CreateKey(kTessaryKey);
    SetDword(h, "DisplayVersion", 1001);
    strcpy(text, "1.0.0.1");
    CHECK_EQ(qor(text), 0);
    strcpy(text, "1.0.0.2");
    CHECK_EQ(qor(text), 1);
    strcpy(text, "1.0.0.0");
    CHECK_EQ(qor(text), -1);
    CHECK_STR(text, "1000");
    strcpy(text, "0.1.2.3");
    SetDword(h, "DisplayVersion", 83);
    CHECK_EQ(qor(text), 0);  // octal
    SetString(h, "DisplayVersion", "1001");
    strcpy(text, "1.0.0.1");
    CHECK_EQ(qor(text), 1);  // stored as text: installed number 0
    CHECK_EQ(qor(nullptr), -1);
    RegCloseKey(h);
}

// A text without dots is only read: "1235" in a read-only page is answered without an access
// violation and left as it was; a dotted text in a writable page is still rewritten.
void TestTessaryReadOnlyText(TessaryQor qor) {
    RemoveKeys();
    HKEY h = CreateKey(kTessaryKey);
    SetDword(h, "DisplayVersion", 1234);
    RegCloseKey(h);
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    char* const page =
        static_cast<char*>(VirtualAlloc(nullptr, si.dwPageSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    CHECK(page != nullptr);
    if (!page) return;
    // At the page's end, so that nothing past the text's NUL is writable either.
    char* const text = page + si.dwPageSize - 5;
    strcpy(text, "1235");
    DWORD old = 0;
    CHECK(VirtualProtect(page, si.dwPageSize, PAGE_READONLY, &old));
    MEMORY_BASIC_INFORMATION mbi;
    CHECK(VirtualQuery(text, &mbi, sizeof mbi) == sizeof mbi && mbi.Protect == PAGE_READONLY);
    CHECK_EQ(qor(text), 1);
    CHECK_STR(text, "1235");
    CHECK(VirtualProtect(page, si.dwPageSize, PAGE_READWRITE, &old));
    strcpy(page, "1.2.3.5");
    CHECK_EQ(qor(page), 1);
    CHECK_STR(page, "1235");
    VirtualFree(page, 0, MEM_RELEASE);
}

}  // namespace

int main() {
    HMODULE gandrel = LoadLibraryA(Beside("Gandrel.dll").c_str());
    HMODULE tessary = LoadLibraryA(Beside("Tessary.dll").c_str());
    CHECK(gandrel != nullptr);
    CHECK(tessary != nullptr);
    if (!gandrel || !tessary) return wintest::Finish();

    auto gq = reinterpret_cast<GandrelQor>(GetProcAddress(gandrel, "QOR_Gandrel"));
    auto tq = reinterpret_cast<TessaryQor>(GetProcAddress(tessary, "QOR_Gandrel"));
    CHECK(gq != nullptr);
    CHECK(tq != nullptr);
    // Only the plain names are exported: no decorated forms, no internals.
    CHECK(GetProcAddress(gandrel, "_QOR_Gandrel") == nullptr);
    CHECK(GetProcAddress(gandrel, "DBM_GetInstalledVersion") == nullptr);
    CHECK(GetProcAddress(tessary, "ReadDisplayVersion") == nullptr);
    if (gq) TestGandrel(gq);
    if (tq) TestTessary(tq);
    if (tq) TestTessaryReadOnlyText(tq);
    RemoveKeys();
    FreeLibrary(tessary);
    FreeLibrary(gandrel);
    return wintest::Finish();
}
