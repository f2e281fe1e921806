// gandrel-sim: builds a simulated Windows from a scenario, loads the libraries as the update
// tool does, runs the scenario's calls in order and prints one JSON object a line.
//   gandrel-sim [--windows DIR] [--transcript FILE] [--trace] SCENARIO.json   (- for standard input)
// With --windows the calls are made by the real DLLs of the win32 build in DIR under Wine, their
// device calls served by the same simulated machine; the lines and the transcript are the same.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "exchange_limits.h"
#include "gandrel_version.h"
#include "hex_text.h"
#include "key_explain.h"
#include "library_facts.h"
#include "output_file.h"
#include "recorded_key.h"
#include "scenario.h"
#include "sddl_writer.h"
#include "windows_side.h"
#include "winsim.h"
#include "winsim_recorded.h"
#include "winsim_security.h"
#include "winsim_sync.h"

namespace {

using nlohmann::json;

// --- The command line ------------------------------------------------------------------------

struct OptionSpec {
    const char* name;
    const char* value;  // the value's name, or null for a flag
    const char* help;
};

// Every option gandrel-sim understands; --help lists them in this order.
const OptionSpec kOptions[] = {
    {"--windows", "DIR", "make the calls with the real DLLs of the win32 build in DIR, under Wine"},
    {"--transcript", "FILE", "write every frame the keys exchange and every lock opened to FILE, a new file"},
    {"--force", nullptr, "replace the --transcript FILE when it exists (written beside it, then renamed over it)"},
    {"--trace", nullptr, "write the live trace lines and each lock call to standard error"},
    {"--explain", nullptr, "first explain the key check device by device on standard error, as gandrel-probe keys does"},
    {"--probe", "ARGS", "with --windows: instead of the calls, run gandrel-probe ARGS (its own code, beside copies "
                        "of the DLLs) against the scenario's keys; its output and exit code are gandrel-sim's "
                        "(3 in place of its answers when a recorded key's recording was not followed)"},
    {"--help", nullptr, "print this text and exit"},
    {"--version", nullptr, "print the version and exit"},
};

const char kUsage[] = "usage: gandrel-sim [OPTION]... SCENARIO.json";

std::string MiB(std::size_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

std::string Help() {
    std::string s = std::string(kUsage) +
                    "\n"
                    "Lays out a simulated Windows from the scenario (version, registry, attached keys,\n"
                    "plug-in modules), loads Gandrel and Tessary as the update tool loads them, makes the\n"
                    "scenario's calls in order and prints one JSON object a line: library, export, argument\n"
                    "(as the export received it), result, argument_after (Tessary: the text after the call)\n"
                    "and wait_ms (how long the call waited on the virtual clock: sleeps, polls, retries).\n"
                    "SCENARIO.json is a file of at most " +
                    MiB(scenario::kMostScenarioBytes) +
                    ", or - for standard input.\n"
                    "\n"
                    "Options (anywhere on the line; --NAME=VALUE works too; -- ends the options):\n";
    for (const OptionSpec& o : kOptions) {
        std::string left = std::string(o.name) + (o.value ? std::string(" ") + o.value : "");
        left.resize(std::max<std::size_t>(left.size() + 1, 19), ' ');
        s += "  " + left + o.help + "\n";
    }
    s += "\n"
         "Under Wine (--windows), the prefix is $WINEPREFIX, else BUILD/wineprefix of the build folder\n"
         "that holds DIR, else ${XDG_CACHE_HOME:-~/.cache}/gandrel-sim/wineprefix. A prefix that\n"
         "exists keeps its kind: 32-bit, or 64-bit, where the 32-bit DLLs run under WoW64 (the\n"
         "registry's WOW6432Node view, SysWOW64). One that gandrel-sim makes is 32-bit unless\n"
         "WINEARCH=win64 says otherwise. When Wine refuses the prefix (WINEARCH naming the other\n"
         "kind, a folder owned by someone else), the one line of exit code 2 carries what Wine said.\n";
    s += "\n"
         "Exit codes: 0 every call was made and printed; 2 a usage error, a scenario that cannot be\n"
         "read or is malformed, output or a transcript that cannot be written in full, or a run that\n"
         "could not be made (one line on standard error says which); 3 every call was made, but a\n"
         "recorded key met a call its recording does not hold or was left with steps never reached\n"
         "(a line on standard error for each such key: its step, what was expected and received).\n"
         "With --probe: the probe's codes (0 a key, 1 none, 2 its failure), except that 3 takes the\n"
         "place of its 0 and 1 when a recording was not followed. A recording holds one key check;\n"
         "under --probe each check replays it from its start, so the DLL's own check after the\n"
         "probe's in `keys` and `capture` meets the key as recorded and answers as the recorded\n"
         "check did (were they to differ, the DLL's code differs from the probe's, not the key);\n"
         "`version` and `registry` make no check and leave it unfollowed.\n";
    return s;
}

// The options given, by name, and the scenario.
struct CommandLine {
    std::map<std::string, std::string> given;
    std::string scenario;
    bool Has(const std::string& name) const { return given.count(name) != 0; }
    std::string Value(const std::string& name) const {
        auto it = given.find(name);
        return it == given.end() ? std::string() : it->second;
    }
};

bool ParseCommandLine(int argc, char** argv, CommandLine* cmd, std::string* error) {
    bool optionsEnded = false;
    bool haveScenario = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (optionsEnded || a == "-" || a.empty() || a[0] != '-') {
            if (haveScenario) {
                *error = "one scenario at a time (" + cmd->scenario + " and " + a + " given)";
                return false;
            }
            cmd->scenario = a;
            haveScenario = true;
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        const std::size_t eq = a.find('=');
        const std::string name = a.substr(0, eq);
        const OptionSpec* option = nullptr;
        for (const OptionSpec& o : kOptions)
            if (name == o.name) option = &o;
        if (!option) {
            *error = "unknown option " + name + " (gandrel-sim --help lists the options)";
            return false;
        }
        std::string value;
        if (!option->value) {
            if (eq != std::string::npos) {
                *error = "option " + name + " takes no value";
                return false;
            }
        } else if (eq != std::string::npos) {
            value = a.substr(eq + 1);
        } else if (i + 1 < argc && (argv[i + 1][0] != '-' || (name == "--transcript" && argv[i + 1] == std::string("-")))) {
            value = argv[++i];
        }
        // Standard output carries the result lines: "-" names no transcript, however given.
        if (name == "--transcript" && value == "-") {
            *error = "option --transcript needs a file, not - (standard output carries the result lines)";
            return false;
        }
        if (option->value && value.empty()) {
            *error = "option " + name + " needs a value: " + name + " " + option->value;
            return false;
        }
        if (option->value && cmd->Has(name)) {
            *error = "option " + name + " given twice";
            return false;
        }
        cmd->given[name] = value;
    }
    if (!haveScenario && !cmd->Has("--help") && !cmd->Has("--version")) {
        *error = std::string("no scenario given (") + kUsage + ")";
        return false;
    }
    return true;
}

// --- Errors, output and transcript ----------------------------------------------------------

// One line on standard error, whatever the text holds.
int Fail(const std::string& line) {
    std::string shown;
    for (char c : line) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            char sz[8];
            std::snprintf(sz, sizeof sz, "\\x%02X", u);
            shown += sz;
        } else {
            shown += c;
        }
    }
    std::fprintf(stderr, "gandrel-sim: %s\n", shown.c_str());
    return 2;
}

