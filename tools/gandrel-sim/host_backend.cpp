#include "host_backend.h"

#include <dlfcn.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "export_calls.h"
#include "key_explain.h"
#include "sddl_writer.h"
#include "winsim.h"
#include "winsim_security.h"
#include "winsim_sync.h"

namespace backend {

namespace {

struct Library {
    void* handle = nullptr;
    ~Library() {
        if (handle) dlclose(handle);
    }
};

std::string OwnDirectory() {
    char path[4096] = {0};
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    std::string s(path, static_cast<std::size_t>(n));
    return s.substr(0, s.find_last_of('/'));
}

std::uint64_t SimulatedClock() { return winsim::ClockMs(); }

// A security descriptor as the simulated machine read it, in the SDDL Windows writes for it.
std::string Sddl(const winsim::SecuritySummary& s) {
    if (!s.descriptor) return "";
    std::string out;
    if (s.daclPresent && s.daclNull) out += sddl::NullAcl("D:");
    if (s.labelPresent) {
        char level[16];
        const char* name = sddl::IntegrityName(s.labelLevel);
        if (!name) std::snprintf(level, sizeof level, "0x%X", static_cast<unsigned>(s.labelLevel));
        out += "S:" + sddl::Ace("ML", sddl::LabelPolicy(s.labelPolicy), name ? name : level);
    }
    return out;
}

// Makes a call `repeat` times on each of `threads` threads, every thread released at once, and
// counts the answers; *after is what the first call of the first thread left.
std::map<int, std::uint64_t> MakeCall(const scenario::Call& call, const std::function<int(std::string*)>& once,
                                      std::string* after) {
    std::map<int, std::uint64_t> answers;
    if (!call.concurrent) {
        ++answers[once(after)];
        return answers;
    }
    std::mutex lock;
    std::condition_variable released;
    int ready = 0;
    std::vector<std::map<int, std::uint64_t>> counts(static_cast<std::size_t>(call.threads));
    std::vector<std::thread> threads;
    for (int t = 0; t < call.threads; ++t) {
        threads.emplace_back([&, t] {
            {
                std::unique_lock<std::mutex> guard(lock);
                if (++ready == call.threads) released.notify_all();
                released.wait(guard, [&] { return ready == call.threads; });
            }
            for (int n = 0; n < call.repeat; ++n) {
                std::string text;
                ++counts[static_cast<std::size_t>(t)][once(&text)];
                if (t == 0 && n == 0) *after = text;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    for (const auto& c : counts)
        for (const auto& answer : c) answers[answer.first] += answer.second;
    return answers;
}

// The export a call names, its library loaded on first use; null with *error when either is not
// there.
void* ExportOf(const scenario::Call& call, const std::string& dir, Library* lib, std::string* error) {
    if (!lib->handle) {
        const std::string path = dir + "/" + call.library + ".so";
        lib->handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!lib->handle) {
            *error = "cannot load " + path + ": " + dlerror();
            return nullptr;
        }
    }
    void* symbol = dlsym(lib->handle, call.exportName.c_str());
    if (!symbol) *error = call.library + " has no export " + call.exportName;
    return symbol;
}

// Loaded after the machine is laid out: Gandrel builds its providers (and loads plug-in modules)
// when it is loaded, as on Windows; unloaded before the transcript is closed.
bool MakeCalls(const scenario::Machine& machine, const Report& report, std::string* error) {
    const std::string dir = OwnDirectory();
    Library gandrel, tessary;
    for (std::size_t i = 0; i < machine.calls.size(); ++i) {
        const scenario::Call& call = machine.calls[i];
        void* symbol = ExportOf(call, dir, call.library == "Gandrel" ? &gandrel : &tessary, error);
        if (!symbol) return false;
        std::string after;
        const std::uint64_t clockBefore = winsim::ClockMs();
        const std::map<int, std::uint64_t> answers = MakeCall(
            call,
            [&](std::string* text) {
                return bridge::CallExport(call.library, call.exportName, symbol,
                                          call.hasArgument ? &call.argument : nullptr, text);
            },
            &after);
        if (!report.result(i, answers, after, winsim::ClockMs() - clockBefore)) break;
    }
    return true;
}

}  // namespace

bool HostBackend::Explain(const scenario::Machine&, std::vector<std::string>* lines, std::vector<std::string>* listed,
                          std::string*) {
    const key_explain::Explanation e = key_explain::Explain(&SimulatedClock);
    *lines = e.lines;
    *listed = e.listed;
    return true;
}

bool HostBackend::Calls(const scenario::Machine& machine, const Report& report, std::string* error) {
    winsim::SetMutexCallObserver([&](const winsim::MutexCall& call) {
        report.lock(bridge::LockRecord{call.api, call.name, call.access, Sddl(call.security), call.error});
    });
    if (report.trace) winsim::SetDebugOutputEcho(report.trace);
    const bool made = MakeCalls(machine, report, error);
    winsim::SetMutexCallObserver(nullptr);
    winsim::SetDebugOutputEcho(nullptr);
    return made;
}

}  // namespace backend
