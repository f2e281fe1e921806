// gandrel-probe as a support engineer runs it: its answers and exit codes, the file version and
// path of each DLL it loaded, its one-line errors (usage, a DLL that does not load or lacks
// the export, with the Windows error's text), the registry as both libraries read it over a
// table of registry states, and --trace: the debugger output of the DLL it loaded, in order
// among its own lines. probe_module.dll stands in for the DLLs where their output is chosen.
#include <windows.h>

#include <climits>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "attached_keys.h"
#include "gandrel_version.h"
#include "wintest.h"

namespace {

const char kProviderKey[] = "Software\\Microsoft\\Cryptography\\Defaults\\Provider\\QORCSP_19_73_2G";
const char kTessaryKey[] = "SOFTWARE\\Quintavel\\VEze_ORLA";

typedef int(__cdecl* GandrelQor)(const char*);
typedef int(__cdecl* TessaryQor)(char*);

using wintest::Beside;

// "Windows error N: <the system's text>", as this Windows words it.
std::string WindowsError(DWORD code) {
    char text[512] = {0};
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                             nullptr, code, 0, text, sizeof text, nullptr);
    std::string s(text, n < sizeof text ? n : 0);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\r' || s.back() == '\n')) s.pop_back();
    return "Windows error " + std::to_string(code) + ": " + s;
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\r') continue;
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

struct Run {
    DWORD exitCode = 0xFFFFFFFF;
    std::vector<std::string> out;
    std::vector<std::string> err;
    std::string Out() const {
        std::string s;
        for (const std::string& l : out) s += l + "\n";
        return s;
    }
};

struct Reader {
    HANDLE pipe = nullptr;
    std::string text;
};

DWORD WINAPI ReadAll(void* p) {
    Reader* r = static_cast<Reader*>(p);
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(r->pipe, buf, sizeof buf, &n, nullptr) && n > 0) r->text.append(buf, n);
    return 0;
}

// Runs the probe with standard output and standard error apart; whileRunning runs on this
// thread while the probe does, before its output is read when readAfter is set.
Run Probe(const std::string& args, const std::function<void()>& whileRunning = nullptr, bool readAfter = false) {
    Run r;
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    Reader out, err;
    HANDLE outWrite = nullptr, errWrite = nullptr;
    if (!CreatePipe(&out.pipe, &outWrite, &sa, 0) || !CreatePipe(&err.pipe, &errWrite, &sa, 0)) return r;
    SetHandleInformation(out.pipe, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err.pipe, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = outWrite;
    si.hStdError = errWrite;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi = {};
    std::string cmd = "\"" + Beside("gandrel-probe.exe") + "\" " + args;
    const BOOL started = CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    if (started) {
        if (whileRunning && readAfter) whileRunning();
        HANDLE readers[2] = {CreateThread(nullptr, 0, ReadAll, &out, 0, nullptr),
                             CreateThread(nullptr, 0, ReadAll, &err, 0, nullptr)};
        if (whileRunning && !readAfter) whileRunning();
        WaitForMultipleObjects(2, readers, TRUE, INFINITE);
        CloseHandle(readers[0]);
        CloseHandle(readers[1]);
        WaitForSingleObject(pi.hProcess, INFINITE);
        GetExitCodeProcess(pi.hProcess, &r.exitCode);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    CloseHandle(out.pipe);
    CloseHandle(err.pipe);
    r.out = SplitLines(out.text);
    r.err = SplitLines(err.text);
    return r;
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
    for (const std::string& l : lines)
        if (l == line) return true;
    return false;
}

bool HasPrefix(const std::vector<std::string>& lines, const std::string& prefix, std::string* pRest = nullptr) {
    for (const std::string& l : lines) {
        if (l.compare(0, prefix.size(), prefix) == 0) {
            if (pRest) *pRest = l.substr(prefix.size());
            return true;
        }
    }
    return false;
}

// The lines of want appear in got in this order (other lines may lie between them).
void CheckInOrder(const std::string& what, const std::vector<std::string>& got, const std::vector<std::string>& want) {
    std::size_t at = 0;
    for (const std::string& w : want) {
        std::size_t i = at;
        while (i < got.size() && got[i] != w) ++i;
        const std::string expr = what + ": line \"" + w + "\"";
        wintest::Check(i < got.size(), expr.c_str(), __FILE__, __LINE__);
        if (i < got.size()) at = i + 1;
    }
}

void Env(const char* name, const char* value) { SetEnvironmentVariableA(name, value); }

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

const std::string kVersion = std::to_string(GANDREL_VERSION_MAJOR) + "." + std::to_string(GANDREL_VERSION_MINOR) + "." +
                             std::to_string(GANDREL_VERSION_PATCH) + "." + std::to_string(GANDREL_VERSION_TWEAK);

void RemoveKeys() {
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kProviderKey);
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kTessaryKey);
}

// --- answers, exit codes, file versions -------------------------------------------------------