std::string Reason(int error) { return std::strerror(error); }

// A stream whose first failed write is kept: the run then ends with exit code 2 naming it.
class Sink {
public:
    Sink(FILE* f, std::string name) : m_file(f), m_name(std::move(name)) {}
    bool Write(const std::string& text, bool flush) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_error || !m_file) return false;
        errno = 0;
        if (std::fwrite(text.data(), 1, text.size(), m_file) != text.size() || (flush && std::fflush(m_file) != 0))
            m_error = errno ? errno : EIO;
        return m_error == 0;
    }
    // Flushes and closes (a file) or flushes (standard output); false when anything was lost.
    bool Finish(bool close) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_file) return true;
        errno = 0;
        const bool flushed = close ? std::fclose(m_file) == 0 : std::fflush(m_file) == 0;
        if (!flushed && !m_error) m_error = errno ? errno : EIO;
        m_file = nullptr;
        return m_error == 0;
    }
    std::string Error() const { return "cannot write " + m_name + ": " + Reason(m_error); }
    bool Failed() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_error != 0;
    }

private:
    FILE* m_file;
    std::string m_name;
    mutable std::mutex m_lock;
    int m_error = 0;
};

// The whole scenario, refusing what cannot be one before reading it all.
bool ReadScenario(const std::string& path, std::string* text, struct stat* info, std::string* error) {
    const bool standardInput = path == "-";
    const std::string name = standardInput ? "standard input" : path;
    const int fd = standardInput ? 0 : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot read the scenario " + name + ": " + Reason(errno);
        return false;
    }
    struct Closer {
        int fd;
        bool own;
        ~Closer() {
            if (own) close(fd);
        }
    } closer{fd, !standardInput};
    if (fstat(fd, info) != 0) {
        *error = "cannot read the scenario " + name + ": " + Reason(errno);
        return false;
    }
    if (S_ISDIR(info->st_mode)) {
        *error = "cannot read the scenario " + name + ": it is a directory";
        return false;
    }
    const std::string tooLarge = "the scenario " + name + " is larger than " + MiB(scenario::kMostScenarioBytes);
    if (S_ISREG(info->st_mode) && static_cast<std::uint64_t>(info->st_size) > scenario::kMostScenarioBytes) {
        *error = tooLarge;
        return false;
    }
    // What a file's size promised is not trusted: a pipe or a growing file stops at the limit too.
    text->clear();
    char buf[65536];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = "cannot read the scenario " + name + ": " + Reason(errno);
            return false;
        }
        if (n == 0) break;
        if (text->size() + static_cast<std::size_t>(n) > scenario::kMostScenarioBytes) {
            *error = tooLarge;
            return false;
        }
        text->append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

