// gandrel-runner: the Windows half of `gandrel-sim --windows`. gandrel-sim starts it under Wine
// with a setup file and talks to it over standard input and output.
//
//   gandrel-runner SETUP          the launcher: writes the scenario's registry values, asks Wine for
//                                 the scenario's Windows version, starts the child (unelevated when
//                                 the scenario says so) and undoes its changes when the child ends
//   gandrel-runner --child SETUP  loads the real DLLs, binds their device calls to the simulated
//                                 machine in gandrel-sim and makes the scenario's calls
//   gandrel-runner --repair JOURNAL  undoes the changes a launcher recorded in a prefix journal
//                                 and did not undo itself (its run was stopped)
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "device_handles.h"
#include "export_calls.h"
#include "hive_names.h"
#include "imports.h"
#include "journal.h"
#include "key_explain.h"
#include "library_facts.h"
#include "output.h"
#include "probe_main.h"
#include "run_setup.h"
#include "served.h"
#include "thunks.h"
#include "stack_depth.h"
#include "wire_client.h"

namespace runner {
namespace {

// --- The setup gandrel-sim wrote (bridge/run_setup.h) ----------------------------------------

using RegistryItem = bridge::SetupRegistryValue;
using CallItem = bridge::SetupCall;
using Setup = bridge::RunSetup;

bool ReadSetup(const char* path, Setup* s, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = std::string("cannot read the setup file ") + path;
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return bridge::ReadSetupText(text.str(), s, error);
}

std::string OwnPath() {
    char path[MAX_PATH + 1] = {0};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    return path;
}

std::string FileName(const std::string& path) {
    const std::size_t slash = path.find_last_of('\\');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// --- The launcher's changes to the prefix, undone when the child has ended -------------------

struct Undo {
    using Step = journal::Step;
    std::vector<Step> steps;

    // Each step reaches the journal before its change is made.
    void Add(const Step& step) {
        if (!journal::Record(step)) Fatal("cannot write the prefix journal");
        steps.push_back(step);
    }

    void Run() {
        for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
            const HKEY hive = journal::KeyOf(it->hive);
            if (it->deleteTree) {
                RegDeleteTreeA(hive, it->key.c_str());
                RegDeleteKeyA(hive, it->key.c_str());
                continue;
            }
            HKEY h;
            if (RegOpenKeyExA(hive, it->key.c_str(), 0, KEY_SET_VALUE, &h) != ERROR_SUCCESS) continue;
            if (it->hadValue)
                RegSetValueExA(h, it->name.c_str(), 0, it->type,
                               it->data.empty() ? nullptr : reinterpret_cast<const BYTE*>(it->data.data()),
                               static_cast<DWORD>(it->data.size()));
            else RegDeleteValueA(h, it->name.c_str());
            RegCloseKey(h);
        }
        steps.clear();
    }
};

bool SplitHive(const std::string& path, HKEY* hive, std::string* rest) {
    switch (bridge::HiveOf(path, rest)) {
    case bridge::Hive::LocalMachine:
        *hive = HKEY_LOCAL_MACHINE;
        return true;
    case bridge::Hive::CurrentUser:
        *hive = HKEY_CURRENT_USER;
        return true;
    case bridge::Hive::ClassesRoot:
        *hive = HKEY_CLASSES_ROOT;
        return true;
    case bridge::Hive::Users:
        *hive = HKEY_USERS;
        return true;
    case bridge::Hive::None:
        break;
    }
    return false;
}

// Creates the key, remembering the first part of its path that did not exist yet.
bool CreateKey(HKEY hive, const std::string& key, Undo* undo, HKEY* out) {
    std::string prefix;
    std::size_t at = 0;
    while (at <= key.size()) {
        const std::size_t slash = key.find('\\', at);
        prefix = key.substr(0, slash);
        HKEY h;
        if (RegOpenKeyExA(hive, prefix.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) {
            undo->Add(Undo::Step{journal::HiveOf(hive), prefix, true, false, "", 0, {}});
            break;
        }
        RegCloseKey(h);
        if (slash == std::string::npos) break;
        at = slash + 1;
    }
    return RegCreateKeyExA(hive, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, out, nullptr) == ERROR_SUCCESS;
}

bool SetValue(HKEY hive, const std::string& key, const std::string& name, DWORD type, const std::vector<BYTE>& data,
              Undo* undo, std::string* error) {
    HKEY h;
    if (!CreateKey(hive, key, undo, &h)) {
        *error = "cannot create the registry key " + key;
        return false;
    }
    DWORD oldType = 0, oldSize = 0;
    Undo::Step step{journal::HiveOf(hive), key, false, false, name, 0, {}};
    if (RegQueryValueExA(h, name.c_str(), nullptr, &oldType, nullptr, &oldSize) == ERROR_SUCCESS) {
        step.hadValue = true;
        step.type = oldType;
        step.data.resize(oldSize);
        RegQueryValueExA(h, name.c_str(), nullptr, &oldType,
                         step.data.empty() ? nullptr : reinterpret_cast<BYTE*>(&step.data[0]), &oldSize);
    }
    undo->Add(step);
    const LONG r =
        RegSetValueExA(h, name.c_str(), 0, type, data.empty() ? nullptr : data.data(), static_cast<DWORD>(data.size()));
    RegCloseKey(h);
    if (r != ERROR_SUCCESS) {
        *error = "cannot write the registry value " + key + "\\" + name;
        return false;
    }
    return true;
}

// The values the libraries read start out as the scenario has them, as on the simulated
// machine: what the prefix held there is put aside and comes back afterwards.
void PutAside(HKEY hive, const std::string& key, Undo* undo) {
    HKEY h;
    if (RegOpenKeyExA(hive, key.c_str(), 0, KEY_READ | KEY_SET_VALUE, &h) != ERROR_SUCCESS) return;
    std::vector<Undo::Step> saved;
    for (DWORD i = 0;; ++i) {
        char name[16384];
        DWORD nameLength = sizeof name;
        DWORD type = 0, size = 0;
        if (RegEnumValueA(h, i, name, &nameLength, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
        Undo::Step step{journal::HiveOf(hive), key, false, true, name, type, std::string(size, '\0')};
        DWORD got = size;
        if (RegQueryValueExA(h, name, nullptr, &type,
                             step.data.empty() ? nullptr : reinterpret_cast<BYTE*>(&step.data[0]),
                             &got) == ERROR_SUCCESS)
            saved.push_back(step);
    }
    for (const Undo::Step& step : saved) {
        undo->Add(step);
        RegDeleteValueA(h, step.name.c_str());
    }
    RegCloseKey(h);
}

// The keys the libraries read, which start out as the scenario has them.
const char* const kReadKeys[] = {GANDREL_PROVIDER_KEY GANDREL_PROVIDER_NAME, GANDREL_TESSARY_KEY};

// *alone: when the run cannot go on because it needs the prefix to itself, why.
bool ApplyRegistry(const Setup& s, Undo* undo, std::string* error, bridge::AloneReason* alone) {
    for (const char* key : kReadKeys) {
        // Putting the prefix's own values aside while other runs share the prefix would show
        // them theirs half way: gandrel-sim runs again with the prefix to itself.
        if (!s.alone && journal::HoldsValues(HKEY_LOCAL_MACHINE, key)) {
            *alone = bridge::AloneReason::PrefixValuesInWine;
            *error = bridge::AloneReasonText(*alone);
            return false;
        }
        PutAside(HKEY_LOCAL_MACHINE, key, undo);
    }
    for (const RegistryItem& r : s.registry) {
        HKEY hive;
        std::string key;
        if (!SplitHive(r.key, &hive, &key)) {
            *error = "unknown registry hive in " + r.key;
            return false;
        }
        if (!r.hasName) {
            HKEY h;
            if (!CreateKey(hive, key, undo, &h)) {
                *error = "cannot create the registry key " + r.key;
                return false;
            }
            RegCloseKey(h);
        } else if (!SetValue(hive, key, r.name, r.type, std::vector<BYTE>(r.data.begin(), r.data.end()), undo, error)) {
            return false;
        }
    }
    return true;
}

int Launch(const Setup& s, const std::string& setupPath) {
    UseStandardHandlesAsWire();
    Undo undo;
    std::string error;
    if (!journal::Open(s.journal, &error)) Fatal(error);
    bridge::AloneReason alone = bridge::AloneReason::None;
    if (!ApplyRegistry(s, &undo, &error, &alone)) {
        undo.Run();
        Fatal(error, alone);
    }
    // Wine reads a program's Windows version from its AppDefaults entry when the program starts;
    // the copy of the runner gandrel-sim made carries a name of its own, so the entry is ours.
    const std::string self = OwnPath();
    std::vector<BYTE> version(s.wineVersion.begin(), s.wineVersion.end());
    version.push_back(0);
    if (!SetValue(HKEY_CURRENT_USER, "Software\\Wine\\AppDefaults\\" + FileName(self), "Version", REG_SZ, version,
                  &undo, &error)) {
        undo.Run();
        Fatal(error);
    }

    for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE})
        SetHandleInformation(GetStdHandle(which), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    STARTUPINFOA si;
    std::memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi;
    std::memset(&pi, 0, sizeof pi);
    std::string command = "\"" + self + "\" --child \"" + setupPath + "\"";
    std::vector<char> line(command.begin(), command.end());
    line.push_back(0);
    BOOL started = FALSE;
    if (s.elevated) {
        started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    } else {
        // An unelevated caller: the limited token linked to this elevated one.
        HANDLE token = nullptr;
        TOKEN_LINKED_TOKEN linked = {nullptr};
        DWORD n = 0;
        if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) &&
            GetTokenInformation(token, TokenLinkedToken, &linked, sizeof linked, &n))
            started = CreateProcessAsUserA(linked.LinkedToken, nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                           nullptr, &si, &pi);
        if (token) CloseHandle(token);
        if (linked.LinkedToken) CloseHandle(linked.LinkedToken);
    }
    if (!started) {
        const DWORD e = GetLastError();
        undo.Run();
        Fatal("cannot start the runner's child process: Windows error " + std::to_string(e));
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 3;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    undo.Run();
    journal::Undone();
    return static_cast<int>(code);
}

// What a run stopped before its undo left in the prefix, undone from its journal.
int Repair(const char* path) {
    Undo undo;
    bool undone = false;
    std::string error;
    if (!journal::Read(path, &undo.steps, &undone, &error)) {
        std::fprintf(stderr, "gandrel-runner: %s\n", error.c_str());
        return 2;
    }
    if (!undone) undo.Run();
    return 0;
}

// --- The child: the DLLs and the calls -------------------------------------------------------

typedef void(WINAPI* PFN_RtlGetNtVersionNumbers)(DWORD*, DWORD*, DWORD*);

std::string VersionText(DWORD platform, DWORD major, DWORD minor) {
    return std::to_string(major) + "." + std::to_string(minor) + " (platform " + std::to_string(platform) + ")";
}

// Fails the run when Wine did not give the child what the scenario asked for.
void CheckWindows(const Setup& s) {
    OSVERSIONINFOA v;
    std::memset(&v, 0, sizeof v);
    v.dwOSVersionInfoSize = sizeof v;
    GetVersionExA(&v);
    if (v.dwPlatformId != s.platform || v.dwMajorVersion != s.queryMajor || v.dwMinorVersion != s.queryMinor)
        Fatal("Wine's version setting " + s.wineVersion + " gives GetVersionExA " +
              VersionText(v.dwPlatformId, v.dwMajorVersion, v.dwMinorVersion) + ", not " +
              VersionText(s.platform, s.queryMajor, s.queryMinor));
    if (s.platform == VER_PLATFORM_WIN32_NT) {
        DWORD major = 0, minor = 0, build = 0;
        PFN_RtlGetNtVersionNumbers f = reinterpret_cast<PFN_RtlGetNtVersionNumbers>(
            reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "RtlGetNtVersionNumbers")));
        if (f) f(&major, &minor, &build);
        if (major != s.ntMajor || minor != s.ntMinor)
            Fatal("Wine's version setting " + s.wineVersion + " gives ntdll " + std::to_string(major) + "." +
                  std::to_string(minor) + ", not " + std::to_string(s.ntMajor) + "." + std::to_string(s.ntMinor));
    }
    HANDLE token = nullptr;
    DWORD elevated = 0, n = 0;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        GetTokenInformation(token, TokenElevation, &elevated, sizeof elevated, &n);
        CloseHandle(token);
    }
    if ((elevated != 0) != s.elevated)
        Fatal(std::string("the runner is ") + (elevated ? "elevated" : "not elevated") +
              ", the scenario asks otherwise");
}

