// Call and Reply messages made and read from the description of the served calls
// (served_calls.h): the runner's end (EncodeCall, DecodeReply) and gandrel-sim's (DecodeCall,
// EncodeReply). Neither end reads an argument by hand, so the two cannot disagree on a call's
// shape; each refuses a message not read exactly to its end, naming the call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bridge_wire.h"
#include "served_calls.h"
#include "transfer_outcome.h"

namespace bridge {

// --- The runner's end ------------------------------------------------------------------------

// One argument as the caller passed it.
struct Value {
    std::uint32_t word = 0;       // Handle, Dword, Overlapped; a Word the reply brings
    const void* data = nullptr;   // In, InOut, Text: the bytes that go; null: a null pointer
    void* back = nullptr;         // Out, InOut: where the reply's bytes go (null: nowhere)
    std::uint32_t size = 0;       // In, Out, InOut, Text: the bytes the caller's buffer holds
};
inline Value Word(std::uint32_t v) {
    Value x;
    x.word = v;
    return x;
}
inline Value In(const void* p, std::size_t n) {
    Value x;
    x.data = p;
    x.size = static_cast<std::uint32_t>(n);
    return x;
}
// A buffer the call reads and writes; back null: what the call writes stays with gandrel-sim.
inline Value InOut(const void* p, std::size_t n, void* back) {
    Value x = In(p, n);
    x.back = back;
    return x;
}
inline Value InOut(void* p, std::size_t n) { return InOut(p, n, p); }
inline Value Out(void* p, std::size_t n) {
    Value x;
    x.back = p;
    x.size = static_cast<std::uint32_t>(n);
    return x;
}
// A slot for what only the reply carries (Word, Ended).
inline Value FromReply() { return Value(); }

struct Reply {
    std::uint32_t result = 0;
    std::uint32_t error = 0;  // the last error the call left
    TransferOutcome outcome;  // the Overlapped argument's transfer
    std::vector<std::pair<std::uint32_t, TransferOutcome>> ended;  // an Ended argument's transfers, by id
};

// False when the values are not the call's arguments (their number).
bool EncodeCall(Fn fn, std::uint32_t lastError, const Value* v, std::size_t n, Writer* out);
// Reads the reply to the call; only a reply read exactly to its end writes the caller's buffers
// (each within the size the caller gave) and Word values. False, with *refusal naming the call,
// for any other.
bool DecodeReply(Reader& r, Fn fn, Value* v, std::size_t n, Reply* out, std::string* refusal);

// --- gandrel-sim's end ---------------------------------------------------------------------

// One argument as it arrived; a handler changes bytes and answer for what goes back.
struct Item {
    std::uint32_t word = 0;  // Handle, Dword, Overlapped; Word: what the reply carries
    bool null = true;        // In, Out, InOut, Text: a null pointer
    std::vector<std::uint8_t> bytes;  // In, InOut, Text: as sent; Out: zeros of the size asked for
    bool answer = false;  // Out, InOut: the reply carries bytes (InOut: set when not null)
};

struct ServedCall {
    Fn fn = Fn::None;
    std::uint32_t lastError = 0;  // the caller's, when it made the call
    std::vector<Item> items;      // one for each argument of the call
    std::uint32_t result = 0;
    std::uint32_t error = 0;
    TransferOutcome outcome;
    std::vector<std::pair<std::uint32_t, TransferOutcome>> ended;
};

// False, with *refusal naming the call, for a message that is not exactly a served call.
bool DecodeCall(Reader& r, ServedCall* call, std::string* refusal);
Writer EncodeReply(const ServedCall& call);

}  // namespace bridge