struct Library {
    void* handle = nullptr;
    ~Library() {
        if (handle) dlclose(handle);
    }
};

// One output line per call, the same on both builds. A call made on several threads or more than
// once echoes its threads and repeats and counts each answer (in ascending order) in "results";
// argument_after is then the text its first call on the first thread left, and wait_ms the
// virtual time all its calls waited together.
std::string ResultLine(const scenario::Call& call, const std::map<int, std::uint64_t>& answers, const std::string& after,
                       std::uint64_t waitMs) {
    nlohmann::ordered_json line = {{"library", call.library}, {"export", call.exportName}};
    if (call.hasArgument) line["argument"] = call.argument;
    if (call.concurrent) {
        line["threads"] = call.threads;
        line["repeat"] = call.repeat;
        nlohmann::ordered_json results = nlohmann::ordered_json::object();
        for (const auto& answer : answers) results[std::to_string(answer.first)] = answer.second;
        line["results"] = results;
    } else {
        line["result"] = answers.empty() ? 0 : answers.begin()->first;
    }
    if (call.library == "Tessary" && call.hasArgument) line["argument_after"] = after;
    line["wait_ms"] = waitMs;
    return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

// The transcript's lines. Those of a call made on several threads are held until the call ends,
// then written key by key in scenario order (names no key owns first): each lock name once, then
// the key's frames sorted. The order in which threads meet the keys, and whether a thread opened
// a lock or created it, is timing, and differs from run to run on either build; what the threads
// sent and got is the same on both.
class TranscriptLines {
public:
    explicit TranscriptLines(Sink* sink) : m_sink(sink) {}
    // Holds the lines from now on (true), or writes what was held and stops holding (false).
    void Hold(bool hold) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!hold) Flush();
        m_holding = hold;
    }
    void Frame(int key, const std::string& line) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_holding) m_sink->Write(line, false);
        else ++m_frames[{key, line}];
    }
    void Lock(int key, const std::string& line) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_holding) m_sink->Write(line, false);
        else m_locks.insert({key, line});
    }