// The DLLs' debugger output goes to gandrel-sim line by line.
void SendTrace(const std::string& line) { Send(bridge::Encode(bridge::TraceMessage{line})); }

void StartViewer() {
    std::string error;
    if (!probe::StartTraceViewer(&error, SendTrace)) Fatal(error);
}

HMODULE LoadDll(const std::string& dir, const std::string& library) {
    const std::string file = library + ".dll";
    const std::string path = dir + "\\" + file;
    HMODULE h;
    {
        LoadGuard guard(file);
        h = LoadLibraryA(path.c_str());
    }
    if (!h) Fatal("cannot load " + path + ": Windows error " + std::to_string(GetLastError()));
    char loaded[MAX_PATH + 1] = {0};
    GetModuleFileNameA(h, loaded, MAX_PATH);
    if (lstrcmpiA(loaded, path.c_str()) != 0) Fatal("asked for " + path + " but Windows loaded " + loaded);
    std::string error;
    if (!BindImports(h, nullptr, &error)) Fatal(file + ": " + error);
    return h;
}

// The key check explained device by device, by the layers linked into the runner, their device
// calls bound to the simulated machine as the DLL's are.
void Explain() {
    std::string error;
    if (!BindImports(GetModuleHandleA(nullptr), nullptr, &error)) Fatal("the runner: " + error);
    const key_explain::Explanation e = key_explain::Explain(&SimulatedClockMs);
    for (const std::string& line : e.lines) Send(bridge::Encode(bridge::ExplainMessage{false, line}));
    for (const std::string& name : e.listed) Send(bridge::Encode(bridge::ExplainMessage{true, name}));
}

