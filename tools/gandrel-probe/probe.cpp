// gandrel-probe: loads Gandrel.dll and Tessary.dll as the update tool does (LoadLibraryA, then
// GetProcAddress of the plain export names) and prints every answer with its meaning.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "capture.h"
#include "export_calls.h"
#include "gandrel_version.h"
#include "key_explain.h"
#include "new_file.h"
#include "output.h"
#include "probe_main.h"
#include "probe_options.h"
#include "registry_report.h"

namespace probe {
namespace {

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
    HMODULE module;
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

HMODULE LoadFromSystemFolder(const char* file) {
    // LOAD_LIBRARY_SEARCH_SYSTEM32 is known to LoadLibraryExA where kernel32 has AddDllDirectory.
    const HMODULE kernel = GetModuleHandleA("kernel32.dll");
    if (kernel && GetProcAddress(kernel, "AddDllDirectory")) return LoadLibraryExA(file, nullptr, 0x00000800);
    char dir[MAX_PATH] = {0};
    const UINT n = GetSystemDirectoryA(dir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return nullptr;
    const std::string path = std::string(dir, n) + "\\" + file;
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
    DWORD ignored = 0;
    const DWORD infoSize = api.size(path.c_str(), &ignored);
    if (infoSize == 0) return "no file version (" + WindowsError(GetLastError()) + ")";
    std::vector<char> info(infoSize, '\0');
    if (!api.info(path.c_str(), 0, infoSize, info.data()))
        return "no file version (" + WindowsError(GetLastError()) + ")";
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedSize = 0;
    char root[] = "\\";
    if (!api.query(info.data(), root, reinterpret_cast<void**>(&fixed), &fixedSize) || !fixed ||
        fixedSize < sizeof *fixed || fixed->dwSignature != 0xFEEF04BD)
        return "no file version (the version resource has no fixed file information)";
    return Format("file version %lu.%lu.%lu.%lu", static_cast<unsigned long>(HIWORD(fixed->dwFileVersionMS)),
                  static_cast<unsigned long>(LOWORD(fixed->dwFileVersionMS)),
                  static_cast<unsigned long>(HIWORD(fixed->dwFileVersionLS)),
                  static_cast<unsigned long>(LOWORD(fixed->dwFileVersionLS)));
}

// Loads a DLL and names it with the file Windows really loaded; null (after one error line)
// when it does not load.
HMODULE Load(Session& s, const char* role, const std::string& path) {
    HMODULE h = LoadLibraryA(path.c_str());
    if (!h) {
        const DWORD lastError = GetLastError();
        PrintError("cannot load " + PathShown(path) + ": " + WindowsError(lastError, PathShown(path)));
        s.failed = 1;
        return nullptr;
    }
    s.loaded.push_back({path, h});
    const std::string loaded = ModulePath(h);
    Print(std::string(role) + ": " + PathShown(loaded) + ", " + FileVersion(loaded));
    return h;
}

FARPROC Export(Session& s, HMODULE h, const char* name) {
    FARPROC p = GetProcAddress(h, name);
    if (!p) {
        const DWORD lastError = GetLastError();
        PrintError(PathShown(ModulePath(h)) + " has no export " + name + ": " + WindowsError(lastError));
        s.failed = 1;
    }
    return p;
}

// What an answer of QOR_Gandrel means: texts[0] for 1, [1] for 0, [2] for -1, its only answers.
const char* Meaning(int r, const char* const (&texts)[3]) {
    return r == 1 ? texts[0] : r == 0 ? texts[1] : r == -1 ? texts[2] : "unexpected answer";
}

const char* const kGandrelVersionMeanings[] = {
    "offered version is newer than the installed provider, or none is installed",
    "offered version is not newer than the installed provider",
    "a version text is malformed, or the normalised forms differ in length (a part above 9999 on one side)",
};

const char* const kTessaryMeanings[] = {
    "offered number is newer than DisplayVersion",
    "offered number equals DisplayVersion",
    "DisplayVersion is newer than the offered number",
};

int RunVersion(Session& s) {
    HMODULE gandrel = Load(s, "Gandrel", s.options.gandrelPath);
    FARPROC gandrelExport = gandrel ? Export(s, gandrel, "QOR_Gandrel") : nullptr;
    if (!gandrelExport) return kExitUsage;
    HMODULE tessary = Load(s, "Tessary", s.options.tessaryPath);
    FARPROC tessaryExport = tessary ? Export(s, tessary, "QOR_Gandrel") : nullptr;
    if (!tessaryExport) return kExitUsage;

    const std::string shown = Escaped(s.operand);
    const int g = bridge::CallExport("Gandrel", "QOR_Gandrel", gandrelExport, &s.operand, nullptr);
    Print(Format("Gandrel QOR_Gandrel(\"%s\") = %d: %s", shown.c_str(), g, Meaning(g, kGandrelVersionMeanings)));
    std::string after;  // Tessary rewrites its argument
    const int t = bridge::CallExport("Tessary", "QOR_Gandrel", tessaryExport, &s.operand, &after);
    Print(Format("Tessary QOR_Gandrel(\"%s\") = %d: %s (argument after the call: \"%s\")", shown.c_str(), t,
                 Meaning(t, kTessaryMeanings), Escaped(after).c_str()));
    return 0;
}

int RunKey(Session& s) {
    HMODULE h = Load(s, "Gandrel", s.options.gandrelPath);
    FARPROC p = h ? Export(s, h, "CheckKeyExist") : nullptr;
    if (!p) return kExitUsage;
    const int k = bridge::CallExport("Gandrel", "CheckKeyExist", p, nullptr, nullptr);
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
    const int k = bridge::CallExport("Gandrel", "CheckKeyExist", p, nullptr, nullptr);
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
    for (const Loaded& l : s.loaded) read.push_back(ModulePath(l.module));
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
    const int k = bridge::CallExport("Gandrel", "CheckKeyExist", p, nullptr, nullptr);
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
    const char* name;
    const char* operand;  // null: none
    unsigned libraries;   // which of --gandrel / --tessary apply
    const char* summary;
    const char* exitCodes;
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
        if (name == c.name) return &c;
    return nullptr;
}

// The commands an option of that library applies to, as the option's help names them.
std::string CommandsLoading(unsigned library) {
    std::string names;
    for (const Command& c : kCommands)
        if (c.libraries & library) names += (names.empty() ? "" : ", ") + std::string(c.name);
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
        std::string head = std::string(c.name) + (c.operand ? std::string(" ") + c.operand : "");
        text += Format("  %-22s %s\n", head.c_str(), c.summary);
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
    for (const Command& c : kCommands) text += Format("  %-9s %s\n", c.name, c.exitCodes);
    text += "  2 for every command: a usage error, a DLL that does not load or lacks the export\n"
            "            (with the Windows error and its text), or an answer outside the export's contract\n";
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

// The probe's words for a line it refuses, naming what it refused.
std::string RefusalText(const cli::Parsed& p) {
    switch (p.refused) {
    case cli::Refused::UnknownOption:
        return "unknown option \"" + Escaped(p.word) + "\" (see gandrel-probe --help)";
    case cli::Refused::FlagWithValue:
        return "option " + p.name + " takes no value: \"" + Escaped(p.word) + "\"";
    case cli::Refused::NoValue:
        return "option " + p.name + " needs a " + p.option->value;
    case cli::Refused::EmptyValue:
        return "option " + p.name + " needs a " + p.option->value + ", not an empty one";
    case cli::Refused::GivenTwice:
        return "option " + p.name + " given twice";
    case cli::Refused::None:
        break;
    }
    return "";
}

// Every word is an option, the command or its operand; anything else is refused, naming it.
bool ParseArguments(int argc, char** argv, Session* session, const Command** found, std::string* error) {
    const cli::Parsed p = cli::Parse(cli::Arguments(argc, argv), kProbeOptions);
    if (p.refused != cli::Refused::None) {
        *error = RefusalText(p);
        return false;
    }
    Options& options = session->options;
    options.gandrelPath = p.Value("--gandrel");
    options.tessaryPath = p.Value("--tessary");
    options.force = p.Has("--force");
    options.trace = p.Has("--trace");
    options.help = p.Has("--help");
    options.version = p.Has("--version");
    const std::vector<std::string>& words = p.words;
    *found = nullptr;
    if (words.empty()) {
        if (options.help || options.version) return true;
        *error = "no command given (see gandrel-probe --help)";
        return false;
    }
    const Command* command = FindCommand(words[0]);
    if (!command) {
        *error = "unknown command \"" + Escaped(words[0]) + "\" (see gandrel-probe --help)";
        return false;
    }
    const std::size_t operands = command->operand ? 1 : 0;
    if (words.size() - 1 < operands) {
        *error = Format("command %s needs its %s", command->name, command->operand);
        return false;
    }
    // The first word past every operand the command takes is the unexpected one.
    const std::size_t taken = operands + (command->optionalSecond ? 1 : 0);
    if (words.size() - 1 > taken) {
        *error = Format("command %s: unexpected argument \"%s\"", command->name, Escaped(words[1 + taken]).c_str());
        return false;
    }
    if (command->optionalSecond && words.size() - 1 == operands + 1) {
        session->secondOperand = words.back();
        session->hasSecondOperand = true;
    }
    if (options.force && std::strcmp(command->name, "capture") != 0) {
        *error = Format("option --force does not apply to command %s", command->name);
        return false;
    }
    const struct {
        const char* option;
        Library library;
    } kLibraryOptions[] = {{"--gandrel", kGandrel}, {"--tessary", kTessary}};
    for (const auto& o : kLibraryOptions) {
        if (p.Has(o.option) && !(command->libraries & o.library)) {
            *error = Format("option %s does not apply to command %s", o.option, command->name);
            return false;
        }
    }
    *found = command;
    if (operands) session->operand = words[1];
    return true;
}

}  // namespace

int Main(int argc, char** argv) {
    Session s;
    const Command* command = nullptr;
    std::string error;
    if (!ParseArguments(argc, argv, &s, &command, &error)) {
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
    int code = command->run(s);
    if (s.failed) code = kExitUsage;
    // Unloaded as the update tool unloads them, so that what they write meanwhile is shown too.
    for (auto it = s.loaded.rbegin(); it != s.loaded.rend(); ++it) FreeLibrary(it->module);
    FlushTrace();
    return code;
}

}  // namespace probe
