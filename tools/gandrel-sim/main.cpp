// gandrel-sim: builds a simulated Windows from a scenario, loads the libraries as the update
// tool does, runs the scenario's calls in order and prints one JSON object a line.
//   gandrel-sim [--transcript FILE] [--trace] SCENARIO.json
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
#include "winsim.h"

namespace {

using nlohmann::json;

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

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--version") {
        std::printf("gandrel-sim %s\n", GANDREL_VERSION_STRING);
        return 0;
    }
    std::string transcriptPath;
    bool trace = false;
    std::string scenarioPath;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--transcript" && i + 1 < argc) transcriptPath = argv[++i];
        else if (a == "--trace") trace = true;
        else if (!a.empty() && a[0] == '-') return Fail("unknown option " + a + " (usage: gandrel-sim [--transcript FILE] [--trace] SCENARIO.json)");
        else if (scenarioPath.empty()) scenarioPath = a;
        else return Fail("one scenario at a time (usage: gandrel-sim [--transcript FILE] [--trace] SCENARIO.json)");
    }
    if (scenarioPath.empty()) return Fail("usage: gandrel-sim [--transcript FILE] [--trace] SCENARIO.json");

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
        nlohmann::ordered_json line = {{"library", call.library}, {"export", call.exportName}};
        if (call.exportName == "CheckKeyExist") {
            line["result"] = reinterpret_cast<int (*)()>(symbol)();
        } else if (call.library == "Gandrel") {
            if (call.hasArgument) line["argument"] = call.argument;
            line["result"] = reinterpret_cast<int (*)(const char*)>(symbol)(call.hasArgument ? call.argument.c_str() : nullptr);
        } else {
            std::string buffer = call.argument;
            if (call.hasArgument) line["argument"] = call.argument;
            line["result"] = reinterpret_cast<int (*)(char*)>(symbol)(call.hasArgument ? &buffer[0] : nullptr);
            if (call.hasArgument) line["argument_after"] = std::string(buffer.c_str());
        }
        std::cout << line.dump() << std::endl;
    }
    return 0;
}
