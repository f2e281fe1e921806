// The shape of Windows the 32-bit DLLs meet, seen from a 32-bit host program as the update tool
// is one. On 64-bit Windows (WoW64) the registry has two views: the DLLs read the 32-bit one,
// which the 64-bit view names HKLM\Software\WOW6432Node, never the 64-bit view's own values; and
// hid.dll, loaded "from the system folder", is mapped from SysWOW64, though the process sees it
// under System32. On 32-bit Windows there is one view and one system folder.
//
//   windows_shape win32|win64    the shape this prefix must have: a test registered for the
//                                64-bit prefix fails if it finds itself in a 32-bit one.
//
// This program imports nothing of hid.dll, so only Gandrel can have loaded it.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "wintest.h"

namespace {

typedef int(__cdecl* GandrelQor)(const char*);
typedef int(__cdecl* TessaryQor)(char*);
typedef int(__cdecl* CheckKeyExistFn)();
typedef BOOL(WINAPI* IsWow64ProcessFn)(HANDLE, PBOOL);
typedef UINT(WINAPI* GetSystemWow64DirectoryAFn)(LPSTR, UINT);
typedef DWORD(WINAPI* GetMappedFileNameAFn)(HANDLE, LPVOID, LPSTR, DWORD);
typedef LONG(WINAPI* RegDeleteKeyExAFn)(HKEY, LPCSTR, REGSAM, DWORD);

const char kProviderKey[] = "Software\\Microsoft\\Cryptography\\Defaults\\Provider\\QORCSP_19_73_2G";
const char kTessaryKey[] = "SOFTWARE\\Quintavel\\VEze_ORLA";
// The 32-bit view as the 64-bit view names it.
const char kTessaryKeyIn64View[] = "SOFTWARE\\WOW6432Node\\Quintavel\\VEze_ORLA";

// What each view holds: an answer from the wrong view, or from no entry at all, differs.
struct ViewValues {
    REGSAM view;
    const char* version;
    DWORD displayVersion;
};
const ViewValues k64BitView = {KEY_WOW64_64KEY, "5.0.0.0", 5000};
const ViewValues k32BitView = {KEY_WOW64_32KEY, "2.0.0.0", 2000};

template <typename Fn>
Fn Export(HMODULE h, const char* name) {
    return h ? reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(h, name))) : nullptr;
}

template <typename Fn>
Fn Lookup(const char* module, const char* name) {
    HMODULE h = GetModuleHandleA(module);
    if (!h) h = LoadLibraryA(module);
    return Export<Fn>(h, name);
}

bool IsWow64() {
    BOOL wow64 = FALSE;
    auto fn = Lookup<IsWow64ProcessFn>("kernel32.dll", "IsWow64Process");
    return fn && fn(GetCurrentProcess(), &wow64) && wow64;
}

void Write(const ViewValues& v) {
    HKEY h = nullptr;
    CHECK_EQ(
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, kProviderKey, 0, nullptr, 0, KEY_ALL_ACCESS | v.view, nullptr, &h, nullptr),
        ERROR_SUCCESS);
    if (h) {
        const BYTE signature[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        const char image[] = "C:\\windows\\system32\\qorcsp.dll";
        const DWORD type = 1;
        RegSetValueExA(h, "Signature", 0, REG_BINARY, signature, sizeof signature);
        RegSetValueExA(h, "Image Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(image), sizeof image);
        RegSetValueExA(h, "Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(v.version),
                       static_cast<DWORD>(std::strlen(v.version) + 1));
        RegSetValueExA(h, "Type", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&type), sizeof type);
        RegCloseKey(h);
    }
    h = nullptr;
    CHECK_EQ(
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, kTessaryKey, 0, nullptr, 0, KEY_ALL_ACCESS | v.view, nullptr, &h, nullptr),
        ERROR_SUCCESS);
    if (h) {
        RegSetValueExA(h, "DisplayVersion", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v.displayVersion),
                       sizeof v.displayVersion);
        RegCloseKey(h);
    }
}

