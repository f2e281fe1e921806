// `gandrel-sim --windows DIR`: the scenario's calls made by the real DLLs of a win32 build under
// Wine, their device calls served by the simulated machine of this process. gandrel-sim starts
// DIR/gandrel-runner.exe under Wine (in a private copy beside the scenario's plug-in modules),
// which loads DIR/Gandrel.dll and DIR/Tessary.dll, binds their device-facing imports to this
// process and makes the calls; registry, mutexes, tokens, versions, modules and debugger output
// stay Wine's own.
#pragma once

#include <string>

#include "bin_folder.h"
#include "current_runner.h"
#include "scenario.h"
#include "windows_run.h"
#include "wine_paths.h"
#include "wine_versions.h"

namespace windows_side {

// Runs the machine's calls; returns false with one line in *error when the run could not be
// made or a runner stopped.
bool Run(const scenario::Machine& machine, const Options& options, const Events& events, std::string* error);

}  // namespace windows_side
