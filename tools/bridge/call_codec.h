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
#include "messages.h"
#include "served_calls.h"
#include "transfer_outcome.h"

namespace bridge {

// --- The runner's end ------------------------------------------------------------------------

// One argument as the caller passed it, with the kind it was made as: the encoder refuses one
// whose kind is not the one the call names for it.
struct Value {
    ArgKind kind = kind::None;
    std::uint32_t word = 0;      // Handle, Dword, Overlapped; a Word the reply brings
    const void* data = nullptr;  // In, InOut, Text: the bytes that go; null: a null pointer
    void* back = nullptr;        // Out, InOut: where the reply's bytes go (null: nowhere)
    std::uint32_t size = 0;      // In, Out, InOut, Text: the bytes the caller's buffer holds
};
inline Value WordOf(ArgKind k, std::uint32_t v) {
    Value x;
    x.kind = k;
    x.word = v;
    return x;
}
inline Value Handle(std::uint32_t v) { return WordOf(kind::Handle, v); }
inline Value Dword(std::uint32_t v) { return WordOf(kind::Dword, v); }
// The runner's id of the caller's OVERLAPPED (0: none).
inline Value Overlapped(std::uint32_t id) { return WordOf(kind::Overlapped, id); }
inline Value In(const void* p, std::size_t n) {
    Value x;
    x.kind = kind::In;
    x.data = p;
    x.size = static_cast<std::uint32_t>(n);
    return x;
}
// Without its NUL.
inline Value Text(const char* p, std::size_t n) {
    Value x = In(p, n);
    x.kind = kind::Text;
    return x;
}
// A buffer the call reads and writes; back null: what the call writes stays with gandrel-sim.
inline Value InOut(const void* p, std::size_t n, void* back) {
    Value x = In(p, n);
    x.kind = kind::InOut;
    x.back = back;
    return x;
}
inline Value InOut(void* p, std::size_t n) { return InOut(p, n, p); }
inline Value Out(void* p, std::size_t n) {
    Value x;
    x.kind = kind::Out;
    x.back = p;
    x.size = static_cast<std::uint32_t>(n);
    return x;
}
// Slots for what only the reply carries.
inline Value ReplyWord() { return WordOf(kind::Word, 0); }
inline Value ReplyEnded() { return WordOf(kind::Ended, 0); }

struct Reply {
    std::uint32_t result = 0;
    std::uint32_t error = 0;                                       // the last error the call left
    TransferOutcome outcome;                                       // the Overlapped argument's transfer
    std::vector<std::pair<std::uint32_t, TransferOutcome>> ended;  // an Ended argument's transfers, by id
};

// False, with *refusal naming the call and the argument, when the values are not the call's
// arguments: too few or too many, or one of another kind.
bool EncodeCall(Fn fn, std::uint32_t lastError, const Value* v, std::size_t n, Writer* out, std::string* refusal);
// Reads the reply to the call; only a reply read exactly to its end writes the caller's buffers
// (each within the size the caller gave) and Word values. False, with *refusal naming the call,
// for any other.
bool DecodeReply(Reader& r, Fn fn, Value* v, std::size_t n, Reply* out, std::string* refusal);

// --- gandrel-sim's end ---------------------------------------------------------------------

// One argument as it arrived; a handler changes bytes and answer for what goes back.
struct Item {
    std::uint32_t word = 0;           // Handle, Dword, Overlapped; Word: what the reply carries
    bool null = true;                 // In, Out, InOut, Text: a null pointer
    std::vector<std::uint8_t> bytes;  // In, InOut, Text: as sent; Out: zeros of the size asked for
    bool answer = false;              // Out, InOut: the reply carries bytes (InOut: set when not null)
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

// A served call's arguments by name, typed by kind: Handle, Dword and Overlapped as the u32 they
// are, Word as the u32 the reply carries, In, Out, InOut and Text as the Item, Ended as the
// call's list of ended transfers. args::ReadFile a(call); a.buffer.bytes, a.size, a.c.result.
template <ArgKind K>
struct ArgOf {
    using Type = Item&;
    static Item& Get(ServedCall& c, std::size_t i) { return c.items[i]; }
};
struct WordArg {
    using Type = std::uint32_t&;
    static std::uint32_t& Get(ServedCall& c, std::size_t i) { return c.items[i].word; }
};
template <>
struct ArgOf<kind::Handle> : WordArg {};
template <>
struct ArgOf<kind::Dword> : WordArg {};
template <>
struct ArgOf<kind::Overlapped> : WordArg {};
template <>
struct ArgOf<kind::Word> : WordArg {};
template <>
struct ArgOf<kind::Ended> {
    using Type = std::vector<std::pair<std::uint32_t, TransferOutcome>>&;
    static Type Get(ServedCall& c, std::size_t) { return c.ended; }
};

namespace args {
#define BRIDGE_ARG_INDEX(k, name) name,
#define BRIDGE_ARG_MEMBER(k, name) ArgOf<kind::k>::Type name = ArgOf<kind::k>::Get(c, Index::name);
#define BRIDGE_ARGS_INDEX(call, args) \
    struct call##Index {              \
        enum : std::size_t { args };  \
    };
#define BRIDGE_ARGS_VIEW(call, args)                     \
    struct call {                                        \
        using Index = call##Index;                       \
        static constexpr Fn kFn = Fn::call;              \
        explicit call(ServedCall& served) : c(served) {} \
        ServedCall& c;                                   \
        args                                             \
    };
BRIDGE_SERVED_CALLS(BRIDGE_ARGS_INDEX, BRIDGE_ARG_INDEX)
BRIDGE_SERVED_CALLS(BRIDGE_ARGS_VIEW, BRIDGE_ARG_MEMBER)
#undef BRIDGE_ARG_INDEX
#undef BRIDGE_ARG_MEMBER
#undef BRIDGE_ARGS_INDEX
#undef BRIDGE_ARGS_VIEW
}  // namespace args

}  // namespace bridge
