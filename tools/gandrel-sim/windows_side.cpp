// A run under Wine from start to end; its parts are in files of their own: the Wine versions
// (wine_versions.cpp), the bin folder's checks (bin_folder.cpp), the runner processes and their
// pipes (runner_process.cpp), their standard error (runner_errors.cpp), the setup they are handed
// (setup_mapping.cpp), the message loop (runner_serve.cpp), the run's folder (run_folder.cpp)
// and Wine's paths (wine_paths.cpp).
#include "windows_side.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "bin_folder.h"
#include "prefix_guard.h"
#include "run_folder.h"
#include "run_setup.h"
#include "runner_errors.h"
#include "runner_process.h"
#include "runner_serve.h"
#include "scenario_module_model.h"
#include "setup_mapping.h"
#include "wine_paths.h"

namespace windows_side {
namespace {

namespace fs = std::filesystem;

// The prefix as the run found it, whatever ends the run; runs that change its registry have it
// to themselves. *alone: on the way in, why the run must have it to itself (None: it may share
// it, unless the scenario or the prefix says otherwise); on the way out, why it has.
bool TakePrefix(const scenario::Machine& machine, const fs::path& dir, const fs::path& buildDir,
                bridge::AloneReason* alone, prefix_guard::Guard& guard, std::string* error) {
    const fs::path prefix = prefix_guard::PrefixFor(dir, buildDir);
    setenv("WINEPREFIX", prefix.c_str(), 1);
    if (*alone == bridge::AloneReason::None && !machine.registry.empty())
        *alone = bridge::AloneReason::ScenarioRegistry;
    if (*alone == bridge::AloneReason::None && prefix_guard::PrefixHoldsLibraryValues(prefix))
        *alone = bridge::AloneReason::PrefixValuesOnDisk;
    const bool exclusive = *alone != bridge::AloneReason::None;
    return guard.Begin(prefix, dir, buildDir, exclusive, error);
}

// Starts options.runners runners from copies in the run's folder; on failure none is left.
bool StartRunners(const fs::path& dir, const fs::path& buildDir, const RunFolder& folder, int runners,
                  prefix_guard::Guard& guard, std::vector<Process>* processes, std::string* error) {
    const fs::path& temp = folder.Path();
    const std::string tag = folder.Tag();
    std::error_code ec;
    for (int i = 0; i < runners; ++i) {
        const fs::path exe = temp / ("gandrel-runner-" + tag + "-" + std::to_string(i) + ".exe");
        fs::copy_file(dir / "gandrel-runner.exe", exe, ec);
        Process p;
        if (ec || !Spawn({(dir / "gandrel-wine.sh").string(), exe.string(), WindowsPath(temp / bridge::kSetupFile)},
                         buildDir, &p, error)) {
            if (ec) *error = "cannot copy the Windows runner";
            StopProcesses(*processes);
            return false;
        }
        processes->push_back(p);
        guard.Watch(p.pid);
    }
    return true;
}

// How the runners ended, once each was served to its end.
struct Ended {
    bool exitedWell = true;
    std::string notStarted;  // what Wine said of the first runner that never started
};

Ended ServeRunners(const std::vector<Process>& processes, Shared* shared, const Events& events,
                   prefix_guard::Guard& guard) {
    std::vector<std::unique_ptr<RunnerErrors>> forwarders;
    for (const Process& p : processes) forwarders.push_back(std::make_unique<RunnerErrors>(p.errors));
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < processes.size(); ++i)
        threads.emplace_back(Serve, static_cast<int>(i), processes[i], shared, std::cref(events), forwarders[i].get());
    for (std::thread& t : threads) t.join();
    Ended ended;
    for (std::size_t i = 0; i < processes.size(); ++i) {
        int status = 0;
        while (waitpid(processes[i].pid, &status, 0) < 0 && errno == EINTR) {
        }
        guard.Unwatch(processes[i].pid);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ended.exitedWell = false;
        forwarders[i]->Finish();
        if (ended.notStarted.empty() && !forwarders[i]->WasStarted())
            ended.notStarted = WineSaid(*forwarders[i], status);
    }
    return ended;
}

// alone: why the run must have the prefix to itself (None: it may share it, unless the scenario or
// the prefix says otherwise). *needsAlone: when it failed because it needs the prefix to itself, why.
bool RunOnce(const scenario::Machine& machine, const Options& options, const Events& events, bridge::AloneReason alone,
             bridge::AloneReason* needsAlone, std::string* error) {
    std::string wineVersion;
    if (!WineVersionFor(machine.windows, &wineVersion, error)) return false;
    const fs::path dir = fs::absolute(options.dllDir);
    if (!CheckBinFolder(options.dllDir, error)) return false;

    const fs::path buildDir = BuildDirOf(dir);
    prefix_guard::Guard guard;
    if (!TakePrefix(machine, dir, buildDir, &alone, guard, error)) return false;
    const bool exclusive = alone != bridge::AloneReason::None;

    RunFolder folder;
    if (!folder.Make(guard, error) || !folder.Fill(dir, machine, options, error)) return false;
    std::ofstream(folder.Path() / scenario_module::kDescriptions) << ModulesText(machine);
    std::ofstream(folder.Path() / bridge::kSetupFile) << SetupText(
        machine, wineVersion, options, WindowsPath(folder.DllDir()), WindowsPath(guard.Journal()), exclusive);

    signal(SIGPIPE, SIG_IGN);
    Shared shared;
    shared.runners = options.runners;
    std::vector<Process> processes;
    if (!StartRunners(dir, buildDir, folder, options.runners, guard, &processes, error)) return false;
    const Ended ended = ServeRunners(processes, &shared, events, guard);
    if (shared.error == kNotStarted) {
        *error = std::string(kNotStarted) + " under Wine: " + ended.notStarted;
        return false;
    }
    if (!shared.error.empty()) {
        *error = shared.error;
        *needsAlone = shared.alone;
        return false;
    }
    if (!ended.exitedWell) {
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
