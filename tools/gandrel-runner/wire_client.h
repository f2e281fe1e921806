// The runner's end of the wire to gandrel-sim: its standard input and output, one message at a
// time. Calls from the DLL's threads and the debugger-output reader share it.
#pragma once

#include <windows.h>

#include <string>

#include "messages.h"

namespace runner {

// Takes the standard handles for the wire and points the process's own standard output at
// standard error, so that nothing printed by a library can corrupt the stream.
bool OpenWire();
// For the launcher, which keeps the standard handles for its child and only reports failures.
void UseStandardHandlesAsWire();

void Send(const bridge::Writer& message);
// Sends a Call and waits for its Reply; a broken wire ends the process.
bridge::Reader Exchange(const bridge::Writer& call);
// Waits for the next message from gandrel-sim.
bridge::Reader Receive();

// Tells gandrel-sim why the runner cannot go on, and exits with code 3. alone: when that is
// because the run needs the prefix to itself, why (gandrel-sim then runs it so).
[[noreturn]] void Fatal(const std::string& text, bridge::AloneReason alone = bridge::AloneReason::None);

}  // namespace runner