void TestAnswersAndVersions() {
    RemoveKeys();
    const std::string gandrelLine = "Gandrel: " + Beside("Gandrel.dll") + ", file version " + kVersion;
    const std::string tessaryLine = "Tessary: " + Beside("Tessary.dll") + ", file version " + kVersion;

    Run v = Probe("version 1.2.3.4");
    CHECK_EQ(v.exitCode, 0u);
    CHECK(v.err.empty());
    CheckInOrder("version", v.out,
                 {gandrelLine, tessaryLine,
                  "Gandrel QOR_Gandrel(\"1.2.3.4\") = 1: offered version is newer than the installed provider, or none "
                  "is installed",
                  "Tessary QOR_Gandrel(\"1.2.3.4\") = 1: offered number is newer than DisplayVersion (argument after "
                  "the call: \"1234\")"});
    CHECK_EQ(v.out.size(), 4u);

    // A malformed offer is still an answer.
    Run malformed = Probe("version 1.2.3");
    CHECK_EQ(malformed.exitCode, 0u);
    CHECK(HasPrefix(malformed.out, "Gandrel QOR_Gandrel(\"1.2.3\") = -1: a version text is malformed"));

    // Without a key here (Wine has none) the DLL's check and the probe's own agree on 0.
    if (attached::AnyKey()) {
        wintest::SkipPart("a key is attached: the key and keys commands on a machine without one");
    } else {
        Run key = Probe("key");
        CHECK_EQ(key.exitCode, 1u);
        CHECK(key.err.empty());
        CheckInOrder("key", key.out,
                     {gandrelLine, "Gandrel CheckKeyExist() = 0: no key of the provider is plugged in"});
        CHECK_EQ(key.out.size(), 2u);

        Run keys = Probe("keys");
        CHECK_EQ(keys.exitCode, 1u);
        CHECK(keys.err.empty());
        CheckInOrder("keys", keys.out,
                     {gandrelLine,
                      std::string("the key check as Gandrel makes it, with its own code in gandrel-probe ") +
                          GANDREL_VERSION_STRING + ":",
                      "0 devices examined, 0 accepted: CheckKeyExist answers 0",
                      "Gandrel CheckKeyExist() = 0: no key of the provider is plugged in; the probe's check agrees"});
        CHECK_EQ(keys.out.size(), 4u);
    }

    Run registry = Probe("registry");
    CHECK_EQ(registry.exitCode, 0u);
    CHECK(registry.err.empty());
    // The registry is read with the probe's own copy of the reading code: no DLL is loaded.
    CHECK(!HasPrefix(registry.out, "Gandrel: Z:") && !HasPrefix(registry.out, "Gandrel: C:"));
    CHECK(!registry.out.empty() &&
          registry.out[0].find(std::string("gandrel-probe ") + GANDREL_VERSION_STRING + " ") != std::string::npos);

    const std::string module = Beside("probe_module.dll");
    struct KeyAnswer {
        const char* answer;
        DWORD exitCode;
        const char* line;
    };
    const KeyAnswer answers[] = {
        {"1", 0, "Gandrel CheckKeyExist() = 1: a key of the provider is plugged in"},
        {"0", 1, "Gandrel CheckKeyExist() = 0: no key of the provider is plugged in"},
        {"7", 2, "Gandrel CheckKeyExist() = 7: unexpected answer (only 1 and 0 are answers)"},
        {"-1", 2, "Gandrel CheckKeyExist() = -1: unexpected answer (only 1 and 0 are answers)"},
    };
    for (const KeyAnswer& a : answers) {
        Env("PROBE_MODULE_ANSWER", a.answer);
        Run r = Probe("key --gandrel " + Quoted(module));
        CHECK_EQ(r.exitCode, a.exitCode);
        CHECK(Has(r.out, a.line));
        // A file without a version resource says so, with the Windows error.
        CHECK(HasPrefix(r.out, "Gandrel: " + module + ", no file version (Windows error "));
    }
    Env("PROBE_MODULE_ANSWER", nullptr);

    Run help = Probe("--help");
    CHECK_EQ(help.exitCode, 0u);
    CHECK(help.err.empty());
    const std::string helpText = help.Out();
    for (const char* s :
         {"usage: gandrel-probe", "version TEXT", "key ", "registry ", "--gandrel PATH", "--tessary PATH", "--trace",
          "--version", "exit codes:", "0 a key of the provider is plugged in, 1 none is", "2 for every command"})
        CHECK(helpText.find(s) != std::string::npos);
    CHECK(helpText.find("keys ") != std::string::npos);

    Run ver = Probe("key --version");
    CHECK_EQ(ver.exitCode, 0u);
    CHECK(ver.out.size() == 1 && ver.out[0] == std::string("gandrel-probe ") + GANDREL_VERSION_STRING);
}

