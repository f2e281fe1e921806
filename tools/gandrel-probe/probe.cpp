// gandrel-probe: loads Gandrel.dll and Tessary.dll as the update tool does (LoadLibraryA, then
// GetProcAddress of the plain export names) and prints every answer with its meaning.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gandrel_version.h"

namespace {

typedef int(__cdecl* QorGandrelConst)(const char*);
typedef int(__cdecl* QorGandrelRewrite)(char*);
typedef int(__cdecl* CheckKeyExistFn)();

void Usage() {
    std::fprintf(stderr,
                 "usage: gandrel-probe [--gandrel PATH] [--tessary PATH] version TEXT\n"
                 "       gandrel-probe [--gandrel PATH] key\n");
}

std::string OwnDirectory() {
    char szPath[MAX_PATH + 1] = {0};
    const DWORD n = GetModuleFileNameA(nullptr, szPath, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return "";
    char* pSlash = std::strrchr(szPath, '\\');
    if (pSlash) pSlash[1] = '\0';
    return szPath;
}

// Exits with 2 when the library does not load or lacks the export: the probe's answers would
// otherwise say something about a library that never ran.
FARPROC LoadExport(const std::string& path, const char* name) {
    HMODULE h = LoadLibraryA(path.c_str());
    if (!h) {
        std::fprintf(stderr, "gandrel-probe: cannot load %s: Windows error %lu\n", path.c_str(),
                     static_cast<unsigned long>(GetLastError()));
        std::exit(2);
    }
    FARPROC p = GetProcAddress(h, name);
    if (!p) {
        std::fprintf(stderr, "gandrel-probe: %s has no export %s: Windows error %lu\n", path.c_str(), name,
                     static_cast<unsigned long>(GetLastError()));
        std::exit(2);
    }
    return p;
}

const char* GandrelVersionMeaning(int r) {
    switch (r) {
        case 1: return "offered version is newer than the installed provider, or none is installed";
        case 0: return "offered version is not newer than the installed provider";
        case -1: return "malformed version text";
        default: return "unexpected answer";
    }
}

const char* TessaryMeaning(int r) {
    switch (r) {
        case 1: return "offered number is newer than DisplayVersion";
        case 0: return "offered number equals DisplayVersion";
        case -1: return "DisplayVersion is newer than the offered number";
        default: return "unexpected answer";
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("gandrel-probe %s\n", GANDREL_VERSION_STRING);
        return 0;
    }
    const std::string dir = OwnDirectory();
    std::string gandrel = dir + "Gandrel.dll";
    std::string tessary = dir + "Tessary.dll";
    int i = 1;
    for (; i < argc; ++i) {
        if (std::strcmp(argv[i], "--gandrel") == 0 && i + 1 < argc) gandrel = argv[++i];
        else if (std::strcmp(argv[i], "--tessary") == 0 && i + 1 < argc) tessary = argv[++i];
        else break;
    }
    if (i >= argc) {
        Usage();
        return 2;
    }
    const std::string command = argv[i];
    if (command == "version" && i + 1 < argc) {
        const char* szText = argv[i + 1];
        auto pGandrel = reinterpret_cast<QorGandrelConst>(LoadExport(gandrel, "QOR_Gandrel"));
        auto pTessary = reinterpret_cast<QorGandrelRewrite>(LoadExport(tessary, "QOR_Gandrel"));
        const int g = pGandrel(szText);
        std::printf("Gandrel QOR_Gandrel(\"%s\") = %d: %s\n", szText, g, GandrelVersionMeaning(g));
        std::string copy = szText;  // Tessary rewrites its argument
        const int t = pTessary(&copy[0]);
        std::printf("Tessary QOR_Gandrel(\"%s\") = %d: %s (argument after the call: \"%s\")\n", szText, t,
                    TessaryMeaning(t), copy.c_str());
        return 0;
    }
    if (command == "key") {
        auto pCheck = reinterpret_cast<CheckKeyExistFn>(LoadExport(gandrel, "CheckKeyExist"));
        const int k = pCheck();
        std::printf("Gandrel CheckKeyExist() = %d: %s\n", k,
                    k == 1 ? "a key of the provider is plugged in" : "no key of the provider is plugged in");
        return 0;
    }
    Usage();
    return 2;
}
