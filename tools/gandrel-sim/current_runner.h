// Which runner a thread of gandrel-sim serves (set by the message loop, runner_serve.cpp).
#pragma once

namespace windows_side {

// The runner whose call the calling thread is serving (0 outside a run).
int CurrentRunner();

}  // namespace windows_side
