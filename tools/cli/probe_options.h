// gandrel-probe's options: the probe's, and gandrel-sim's reading of a probe command line
// (--probe ARGS), which must find the file a capture writes exactly as the probe does.
#pragma once

#include "command_line.h"

namespace probe {

const cli::Option kProbeOptions[] = {
    {"--gandrel", "PATH", false, nullptr}, {"--tessary", "PATH", false, nullptr},
    {"--force", nullptr, false, nullptr},  {"--trace", nullptr, false, nullptr},
    {"--help", nullptr, false, nullptr},   {"--version", nullptr, false, nullptr},
};

}  // namespace probe