// DisplayVersion as a view shows it, 0 when it has none.
DWORD ReadDisplayVersion(const char* path, REGSAM view) {
    HKEY h = nullptr;
    DWORD value = 0, size = sizeof value, type = 0;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_QUERY_VALUE | view, &h) != ERROR_SUCCESS) return 0;
    if (RegQueryValueExA(h, "DisplayVersion", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD)
        value = 0;
    RegCloseKey(h);
    return value;
}

void RemoveKeys() {
    // RegDeleteKeyA has no view; RegDeleteKeyExA (Vista on) names one.
    auto deleteEx = Lookup<RegDeleteKeyExAFn>("advapi32.dll", "RegDeleteKeyExA");
    for (REGSAM view : {k64BitView.view, k32BitView.view}) {
        for (const char* path : {kProviderKey, kTessaryKey}) {
            if (deleteEx) deleteEx(HKEY_LOCAL_MACHINE, path, view, 0);
            else RegDeleteKeyA(HKEY_LOCAL_MACHINE, path);
        }
    }
}

bool EqualNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, a.data(), static_cast<int>(a.size()), b.data(),
                          static_cast<int>(b.size())) == CSTR_EQUAL;
}

bool EndsWithNoCase(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && EqualNoCase(s.substr(s.size() - tail.size()), tail);
}

void CheckRegistryViews(bool wow64) {
    RemoveKeys();
    Write(k64BitView);
    Write(k32BitView);
    const DWORD in64 = ReadDisplayVersion(kTessaryKey, KEY_WOW64_64KEY);
    const DWORD in32 = ReadDisplayVersion(kTessaryKey, KEY_WOW64_32KEY);
    if (wow64) {
        // Two keys: each view kept its own value, and the 32-bit one is WOW6432Node.
        CHECK_EQ(in64, k64BitView.displayVersion);
        CHECK_EQ(in32, k32BitView.displayVersion);
        CHECK_EQ(ReadDisplayVersion(kTessaryKeyIn64View, KEY_WOW64_64KEY), k32BitView.displayVersion);
    } else {
        // 32-bit Windows ignores the view flags: one key, the value written last.
        CHECK_EQ(in64, k32BitView.displayVersion);
        CHECK_EQ(in32, k32BitView.displayVersion);
    }

    const HMODULE gandrel = LoadLibraryA(wintest::Beside("Gandrel.dll").c_str());
    const HMODULE tessary = LoadLibraryA(wintest::Beside("Tessary.dll").c_str());
    CHECK(gandrel != nullptr && tessary != nullptr);
    auto gandrelQor = Export<GandrelQor>(gandrel, "QOR_Gandrel");
    auto tessaryQor = Export<TessaryQor>(tessary, "QOR_Gandrel");
    CHECK(gandrelQor != nullptr && tessaryQor != nullptr);
    // 2.0.0.0 / 2000 in the 32-bit view, 5.0.0.0 / 5000 in the 64-bit one. Each offer tells the
    // views apart, and the equal offers tell the 32-bit view from no entry (which answers 1).
    const struct {
        bool gandrel;
        const char* offer;
        int answer;
        const char* otherwise;
    } kOffers[] = {
        {true, "2.0.0.0", 0, "1: no entry read"},
        {true, "3.0.0.0", 1, "0: the 64-bit view's 5.0.0.0 read"},
        {false, "2.0.0.0", 0, "1: no DisplayVersion read, or -1: the 64-bit view's 5000"},
        {false, "3.0.0.0", 1, "-1: the 64-bit view's 5000 read"},
    };
    for (const auto& o : kOffers) {
        char text[16];
        std::strcpy(text, o.offer);
        int answer = -2;
        if (o.gandrel && gandrelQor) answer = gandrelQor(text);
        if (!o.gandrel && tessaryQor) answer = tessaryQor(text);
        if (answer != o.answer)
            std::printf("FAILED: %s QOR_Gandrel(\"%s\") = %d, wanted %d (a view's value; %s)\n",
                        o.gandrel ? "Gandrel" : "Tessary", o.offer, answer, o.answer, o.otherwise);
        CHECK_EQ(answer, o.answer);
    }
    if (tessary) FreeLibrary(tessary);
    if (gandrel) FreeLibrary(gandrel);
    RemoveKeys();
}

