// One runner's messages, read and answered on a thread of its own, until it is done.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>

#include "prefix_journal.h"
#include "runner_errors.h"
#include "runner_process.h"
#include "windows_run.h"

namespace windows_side {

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
extern const char kNotStarted[];

// Serves runner index until it is done or the run ends; the first failure of the run goes to
// shared->error. Closes the runner's pipes to and from it.
void Serve(int index, Process proc, Shared* shared, const Events& events, RunnerErrors* errors);

}  // namespace windows_side