private:
    void Flush() {
        std::set<int> keys;
        for (const auto& l : m_locks) keys.insert(l.first);
        for (const auto& f : m_frames) keys.insert(f.first.first);
        for (int key : keys) {
            for (auto it = m_locks.lower_bound({key, std::string()}); it != m_locks.end() && it->first == key; ++it)
                m_sink->Write(it->second, false);
            for (auto it = m_frames.lower_bound({key, std::string()}); it != m_frames.end() && it->first.first == key;
                 ++it)
                for (std::uint64_t n = 0; n < it->second; ++n) m_sink->Write(it->first.second, false);
        }
        m_locks.clear();
        m_frames.clear();
    }
    Sink* const m_sink;
    std::mutex m_lock;
    bool m_holding = false;
    std::set<std::pair<int, std::string>> m_locks;
    std::map<std::pair<int, std::string>, std::uint64_t> m_frames;
};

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

// The key whose transaction lock a mutex name is: its interface path after the first four
// characters ("\\?\") follows the lock's base name. The first key of a path owns it.
class LockOwners {
public:
    explicit LockOwners(const scenario::Machine& m) {
        for (std::size_t i = 0; i < m.keyPaths.size(); ++i)
            if (m.keyPaths[i].size() > 4) m_keys.emplace(m.keyPaths[i].substr(4), static_cast<int>(i));
    }
    int KeyOf(const std::string& name) const {
        static const std::string kBase = GANDREL_LOCK_BASE_NAME;
        const std::size_t at = name.find(kBase);
        if (at == std::string::npos) return -1;
        auto it = m_keys.find(name.substr(at + kBase.size()));
        return it == m_keys.end() ? -1 : it->second;
    }

private:
    std::map<std::string, int> m_keys;
};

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

void TraceLock(const std::string& api, const std::string& name, std::uint32_t access, const std::string& sddl,
               std::uint32_t error) {
    std::fprintf(stderr, "gandrel-sim: %s \"%s\" access 0x%08X%s%s error %u\n", api.c_str(), name.c_str(),
                 static_cast<unsigned>(access), sddl.empty() ? "" : " security ", sddl.c_str(),
                 static_cast<unsigned>(error));
}

std::string OwnDirectory() {
    char path[4096] = {0};
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    std::string s(path, static_cast<std::size_t>(n));
    return s.substr(0, s.find_last_of('/'));
}

// --- The key check explained ------------------------------------------------------------------

std::uint64_t SimulatedClock() { return winsim::ClockMs(); }

// Why the providers list no device for a key of the scenario, as far as the scenario tells.
std::string WhyNotListed(const scenario::KeyFacts& k, const std::string& path) {
    char sz[128];
    if (path.size() >= TSP_PATH_SIZE) {
        std::snprintf(sz, sizeof sz, "its path is %u characters or more, longer than a device path can be",
                      static_cast<unsigned>(TSP_PATH_SIZE));
        return sz;
    }
    if (k.transport == "hid") {
        if (k.vendorId != GANDREL_VENDOR_ID) {
            std::snprintf(sz, sizeof sz, "its vendor id 0x%04X is not the maker's 0x%04X", static_cast<unsigned>(k.vendorId),
                          static_cast<unsigned>(GANDREL_VENDOR_ID));
            return sz;
        }
        if (k.unopenable) return "its interface does not open, so its vendor id cannot be read";
    } else {
        auto upper = [](std::string s) {
            for (char& c : s) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
            return s;
        };
        if (upper(path).find(upper(GANDREL_MAKER_WORD)) == std::string::npos)
            return "its path lacks the maker word \"" GANDREL_MAKER_WORD "\"";
    }
    std::snprintf(sz, sizeof sz, "not in its provider's list of paths, which holds %u bytes",
                  static_cast<unsigned>(TSP_PATH_LIST_SIZE));
    return sz;
}

// The explanation's lines, then a line for each key of the scenario that no provider lists.
std::vector<std::string> Explained(const scenario::Machine& machine, const std::vector<std::string>& lines,
                                   const std::vector<std::string>& listed) {
    std::vector<std::string> out = lines;
    std::set<std::string> paths;
    for (const std::string& name : listed) paths.insert(key_explain::PathOf(name));
    for (std::size_t i = 0; i < machine.keyPaths.size(); ++i) {
        if (paths.count(machine.keyPaths[i])) continue;
        out.push_back("key " + std::to_string(i) + " of the scenario: " + machine.keyFacts[i].transport + " " +
                      machine.keyPaths[i] + ": not listed: " + WhyNotListed(machine.keyFacts[i], machine.keyPaths[i]));
    }
    return out;
}

