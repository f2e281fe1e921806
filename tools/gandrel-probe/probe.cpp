// gandrel-probe: loads Gandrel.dll and Tessary.dll as the update tool does (LoadLibraryA, then
// GetProcAddress of the plain export names) and prints every answer with its meaning.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "capture.h"
#include "gandrel_version.h"
#include "key_explain.h"
#include "new_file.h"
#include "output.h"
#include "probe_main.h"
#include "registry_report.h"

namespace probe {
namespace {

typedef int(__cdecl* QorGandrelConst)(const char*);
typedef int(__cdecl* QorGandrelRewrite)(char*);
typedef int(__cdecl* CheckKeyExistFn)();

const int kExitUsage = 2;  // also a DLL that does not load, lacks the export or answers outside its contract

enum Library : unsigned { kGandrel = 1, kTessary = 2 };

struct Options {
    std::string gandrelPath;
    std::string tessaryPath;
    bool trace = false;
    bool force = false;  // capture: replace FILE when it exists
    bool help = false;
    bool version = false;
};

struct Loaded {
    std::string path;
    HMODULE hModule;
};

// One run of a command: its options, its operand and the DLLs it loaded, which are freed before
// the last trace lines are collected, so that what they write while unloading is shown.
struct Session {
    Options options;
    std::string operand;
    bool hasSecondOperand = false;
    std::string secondOperand;  // a command's optional second operand
    std::vector<Loaded> loaded;
    unsigned failed = 0;  // set by Load and Export: the command then ends with kExitUsage
};

std::string OwnDirectory() {
    std::vector<char> path(32768, '\0');
    const DWORD n = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0 || n >= path.size()) return "";
    std::string s(path.data(), n);
    return s.substr(0, s.find_last_of('\\') + 1);
}

std::string ModulePath(HMODULE h) {
    std::vector<char> path(32768, '\0');
    const DWORD n = GetModuleFileNameA(h, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0 || n >= path.size()) return "(path unknown: " + WindowsError(GetLastError()) + ")";
    return std::string(path.data(), n);
}

// Windows' version API. VERSION.dll is not one of the KnownDLLs: imported, a copy beside the
// probe would be loaded in its place. It comes from the system folder only, on first use.
struct VersionApi {
    typedef DWORD(WINAPI* SizeFn)(LPCSTR, LPDWORD);
    typedef BOOL(WINAPI* InfoFn)(LPCSTR, DWORD, DWORD, LPVOID);
    typedef BOOL(WINAPI* QueryFn)(LPCVOID, LPCSTR, LPVOID*, PUINT);
    SizeFn size = nullptr;
    InfoFn info = nullptr;
    QueryFn query = nullptr;
    std::string error;  // why it is not there
};

HMODULE LoadFromSystemFolder(const char* szFile) {
    // LOAD_LIBRARY_SEARCH_SYSTEM32 is known to LoadLibraryExA where kernel32 has AddDllDirectory.
    const HMODULE kernel = GetModuleHandleA("kernel32.dll");
    if (kernel && GetProcAddress(kernel, "AddDllDirectory")) return LoadLibraryExA(szFile, nullptr, 0x00000800);
    char dir[MAX_PATH] = {0};
    const UINT n = GetSystemDirectoryA(dir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return nullptr;
    const std::string path = std::string(dir, n) + "\\" + szFile;
    return LoadLibraryA(path.c_str());
}

const VersionApi& Version() {
    static const VersionApi api = [] {
        VersionApi a;
        const HMODULE h = LoadFromSystemFolder("version.dll");
        if (!h) {
            a.error = "VERSION.dll not loaded from the system folder: " + WindowsError(GetLastError());
            return a;
        }
        a.size =
            reinterpret_cast<VersionApi::SizeFn>(reinterpret_cast<void*>(GetProcAddress(h, "GetFileVersionInfoSizeA")));
        a.info =
            reinterpret_cast<VersionApi::InfoFn>(reinterpret_cast<void*>(GetProcAddress(h, "GetFileVersionInfoA")));
        a.query = reinterpret_cast<VersionApi::QueryFn>(reinterpret_cast<void*>(GetProcAddress(h, "VerQueryValueA")));
        if (!a.size || !a.info || !a.query) a.error = "VERSION.dll lacks the version functions";
        return a;
    }();
    return api;
}

// The fixed file version of the VERSIONINFO resource, as Windows' version API reports it.
std::string FileVersion(const std::string& path) {
    const VersionApi& api = Version();
    if (!api.error.empty()) return "no file version (" + api.error + ")";
    DWORD dwIgnored = 0;
    const DWORD cbInfo = api.size(path.c_str(), &dwIgnored);
    if (cbInfo == 0) return "no file version (" + WindowsError(GetLastError()) + ")";
    std::vector<char> info(cbInfo, '\0');
    if (!api.info(path.c_str(), 0, cbInfo, info.data()))
        return "no file version (" + WindowsError(GetLastError()) + ")";
    VS_FIXEDFILEINFO* pFixed = nullptr;
    UINT cbFixed = 0;
    char szRoot[] = "\\";
    if (!api.query(info.data(), szRoot, reinterpret_cast<void**>(&pFixed), &cbFixed) || !pFixed ||
        cbFixed < sizeof *pFixed || pFixed->dwSignature != 0xFEEF04BD)
        return "no file version (the version resource has no fixed file information)";
    return Format("file version %lu.%lu.%lu.%lu", static_cast<unsigned long>(HIWORD(pFixed->dwFileVersionMS)),
                  static_cast<unsigned long>(LOWORD(pFixed->dwFileVersionMS)),
                  static_cast<unsigned long>(HIWORD(pFixed->dwFileVersionLS)),
                  static_cast<unsigned long>(LOWORD(pFixed->dwFileVersionLS)));
}

// Loads a DLL and names it with the file Windows really loaded; null (after one error line)
// when it does not load.
HMODULE Load(Session& s, const char* szRole, const std::string& path) {
    HMODULE h = LoadLibraryA(path.c_str());
    if (!h) {
        const DWORD dwError = GetLastError();
        PrintError("cannot load " + PathShown(path) + ": " + WindowsError(dwError, PathShown(path)));
        s.failed = 1;
        return nullptr;
    }
    s.loaded.push_back({path, h});
    const std::string loaded = ModulePath(h);
    Print(std::string(szRole) + ": " + PathShown(loaded) + ", " + FileVersion(loaded));
    return h;
}

FARPROC Export(Session& s, HMODULE h, const char* szName) {
    FARPROC p = GetProcAddress(h, szName);
    if (!p) {
        const DWORD dwError = GetLastError();
        PrintError(PathShown(ModulePath(h)) + " has no export " + szName + ": " + WindowsError(dwError));
        s.failed = 1;
    }
    return p;
}

template <typename F>
F As(FARPROC p) {
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(p));
}

const char* GandrelVersionMeaning(int r) {
    switch (r) {
    case 1:
        return "offered version is newer than the installed provider, or none is installed";
    case 0:
        return "offered version is not newer than the installed provider";
    case -1:
        return "a version text is malformed, or the normalised forms differ in length (a part above 9999 on one "
               "side)";
    default:
        return "unexpected answer";
    }
}

const char* TessaryMeaning(int r) {
    switch (r) {
    case 1:
        return "offered number is newer than DisplayVersion";
    case 0:
        return "offered number equals DisplayVersion";
    case -1:
        return "DisplayVersion is newer than the offered number";
    default:
        return "unexpected answer";
    }
}

int RunVersion(Session& s) {
    HMODULE hGandrel = Load(s, "Gandrel", s.options.gandrelPath);
    FARPROC pGandrel = hGandrel ? Export(s, hGandrel, "QOR_Gandrel") : nullptr;
    if (!pGandrel) return kExitUsage;
    HMODULE hTessary = Load(s, "Tessary", s.options.tessaryPath);
    FARPROC pTessary = hTessary ? Export(s, hTessary, "QOR_Gandrel") : nullptr;
    if (!pTessary) return kExitUsage;

    const std::string shown = Escaped(s.operand);
    const int g = As<QorGandrelConst>(pGandrel)(s.operand.c_str());
    Print(Format("Gandrel QOR_Gandrel(\"%s\") = %d: %s", shown.c_str(), g, GandrelVersionMeaning(g)));
    std::vector<char> copy(s.operand.begin(), s.operand.end());  // Tessary rewrites its argument
    copy.push_back('\0');
    const int t = As<QorGandrelRewrite>(pTessary)(copy.data());
    Print(Format("Tessary QOR_Gandrel(\"%s\") = %d: %s (argument after the call: \"%s\")", shown.c_str(), t,
                 TessaryMeaning(t), Escaped(copy.data(), std::strlen(copy.data())).c_str()));
    return 0;
}

int RunKey(Session& s) {
    HMODULE h = Load(s, "Gandrel", s.options.gandrelPath);
    FARPROC p = h ? Export(s, h, "CheckKeyExist") : nullptr;
    if (!p) return kExitUsage;
    const int k = As<CheckKeyExistFn>(p)();
    if (k == 1) {
        Print("Gandrel CheckKeyExist() = 1: a key of the provider is plugged in");
        return 0;
    }
    if (k == 0) {
        Print("Gandrel CheckKeyExist() = 0: no key of the provider is plugged in");
        return 1;
    }
    Print(Format("Gandrel CheckKeyExist() = %d: unexpected answer (only 1 and 0 are answers)", k));
    return kExitUsage;
}

std::uint64_t Milliseconds() { return GetTickCount(); }

// The probe's own check with the library's code, device by device, then the DLL's answer.
int RunKeys(Session& s) {
    HMODULE h = Load(s, "Gandrel", s.options.gandrelPath);
    FARPROC p = h ? Export(s, h, "CheckKeyExist") : nullptr;
    if (!p) return kExitUsage;
    Print(Format("the key check as Gandrel makes it, with its own code in gandrel-probe %s:", GANDREL_VERSION_STRING));
    // Each device's line as its examination ends, after the trace lines it caused.
    const key_explain::Explanation e =
        key_explain::Explain(&Milliseconds, [](const std::string& line) { Print(line); });
    const int probe = e.accepted != 0 ? 1 : 0;
    const int k = As<CheckKeyExistFn>(p)();
    if (k != 0 && k != 1) {
        Print(Format("Gandrel CheckKeyExist() = %d: unexpected answer (only 1 and 0 are answers)", k));
        return kExitUsage;
    }
    Print(Format("Gandrel CheckKeyExist() = %d: %s; %s", k,
                 k == 1 ? "a key of the provider is plugged in" : "no key of the provider is plugged in",
                 k == probe ? "the probe's check agrees"
                            : "the probe's check DISAGREES (a key was plugged in or out meanwhile, or the DLL is not "
                              "the probe's version)"));
    return k == 1 ? 0 : 1;
}

// The key check recorded into a scenario of this machine, for gandrel-sim to replay elsewhere.
int RunCapture(Session& s) {
    HMODULE h = Load(s, "Gandrel", s.options.gandrelPath);
    FARPROC p = h ? Export(s, h, "CheckKeyExist") : nullptr;
    if (!p) return kExitUsage;
    // The file is checked before anything is recorded: a refusal changes nothing.
    std::vector<std::string> read = {ModulePath(GetModuleHandleA(nullptr)), s.options.gandrelPath,
                                     s.options.tessaryPath};
    for (const Loaded& l : s.loaded) read.push_back(ModulePath(l.hModule));
    std::string error;
    if (!CheckNewFile(s.operand, s.options.force, read, &error)) {
        PrintError(error);
        return kExitUsage;
    }
    Print(Format("the key check as Gandrel makes it, with its own code in gandrel-probe %s, recorded:",
                 GANDREL_VERSION_STRING));
    CaptureResult result;
    const bool written = CaptureMachine(s.operand.c_str(), s.options.force,
                                        s.hasSecondOperand ? s.secondOperand.c_str() : nullptr, &result, &error);
    for (const std::string& line : result.lines) Print(line);
    if (!written) {
        PrintError(error);
        return kExitUsage;
    }
    Print(Format("wrote %s: %u key%s with %u recorded call%s; it holds this machine's key paths, labels and "
                 "information blocks (which may carry serial numbers): it is the customer's to share",
                 PathShown(s.operand).c_str(), result.keys, result.keys == 1 ? "" : "s", result.steps,
                 result.steps == 1 ? "" : "s"));
    // The DLL's own check, not recorded: whether the file describes what the DLL meets.
    const int k = As<CheckKeyExistFn>(p)();
    const int probe = result.accepted != 0 ? 1 : 0;
    Print(Format("Gandrel CheckKeyExist() = %d: %s", k,
                 k == probe
                     ? "the recorded check agrees"
                     : "the recorded check DISAGREES (a key was plugged in or out meanwhile, or the DLL is not the "
                       "probe's version): capture again"));
    return 0;
}

int RunRegistry(Session&) {
    Print(Format("registry as both libraries read it, with their own code in gandrel-probe %s (a 32-bit reader: on "
                 "64-bit Windows, the 32-bit view, WOW6432Node)",
                 GANDREL_VERSION_STRING));
    ReportGandrelRegistry();
    ReportTessaryRegistry();
    return 0;
}

// The commands, as --help lists them. A command takes at most one operand.
struct Command {
    const char* szName;
    const char* szOperand;  // null: none
    unsigned libraries;     // which of --gandrel / --tessary apply
    const char* szSummary;
    const char* szExitCodes;
    int (*run)(Session&);
    bool optionalSecond;  // takes a second operand, which may be left out
};

const Command kCommands[] = {
    {"version", "TEXT", kGandrel | kTessary,
     "calls QOR_Gandrel of Gandrel and of Tessary with the offered version TEXT", "0 answered", RunVersion, false},
    {"key", nullptr, kGandrel, "calls Gandrel's CheckKeyExist: is a key of the provider plugged in?",
     "0 a key of the provider is plugged in, 1 none is", RunKey, false},
    {"keys", nullptr, kGandrel,
     "every device the key check examines, one line each: how it opened, its label, accepted or not and why; then "
     "CheckKeyExist of the DLL",
     "0 a key of the provider is plugged in, 1 none is", RunKeys, false},
    {"registry", nullptr, 0,
     "the registry values both libraries read (type, size, contents) and what they make of them", "0 answered",
     RunRegistry, false},
    {"capture", "FILE [VERSION]", kGandrel,
     "the key check of keys, every call to the keys' drivers recorded, written to FILE (a new file) as a "
     "gandrel-sim scenario of this machine (with both QOR_Gandrel calls of VERSION when given)",
     "0 FILE written; 2 also FILE exists (without --force), is or goes through a link, or is the probe or a DLL "
     "it loads",
     RunCapture, true},
};

const Command* FindCommand(const std::string& name) {
    for (const Command& c : kCommands)
        if (name == c.szName) return &c;
    return nullptr;
}

// The commands an option of that library applies to, as the option's help names them.
std::string CommandsLoading(unsigned library) {
    std::string names;
    for (const Command& c : kCommands)
        if (c.libraries & library) names += (names.empty() ? "" : ", ") + std::string(c.szName);
    return names;
}

void Help() {
    std::string text = "usage: gandrel-probe [OPTIONS] COMMAND [OPERANDS]\n"
                       "\n"
                       "Loads Gandrel.dll and Tessary.dll as the update tool does (from the probe's own folder\n"
                       "unless told otherwise) and prints each answer with its meaning. Each command first\n"
                       "prints the full path and file version of every DLL it loaded.\n"
                       "\n"
                       "commands:\n";
    for (const Command& c : kCommands) {
        std::string head = std::string(c.szName) + (c.szOperand ? std::string(" ") + c.szOperand : "");
        text += Format("  %-22s %s\n", head.c_str(), c.szSummary);
    }
    text += "\n"
            "options (anywhere on the line; --gandrel=PATH works as well as --gandrel PATH):\n"
            "  --gandrel PATH   load this Gandrel.dll (" +
            CommandsLoading(kGandrel) +
            ")\n"
            "  --tessary PATH   load this Tessary.dll (" +
            CommandsLoading(kTessary) +
            ")\n"
            "  --force          capture: replace FILE when it exists (a new file renamed over it;\n"
            "                   never a link, never the probe or a DLL it loads)\n"
            "  --trace          also print the DLLs' live trace lines (their debugger output) as\n"
            "                   \"trace: ...\" lines among the probe's own, in the order they happened\n"
            "  --help           this text\n"
            "  --version        the probe's version\n"
            "  --               the rest of the line is command and TEXT, even where it starts with -\n"
            "\n"
            "exit codes:\n";
    for (const Command& c : kCommands) text += Format("  %-9s %s\n", c.szName, c.szExitCodes);
    text += "  2 for every command: a usage error, a DLL that does not load or lacks the export\n"
            "            (with the Windows error and its text), or an answer outside the export's contract\n";
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

// Every word is an option, the command or its operand; anything else is refused, naming it.
bool ParseArguments(int argc, char** argv, Options* pOptions, const Command** ppCommand, std::string* pOperand,
                    std::string* pError, std::string* pSecond = nullptr, bool* pHasSecond = nullptr) {
    std::vector<std::string> words;
    bool bGandrel = false, bTessary = false;
    bool bOptionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (bOptionsEnd || arg.size() < 2 || arg[0] != '-') {
            words.push_back(arg);
            continue;
        }
        if (arg == "--") {
            bOptionsEnd = true;
            continue;
        }
        const std::size_t eq = arg.find('=');
        const std::string name = arg.substr(0, eq);
        const bool bInline = eq != std::string::npos;
        if (name == "--gandrel" || name == "--tessary") {
            bool& bSeen = name == "--gandrel" ? bGandrel : bTessary;
            if (bSeen) {
                *pError = "option " + name + " given twice";
                return false;
            }
            bSeen = true;
            std::string value;
            if (bInline) {
                value = arg.substr(eq + 1);
            } else if (i + 1 < argc) {
                value = argv[++i];
            } else {
                *pError = "option " + name + " needs a PATH";
                return false;
            }
            if (value.empty()) {
                *pError = "option " + name + " needs a PATH, not an empty one";
                return false;
            }
            (name == "--gandrel" ? pOptions->gandrelPath : pOptions->tessaryPath) = value;
        } else if (name == "--trace" || name == "--force" || name == "--help" || name == "--version") {
            if (bInline) {
                *pError = "option " + name + " takes no value: \"" + Escaped(arg) + "\"";
                return false;
            }
            bool& bFlag = name == "--trace"   ? pOptions->trace
                          : name == "--force" ? pOptions->force
                          : name == "--help"  ? pOptions->help
                                              : pOptions->version;
            if (bFlag) {
                *pError = "option " + name + " given twice";
                return false;
            }
            bFlag = true;
        } else {
            *pError = "unknown option \"" + Escaped(arg) + "\" (see gandrel-probe --help)";
            return false;
        }
    }
    *ppCommand = nullptr;
    if (words.empty()) {
        if (pOptions->help || pOptions->version) return true;
        *pError = "no command given (see gandrel-probe --help)";
        return false;
    }
    const Command* pCommand = FindCommand(words[0]);
    if (!pCommand) {
        *pError = "unknown command \"" + Escaped(words[0]) + "\" (see gandrel-probe --help)";
        return false;
    }
    const std::size_t nOperands = pCommand->szOperand ? 1 : 0;
    if (words.size() - 1 < nOperands) {
        *pError = Format("command %s needs its %s", pCommand->szName, pCommand->szOperand);
        return false;
    }
    // The first word past every operand the command takes is the unexpected one.
    const std::size_t nTaken = nOperands + (pCommand->optionalSecond ? 1 : 0);
    if (words.size() - 1 > nTaken) {
        *pError =
            Format("command %s: unexpected argument \"%s\"", pCommand->szName, Escaped(words[1 + nTaken]).c_str());
        return false;
    }
    if (pCommand->optionalSecond && words.size() - 1 == nOperands + 1 && pSecond && pHasSecond) {
        *pSecond = words.back();
        *pHasSecond = true;
    }
    if (pOptions->force && std::strcmp(pCommand->szName, "capture") != 0) {
        *pError = Format("option --force does not apply to command %s", pCommand->szName);
        return false;
    }
    if (bGandrel && !(pCommand->libraries & kGandrel)) {
        *pError = Format("option --gandrel does not apply to command %s", pCommand->szName);
        return false;
    }
    if (bTessary && !(pCommand->libraries & kTessary)) {
        *pError = Format("option --tessary does not apply to command %s", pCommand->szName);
        return false;
    }
    *ppCommand = pCommand;
    if (nOperands) *pOperand = words[1];
    return true;
}

}  // namespace

int Main(int argc, char** argv) {
    Session s;
    const Command* pCommand = nullptr;
    std::string error;
    if (!ParseArguments(argc, argv, &s.options, &pCommand, &s.operand, &error, &s.secondOperand, &s.hasSecondOperand)) {
        PrintError(error);
        return kExitUsage;
    }
    if (s.options.help) {
        Help();
        return 0;
    }
    if (s.options.version) {
        std::printf("gandrel-probe %s\n", GANDREL_VERSION_STRING);
        return 0;
    }
    const std::string dir = OwnDirectory();
    if (s.options.gandrelPath.empty()) s.options.gandrelPath = dir + "Gandrel.dll";
    if (s.options.tessaryPath.empty()) s.options.tessaryPath = dir + "Tessary.dll";
    if (s.options.trace && !StartTraceViewer(&error)) {
        PrintError(error);
        return kExitUsage;
    }
    int code = pCommand->run(s);
    if (s.failed) code = kExitUsage;
    // Unloaded as the update tool unloads them, so that what they write meanwhile is shown too.
    for (auto it = s.loaded.rbegin(); it != s.loaded.rend(); ++it) FreeLibrary(it->hModule);
    FlushTrace();
    return code;
}

}  // namespace probe
