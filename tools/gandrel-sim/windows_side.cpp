#include "windows_side.h"

#include <openssl/evp.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "device_server.h"
#include "prefix_guard.h"
#include "recorded_key.h"
#include "runner_errors.h"
#include "run_setup.h"
#include "scenario_module_model.h"
#include "winsim.h"

namespace windows_side {
namespace {

namespace fs = std::filesystem;

thread_local int t_runner = 0;

struct WineVersion {
    std::uint32_t platform, major, minor;
    const char* name;
};

// The Windows versions Wine's version setting offers.
const WineVersion kWineVersions[] = {
    {0, 2, 0, "win20"},   {0, 3, 0, "win30"},   {0, 3, 10, "win31"},  {1, 4, 0, "win95"},
    {1, 4, 10, "win98"},  {1, 4, 90, "winme"},  {2, 3, 51, "nt351"},  {2, 4, 0, "nt40"},
    {2, 5, 0, "win2k"},   {2, 5, 1, "winxp"},   {2, 5, 2, "win2003"}, {2, 6, 0, "vista"},
    {2, 6, 1, "win7"},    {2, 6, 2, "win8"},    {2, 6, 3, "win81"},   {2, 10, 0, "win10"},
};

// Wine's drive Z: is the root of this machine's file system.
std::string WindowsPath(const fs::path& p) {
    std::string s = "Z:" + fs::absolute(p).lexically_normal().string();
    for (char& c : s)
        if (c == '/') c = '\\';
    return s;
}

bool Sha256(const fs::path& file, std::string* hex) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    char buf[65536];
    while (in) {
        in.read(buf, sizeof buf);
        if (in.gcount() > 0) EVP_DigestUpdate(ctx, buf, static_cast<std::size_t>(in.gcount()));
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx, md, &n);
    EVP_MD_CTX_free(ctx);
    static const char digits[] = "0123456789abcdef";
    hex->clear();
    for (unsigned i = 0; i < n; ++i) {
        hex->push_back(digits[md[i] >> 4]);
        hex->push_back(digits[md[i] & 15]);
    }
    return true;
}

// The file is the one its build made: its hash matches the one the build wrote beside it.
bool CheckBuilt(const fs::path& dll, std::string* error) {
    std::ifstream recorded(dll.string() + ".sha256");
    std::string expected;
    recorded >> expected;
    std::string actual;
    if (!Sha256(dll, &actual)) {
        *error = "cannot read " + dll.string();
        return false;
    }
    if (expected.empty()) {
        *error = "no " + dll.filename().string() + ".sha256 beside " + dll.string() + ": not a win32 build folder";
        return false;
    }
    if (expected != actual) {
        *error = dll.string() + " is not the file its build made (its SHA-256 differs from " + dll.filename().string() +
                 ".sha256)";
        return false;
    }
    return true;
}

fs::path BuildDirOf(const fs::path& dir) {
    for (fs::path p = fs::absolute(dir); !p.empty(); p = p.parent_path()) {
        if (fs::exists(p / "CMakeCache.txt")) return p;
        if (p == p.root_path()) break;
    }
    return fs::absolute(dir);
}

bool WriteFully(int fd, const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// *got: how many bytes came, also when the stream ended first.
bool ReadFully(int fd, std::uint8_t* p, std::size_t size, std::size_t* got = nullptr) {
    std::size_t done = 0;
    bool whole = true;
    while (done < size) {
        const ssize_t n = read(fd, p + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            whole = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (got) *got = done;
    return whole;
}

// notMessage: when what came cannot start a message, its bytes (text a launcher printed where
// the runner's messages go, such as Wine's word that it cannot start a program).
bool ReadMessage(int fd, std::vector<std::uint8_t>* body, std::string* notMessage = nullptr) {
    std::uint8_t head[4];
    std::size_t got = 0;
    const bool whole = ReadFully(fd, head, 4, &got);
    const std::uint32_t n = whole ? bridge::FrameLength(head) : 0;
    if (n == 0) {
        if (notMessage) notMessage->assign(reinterpret_cast<const char*>(head), got);
        return false;
    }
    body->resize(n);
    return ReadFully(fd, body->data(), n);
}

struct Process {
    pid_t pid = -1;
    int toRunner = -1;
    int fromRunner = -1;
    int errors = -1;  // the runner's standard error
};

bool Spawn(const std::vector<std::string>& args, const fs::path& buildDir, Process* p, std::string* error) {
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) {
        *error = "cannot make pipes for the Windows runner";
        return false;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        *error = "cannot start the Windows runner";
        return false;
    }
    if (pid == 0) {
        setpgid(0, 0);  // the runner and the child it starts: one group, stopped together on a signal
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        setenv("GANDREL_WINE_BUILD_DIR", buildDir.c_str(), 0);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        std::fprintf(stderr, "gandrel-sim: cannot run %s: %s\n", argv[0], std::strerror(errno));
        _exit(127);
    }
    setpgid(pid, pid);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    p->errors = err[0];
    p->pid = pid;
    p->toRunner = in[1];
    p->fromRunner = out[0];
    return true;
}

std::string SetupText(const scenario::Machine& m, const std::string& wineVersion, const Options& o,
                      const std::string& dllDir, const std::string& journal, bool alone) {
    const scenario::WindowsSpec& w = m.windows;
    const bool nt = w.platform == 2;
    // A program without a compatibility manifest is told 6.2 from Windows 8 on.
    const bool capped = nt && (w.major > 6 || (w.major == 6 && w.minor >= 2));
    bridge::RunSetup s;
    s.wineVersion = wineVersion;
    s.platform = static_cast<std::uint32_t>(w.platform);
    s.queryMajor = capped ? 6 : static_cast<std::uint32_t>(w.major);
    s.queryMinor = capped ? 2 : static_cast<std::uint32_t>(w.minor);
    s.ntMajor = static_cast<std::uint32_t>(w.major);
    s.ntMinor = static_cast<std::uint32_t>(w.minor);
    s.elevated = w.elevated;
    s.trace = o.trace;
    s.breakLock = o.breakLock;
    s.explain = o.explain;
    s.probe = o.probe;
    s.dllDir = dllDir;
    s.journal = journal;
    s.alone = alone;
    for (const scenario::RegistryValue& r : m.registry)
        s.registry.push_back(bridge::SetupRegistryValue{r.key, !r.name.empty(), r.name, static_cast<std::uint32_t>(r.type),
                                                        std::string(r.data.begin(), r.data.end())});
    for (const scenario::Call& c : m.calls)
        s.calls.push_back(
            bridge::SetupCall{c.library, c.exportName, c.hasArgument, c.argument, c.concurrent ? c.threads : 0, c.repeat});
    return bridge::SetupText(s);
}

std::string ModulesText(const scenario::Machine& m) {
    std::string s;
    for (const scenario::Module& mod : m.modules)
        s += scenario_module::DescriptionLine(scenario_module::Description{mod.file, mod.type, mod.devices});
    return s;
}

// Everything one run shares between its runners' threads.
struct Shared {
    std::mutex lock;
    std::condition_variable changed;
    int hellos = 0;
    int runners = 0;
    std::string error;
    // Why a runner's launcher stopped the run, when it needs the prefix to itself.
    bridge::AloneReason alone = bridge::AloneReason::None;
};

// Why a runner's Serve ended when the runner never said hello; Wine's lines then tell why.
const char kNotStarted[] = "the Windows runner did not start";

// What Wine said of a runner that never started (a prefix it refused, a runner it could not
// run), else how its launcher ended.
std::string WineSaid(const RunnerErrors& errors, int status) {
    const std::string reason = errors.Reason();
    if (!reason.empty()) return reason;
    if (WIFSIGNALED(status)) return "Wine was ended by signal " + std::to_string(WTERMSIG(status)) + ", saying nothing";
    return "Wine ended with exit code " + std::to_string(WEXITSTATUS(status)) + ", saying nothing";
}

void Serve(int index, Process proc, Shared* shared, const Events& events, RunnerErrors* errors) {
    t_runner = index;
    DeviceServer server;
    auto fail = [&](const std::string& text) {
        std::lock_guard<std::mutex> guard(shared->lock);
        if (shared->error.empty()) shared->error = text;
        ++shared->hellos;  // never leave the others waiting for this one
        shared->changed.notify_all();
    };
    bool said = false;
    std::uint64_t clockAtLast = 0;  // the simulated clock at Go, then at each Result
    for (;;) {
        std::vector<std::uint8_t> body;
        std::string printed;
        if (!ReadMessage(proc.fromRunner, &body, said ? nullptr : &printed)) {
            if (!said) errors->Printed(printed + TextLeft(proc.fromRunner));
            fail(said ? "the Windows runner ended before it had made every call" : kNotStarted);
            break;
        }
        bridge::Reader r(std::move(body));
        // A message not read exactly to its end is not the one it claims to be: the run ends.
        auto refuse = [&](const std::string& refusal) {
            fail("gandrel-sim refused " + refusal);
            close(proc.toRunner);
            close(proc.fromRunner);
        };
        std::string refusal;
        // A message that only reports: decoded, then told under the run's lock.
        auto report = [&](auto message, const auto& tell) {
            if (!bridge::Decode(r, &message, &refusal)) {
                refuse(refusal);
                return false;
            }
            std::lock_guard<std::mutex> guard(shared->lock);
            tell(message);
            return true;
        };
        switch (r.Type()) {
        case bridge::Msg::Hello: {
            bridge::HelloMessage hello;
            if (!bridge::DecodeHello(r, &hello, &refusal)) return refuse(refusal);
            errors->Started();
            std::unique_lock<std::mutex> guard(shared->lock);
            ++shared->hellos;
            said = true;
            shared->changed.notify_all();
            // Every runner starts its calls at once, so that runners meet on the same keys.
            shared->changed.wait(guard, [&] { return shared->hellos >= shared->runners; });
            guard.unlock();
            clockAtLast = winsim::ClockMs();
            WriteFully(proc.toRunner, bridge::Encode(bridge::GoMessage()).Frame());
            break;
        }
        case bridge::Msg::Call: {
            std::vector<std::uint8_t> reply;
            // The runner waits for a reply it will not get: end the run.
            if (!server.Serve(r, &reply, &refusal)) return refuse(refusal);
            WriteFully(proc.toRunner, reply);
            break;
        }
        case bridge::Msg::Result:
        case bridge::Msg::Results: {
            std::uint32_t call = 0;
            std::map<int, std::uint64_t> answers;
            std::string after;
            if (r.Type() == bridge::Msg::Result) {
                bridge::ResultMessage m;
                if (!bridge::Decode(r, &m, &refusal)) return refuse(refusal);
                call = m.call;
                ++answers[m.result];
                after = m.after;
            } else {
                bridge::ResultsMessage m;
                if (!bridge::Decode(r, &m, &refusal)) return refuse(refusal);
                call = m.call;
                for (const bridge::Answer& a : m.answers) answers[a.answer] += a.count;
                after = m.after;
            }
            // The runner's waits are its Sleep calls, served on this machine's clock.
            const std::uint64_t now = winsim::ClockMs();
            const std::uint64_t waited = now - clockAtLast;
            clockAtLast = now;
            std::lock_guard<std::mutex> guard(shared->lock);
            if (events.result) events.result(index, call, answers, after, waited);
            break;
        }
        case bridge::Msg::Explain:
            if (!report(bridge::ExplainMessage(), [&](const bridge::ExplainMessage& m) {
                    if (events.explain) events.explain(index, m.listed, m.text);
                }))
                return;
            break;
        case bridge::Msg::Output:
            if (!report(bridge::OutputMessage(), [&](const bridge::OutputMessage& m) {
                    if (events.output) events.output(index, m.text);
                }))
                return;
            break;
        case bridge::Msg::Trace:
            if (!report(bridge::TraceMessage(), [&](const bridge::TraceMessage& m) {
                    if (events.trace) events.trace(index, m.text);
                }))
                return;
            break;
        case bridge::Msg::Lock:
            if (!report(bridge::LockMessage(), [&](const bridge::LockRecord& m) {
                    if (events.lock) events.lock(index, m);
                }))
                return;
            break;
        case bridge::Msg::Done: {
            bridge::DoneMessage m;
            if (!bridge::Decode(r, &m, &refusal)) return refuse(refusal);
            {
                std::lock_guard<std::mutex> guard(shared->lock);
                if (events.done) events.done(index, m.probeExitCode);
            }
            if (m.openHandles != 0 || server.OpenTokens() != 0 || server.PendingTransfers() != 0)
                fail("the DLL left " + std::to_string(server.OpenTokens()) + " device objects open and " +
                     std::to_string(server.PendingTransfers()) + " transfers pending");
            if (!said) fail("the Windows runner finished without starting");
            close(proc.toRunner);
            close(proc.fromRunner);
            return;
        }
        case bridge::Msg::Fatal: {
            bridge::FatalMessage m;
            if (!bridge::Decode(r, &m, &refusal)) return refuse(refusal);
            if (m.alone != bridge::AloneReason::None) {
                std::lock_guard<std::mutex> guard(shared->lock);
                shared->alone = m.alone;
            }
            fail("the Windows runner stopped: " + m.text);
            close(proc.toRunner);
            close(proc.fromRunner);
            return;
        }
        default:
            fail("the Windows runner sent a message gandrel-sim does not know");
            break;
        }
    }
    close(proc.toRunner);
    close(proc.fromRunner);
}

}  // namespace

int CurrentRunner() { return t_runner; }

bool WineVersionFor(const scenario::WindowsSpec& w, std::string* name, std::string* error) {
    bool platform = false, major = false;
    for (const WineVersion& v : kWineVersions) {
        if (v.platform != w.platform) continue;
        platform = true;
        if (v.major != w.major) continue;
        major = true;
        if (v.minor != w.minor) continue;
        *name = v.name;
        if (w.session != 1) {
            *error = "member windows.session: Wine runs every program in session 1";
            return false;
        }
        return true;
    }
    const std::string what = "Windows " + std::to_string(w.major) + "." + std::to_string(w.minor) + " (platform " +
                             std::to_string(w.platform) + ")";
    *error = std::string("member windows.") + (!platform ? "platform" : !major ? "major" : "minor") +
             ": Wine cannot emulate " + what;
    return false;
}

namespace {
const char* const kRunFiles[] = {"gandrel-runner.exe", "gandrel-wine.sh", "gandrel-scenario-module.dll",
                                 "gandrel-scenario-module-notype.dll", "Gandrel.dll", "Tessary.dll",
                                 "Gandrel.dll.sha256", "Tessary.dll.sha256", "gandrel-runner.exe.sha256"};
// The files a run executes that the build hashed: the DLLs, and the runner, whose end of the wire
// must be the one this gandrel-sim was built with.
const char* const kBuiltFiles[] = {"Gandrel.dll", "Tessary.dll", "gandrel-runner.exe"};
}  // namespace

bool CheckBinFolder(const std::string& dllDir, std::string* error) {
    const fs::path dir = fs::absolute(dllDir);
    for (const char* file : kRunFiles) {
        if (!fs::exists(dir / file) && std::strstr(file, ".sha256") == nullptr) {
            *error = "no " + std::string(file) + " in " + dir.string() + ": not the bin folder of a win32 build";
            return false;
        }
    }
    for (const char* file : kBuiltFiles)
        if (!CheckBuilt(dir / file, error)) return false;
    return true;
}

bool DllChannelFingerprint(const std::string& dllDir, std::string* fingerprint, std::string* error) {
    fingerprint->clear();
    std::string seen;
    for (const char* dll : {"Gandrel.dll", "Tessary.dll"}) {
        const fs::path file = fs::absolute(dllDir) / (std::string(dll) + ".channel-fingerprint");
        std::ifstream in(file);
        if (!in) continue;
        std::string line;
        std::getline(in, line, '\n');
        const std::string fp = line.substr(0, line.find(' '));
        if (!scenario::IsChannelFingerprint(fp)) {
            *error = file.string() + " is malformed: \"" + scenario::Shown(fp) +
                     "\" is not a channel-settings fingerprint (16 hex digits)";
            return false;
        }
        const std::string lower = scenario::LowerHex(fp);
        if (!seen.empty() && lower != seen) {
            *error = "the DLLs in " + fs::absolute(dllDir).string() + " were linked with different channel settings: " +
                     "Gandrel.dll of fingerprint " + seen + ", Tessary.dll of fingerprint " + lower;
            return false;
        }
        seen = lower;
    }
    *fingerprint = seen;
    return true;
}

std::vector<std::string> RunFileNames() {
    std::vector<std::string> names(std::begin(kRunFiles), std::end(kRunFiles));
    for (const char* dll : {"Gandrel.dll", "Tessary.dll"}) names.push_back(std::string(dll) + ".channel-fingerprint");
    return names;
}

std::string HostPathOf(const std::string& dllDir, const std::string& windowsName) {
    std::string name = windowsName;
    for (char& c : name)
        if (c == '/') c = '\\';
    if (name.compare(0, 4, "\\\\?\\") == 0 || name.compare(0, 4, "\\??\\") == 0) {
        name = name.substr(4);
        if (name.compare(0, 4, "UNC\\") == 0) return "";
    }
    const fs::path dir = fs::absolute(dllDir);
    const fs::path prefix = prefix_guard::PrefixFor(dir, BuildDirOf(dir));
    // A drive is what the prefix's dosdevices link names; a prefix not yet made will have Wine's
    // two defaults.
    auto driveRoot = [&](char letter) -> std::string {
        const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
        std::error_code ec;
        const fs::path root = fs::canonical(prefix / "dosdevices" / (std::string(1, lower) + ":"), ec);
        if (!ec) return root.string();
        if (lower == 'z') return "/";
        if (lower == 'c') return (prefix / "drive_c").string();
        return "";
    };
    auto under = [](const std::string& root, std::string rest) -> std::string {
        if (root.empty()) return "";
        for (char& c : rest)
            if (c == '\\') c = '/';
        return root + (root.back() == '/' ? "" : "/") + rest;
    };
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return "";
    if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':')
        return under(driveRoot(name[0]), name.substr(2));
    if (name.compare(0, 2, "\\\\") == 0) return "";  // a share: not a file of this machine
    if (!name.empty() && name[0] == '\\') {
        // Rooted on the current folder's drive: the drive whose root lies deepest above it.
        std::string best;
        for (char letter = 'a'; letter <= 'z'; ++letter) {
            const std::string root = driveRoot(letter);
            if (root.empty()) continue;
            const std::string withSlash = root.back() == '/' ? root : root + "/";
            if ((std::string(cwd) + "/").compare(0, withSlash.size(), withSlash) == 0 && root.size() > best.size())
                best = root;
        }
        return under(best, name.substr(1));
    }
    return under(cwd, name);
}

namespace {

// alone: why the run must have the prefix to itself (None: it may share it, unless the scenario or
// the prefix says otherwise). *needsAlone: when it failed because it needs the prefix to itself, why.
bool RunOnce(const scenario::Machine& machine, const Options& options, const Events& events, bridge::AloneReason alone,
             bridge::AloneReason* needsAlone, std::string* error) {
    std::string wineVersion;
    if (!WineVersionFor(machine.windows, &wineVersion, error)) return false;
    const fs::path dir = fs::absolute(options.dllDir);
    if (!CheckBinFolder(options.dllDir, error)) return false;

    // The prefix as the run found it, whatever ends the run; runs that change its registry have it
    // to themselves.
    const fs::path buildDir = BuildDirOf(dir);
    const fs::path prefix = prefix_guard::PrefixFor(dir, buildDir);
    setenv("WINEPREFIX", prefix.c_str(), 1);
    prefix_guard::Guard guard;
    if (alone == bridge::AloneReason::None && !machine.registry.empty()) alone = bridge::AloneReason::ScenarioRegistry;
    if (alone == bridge::AloneReason::None && prefix_guard::PrefixHoldsLibraryValues(prefix))
        alone = bridge::AloneReason::PrefixValuesOnDisk;
    const bool exclusive = alone != bridge::AloneReason::None;
    if (!guard.Begin(prefix, dir, buildDir, exclusive, error)) return false;

    // A folder of the run's own: the runner copies (one name each, so that Wine's per-program
    // version setting is theirs alone) and the scenario's plug-in modules beside them.
    std::string pattern = (fs::temp_directory_path() / "gandrel-sim-XXXXXX").string();
    if (!mkdtemp(&pattern[0])) {
        *error = "cannot make a temporary folder";
        return false;
    }
    const fs::path temp = pattern;
    if (!guard.Folder(temp)) {
        std::error_code removed;
        fs::remove_all(temp, removed);
        *error = "cannot write the prefix journal " + guard.Journal().string();
        return false;
    }
    struct Cleanup {
        fs::path p;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(p, ec);
        }
    } cleanup{temp};
    const std::string tag = temp.filename().string().substr(std::string("gandrel-sim-").size());
    std::error_code ec;
    // The probe finds the DLLs beside itself, as where it is installed.
    if (!options.probe.empty()) {
        for (const char* dll : {"Gandrel.dll", "Tessary.dll"}) {
            fs::copy_file(dir / dll, temp / dll, fs::copy_options::overwrite_existing, ec);
            if (ec) {
                *error = std::string("cannot place ") + dll + " beside the runner";
                return false;
            }
        }
    }
    for (const scenario::Module& m : machine.modules) {
        const char* source = m.hasType ? "gandrel-scenario-module.dll" : "gandrel-scenario-module-notype.dll";
        fs::copy_file(dir / source, temp / m.file, fs::copy_options::overwrite_existing, ec);
        if (ec) {
            *error = "cannot place the plug-in module " + m.file;
            return false;
        }
    }
    // The runner loads the DLLs through the ANSI code page, which cannot name every folder: from
    // a folder whose path is not plain ASCII they are loaded from copies in the run's own.
    fs::path dllDir = dir;
    const std::string dirPath = WindowsPath(dir);
    if (std::any_of(dirPath.begin(), dirPath.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        dllDir = temp / "dlls";
        fs::create_directory(dllDir, ec);
        for (const char* dll : {"Gandrel.dll", "Tessary.dll"})
            if (!ec) fs::copy_file(dir / dll, dllDir / dll, ec);
        if (ec) {
            *error = "cannot copy the DLLs into the run's folder " + temp.string();
            return false;
        }
    }
    std::ofstream(temp / scenario_module::kDescriptions) << ModulesText(machine);
    std::ofstream(temp / bridge::kSetupFile)
        << SetupText(machine, wineVersion, options, WindowsPath(dllDir), WindowsPath(guard.Journal()), exclusive);

    signal(SIGPIPE, SIG_IGN);
    Shared shared;
    shared.runners = options.runners;
    std::vector<Process> processes;
    for (int i = 0; i < options.runners; ++i) {
        const fs::path exe = temp / ("gandrel-runner-" + tag + "-" + std::to_string(i) + ".exe");
        fs::copy_file(dir / "gandrel-runner.exe", exe, ec);
        Process p;
        if (ec || !Spawn({(dir / "gandrel-wine.sh").string(), exe.string(), WindowsPath(temp / bridge::kSetupFile)}, buildDir,
                         &p, error)) {
            if (ec) *error = "cannot copy the Windows runner";
            for (Process& q : processes) {
                kill(q.pid, SIGTERM);
                waitpid(q.pid, nullptr, 0);
                for (int fd : {q.toRunner, q.fromRunner, q.errors}) close(fd);
            }
            return false;
        }
        processes.push_back(p);
        guard.Watch(p.pid);
    }
    std::vector<std::unique_ptr<RunnerErrors>> forwarders;
    for (Process& p : processes) forwarders.push_back(std::make_unique<RunnerErrors>(p.errors));
    std::vector<std::thread> threads;
    for (int i = 0; i < options.runners; ++i)
        threads.emplace_back(Serve, i, processes[static_cast<std::size_t>(i)], &shared, std::cref(events),
                             forwarders[static_cast<std::size_t>(i)].get());
    for (std::thread& t : threads) t.join();
    bool exitedWell = true;
    std::string notStarted;  // what Wine said of the first runner that never started
    for (std::size_t i = 0; i < processes.size(); ++i) {
        int status = 0;
        while (waitpid(processes[i].pid, &status, 0) < 0 && errno == EINTR) {
        }
        guard.Unwatch(processes[i].pid);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) exitedWell = false;
        forwarders[i]->Finish();
        if (notStarted.empty() && !forwarders[i]->WasStarted()) notStarted = WineSaid(*forwarders[i], status);
    }
    forwarders.clear();
    if (shared.error == kNotStarted) {
        *error = std::string(kNotStarted) + " under Wine: " + notStarted;
        return false;
    }
    if (!shared.error.empty()) {
        *error = shared.error;
        *needsAlone = shared.alone;
        return false;
    }
    if (!exitedWell) {
        *error = "the Windows runner failed";
        return false;
    }
    return true;
}

}  // namespace

bool Run(const scenario::Machine& machine, const Options& options, const Events& events, std::string* error) {
    // The prefix's own values where the libraries read may not be on disk yet when a run starts
    // (Wine writes the registry out now and then): the launcher tells, before it changes anything.
    bridge::AloneReason needsAlone = bridge::AloneReason::None;
    if (RunOnce(machine, options, events, bridge::AloneReason::None, &needsAlone, error)) return true;
    if (needsAlone == bridge::AloneReason::None) return false;
    error->clear();
    return RunOnce(machine, options, events, needsAlone, &needsAlone, error);
}

}  // namespace windows_side