// Options anywhere on the line, in both forms; "--" ends the options.
void TestOptionPlacement() {
    const std::string module = Beside("probe_module.dll");
    struct Case {
        std::string args;
        DWORD exitCode;
        std::string line;
    };
    const Case cases[] = {
        {"--gandrel " + Quoted(module) + " key", 1, "Gandrel: " + module + ","},
        {"key --gandrel " + Quoted(module), 1, "Gandrel: " + module + ","},
        {"key \"--gandrel=" + module + "\"", 1, "Gandrel: " + module + ","},
        {"version --tessary " + Quoted(module) + " 1.0.0.1", 0, "Tessary: " + module + ","},
        {"version 1.0.0.1 \"--tessary=" + module + "\"", 0, "Tessary: " + module + ","},
        {"version 1.0.0.1 --tessary " + Quoted(module) + " --gandrel " + Quoted(module), 0,
         "Gandrel QOR_Gandrel(\"1.0.0.1\") = 1: offered version is newer than the installed provider, or none is "
         "installed"},
        {"version -- -1.0.0.0", 0,
         "Gandrel QOR_Gandrel(\"-1.0.0.0\") = 1: offered version is newer than the "
         "installed provider, or none is installed"},
        {"-- version 1.2.3.4", 0,
         "Tessary QOR_Gandrel(\"1.2.3.4\") = 1: offered number is newer than DisplayVersion "
         "(argument after the call: \"1234\")"},
        {"registry --trace", 0,
         "Tessary: installed number 0, as for nothing installed: the key is absent; "
         "QOR_Gandrel answers 1 for every offer above 0 and 0 for an offer of 0"},
    };
    for (const Case& c : cases) {
        Run r = Probe(c.args);
        const std::string what = "probe " + c.args;
        wintest::Check(r.exitCode == c.exitCode, (what + ": exit code").c_str(), __FILE__, __LINE__);
        wintest::Check(HasPrefix(r.out, c.line), (what + ": " + c.line).c_str(), __FILE__, __LINE__);
        wintest::Check(r.err.empty(), (what + ": nothing on standard error").c_str(), __FILE__, __LINE__);
    }
}

// Every usage error: exit code 2, nothing on standard output, one line on standard error
// naming what was not understood.
void TestUsageErrors() {
    struct Case {
        std::string args;
        std::string line;
    };
    const Case cases[] = {
        {"", "gandrel-probe: no command given (see gandrel-probe --help)"},
        {"frobnicate", "gandrel-probe: unknown command \"frobnicate\" (see gandrel-probe --help)"},
        {"frobnicate --help", "gandrel-probe: unknown command \"frobnicate\" (see gandrel-probe --help)"},
        {"kyes", "gandrel-probe: unknown command \"kyes\" (see gandrel-probe --help)"},
        {"keys --tessary Tessary.dll", "gandrel-probe: option --tessary does not apply to command keys"},
        {"-", "gandrel-probe: unknown command \"-\" (see gandrel-probe --help)"},
        {"key --frob", "gandrel-probe: unknown option \"--frob\" (see gandrel-probe --help)"},
        {"-k key", "gandrel-probe: unknown option \"-k\" (see gandrel-probe --help)"},
        {"version -1.0.0.0", "gandrel-probe: unknown option \"-1.0.0.0\" (see gandrel-probe --help)"},
        {"\"--fr\tob\" key", "gandrel-probe: unknown option \"--fr\\x09ob\" (see gandrel-probe --help)"},
        {"\"--fr\\\"ob\" key", "gandrel-probe: unknown option \"--fr\\\"ob\" (see gandrel-probe --help)"},
        {"version", "gandrel-probe: command version needs its TEXT"},
        {"version 1.2.3.4 5", "gandrel-probe: command version: unexpected argument \"5\""},
        {"key key", "gandrel-probe: command key: unexpected argument \"key\""},
        {"registry now", "gandrel-probe: command registry: unexpected argument \"now\""},
        {"capture f.json 1.2.3.5 extra", "gandrel-probe: command capture: unexpected argument \"extra\""},
        {"capture f.json 1.2.3.5 extra more", "gandrel-probe: command capture: unexpected argument \"extra\""},
        {"key --force", "gandrel-probe: option --force does not apply to command key"},
        {"version 1.2.3.4 --force", "gandrel-probe: option --force does not apply to command version"},
        {"capture --force=yes f.json", "gandrel-probe: option --force takes no value: \"--force=yes\""},
        {"capture f.json --force --force", "gandrel-probe: option --force given twice"},
        {"key --gandrel", "gandrel-probe: option --gandrel needs a PATH"},
        {"version 1.2.3.4 --tessary", "gandrel-probe: option --tessary needs a PATH"},
        {"key --gandrel=", "gandrel-probe: option --gandrel needs a PATH, not an empty one"},
        {"key --gandrel \"\"", "gandrel-probe: option --gandrel needs a PATH, not an empty one"},
        {"key --gandrel a.dll --gandrel=b.dll", "gandrel-probe: option --gandrel given twice"},
        {"key --tessary Tessary.dll", "gandrel-probe: option --tessary does not apply to command key"},
        {"registry --gandrel Gandrel.dll", "gandrel-probe: option --gandrel does not apply to command registry"},
        {"key --trace=yes", "gandrel-probe: option --trace takes no value: \"--trace=yes\""},
        {"--help=me", "gandrel-probe: option --help takes no value: \"--help=me\""},
        {"--version=2", "gandrel-probe: option --version takes no value: \"--version=2\""},
        {"key --trace --trace", "gandrel-probe: option --trace given twice"},
        {"--help --help", "gandrel-probe: option --help given twice"},
        {"--version key --version", "gandrel-probe: option --version given twice"},
    };
    for (const Case& c : cases) {
        Run r = Probe(c.args);
        const std::string what = "probe " + c.args;
        wintest::Check(r.exitCode == 2, (what + ": exit code 2").c_str(), __FILE__, __LINE__);
        wintest::Check(r.out.empty(), (what + ": nothing on standard output").c_str(), __FILE__, __LINE__);
        wintest::Check(r.err.size() == 1 && r.err[0] == c.line, (what + ": " + c.line).c_str(), __FILE__, __LINE__);
    }
}

