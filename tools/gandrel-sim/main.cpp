// gandrel-sim: builds a simulated Windows from a scenario, loads the libraries as the update
// tool does, runs the scenario's calls in order and prints one JSON object a line.
//   gandrel-sim [--windows DIR] [--transcript FILE] [--trace] SCENARIO.json   (- for standard input)
// With --windows the calls are made by the real DLLs of the win32 build in DIR under Wine, their
// device calls served by the same simulated machine; the lines and the transcript are the same.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <sstream>
#include <string>
#include <vector>

#include "command_line.h"
#include "gandrel_version.h"
#include "hex_text.h"
#include "host_backend.h"
#include "output_file.h"
#include "probe_options.h"
#include "recorded_key.h"
#include "run_output.h"
#include "scenario.h"
#include "windows_side.h"
#include "wine_backend.h"
#include "winsim.h"
#include "winsim_recorded.h"

namespace {

using nlohmann::json;

// --- The command line ------------------------------------------------------------------------

// Every option gandrel-sim understands; --help lists them in this order.
const cli::Option kOptions[] = {
    {"--windows", "DIR", false, "make the calls with the real DLLs of the win32 build in DIR, under Wine"},
    {"--transcript", "FILE", true, "write every frame the keys exchange and every lock opened to FILE, a new file"},
    {"--force", nullptr, false,
     "replace the --transcript FILE when it exists (written beside it, then renamed over it)"},
    {"--trace", nullptr, false, "write the live trace lines and each lock call to standard error"},
    {"--explain", nullptr, false,
     "first explain the key check device by device on standard error, as gandrel-probe keys does"},
    {"--probe", "ARGS", false,
     "with --windows: instead of the calls, run gandrel-probe ARGS (its own code, beside copies "
     "of the DLLs) against the scenario's keys; its output and exit code are gandrel-sim's "
     "(3 in place of its answers when a recorded key's recording was not followed)"},
    {"--help", nullptr, false, "print this text and exit"},
    {"--version", nullptr, false, "print the version and exit"},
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
    for (const cli::Option& o : kOptions) {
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

// The options given, and the scenario.
struct CommandLine {
    cli::Parsed parsed;
    std::string scenario;
    bool Has(const char* name) const { return parsed.Has(name); }
    std::string Value(const char* name) const { return parsed.Value(name); }
};

bool ParseCommandLine(int argc, char** argv, CommandLine* cmd, std::string* error) {
    cmd->parsed = cli::Parse(cli::Arguments(argc, argv), kOptions);
    const cli::Parsed& p = cmd->parsed;
    switch (p.refused) {
    case cli::Refused::None:
        break;
    case cli::Refused::UnknownOption:
        *error = "unknown option " + p.name + " (gandrel-sim --help lists the options)";
        return false;
    case cli::Refused::FlagWithValue:
        *error = "option " + p.name + " takes no value";
        return false;
    case cli::Refused::NoValue:
    case cli::Refused::EmptyValue:
        *error = "option " + p.name + " needs a value: " + p.name + " " + p.option->value;
        return false;
    case cli::Refused::GivenTwice:
        *error = "option " + p.name + " given twice";
        return false;
    }
    // Standard output carries the result lines: "-" names no transcript, however given.
    if (cmd->Value("--transcript") == "-") {
        *error = "option --transcript needs a file, not - (standard output carries the result lines)";
        return false;
    }
    if (p.words.size() > 1) {
        *error = "one scenario at a time (" + p.words[0] + " and " + p.words[1] + " given)";
        return false;
    }
    if (p.words.empty() && !cmd->Has("--help") && !cmd->Has("--version")) {
        *error = std::string("no scenario given (") + kUsage + ")";
        return false;
    }
    if (!p.words.empty()) cmd->scenario = p.words[0];
    return true;
}

// --- Errors and the scenario ----------------------------------------------------------------

// One line on standard error, whatever the text holds.
int Fail(const std::string& line) {
    std::string shown;
    for (char c : line) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", u);
            shown += escaped;
        } else {
            shown += c;
        }
    }
    std::fprintf(stderr, "gandrel-sim: %s\n", shown.c_str());
    return 2;
}

std::string Reason(int error) { return std::strerror(error); }

// The whole scenario, refusing what cannot be one before reading it all.
bool ReadScenario(const std::string& path, std::string* text, std::string* error) {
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
    struct stat info;
    if (fstat(fd, &info) != 0) {
        *error = "cannot read the scenario " + name + ": " + Reason(errno);
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        *error = "cannot read the scenario " + name + ": it is a directory";
        return false;
    }
    const std::string tooLarge = "the scenario " + name + " is larger than " + MiB(scenario::kMostScenarioBytes);
    if (S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) > scenario::kMostScenarioBytes) {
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

// --- The files a run writes -------------------------------------------------------------------

// The FILE of gandrel-probe's `capture` among its arguments, read as the probe reads its command
// line, and whether they hold --force; empty when they make no capture (or the probe will refuse
// them).
std::string CaptureFileOf(const std::vector<std::string>& arguments, bool* force) {
    const cli::Parsed p = cli::Parse(arguments, probe::kProbeOptions);
    *force = p.Has("--force");
    if (p.refused != cli::Refused::None) return std::string();
    return p.words.size() >= 2 && p.words[0] == "capture" ? p.words[1] : std::string();
}

// --- The run ----------------------------------------------------------------------------------

using backend::Report;
using run_output::Sink;
using run_output::TranscriptLines;

// Everything the command line asks for is checked before any file is read or written: 0, or
// the exit code after the one line that says what is wrong. *probeArguments: --probe's words.
int CheckOptions(const CommandLine& cmd, std::vector<std::string>* probeArguments) {
    std::string error;
    const bool trace = cmd.Has("--trace");
    const std::string windowsDir = cmd.Value("--windows");
    const std::string transcriptPath = cmd.Value("--transcript");
    if (cmd.Has("--probe")) {
        if (windowsDir.empty()) return Fail("--probe runs gandrel-probe under Wine: it needs --windows DIR");
        if (cmd.Value("--probe").find_first_not_of(" \t\r\n") == std::string::npos)
            return Fail("option --probe needs the probe's arguments, not blanks: --probe ARGS");
        if (trace) return Fail("--trace does not apply to --probe: give the probe its own, --probe '... --trace'");
    }
    {
        std::istringstream words(cmd.Value("--probe"));
        for (std::string w; words >> w;) probeArguments->push_back(w);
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
    return 0;
}

// What the run writes is checked against what it reads before anything is read or started: 0,
// or the exit code after the line that says what is wrong.
int CheckTargets(const CommandLine& cmd, const std::vector<std::string>& probeArguments) {
    std::string error;
    const std::string windowsDir = cmd.Value("--windows");
    const std::string transcriptPath = cmd.Value("--transcript");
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
        if (!output_file::CheckTarget(host, output_file::Lookup::AsWine, captureForce, read, shown, &error, &captureAt))
            return Fail(error);
        if (captureAt == transcriptAt)
            return Fail(shown + " is the transcript " + transcriptPath + ": the run writes each file once");
    }
    return 0;
}

// The scenario read, parsed and laid out on the machine: 0, or the exit code after the line that
// says why not. *document and *dllChannel lay out a second machine (--explain uses the first).
int LoadScenario(const CommandLine& cmd, json* document, std::unique_ptr<scenario::ReplayChannel>* dllChannel,
                 scenario::Machine* machine) {
    std::string error;
    const std::string windowsDir = cmd.Value("--windows");
    std::string text;
    if (!ReadScenario(cmd.scenario, &text, &error)) return Fail(error);
    if (!scenario::Parse(text, document, &error)) return Fail(error);
    text.clear();
    // A capture replayed by the DLLs of DIR must have their channel settings; the folder says
    // which when its build wrote them beside the DLLs, else this build's stand in.
    if (!windowsDir.empty() && document->contains("capture")) {
        std::string fingerprint;
        if (!windows_side::DllChannelFingerprint(windowsDir, &fingerprint, &error)) return Fail(error);
        if (!fingerprint.empty())
            dllChannel->reset(new scenario::ReplayChannel{
                fingerprint,
                "the DLLs in " + std::filesystem::absolute(windowsDir).string() + " were linked with those of"});
    }
    if (!scenario::Build(*document, machine, &error, dllChannel->get())) return Fail(error);
    return 0;
}

// Where a run's lines go: each call's to standard output, the keys' frames and the locks to the
// transcript when there is one, the lock calls (and the debugger output) to standard error under
// --trace.
class RunWriter {
public:
    RunWriter(Sink* out, const scenario::Machine& machine, bool trace)
        : m_out(out), m_machine(machine), m_owners(machine), m_trace(trace) {}

    // The transcript, a new file (or the one replaced, forced), and the keys' frames written to
    // it: 0, or the exit code after the line that says why not.
    int OpenTranscript(const std::string& path, bool force) {
        std::string error;
        FILE* f = m_transcriptFile.Open(path, force, "the transcript " + path, &error);
        if (!f) return Fail(error);
        m_transcript = std::make_unique<Sink>(f, "the transcript " + path);
        m_lines = std::make_unique<TranscriptLines>(m_transcript.get());
        for (auto& key : m_machine.keys) {
            key->SetTranscript([this](int index, char direction, const std::vector<std::uint8_t>& frame) {
                m_lines->Frame(index, std::to_string(index) + ' ' + direction + ' ' +
                                          bridge::HexText(frame.data(), frame.size()) + '\n');
            });
        }
        return 0;
    }

    // The lines of call i are held when it is made on several threads.
    void HoldFor(std::size_t call) {
        if (m_lines) m_lines->Hold(call < m_machine.calls.size() && m_machine.calls[call].concurrent);
    }

    Report ForCalls() {
        Report report;
        report.result = [this](std::size_t call, const std::map<int, std::uint64_t>& answers, const std::string& after,
                               std::uint64_t waitMs) {
            // What the call sent is written before its line, as the other build writes it.
            HoldFor(m_machine.calls.size());
            const bool written =
                m_out->Write(run_output::ResultLine(m_machine.calls[call], answers, after, waitMs), true);
            HoldFor(call + 1);
            return written;
        };
        report.lock = [this](const bridge::LockRecord& lock) {
            Transcribe(lock);
            if (m_trace) run_output::TraceLock(lock.api, lock.name, lock.access, lock.sddl, lock.error);
        };
        if (m_trace) report.trace = [](const std::string& t) { std::fputs(t.c_str(), stderr); };
        return report;
    }

    // The probe's lock calls are transcribed, not traced.
    Report ForProbe() {
        Report report = ForCalls();
        report.lock = [this](const bridge::LockRecord& lock) { Transcribe(lock); };
        return report;
    }

    // Everything written reached its file, or the run says which did not: 0, or the exit code.
    int Finish() {
        std::string error;
        if (m_lines) m_lines->Hold(false);
        if (m_transcript && !m_transcript->Finish(true)) return Fail(m_transcript->Error());
        if (m_transcript && !m_transcriptFile.Commit(&error)) return Fail(error);
        if (!m_out->Finish(false)) return Fail(m_out->Error());
        // The explanation and the trace lines go to standard error: losing them is a failure too
        // (one that cannot be reported there).
        if (std::ferror(stderr) || std::fflush(stderr) != 0) return 2;
        return 0;
    }

private:
    void Transcribe(const bridge::LockRecord& lock) {
        const int key = m_owners.KeyOf(lock.name);
        if (m_lines) m_lines->Lock(key, std::to_string(key) + " L " + lock.name + '\n');
    }

    Sink* const m_out;
    const scenario::Machine& m_machine;
    const run_output::LockOwners m_owners;
    const bool m_trace;
    output_file::NewFile m_transcriptFile;
    std::unique_ptr<Sink> m_transcript;
    std::unique_ptr<TranscriptLines> m_lines;
};

// gandrel-probe's commands in place of the calls. The probe's answers (0 a key, 1 none) give way
// to the recording's verdict; its 2 and a failure to write what it printed do not.
int RunProbe(backend::WineBackend& wine, const scenario::Machine& machine, const std::vector<std::string>& arguments,
             RunWriter& writer, Sink& out) {
    std::string error;
    int probeCode = 2;
    winsim::ReplayRecordingsForEachCheck(true);
    if (!wine.Probe(
            machine, arguments, [&](const std::string& t) { out.Write(t, true); }, writer.ForProbe(), &probeCode,
            &error))
        return Fail(error);
    const int written = writer.Finish();
    return scenario::RecordingVerdict(written != 0 ? written : probeCode, true);
}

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
    std::vector<std::string> probeArguments;
    if (const int code = CheckOptions(cmd, &probeArguments)) return code;
    if (const int code = CheckTargets(cmd, probeArguments)) return code;

    json document;
    std::unique_ptr<scenario::ReplayChannel> dllChannel;
    scenario::Machine machine;
    if (const int code = LoadScenario(cmd, &document, &dllChannel, &machine)) return code;
    const std::string windowsDir = cmd.Value("--windows");
    std::string wineVersion;
    if (!windowsDir.empty() && !windows_side::WineVersionFor(machine.windows, &wineVersion, &error)) return Fail(error);
    // The options of every Wine run, made once (the explanation and the probe's commands are
    // not traced).
    windows_side::Options wineOptions;
    wineOptions.dllDir = windowsDir;
    wineOptions.trace = cmd.Has("--trace");
    backend::WineBackend wine(wineOptions);
    backend::HostBackend host;
    backend::Backend& selected = windowsDir.empty() ? static_cast<backend::Backend&>(host) : wine;
    if (cmd.Has("--explain")) {
        // On a machine of its own, so that the calls meet the keys as the scenario lays them out.
        std::vector<std::string> lines, listed;
        if (!selected.Explain(machine, &lines, &listed, &error)) return Fail(error);
        for (const std::string& line : run_output::Explained(machine, lines, listed))
            std::fprintf(stderr, "%s\n", line.c_str());
        machine = scenario::Machine();
        if (!scenario::Build(document, &machine, &error, dllChannel.get())) return Fail(error);
    }
    document = json();

    RunWriter writer(&out, machine, cmd.Has("--trace"));
    const std::string transcriptPath = cmd.Value("--transcript");
    if (!transcriptPath.empty())
        if (const int code = writer.OpenTranscript(transcriptPath, cmd.Has("--force"))) return code;
    if (cmd.Has("--probe")) return RunProbe(wine, machine, probeArguments, writer, out);
    writer.HoldFor(0);
    if (!selected.Calls(machine, writer.ForCalls(), &error)) return Fail(error);
    return scenario::RecordingVerdict(writer.Finish());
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