// The probe's standard output, passed on to gandrel-sim's as it comes.
HANDLE g_outputRead = nullptr;
DWORD WINAPI ForwardOutput(void*) {
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(g_outputRead, buf, sizeof buf, &n, nullptr) && n > 0)
        Send(bridge::Encode(bridge::OutputMessage{std::string(buf, n)}));
    return 0;
}

// The probe's commands as gandrel-probe runs them, against the simulated keys: the layers
// linked into the runner and the DLLs the probe loads (beside the runner copy) are bound to
// the simulated machine.
int RunProbe(const Setup& s) {
    std::string error;
    if (!BindImports(GetModuleHandleA(nullptr), nullptr, &error)) Fatal("the runner: " + error);
    HANDLE write = nullptr;
    if (!CreatePipe(&g_outputRead, &write, nullptr, 0)) Fatal("cannot make a pipe for the probe's output");
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(write), _O_WRONLY | _O_BINARY);
    std::fflush(stdout);
    _dup2(fd, _fileno(stdout));
    _close(fd);
    HANDLE forwarder = CreateThread(nullptr, 0, ForwardOutput, nullptr, 0, nullptr);
    std::vector<std::string> args = s.probe;
    args.insert(args.begin(), OwnPath());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    const int code = probe::Main(static_cast<int>(args.size()), argv.data());
    // Everything it wrote reaches gandrel-sim before the end is told.
    std::fflush(stdout);
    _dup2(_fileno(stderr), _fileno(stdout));
    WaitForSingleObject(forwarder, INFINITE);
    return code;
}