// A DLL that does not load (126) or lacks the export (127): one line with the error's text,
// exit code 2, and the answers of no library.
void TestLoadErrors() {
    Run missing = Probe("--gandrel C:\\no\\such\\Gandrel.dll version 1.2.3.4");
    CHECK_EQ(missing.exitCode, 2u);
    CHECK(missing.out.empty());
    CHECK_EQ(missing.err.size(), 1u);
    CHECK(Has(missing.err, "gandrel-probe: cannot load C:\\no\\such\\Gandrel.dll: " + WindowsError(126)));
    CHECK(WindowsError(126).size() > std::string("Windows error 126: ").size());

    // A file that is no DLL: the message's insert names it, never "%1".
    const std::string notDll = Beside("Gandrel.dll.sha256");
    Run bad = Probe("--gandrel " + Quoted(notDll) + " key");
    CHECK_EQ(bad.exitCode, 2u);
    CHECK_EQ(bad.err.size(), 1u);
    const std::string head = "gandrel-probe: cannot load " + notDll + ": Windows error 193: ";
    CHECK(!bad.err.empty() && bad.err[0].compare(0, head.size(), head) == 0);
    CHECK(!bad.err.empty() && bad.err[0].find('%') == std::string::npos &&
          bad.err[0].size() > head.size() + notDll.size() &&
          bad.err[0].compare(bad.err[0].size() - notDll.size() - 1, std::string::npos, notDll + ".") == 0);

    // Gandrel loads, Tessary does not: Gandrel's line is there, no answer is.
    Run noTessary = Probe("version 1.2.3.4 --tessary C:\\no\\such\\Tessary.dll");
    CHECK_EQ(noTessary.exitCode, 2u);
    CHECK(Has(noTessary.err, "gandrel-probe: cannot load C:\\no\\such\\Tessary.dll: " + WindowsError(126)));
    CHECK(HasPrefix(noTessary.out, "Gandrel: " + Beside("Gandrel.dll") + ", file version "));
    CHECK(!HasPrefix(noTessary.out, "Gandrel QOR_Gandrel"));

    // Tessary has no CheckKeyExist: the probe names the file, the missing export and the error.
    Run noExport = Probe("--gandrel " + Quoted(Beside("Tessary.dll")) + " key");
    CHECK_EQ(noExport.exitCode, 2u);
    CHECK_EQ(noExport.err.size(), 1u);
    CHECK(Has(noExport.err,
              "gandrel-probe: " + Beside("Tessary.dll") + " has no export CheckKeyExist: " + WindowsError(127)));
    CHECK(Has(noExport.out, "Gandrel: " + Beside("Tessary.dll") + ", file version " + kVersion));
    CHECK(!HasPrefix(noExport.out, "Gandrel CheckKeyExist"));
}

// --gandrel and --tessary apply to exactly the commands the help names for them: each named
// command loads the copy given (here one that does not exist), every other refuses the option.
void TestLoadOptionsAsHelpNamesThem() {
    const std::string helpText = Probe("--help").Out();
    struct Option {
        const char* szName;
        const char* szHelp;  // the help line up to the commands it names
        const char* szMissing;
    };
    const Option options[] = {
        {"--gandrel", "  --gandrel PATH   load this Gandrel.dll (", "C:\\no\\such\\Gandrel.dll"},
        {"--tessary", "  --tessary PATH   load this Tessary.dll (", "C:\\no\\such\\Tessary.dll"},
    };
    struct Command {
        const char* szName;
        std::string operands;
    };
    const Command commands[] = {{"version", "1.2.3.4"},
                                {"key", ""},
                                {"keys", ""},
                                {"registry", ""},
                                {"capture", Quoted(Beside("probe_option_capture.json"))}};
    for (const Option& o : options) {
        const std::size_t at = helpText.find(o.szHelp);
        wintest::Check(at != std::string::npos, (std::string(o.szName) + ": its help line").c_str(), __FILE__,
                       __LINE__);
        if (at == std::string::npos) continue;
        const std::size_t from = at + std::strlen(o.szHelp);
        const std::string named = ", " + helpText.substr(from, helpText.find(')', from) - from) + ",";
        for (const Command& c : commands) {
            const bool bNamed = named.find(", " + std::string(c.szName) + ",") != std::string::npos;
            Run r = Probe(std::string(c.szName) + " " + c.operands + " " + o.szName + " " + o.szMissing);
            const std::string what = std::string(o.szName) + " " + c.szName;
            const std::string line =
                bNamed ? "gandrel-probe: cannot load " + std::string(o.szMissing) + ": " + WindowsError(126)
                       : "gandrel-probe: option " + std::string(o.szName) + " does not apply to command " + c.szName;
            wintest::Check(r.exitCode == 2, (what + ": exit code 2").c_str(), __FILE__, __LINE__);
            wintest::Check(Has(r.err, line), (what + ": " + line).c_str(), __FILE__, __LINE__);
        }
    }
    DeleteFileA(Beside("probe_option_capture.json").c_str());
}

// --- --trace ----------------------------------------------------------------------------------

