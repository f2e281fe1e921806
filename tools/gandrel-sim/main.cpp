// gandrel-sim: builds a simulated Windows from a scenario, loads the libraries as the update
// tool does, runs the scenario's calls in order and prints one JSON object a line.
//   gandrel-sim [--windows DIR] [--transcript FILE] [--trace] SCENARIO.json
// With --windows the calls are made by the real DLLs of the win32 build in DIR under Wine, their
// device calls served by the same simulated machine; the lines and the transcript are the same.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include "gandrel_version.h"
#include "scenario.h"
#include "windows_side.h"
#include "winsim.h"
#include "winsim_lock.h"

namespace {

using nlohmann::json;

const char kUsage[] = "usage: gandrel-sim [--windows DIR] [--transcript FILE] [--trace] SCENARIO.json";

int Fail(const std::string& line) {
    std::fprintf(stderr, "gandrel-sim: %s\n", line.c_str());
    return 2;
}

std::string OwnDirectory() {
    char path[4096] = {0};
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    std::string s(path, static_cast<std::size_t>(n));
    return s.substr(0, s.find_last_of('/'));
}

std::string Hex(const std::vector<std::uint8_t>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

struct Library {
    void* handle = nullptr;
    ~Library() {
        if (handle) dlclose(handle);
    }
};

// One output line per call, the same on both builds.
std::string ResultLine(const scenario::Call& call, int result, const std::string& after) {
    nlohmann::ordered_json line = {{"library", call.library}, {"export", call.exportName}};
    if (call.hasArgument) line["argument"] = call.argument;
    line["result"] = result;
    if (call.library == "Tessary" && call.hasArgument) line["argument_after"] = after;
    return line.dump();
}

// The key whose transaction lock a mutex name is: its interface path after the first four
// characters ("\\?\") follows the lock's base name.
int KeyOfLock(const scenario::Machine& m, const std::string& name) {
    static const std::string kBase = "DTM_434A618B-F0E8-4dc7-B3A9-87ADA95C878A_";
    const std::size_t at = name.find(kBase);
    if (at == std::string::npos) return -1;
    const std::string rest = name.substr(at + kBase.size());
    for (std::size_t i = 0; i < m.keyPaths.size(); ++i)
        if (m.keyPaths[i].size() > 4 && m.keyPaths[i].substr(4) == rest) return static_cast<int>(i);
    return -1;
}

// A security descriptor as the simulated machine read it, in the SDDL Windows writes for it.
std::string Sddl(const winsim::SecuritySummary& s) {
    if (!s.descriptor) return "";
    std::string out;
    if (s.daclPresent && s.daclNull) out += "D:NO_ACCESS_CONTROL";
    if (s.labelPresent) {
        char level[8];
        const char* name = s.labelLevel == winsim::kLowIntegrity ? "LW"
                           : s.labelLevel == winsim::kMediumIntegrity ? "ME"
                                                                     : nullptr;
        if (!name) std::snprintf(level, sizeof level, "0x%X", static_cast<unsigned>(s.labelLevel));
        std::string policy;
        if (s.labelPolicy & 1) policy += "NW";
        if (s.labelPolicy & 2) policy += "NR";
        if (s.labelPolicy & 4) policy += "NX";
        out += "S:(ML;;" + policy + ";;;" + (name ? name : level) + ")";
    }
    return out;
}

void TraceLock(const std::string& api, const std::string& name, std::uint32_t access, const std::string& sddl,
               std::uint32_t error) {
    std::fprintf(stderr, "gandrel-sim: %s \"%s\" access 0x%08X%s%s error %u\n", api.c_str(), name.c_str(),
                 static_cast<unsigned>(access), sddl.empty() ? "" : " security ", sddl.c_str(),
                 static_cast<unsigned>(error));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--version") {
        std::printf("gandrel-sim %s\n", GANDREL_VERSION_STRING);
        return 0;
    }
    std::string transcriptPath;
    std::string windowsDir;
    bool trace = false;
    std::string scenarioPath;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--transcript" && i + 1 < argc) transcriptPath = argv[++i];
        else if (a == "--windows" && i + 1 < argc) windowsDir = argv[++i];
        else if (a == "--trace") trace = true;
        else if (!a.empty() && a[0] == '-') return Fail("unknown option " + a + " (" + kUsage + ")");
        else if (scenarioPath.empty()) scenarioPath = a;
        else return Fail(std::string("one scenario at a time (") + kUsage + ")");
    }
    if (scenarioPath.empty()) return Fail(kUsage);