// --- The files a run writes -------------------------------------------------------------------

// The FILE of gandrel-probe's `capture` among its arguments, read as the probe reads its command
// line, and whether they hold --force; empty when they make no capture.
std::string CaptureFileOf(const std::vector<std::string>& arguments, bool* force) {
    std::vector<std::string> words;
    bool optionsEnded = false;
    *force = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (optionsEnded || a.size() < 2 || a[0] != '-') {
            words.push_back(a);
        } else if (a == "--") {
            optionsEnded = true;
        } else if (a == "--force") {
            *force = true;
        } else if ((a == "--gandrel" || a == "--tessary") && i + 1 < arguments.size()) {
            ++i;
        }
    }
    return words.size() >= 2 && words[0] == "capture" ? words[1] : std::string();
}

// --- The run ----------------------------------------------------------------------------------

// What a backend reports of a run, as it comes: each call's result (false: the output cannot be
// written, stop), each lock the DLL opened or created, each text of the debugger output.
struct Report {
    std::function<bool(std::size_t call, const std::map<int, std::uint64_t>& answers, const std::string& after,
                       std::uint64_t waitMs)>
        result;
    std::function<void(const bridge::LockRecord& lock)> lock;
    std::function<void(const std::string& text)> trace;
};

// Where a scenario runs: the host build's own DLLs on this process's simulated machine, or the
// real DLLs of a win32 build under Wine, their device calls served by it.
class Backend {
public:
    virtual ~Backend() = default;
    // The key check explained device by device: its lines and the names the providers list.
    virtual bool Explain(const scenario::Machine& machine, std::vector<std::string>* lines,
                         std::vector<std::string>* listed, std::string* error) = 0;
    // The scenario's calls, in order.
    virtual bool Calls(const scenario::Machine& machine, const Report& report, std::string* error) = 0;
};

class HostBackend : public Backend {
public:
    bool Explain(const scenario::Machine&, std::vector<std::string>* lines, std::vector<std::string>* listed,
                 std::string*) override {
        const key_explain::Explanation e = key_explain::Explain(&SimulatedClock);
        *lines = e.lines;
        *listed = e.listed;
        return true;
    }
    bool Calls(const scenario::Machine& machine, const Report& report, std::string* error) override {
        winsim::SetMutexCallObserver([&](const winsim::MutexCall& call) {
            report.lock(bridge::LockRecord{call.api, call.name, call.access, Sddl(call.security), call.error});
        });
        if (report.trace) winsim::SetDebugOutputEcho(report.trace);
        const bool made = MakeCalls(machine, report, error);
        winsim::SetMutexCallObserver(nullptr);
        winsim::SetDebugOutputEcho(nullptr);
        return made;
    }

private:
    // Loaded after the machine is laid out: Gandrel builds its providers (and loads plug-in
    // modules) when it is loaded, as on Windows; unloaded before the transcript is closed.
    static bool MakeCalls(const scenario::Machine& machine, const Report& report, std::string* error) {
        const std::string dir = OwnDirectory();
        Library gandrel, tessary;
        for (std::size_t i = 0; i < machine.calls.size(); ++i) {
            const scenario::Call& call = machine.calls[i];
            Library& lib = call.library == "Gandrel" ? gandrel : tessary;
            if (!lib.handle) {
                const std::string path = dir + "/" + call.library + ".so";
                lib.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
                if (!lib.handle) {
                    *error = "cannot load " + path + ": " + dlerror();
                    return false;
                }
            }
            void* symbol = dlsym(lib.handle, call.exportName.c_str());
            if (!symbol) {
                *error = call.library + " has no export " + call.exportName;
                return false;
            }
            auto once = [&](std::string* after) {
                if (call.exportName == "CheckKeyExist") return reinterpret_cast<int (*)()>(symbol)();
                if (call.library == "Gandrel")
                    return reinterpret_cast<int (*)(const char*)>(symbol)(call.hasArgument ? call.argument.c_str()
                                                                                             : nullptr);
                std::string buffer = call.argument;
                const int result = reinterpret_cast<int (*)(char*)>(symbol)(call.hasArgument ? &buffer[0] : nullptr);
                *after = buffer.c_str();
                return result;
            };
            std::string after;
            const std::uint64_t clockBefore = winsim::ClockMs();
            const std::map<int, std::uint64_t> answers = MakeCall(call, once, &after);
            if (!report.result(i, answers, after, winsim::ClockMs() - clockBefore)) break;
        }
        return true;
    }
};

