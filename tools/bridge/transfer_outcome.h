// Where an overlapped transfer on a simulated device stands, as gandrel-sim tells the runner:
// the one shape every reply that can end a transfer carries (served_calls.h, Overlapped and
// Ended), written by gandrel-sim, which owns the transfers, and read by the runner, which keeps
// only which OVERLAPPED of the caller's is which id.
#pragma once

#include <cstdint>
#include <vector>

#include "bridge_wire.h"

namespace bridge {

struct TransferOutcome {
    enum State : std::uint8_t {
        kNotStarted = 0,  // no transfer: the call was refused at once, or had no OVERLAPPED
        kPending = 1,     // started and not ended
        kDone = 2,        // ended: error, bytes and data follow
    };
    State state = kNotStarted;
    std::uint32_t error = 0;         // ERROR_SUCCESS, or what the transfer failed with
    std::uint32_t bytes = 0;         // moved
    bool dataNull = true;            // a write's, or a failed read's: nothing to copy
    std::vector<std::uint8_t> data;  // what a read brought

    void Put(Writer& w) const {
        w.U8(state);
        if (state != kDone) return;
        w.U32(error).U32(bytes);
        if (dataNull) w.Bytes(nullptr, 0);
        else w.Bytes(data);
    }
    // A state the reader does not know marks it bad.
    static TransferOutcome Take(Reader& r) {
        TransferOutcome o;
        const std::uint8_t state = r.U8();
        if (state > kDone) r.Fail();
        o.state = state > kDone ? kNotStarted : static_cast<State>(state);
        if (o.state != kDone) return o;
        o.error = r.U32();
        o.bytes = r.U32();
        o.data = r.Bytes(&o.dataNull);
        return o;
    }
};

}  // namespace bridge