int CallOnce(const CallItem& c, FARPROC f, std::string* after) {
    return bridge::CallExport(c.library, c.exportName, f, c.hasArgument ? &c.argument : nullptr, after);
}

// One thread of a call made on several: it waits until every thread has started, so that they
// meet on the keys, then makes the call its number of times and counts the answers.
struct CallThread {
    const CallItem* call;
    FARPROC f;
    LONG* ready;
    HANDLE released;  // set by the last thread to start
    bool first;       // the thread whose first call's text is reported
    std::map<int, std::uint32_t> answers;
    std::string after;
};

DWORD WINAPI RunCallThread(void* p) {
    CallThread& t = *static_cast<CallThread*>(p);
    if (InterlockedIncrement(t.ready) == t.call->threads) SetEvent(t.released);
    WaitForSingleObject(t.released, INFINITE);
    for (int n = 0; n < t.call->repeat; ++n) {
        std::string after;
        ++t.answers[CallOnce(*t.call, t.f, &after)];
        if (t.first && n == 0) t.after = after;
    }
    return 0;
}

std::map<int, std::uint32_t> CallOnThreads(const CallItem& c, FARPROC f, std::string* after) {
    LONG ready = 0;
    HANDLE released = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!released) Fatal("cannot make the event that starts the call's threads");
    std::vector<CallThread> work(static_cast<std::size_t>(c.threads),
                                 CallThread{&c, f, &ready, released, false, {}, {}});
    work[0].first = true;
    std::vector<HANDLE> threads;
    for (CallThread& t : work) {
        HANDLE h = CreateThread(nullptr, 0, RunCallThread, &t, 0, nullptr);
        if (!h) Fatal("cannot start a thread of the call: Windows error " + std::to_string(GetLastError()));
        threads.push_back(h);
    }
    // One at a time: WaitForMultipleObjects takes at most 64 handles, which is the most threads.
    for (HANDLE h : threads) {
        WaitForSingleObject(h, INFINITE);
        CloseHandle(h);
    }
    CloseHandle(released);
    std::map<int, std::uint32_t> answers;
    for (const CallThread& t : work)
        for (const auto& answer : t.answers) answers[answer.first] += answer.second;
    *after = work[0].after;
    return answers;
}