void TestTrace() {
    const std::string module = Beside("probe_module.dll");
    const std::string header = "Gandrel: " + module + ", no file version (";
    const std::string longLine =
        "trace: module: long " + std::string(4091 - 13, 'x') + " [cut: the debugger output holds 4091 bytes a line]";

    // Exactly these lines, in this order: the entry point's line before the probe names the
    // file, the export's lines before its answer, the unload's after it.
    const std::vector<std::string> want = {
        "trace: module: loaded",
        header,
        "trace: module: CheckKeyExist begins",
        "trace: module: two",
        "trace: lines",
        "trace: module: no line feed",
        "trace: module: tab\tand bell\\x07",
        longLine,
        "trace: module: CheckKeyExist ends",
        "Gandrel CheckKeyExist() = 0: no key of the provider is plugged in",
        "trace: module: unloading",
    };
    // Read at once, and read only after two seconds: then the probe's output fills the pipe, so
    // that trace lines still wait to be printed when the probe would print its answer or end.
    for (bool late : {false, true}) {
        Run r = Probe(
            "key --trace --gandrel " + Quoted(module), [] { Sleep(2000); }, late);
        const std::string what = late ? "read late: " : "read at once: ";
        CHECK_EQ(r.exitCode, 1u);
        CHECK(r.err.empty());
        CHECK_EQ(r.out.size(), want.size());
        for (std::size_t i = 0; i < want.size() && i < r.out.size(); ++i) {
            const bool same = i == 1 ? r.out[i].compare(0, header.size(), header) == 0 : r.out[i] == want[i];
            wintest::Check(same, (what + "trace line " + std::to_string(i) + ": " + want[i].substr(0, 80)).c_str(),
                           __FILE__, __LINE__);
        }
    }

    // What the module writes while it unloads fills the pipe, which is read only after two
    // seconds: the probe must not end before those lines are out.
    Env("PROBE_MODULE_LONG_AT_UNLOAD", "1");
    Run unload = Probe(
        "key --trace --gandrel " + Quoted(module), [] { Sleep(2000); }, true);
    Env("PROBE_MODULE_LONG_AT_UNLOAD", nullptr);
    CHECK_EQ(unload.exitCode, 1u);
    CHECK(unload.out.size() >= 3 && unload.out[unload.out.size() - 3] == want[want.size() - 2]);
    CHECK(unload.out.size() >= 2 && unload.out[unload.out.size() - 2] == longLine);
    CHECK(!unload.out.empty() && unload.out.back() == "trace: module: unloading");

    // Without --trace, no trace line.
    Run quiet = Probe("key --gandrel " + Quoted(module));
    CHECK_EQ(quiet.out.size(), 2u);
    CHECK(!HasPrefix(quiet.out, "trace:"));

    // version: both roles, the module loaded once; each call's line before its answer.
    Run v = Probe("--trace version 1.2.3.4 --gandrel " + Quoted(module) + " --tessary " + Quoted(module));
    CHECK_EQ(v.exitCode, 0u);
    CheckInOrder("version --trace", v.out,
                 {"trace: module: loaded", "trace: module: QOR_Gandrel 1.2.3.4",
                  "Gandrel QOR_Gandrel(\"1.2.3.4\") = 1: offered version is newer than the installed provider, or none "
                  "is installed",
                  "trace: module: QOR_Gandrel 1.2.3.4",
                  "Tessary QOR_Gandrel(\"1.2.3.4\") = 1: offered number is newer than DisplayVersion (argument after "
                  "the call: \"1.2.3.4\")",
                  "trace: module: unloading"});

    // A line another process writes meanwhile is not the probe's: the module waits while this
    // process writes one, and its own next line can only pass once the viewer took that one.
    HANDLE ready = CreateEventA(nullptr, FALSE, FALSE, "gandrel-probe-test-ready");
    HANDLE go = CreateEventA(nullptr, FALSE, FALSE, "gandrel-probe-test-go");
    Env("PROBE_MODULE_WAIT", "1");
    bool wrote = false;
    Run other = Probe("key --trace --gandrel " + Quoted(module), [&] {
        if (WaitForSingleObject(ready, 30000) == WAIT_OBJECT_0) {
            OutputDebugStringA("dll_test_probe: a line of another process\n");
            wrote = true;
        }
        SetEvent(go);
    });
    Env("PROBE_MODULE_WAIT", nullptr);
    CloseHandle(ready);
    CloseHandle(go);
    CHECK(wrote);
    CHECK_EQ(other.exitCode, 1u);
    CHECK(other.Out().find("another process") == std::string::npos);
    CheckInOrder("trace beside another process", other.out,
                 {"trace: module: tab\tand bell\\x07", longLine, "trace: module: CheckKeyExist ends"});

    // Another viewer holds the debugger output: --trace refuses rather than see nothing.
    HANDLE viewer = CreateEventA(nullptr, FALSE, FALSE, "DBWIN_BUFFER_READY");
    Run busy = Probe("key --trace");
    CloseHandle(viewer);
    CHECK_EQ(busy.exitCode, 2u);
    CHECK(busy.out.empty());
    CHECK(busy.err.size() == 1 &&
          busy.err[0].find("gandrel-probe: --trace: another debugger-output viewer is running") == 0);
}

// --- registry ----------------------------------------------------------------------------------

enum Where { kProvider, kTessary };

struct Value {
    Where where;
    const char* name;
    DWORD type;
    std::string data;
};

std::string Sz(const std::string& text) { return text + std::string(1, '\0'); }
std::string Dword(DWORD v) { return std::string(reinterpret_cast<const char*>(&v), sizeof v); }