class WineBackend : public Backend {
public:
    explicit WineBackend(const windows_side::Options& options) : m_options(options) {}
    bool Explain(const scenario::Machine& machine, std::vector<std::string>* lines, std::vector<std::string>* listed,
                 std::string* error) override {
        windows_side::Options options = m_options;
        options.explain = true;
        options.trace = false;
        windows_side::Events events;
        events.explain = [&](int, bool isListed, const std::string& text) {
            (isListed ? listed : lines)->push_back(text);
        };
        return windows_side::Run(machine, options, events, error);
    }
    bool Calls(const scenario::Machine& machine, const Report& report, std::string* error) override {
        windows_side::Events events;
        events.result = [&](int, std::size_t call, const std::map<int, std::uint64_t>& answers, const std::string& after,
                            std::uint64_t waitMs) {
            if (call < machine.calls.size()) report.result(call, answers, after, waitMs);
        };
        events.lock = [&](int, const bridge::LockRecord& lock) { report.lock(lock); };
        if (report.trace) events.trace = [&](int, const std::string& t) { report.trace(t); };
        return windows_side::Run(machine, m_options, events, error);
    }
    // gandrel-probe's commands with these arguments instead of the calls; *exitCode is the probe's.
    bool Probe(const scenario::Machine& machine, const std::vector<std::string>& arguments,
               const std::function<void(const std::string&)>& output, const Report& report, int* exitCode,
               std::string* error) {
        windows_side::Options options = m_options;
        options.probe = arguments;
        options.trace = false;
        windows_side::Events events;
        events.output = [&](int, const std::string& t) { output(t); };
        events.lock = [&](int, const bridge::LockRecord& lock) { report.lock(lock); };
        events.done = [&](int, int code) { *exitCode = code; };
        return windows_side::Run(machine, options, events, error);
    }

private:
    const windows_side::Options m_options;
};