void CheckSystemFolder(bool wow64) {
    CHECK(GetModuleHandleA("hid.dll") == nullptr);  // else what follows says nothing of Gandrel
    const HMODULE gandrel = LoadLibraryA(wintest::Beside("Gandrel.dll").c_str());
    CHECK(gandrel != nullptr);
    if (!gandrel) return;
    auto check = Export<CheckKeyExistFn>(gandrel, "CheckKeyExist");
    CHECK(check != nullptr);
    if (check) CHECK_EQ(check(), 0);  // Wine has no keys; the HID provider still loads hid.dll
    const HMODULE hid = GetModuleHandleA("hid.dll");
    CHECK(hid != nullptr);

    char systemDir[MAX_PATH] = {0};
    CHECK(GetSystemDirectoryA(systemDir, MAX_PATH) > 0);
    char folder[MAX_PATH] = {0};  // where the file really is
    if (wow64) {
        auto wow64Dir = Lookup<GetSystemWow64DirectoryAFn>("kernel32.dll", "GetSystemWow64DirectoryA");
        CHECK(wow64Dir != nullptr && wow64Dir(folder, MAX_PATH) > 0);
        CHECK(!EqualNoCase(folder, systemDir));  // the two folders differ, or nothing is shown
    } else {
        std::strcpy(folder, systemDir);
    }
    if (hid) {
        // The process sees System32 in both shapes: WoW64 redirects the name, not the module's.
        char name[MAX_PATH] = {0};
        GetModuleFileNameA(hid, name, MAX_PATH);
        const std::string wanted = std::string(systemDir) + "\\hid.dll";
        if (!EqualNoCase(name, wanted))
            std::printf("FAILED: hid.dll's module name %s, wanted %s\n", name, wanted.c_str());
        CHECK(EqualNoCase(name, wanted));

        // The file mapped: an NT path (\Device\HarddiskVolume1\..., \??\C:\...) ending in the folder
        // without its drive.
        auto mapped = Lookup<GetMappedFileNameAFn>("kernel32.dll", "K32GetMappedFileNameA");
        if (!mapped) mapped = Lookup<GetMappedFileNameAFn>("psapi.dll", "GetMappedFileNameA");
        CHECK(mapped != nullptr);
        char file[MAX_PATH] = {0};
        if (mapped) mapped(GetCurrentProcess(), hid, file, MAX_PATH);
        const std::string tail = std::string(folder + 2) + "\\hid.dll";
        if (!EndsWithNoCase(file, tail))
            std::printf("FAILED: hid.dll mapped from %s, wanted a path ending in %s\n", file, tail.c_str());
        CHECK(EndsWithNoCase(file, tail));
        std::printf("hid.dll: module name %s, mapped from %s\n", name, file);
    }
    FreeLibrary(gandrel);
}

}  // namespace

int main(int argc, char** argv) {
    const bool known = argc == 2 && (std::strcmp(argv[1], "win32") == 0 || std::strcmp(argv[1], "win64") == 0);
    if (!known) {
        std::printf("FAILED: usage: windows_shape win32|win64\n");
        return 2;
    }
    const bool wantWow64 = std::strcmp(argv[1], "win64") == 0;
    const bool wow64 = IsWow64();
    if (wow64 != wantWow64)
        std::printf("FAILED: registered for the %s prefix, but this process %s under WoW64\n", argv[1],
                    wow64 ? "runs" : "does not run");
    CHECK_EQ(wow64, wantWow64);
    CheckRegistryViews(wow64);
    CheckSystemFolder(wow64);
    return wintest::Finish();
}
