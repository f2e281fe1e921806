// The scenario's machine as the files a run hands the runner before there is a wire.
#pragma once

#include <string>

#include "scenario.h"
#include "windows_run.h"

namespace windows_side {

// The run's setup (setup.txt): dllDir and journal as Windows paths; alone: the run has the
// prefix to itself.
std::string SetupText(const scenario::Machine& m, const std::string& wineVersion, const Options& o,
                      const std::string& dllDir, const std::string& journal, bool alone);
// The descriptions of the scenario's plug-in modules.
std::string ModulesText(const scenario::Machine& m);

}  // namespace windows_side
