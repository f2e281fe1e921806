// Where gandrel-sim runs a scenario. The run (main.cpp) lays out the machine, picks a backend and
// writes what it reports; a backend makes the calls and reports, as they happen, what the DLLs
// did. Two fill this table: HostBackend (host_backend.h), the host build's DLLs in this process
// on its simulated machine, and WineBackend (wine_backend.h), the real DLLs of a win32 build
// under Wine, their device calls served by the same machine. The lines and the transcript must
// not tell the two apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bridge_wire.h"
#include "messages.h"
#include "scenario.h"

namespace backend {

// What a backend reports of a run: result and lock are always set, trace only when wanted.
struct Report {
    // One call of the scenario made. `call` indexes machine.calls, and each call is reported
    // once, in the scenario's order, after every thread and repeat of it ended. answers: how
    // many times the export returned each value (one entry of count 1 for a call made once).
    // after: what Tessary's argument held after the first call of the first thread. waitMs: how
    // far the simulated clock moved during the call (sleeps, polls, retries).
    //
    // Returns false when the call's line could not be written. The run fails then whatever
    // follows, so the backend may stop making calls; it is not an error of the backend's.
    std::function<bool(std::size_t call, const std::map<int, std::uint64_t>& answers, const std::string& after,
                       std::uint64_t waitMs)>
        result;

    // A mutex the DLLs opened or created, as the call was made and before the result of the
    // scenario's call that made it. Calls on several threads report from those threads at once:
    // the slot must be safe to call concurrently.
    std::function<void(const bridge::LockRecord& lock)> lock;

    // A text the DLLs wrote to the debugger output, whole, as it was written; empty: the run does
    // not want it.
    std::function<void(const std::string& text)> trace;
};

class Backend {
public:
    virtual ~Backend() = default;

    // Explains the key check device by device, as gandrel-probe keys does, on the machine laid
    // out from the scenario. *lines gets the explanation's lines in order, *listed the names of
    // the devices the providers list. The check opens keys and moves the clock: the run lays out
    // a fresh machine before it makes the calls.
    //
    // Writes nothing to the run's output. Returns false with one line in *error when the
    // explanation could not be made.
    virtual bool Explain(const scenario::Machine& machine, std::vector<std::string>* lines,
                         std::vector<std::string>* listed, std::string* error) = 0;

    // Makes machine.calls in order and reports through `report` (a call on several threads is
    // made on that many threads at once). Called once a machine. Nothing of the backend's hooks
    // on the machine outlives the return.
    //
    // Returns true when every call was made, or the backend stopped after report.result said
    // false; false with one line in *error when the run could not be made (a library that does
    // not load, an export it lacks, a runner that stopped).
    virtual bool Calls(const scenario::Machine& machine, const Report& report, std::string* error) = 0;
};

}  // namespace backend