int Run(int argc, char** argv) {
    // Output that cannot be written is reported, not a silent end by SIGPIPE, on both builds.
    signal(SIGPIPE, SIG_IGN);
    // Nothing here reads the machine's histories: a long run keeps only their last entries.
    winsim::SetRecordsKept(16);
    Sink out(stdout, "standard output");
    CommandLine cmd;
    std::string error;
    if (!ParseCommandLine(argc, argv, &cmd, &error)) return Fail(error);
    if (cmd.Has("--help") || cmd.Has("--version")) {
        const std::string text =
            cmd.Has("--help") ? Help() : std::string("gandrel-sim ") + GANDREL_VERSION_STRING + "\n";
        if (!out.Write(text, true) || !out.Finish(false)) return Fail(out.Error());
        return 0;
    }
    const bool trace = cmd.Has("--trace");
    const std::string windowsDir = cmd.Value("--windows");
    const std::string transcriptPath = cmd.Value("--transcript");
    // Everything the command line asks for is checked before any file is read or written.
    if (cmd.Has("--probe")) {
        if (windowsDir.empty()) return Fail("--probe runs gandrel-probe under Wine: it needs --windows DIR");
        if (cmd.Value("--probe").find_first_not_of(" \t\r\n") == std::string::npos)
            return Fail("option --probe needs the probe's arguments, not blanks: --probe ARGS");
        if (trace) return Fail("--trace does not apply to --probe: give the probe its own, --probe '... --trace'");
    }
    std::vector<std::string> probeArguments;
    {
        std::istringstream words(cmd.Value("--probe"));
        for (std::string w; words >> w;) probeArguments.push_back(w);
    }
    if (cmd.Has("--force") && transcriptPath.empty())
        return Fail("--force replaces the --transcript FILE: it needs --transcript (the probe's capture takes its own, "
                    "--probe 'capture FILE --force')");
    if (!windowsDir.empty()) {
        if (!windows_side::CheckBinFolder(windowsDir, &error)) return Fail(error);
        // The DLLs meet this process's virtual keys, which have its channel settings.
        std::string fingerprint;
        if (!windows_side::DllChannelFingerprint(windowsDir, &fingerprint, &error)) return Fail(error);
        const std::string own = scenario::LowerHex(scenario::OwnChannelFingerprint());
        if (!fingerprint.empty() && fingerprint != own)
            return Fail("the DLLs in " + std::filesystem::absolute(windowsDir).string() +
                        " were linked with channel settings of fingerprint " + fingerprint +
                        ", gandrel-sim with those of fingerprint " + own +
                        ": run it with a gandrel-sim built with the DLLs' settings");
    }
    // What the run writes is checked against what it reads before anything is read or started.
    {
        output_file::ReadByRun read;
        if (cmd.scenario != "-") read.AddFile(cmd.scenario, "the scenario file itself");
        else read.AddDescriptor(0, "the scenario file itself");
        if (!windowsDir.empty())
            read.AddFolder(std::filesystem::absolute(windowsDir).lexically_normal().string(), windows_side::RunFileNames());
        std::string transcriptAt, captureAt;
        if (!transcriptPath.empty() &&
            !output_file::CheckTarget(transcriptPath, output_file::Lookup::Exact, cmd.Has("--force"), read,
                                      "the transcript " + transcriptPath, &error, &transcriptAt))
            return Fail(error);
        bool captureForce = false;
        const std::string capture = CaptureFileOf(probeArguments, &captureForce);
        if (!capture.empty()) {
            const std::string shown = "the capture " + capture;
            const std::string host = windows_side::HostPathOf(windowsDir, capture);
            if (host.empty())
                return Fail(shown + " is not a file of this machine gandrel-sim can name (give a path on a drive of "
                                    "the prefix, or a relative one)");
            if (!output_file::CheckTarget(host, output_file::Lookup::AsWine, captureForce, read, shown, &error,
                                          &captureAt))
                return Fail(error);
            if (captureAt == transcriptAt)
                return Fail(shown + " is the transcript " + transcriptPath + ": the run writes each file once");
        }
    }

    std::string text;
    struct stat scenarioFile;
    if (!ReadScenario(cmd.scenario, &text, &scenarioFile, &error)) return Fail(error);
    json document;
    if (!scenario::Parse(text, &document, &error)) return Fail(error);
    text.clear();
    // A capture replayed by the DLLs of DIR must have their channel settings; the folder says
    // which when its build wrote them beside the DLLs, else this build's stand in.
    std::unique_ptr<scenario::ReplayChannel> dllChannel;
    if (!windowsDir.empty() && document.contains("capture")) {
        std::string fingerprint;
        if (!windows_side::DllChannelFingerprint(windowsDir, &fingerprint, &error)) return Fail(error);
        if (!fingerprint.empty())
            dllChannel.reset(new scenario::ReplayChannel{
                fingerprint, "the DLLs in " + std::filesystem::absolute(windowsDir).string() + " were linked with those of"});
    }
    scenario::Machine machine;
    if (!scenario::Build(document, &machine, &error, dllChannel.get())) return Fail(error);
    std::string wineVersion;
    if (!windowsDir.empty() && !windows_side::WineVersionFor(machine.windows, &wineVersion, &error)) return Fail(error);
    // The options of every Wine run, made once (the explanation and the probe's commands are
    // not traced).
    windows_side::Options wineOptions;
    wineOptions.dllDir = windowsDir;
    wineOptions.trace = trace;
    WineBackend wine(wineOptions);
    HostBackend host;
    Backend& backend = windowsDir.empty() ? static_cast<Backend&>(host) : wine;
    if (cmd.Has("--explain")) {
        // On a machine of its own, so that the calls meet the keys as the scenario lays them out.
        std::vector<std::string> lines, listed;
        if (!backend.Explain(machine, &lines, &listed, &error)) return Fail(error);
        for (const std::string& line : Explained(machine, lines, listed)) std::fprintf(stderr, "%s\n", line.c_str());
        machine = scenario::Machine();
        if (!scenario::Build(document, &machine, &error, dllChannel.get())) return Fail(error);
    }
    document = json();

    std::unique_ptr<Sink> transcript;
    std::unique_ptr<TranscriptLines> lines;
    output_file::NewFile transcriptFile;
    const LockOwners owners(machine);
    if (!transcriptPath.empty()) {
        FILE* f = transcriptFile.Open(transcriptPath, cmd.Has("--force"), "the transcript " + transcriptPath, &error);
        if (!f) return Fail(error);
        transcript = std::make_unique<Sink>(f, "the transcript " + transcriptPath);
        lines = std::make_unique<TranscriptLines>(transcript.get());
        for (auto& key : machine.keys) {
            key->SetTranscript([&](int index, char direction, const std::vector<std::uint8_t>& frame) {
                lines->Frame(index, std::to_string(index) + ' ' + direction + ' ' + bridge::HexText(frame.data(), frame.size()) + '\n');
            });
        }
    }
    // The lines of call i are held when it is made on several threads.
    auto holdFor = [&](std::size_t call) {
        if (lines) lines->Hold(call < machine.calls.size() && machine.calls[call].concurrent);
    };
    // Everything written reached its file, or the run says which did not.
    auto finish = [&]() {
        if (lines) lines->Hold(false);
        if (transcript && !transcript->Finish(true)) return Fail(transcript->Error());
        if (transcript && !transcriptFile.Commit(&error)) return Fail(error);
        if (!out.Finish(false)) return Fail(out.Error());
        // The explanation and the trace lines go to standard error: losing them is a failure too
        // (one that cannot be reported there).
        if (std::ferror(stderr) || std::fflush(stderr) != 0) return 2;
        return 0;
    };
    Report report;
    report.result = [&](std::size_t call, const std::map<int, std::uint64_t>& answers, const std::string& after,
                        std::uint64_t waitMs) {
        // What the call sent is written before its line, as the other build writes it.
        holdFor(machine.calls.size());
        const bool written = out.Write(ResultLine(machine.calls[call], answers, after, waitMs), true);
        holdFor(call + 1);
        return written;
    };
    report.lock = [&](const bridge::LockRecord& lock) {
        const int key = owners.KeyOf(lock.name);
        if (lines) lines->Lock(key, std::to_string(key) + " L " + lock.name + '\n');
        if (trace) TraceLock(lock.api, lock.name, lock.access, lock.sddl, lock.error);
    };
    if (trace) report.trace = [](const std::string& t) { std::fputs(t.c_str(), stderr); };

    if (cmd.Has("--probe")) {
        const std::vector<std::string>& arguments = probeArguments;
        int probeCode = 2;
        // The probe's lock calls are transcribed, not traced.
        Report probeReport = report;
        winsim::ReplayRecordingsForEachCheck(true);
        probeReport.lock = [&](const bridge::LockRecord& lock) {
            const int key = owners.KeyOf(lock.name);
            if (lines) lines->Lock(key, std::to_string(key) + " L " + lock.name + '\n');
        };
        if (!wine.Probe(machine, arguments, [&](const std::string& t) { out.Write(t, true); }, probeReport, &probeCode,
                        &error))
            return Fail(error);
        // The probe's answers (0 a key, 1 none) give way to the recording's verdict; its 2 and a
        // failure to write what it printed do not.
        const int written = finish();
        return scenario::RecordingVerdict(written != 0 ? written : probeCode, true);
    }
    holdFor(0);
    if (!backend.Calls(machine, report, &error)) return Fail(error);
    return scenario::RecordingVerdict(finish());
}

}  // namespace

int main(int argc, char** argv) {
    // Nothing a scenario or the machine does ends gandrel-sim without its one line.
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        return Fail(std::string("stopped: ") + e.what());
    }
}