// With GANDREL_RUNNER_STACK_REPORT naming a file, each CheckKeyExist made once (no threads) runs
// on a thread of its own whose stack is measured, and a line "<call index> <bytes>" is added to
// that file: the stack test of the key check with keys.
std::string StackReportPath() {
    char value[MAX_PATH + 1] = {0};
    const DWORD n = GetEnvironmentVariableA("GANDREL_RUNNER_STACK_REPORT", value, sizeof value);
    return n > 0 && n < sizeof value ? std::string(value) : std::string();
}

int MeasuredCheckKeyExist(std::size_t index, FARPROC f, const std::string& report) {
    std::size_t used = 0;
    const int result = CallMeasuringStack(bridge::ExportAs<bridge::CheckKeyExistFn>(f), &used);
    std::FILE* out = std::fopen(report.c_str(), "a");
    if (!out || std::fprintf(out, "%u %u\n", static_cast<unsigned>(index), static_cast<unsigned>(used)) < 0 ||
        std::fclose(out) != 0)
        Fatal("cannot write the stack report " + report);
    return result;
}

int Child(const Setup& s) {
    if (!OpenWire()) {
        std::fprintf(stderr, "gandrel-runner: no wire to gandrel-sim\n");
        return 3;
    }
    CheckWindows(s);
    ServedOptions options;
    options.breakLock = s.breakLock;
    options.bindLoadedDlls = !s.probe.empty();
    SetServedOptions(options);
    if (s.trace) StartViewer();

    Send(bridge::Encode(bridge::HelloMessage{bridge::kWireVersion, GetCurrentProcessId()}));
    bridge::Reader go = Receive();
    bridge::GoMessage said;
    std::string refusal;
    if (!bridge::Decode(go, &said, &refusal)) Fatal("gandrel-sim did not say go: " + refusal);

    if (s.explain) Explain();
    int probeCode = 0;
    if (!s.probe.empty()) probeCode = RunProbe(s);
    HMODULE gandrel = nullptr;
    HMODULE tessary = nullptr;
    const std::string stackReport = StackReportPath();
    for (std::size_t i = 0; i < s.calls.size() && !s.explain && s.probe.empty(); ++i) {
        const CallItem& c = s.calls[i];
        const bool isGandrel = c.library == "Gandrel";
        HMODULE& lib = isGandrel ? gandrel : tessary;
        if (!lib) lib = LoadDll(s.dllDir, c.library);
        FARPROC f = GetProcAddress(lib, c.exportName.c_str());
        if (!f) Fatal(c.library + " has no export " + c.exportName);
        if (c.threads == 0) {
            std::string after;
            const bool measured = c.exportName == "CheckKeyExist" && !stackReport.empty();
            const int result = measured ? MeasuredCheckKeyExist(i, f, stackReport) : CallOnce(c, f, &after);
            Send(bridge::Encode(bridge::ResultMessage{static_cast<std::uint32_t>(i), result, after}));
            continue;
        }
        bridge::ResultsMessage done;
        done.call = static_cast<std::uint32_t>(i);
        for (const auto& answer : CallOnThreads(c, f, &done.after))
            done.answers.push_back(bridge::Answer{answer.first, answer.second});
        Send(bridge::Encode(done));
    }
    // The libraries unload as the update tool unloads them, while their calls are still served.
    if (gandrel) FreeLibrary(gandrel);
    if (tessary) FreeLibrary(tessary);
    // Every line written before this one has reached gandrel-sim once the viewer has seen it.
    if (s.trace) probe::FlushTrace();
    Send(bridge::Encode(bridge::DoneMessage{static_cast<std::uint32_t>(OpenDeviceHandles()), probeCode}));
    return 0;
}

}  // namespace
}  // namespace runner

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--repair") == 0) return runner::Repair(argv[2]);
    const bool child = argc == 3 && std::strcmp(argv[1], "--child") == 0;
    if (!child && argc != 2) {
        std::fprintf(stderr, "usage: gandrel-runner SETUP (started by gandrel-sim --windows)\n");
        return 2;
    }
    const char* setupPath = child ? argv[2] : argv[1];
    runner::Setup setup;
    std::string error;
    if (!runner::ReadSetup(setupPath, &setup, &error)) {
        if (child) runner::OpenWire();
        else runner::UseStandardHandlesAsWire();
        runner::Fatal(error);
    }
    return child ? runner::Child(setup) : runner::Launch(setup, setupPath);
}