const std::string kImagePath = "C:\\windows\\system32\\qorcsp.dll";
const std::string kSignature("\x01\x02\x03\x04\x05\x06\x07\x08", 8);

std::vector<Value> Entry(const std::string& version = Sz("1.2.3.4"), const char* skip = nullptr) {
    std::vector<Value> v = {{kProvider, "Signature", REG_BINARY, kSignature},
                            {kProvider, "Image Path", REG_SZ, Sz(kImagePath)},
                            {kProvider, "Version", REG_SZ, version},
                            {kProvider, "Type", REG_DWORD, Dword(1)}};
    std::vector<Value> kept;
    for (const Value& x : v)
        if (!skip || std::string(skip) != x.name) kept.push_back(x);
    return kept;
}

std::vector<Value> With(std::vector<Value> a, const std::vector<Value>& b) {
    for (const Value& x : b) {
        bool replaced = false;
        for (Value& y : a)
            if (y.where == x.where && std::string(y.name) == x.name) y = x, replaced = true;
        if (!replaced) a.push_back(x);
    }
    return a;
}

struct RegistryCase {
    const char* name;
    std::vector<Value> values;
    std::vector<std::string> lines;  // expected, in this order
    bool lockProvider = false;       // the entry exists but no one may read it
    bool lockTessary = false;
};

HKEY Create(Where where) {
    HKEY h = nullptr;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, where == kProvider ? kProviderKey : kTessaryKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                    nullptr, &h, nullptr);
    return h;
}

// An empty DACL lets no one open the key; its owner may still give it back a null one.
void SetDacl(const char* path, bool locked) {
    HKEY h = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, WRITE_DAC, &h) != ERROR_SUCCESS) return;
    SECURITY_DESCRIPTOR sd;
    InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
    ACL acl;
    InitializeAcl(&acl, sizeof acl, ACL_REVISION);
    SetSecurityDescriptorDacl(&sd, TRUE, locked ? &acl : nullptr, FALSE);
    RegSetKeySecurity(h, DACL_SECURITY_INFORMATION, &sd);
    RegCloseKey(h);
}

void WriteState(const RegistryCase& c) {
    RemoveKeys();
    for (const Value& v : c.values) {
        HKEY h = Create(v.where);
        RegSetValueExA(h, v.name, 0, v.type, reinterpret_cast<const BYTE*>(v.data.data()),
                       static_cast<DWORD>(v.data.size()));
        RegCloseKey(h);
    }
    if (c.lockProvider) SetDacl(kProviderKey, true);
    if (c.lockTessary) SetDacl(kTessaryKey, true);
}

void ClearState(const RegistryCase& c) {
    if (c.lockProvider) SetDacl(kProviderKey, false);
    if (c.lockTessary) SetDacl(kTessaryKey, false);
    RemoveKeys();
}

// What the probe says the libraries make of the registry is what the DLLs answer from it.
void CheckAgreesWithDlls(const std::string& what, const std::vector<std::string>& out, GandrelQor gandrel,
                         TessaryQor tessary) {
    std::string rest;
    if (HasPrefix(out, "Gandrel: nothing installed: ")) {
        wintest::Check(gandrel("0.0.0.0") == 1 && gandrel("9999.9999.9999.9999") == 1,
                       (what + ": Gandrel.dll finds nothing installed").c_str(), __FILE__, __LINE__);
    } else if (HasPrefix(out, "Gandrel: installed version ", &rest) && rest.find(": malformed,") != std::string::npos) {
        wintest::Check(gandrel("1.2.3.4") == -1, (what + ": Gandrel.dll answers -1").c_str(), __FILE__, __LINE__);
    } else if (HasPrefix(out, "Gandrel: installed version ", &rest) &&
               rest.find(", normalised ") != std::string::npos) {
        std::string normalised = rest.substr(rest.find(", normalised ") + 13);
        normalised = normalised.substr(0, normalised.find(' '));
        // Offered as the normalised text itself, it reads as the same four numbers: equal.
        wintest::Check(gandrel(normalised.c_str()) == 0,
                       (what + ": Gandrel.dll's installed version is " + normalised).c_str(), __FILE__, __LINE__);
    } else {
        wintest::Check(false, (what + ": a Gandrel verdict").c_str(), __FILE__, __LINE__);
    }
    if (HasPrefix(out, "Tessary: installed number ", &rest)) {
        const unsigned long n = std::strtoul(rest.c_str(), nullptr, 10);
        std::string same = std::to_string(n);
        std::string above = std::to_string(n + 1);
        wintest::Check(tessary(&same[0]) == 0 && (n == ULONG_MAX || tessary(&above[0]) == 1),
                       (what + ": Tessary.dll's installed number is " + std::to_string(n)).c_str(), __FILE__, __LINE__);
    } else {
        wintest::Check(false, (what + ": a Tessary verdict").c_str(), __FILE__, __LINE__);
    }
}

