// gandrel-probe's command line, run by its own main and by the Windows runner of
// gandrel-sim --windows --probe, which runs the same code against simulated keys.
#pragma once

namespace probe {

int Main(int argc, char** argv);

}  // namespace probe