    std::ifstream in(scenarioPath);
    if (!in) return Fail("cannot read " + scenarioPath);
    json document;
    try {
        document = json::parse(in);
    } catch (const json::exception& e) {
        std::string what = e.what();
        for (char& c : what)
            if (c == '\n') c = ' ';
        return Fail("malformed scenario: " + what);
    }
    scenario::Machine machine;
    std::string error;
    if (!scenario::Build(document, &machine, &error)) return Fail(error);
    std::string wineVersion;
    if (!windowsDir.empty() && !windows_side::WineVersionFor(machine.windows, &wineVersion, &error)) return Fail(error);

    std::ofstream transcript;
    std::mutex transcriptLock;
    if (!transcriptPath.empty()) {
        transcript.open(transcriptPath, std::ios::out | std::ios::trunc);
        if (!transcript) return Fail("cannot write " + transcriptPath);
        for (auto& key : machine.keys) {
            key->SetTranscript([&](int index, char direction, const std::vector<std::uint8_t>& frame) {
                std::lock_guard<std::mutex> guard(transcriptLock);
                transcript << index << ' ' << direction << ' ' << Hex(frame) << '\n';
            });
        }
    }
    auto lockLine = [&](const std::string& name) {
        if (!transcript.is_open()) return;
        std::lock_guard<std::mutex> guard(transcriptLock);
        transcript << KeyOfLock(machine, name) << " L " << name << '\n';
    };

    if (!windowsDir.empty()) {
        windows_side::Options options;
        options.dllDir = windowsDir;
        options.trace = trace;
        windows_side::Events events;
        events.result = [&](int, std::size_t call, int result, const std::string& after) {
            if (call < machine.calls.size()) std::cout << ResultLine(machine.calls[call], result, after) << std::endl;
        };
        events.lock = [&](int, const bridge::LockRecord& lock) {
            lockLine(lock.name);
            if (trace) TraceLock(lock.api, lock.name, lock.access, lock.sddl, lock.error);
        };
        events.trace = [](int, const std::string& text) { std::fputs(text.c_str(), stderr); };
        if (!windows_side::Run(machine, options, events, &error)) return Fail(error);
        return 0;
    }

    winsim::SetMutexCallObserver([&](const winsim::MutexCall& call) {
        lockLine(call.name);
        if (trace) TraceLock(call.api, call.name, call.access, Sddl(call.security), call.error);
    });
    if (trace) winsim::SetDebugOutputEcho([](const std::string& text) { std::fputs(text.c_str(), stderr); });

    // Loaded after the machine is laid out: Gandrel builds its providers (and loads plug-in
    // modules) when it is loaded, as on Windows.
    const std::string dir = OwnDirectory();
    Library gandrel, tessary;
    for (const auto& call : machine.calls) {
        Library& lib = call.library == "Gandrel" ? gandrel : tessary;
        if (!lib.handle) {
            const std::string path = dir + "/" + call.library + ".so";
            lib.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!lib.handle) return Fail("cannot load " + path + ": " + dlerror());
        }
        void* symbol = dlsym(lib.handle, call.exportName.c_str());
        if (!symbol) return Fail(call.library + " has no export " + call.exportName);
        int result;
        std::string after;
        if (call.exportName == "CheckKeyExist") {
            result = reinterpret_cast<int (*)()>(symbol)();
        } else if (call.library == "Gandrel") {
            result = reinterpret_cast<int (*)(const char*)>(symbol)(call.hasArgument ? call.argument.c_str() : nullptr);
        } else {
            std::string buffer = call.argument;
            result = reinterpret_cast<int (*)(char*)>(symbol)(call.hasArgument ? &buffer[0] : nullptr);
            after = buffer.c_str();
        }
        std::cout << ResultLine(call, result, after) << std::endl;
    }
    return 0;
}