void TestRegistry() {
    HMODULE hGandrel = LoadLibraryA(Beside("Gandrel.dll").c_str());
    HMODULE hTessary = LoadLibraryA(Beside("Tessary.dll").c_str());
    CHECK(hGandrel && hTessary);
    if (!hGandrel || !hTessary) return;
    auto gandrel = reinterpret_cast<GandrelQor>(reinterpret_cast<void (*)()>(GetProcAddress(hGandrel, "QOR_Gandrel")));
    auto tessary = reinterpret_cast<TessaryQor>(reinterpret_cast<void (*)()>(GetProcAddress(hTessary, "QOR_Gandrel")));
    CHECK(gandrel && tessary);
    if (!gandrel || !tessary) return;

    const std::string nothing = "; QOR_Gandrel answers 1 for every well-formed offer";
    const std::string zero = "; QOR_Gandrel answers 1 for every offer above 0 and 0 for an offer of 0";
    const std::string usual = "Gandrel: installed version \"1.2.3.4\", normalised 0001.0002.0003.0004";
    // The verdict on a version that is not four numbers, shown as the probe escapes it.
    const auto malformed = [](const std::string& shown, int read) {
        return "Gandrel: installed version \"" + shown + "\": malformed, " + std::to_string(read) +
               " of four numbers read; QOR_Gandrel answers -1 for every well-formed offer";
    };
    const std::string providerLine = std::string("Gandrel reads HKLM\\") + kProviderKey;
    const std::string tessaryLine = std::string("Tessary reads HKLM\\") + kTessaryKey;
    const std::string longVersion = "1.2.3.4" + std::string(150, 'x');
    const std::string longImage = "C:\\" + std::string(255, 'd') + "\\";  // 259 characters and the NUL
    const std::string dv = "  \"DisplayVersion\": ";
    const std::vector<Value> dword1234 = {{kTessary, "DisplayVersion", REG_DWORD, Dword(1234)}};

    const RegistryCase cases[] = {
        {"nothing at all",
         {},
         {providerLine, "  absent", "Gandrel: nothing installed: the provider entry is absent" + nothing, tessaryLine,
          "  absent", "Tessary: installed number 0, as for nothing installed: the key is absent" + zero}},
        {"a complete entry",
         With(Entry(), dword1234),
         {providerLine, "  \"Signature\": REG_BINARY, 8 bytes: hex 0102030405060708",
          "  \"Image Path\": REG_SZ, 31 bytes: \"" + kImagePath + "\"", "  \"Version\": REG_SZ, 8 bytes: \"1.2.3.4\"",
          "  \"Type\": REG_DWORD, 4 bytes: hex 01000000", usual, tessaryLine,
          dv + "REG_DWORD, 4 bytes: 1234 (0x000004D2)", "Tessary: installed number 1234"}},
        {"no Signature",
         Entry(Sz("1.2.3.4"), "Signature"),
         {"  \"Signature\": missing", "Gandrel: nothing installed: \"Signature\" is missing" + nothing}},
        {"no Image Path",
         Entry(Sz("1.2.3.4"), "Image Path"),
         {"  \"Image Path\": missing", "Gandrel: nothing installed: \"Image Path\" is missing" + nothing}},
        {"no Version",
         Entry(Sz("1.2.3.4"), "Version"),
         {"  \"Version\": missing", "Gandrel: nothing installed: \"Version\" is missing" + nothing}},
        {"no Type: the version still counts",
         Entry(Sz("1.2.3.4"), "Type"),
         {"  \"Type\": missing", usual,
          "Gandrel: the reader reports failure (\"Type\" is missing), but the version it delivered counts"}},
        {"a Signature longer than the value area",
         With(Entry(), {{kProvider, "Signature", REG_BINARY, std::string(261, '\x5A')}}),
         {"  \"Signature\": REG_BINARY, 261 bytes: more than the 260-byte value area, so the query fails",
          "Gandrel: nothing installed: \"Signature\" holds 261 bytes, more than the 260-byte value area, so its query "
          "fails" +
              nothing}},
        {"an Image Path that fills the value area exactly",
         With(Entry(), {{kProvider, "Image Path", REG_SZ, Sz(longImage)}}),
         {"  \"Image Path\": REG_SZ, 260 bytes: \"" + longImage + "\"", usual}},
        {"a Type longer than the value area",
         With(Entry(), {{kProvider, "Type", REG_SZ, Sz(std::string(300, 't'))}}),
         {"  \"Type\": REG_SZ, 301 bytes: more than the 260-byte value area, so the query fails", usual,
          "Gandrel: the reader reports failure (\"Type\" holds 301 bytes, more than the 260-byte value area, so its "
          "query fails), but the version it delivered counts"}},
        {"a Version longer than the installed-version area",
         Entry(Sz(longVersion)),
         {"Gandrel: installed version \"" + longVersion.substr(0, 99) +
          "\" (the first 99 of its 157 characters: the "
          "installed-version area holds 100 bytes), normalised 0001.0002.0003.0004"}},
        {"an empty Version",
         Entry(Sz("")),
         {"  \"Version\": REG_SZ, 1 byte: \"\"", "Gandrel: nothing installed: \"Version\" is empty" + nothing}},
        {"a Version of letters", Entry(Sz("letters")), {malformed("letters", 0)}},
        {"a Version of three numbers", Entry(Sz("1.2.3")), {malformed("1.2.3", 3)}},
        {"a Version part above 9999",
         Entry(Sz("10000.0.0.0")),
         {"Gandrel: installed version \"10000.0.0.0\", normalised 10000.0000.0000.0000 (20 characters: QOR_Gandrel "
          "answers -1 for an offer whose normalised form has another length)"}},
        {"a negative Version part",
         Entry(Sz("-1.0.0.0")),
         {"Gandrel: installed version \"-1.0.0.0\", normalised -001.0000.0000.0000"}},
        {"a Version of raw bytes without a NUL",
         With(Entry(), {{kProvider, "Version", REG_BINARY, std::string("1.2.3.4")}}),
         {"  \"Version\": REG_BINARY, 7 bytes: hex 312E322E332E34, taken as text \"1.2.3.4\"", usual}},
        {"a Version of several texts",
         With(Entry(), {{kProvider, "Version", REG_MULTI_SZ, Sz("1.2.3.4") + Sz("9.9.9.9") + Sz("")}}),
         {"  \"Version\": REG_MULTI_SZ, 17 bytes: \"1.2.3.4\" (taken up to its first NUL)", usual}},
        {"a Version with a quote and a control byte",
         Entry(Sz("1\"\x01")),
         {"  \"Version\": REG_SZ, 4 bytes: \"1\\\"\\x01\"", malformed("1\\\"\\x01", 1)}},
        {"an entry no one may read",
         Entry(),
         {providerLine, "  cannot be opened for reading: " + WindowsError(5),
          "Gandrel: nothing installed: the provider entry cannot be opened for reading (" + WindowsError(5) + ")" +
              nothing},
         true,
         false},
        {"VEze_ORLA without DisplayVersion",
         {{kTessary, "Other", REG_DWORD, Dword(1)}},
         {dv + "missing",
          "Tessary: installed number 0, as for nothing installed: \"DisplayVersion\" is missing" + zero}},
        {"DisplayVersion as text",
         {{kTessary, "DisplayVersion", REG_SZ, Sz("1234")}},
         {dv + "REG_SZ, 10 bytes: \"1234\": more than the 4 bytes of a number, so the query fails",
          "Tessary: installed number 0, as for nothing installed: \"DisplayVersion\" is REG_SZ, not REG_DWORD" + zero}},
        {"DisplayVersion as a short text",
         {{kTessary, "DisplayVersion", REG_SZ, Sz("7")}},
         {dv + "REG_SZ, 4 bytes: \"7\"",
          "Tessary: installed number 0, as for nothing installed: \"DisplayVersion\" is REG_SZ, not REG_DWORD" + zero}},
        {"DisplayVersion as a QWORD",
         {{kTessary, "DisplayVersion", REG_QWORD, Dword(1234) + Dword(0)}},
         {dv + "REG_QWORD, 8 bytes: hex D204000000000000: more than the 4 bytes of a number, so the query fails",
          "Tessary: installed number 0, as for nothing installed: \"DisplayVersion\" is REG_QWORD, not REG_DWORD" +
              zero}},
        {"DisplayVersion as a DWORD of 8 bytes",
         {{kTessary, "DisplayVersion", REG_DWORD, Dword(1234) + Dword(0)}},
         {dv + "REG_DWORD, 8 bytes: hex D204000000000000: more than the 4 bytes of a number, so the query fails",
          "Tessary: installed number 0, as for nothing installed: \"DisplayVersion\" holds 8 bytes, more than the 4 "
          "bytes of a number" +
              zero}},
        {"DisplayVersion as a DWORD of 2 bytes",
         {{kTessary, "DisplayVersion", REG_DWORD, std::string("\xE9\x03", 2)}},
         {dv + "REG_DWORD, 2 bytes: hex E903, read into a cleared 4-byte area: 1001",
          "Tessary: installed number 1001"}},
        {"DisplayVersion 0",
         {{kTessary, "DisplayVersion", REG_DWORD, Dword(0)}},
         {dv + "REG_DWORD, 4 bytes: 0 (0x00000000)", "Tessary: installed number 0"}},
        {"DisplayVersion 4294967295",
         {{kTessary, "DisplayVersion", REG_DWORD, Dword(0xFFFFFFFFu)}},
         {dv + "REG_DWORD, 4 bytes: 4294967295 (0xFFFFFFFF)", "Tessary: installed number 4294967295"}},
        {"VEze_ORLA that no one may read",
         dword1234,
         {tessaryLine, "  cannot be opened for reading: " + WindowsError(5),
          "Tessary: installed number 0, as for nothing installed: the key cannot be opened for reading (" +
              WindowsError(5) + ")" + zero},
         false,
         true},
    };
    for (const RegistryCase& c : cases) {
        WriteState(c);
        Run r = Probe("registry");
        const std::string what = std::string("registry, ") + c.name;
        wintest::Check(r.exitCode == 0, (what + ": exit code 0").c_str(), __FILE__, __LINE__);
        wintest::Check(r.err.empty(), (what + ": nothing on standard error").c_str(), __FILE__, __LINE__);
        CheckInOrder(what, r.out, c.lines);
        CheckAgreesWithDlls(what, r.out, gandrel, tessary);
        ClearState(c);
    }
    FreeLibrary(hGandrel);
    FreeLibrary(hTessary);
}

}  // namespace

int main() {
    TestAnswersAndVersions();
    TestOptionPlacement();
    TestUsageErrors();
    TestLoadErrors();
    TestLoadOptionsAsHelpNamesThem();
    TestTrace();
    TestRegistry();
    RemoveKeys();
    return wintest::Finish();
}
