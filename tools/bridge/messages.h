// Every message on the pipe between gandrel-sim and the runner but Call and Reply (which
// call_codec.h makes from served_calls.h), each declared once below with its named, typed
// fields, in the manner of Wine's server/protocol.def: the struct both ends fill, its writer and
// its reader are all made from that one line, so the two ends cannot disagree on a layout. A
// reader refuses a message that is not read exactly to its end, naming the kind.
//
// To add a message: one line in BRIDGE_MESSAGES (its name, a type number not yet taken, the
// words refusals name it by, its fields), then its sender and its handler (gandrel-sim's in
// windows_side.cpp's Serve). Change kWireVersion whenever a message or a call changes shape.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bridge_wire.h"
#include "prefix_journal.h"

namespace bridge {

// The shape of every message and call; the runner says it in its hello, and gandrel-sim refuses
// a runner of another.
const std::uint32_t kWireVersion = 1;

// A call made on several threads or repeated: how many times it gave one answer.
struct Answer {
    std::int32_t answer = 0;
    std::uint32_t count = 0;
};

// Each field is one of: std::uint32_t, std::int32_t (both as u32), bool (u8, 0 or 1),
// std::string (bytes, never null), AloneReason (u8), std::vector<Answer> (u32 count, then
// each: i32 answer, u32 count).
// clang-format off
#define BRIDGE_MESSAGES(M, F)                                                                     \
    /* runner -> sim: the runner is up; the first message, of any version */                    \
    M(Hello, 1, "the runner's hello", F(std::uint32_t, version) F(std::uint32_t, processId))     \
    /* sim -> runner: start the calls */                                                         \
    M(Go, 2, "gandrel-sim's go", )                                                               \
    /* runner -> sim: one export call done, made once on one thread */                           \
    M(Result, 5, "the runner's result",                                                          \
      F(std::uint32_t, call) F(std::int32_t, result) F(std::string, after))                      \
    /* runner -> sim: one text the DLL wrote to the debugger output */                           \
    M(Trace, 6, "the runner's trace", F(std::string, text))                                      \
    /* runner -> sim: a mutex call the runner saw and passed on to Wine unchanged */             \
    M(Lock, 7, "the runner's lock report",                                                       \
      F(std::string, api)        /* "OpenMutexA" or "CreateMutexA" */                            \
      F(std::string, name)                                                                       \
      F(std::uint32_t, access)   /* asked for; MUTEX_ALL_ACCESS for CreateMutexA */              \
      F(std::string, sddl)       /* the descriptor CreateMutexA was given; empty: none */        \
      F(std::uint32_t, error))   /* the last error the call left (0: success) */                 \
    /* runner -> sim: every call made */                                                         \
    M(Done, 8, "the runner's done",                                                              \
      F(std::uint32_t, openHandles) F(std::int32_t, probeExitCode))                              \
    /* runner -> sim: the runner cannot go on; it exits after sending it. alone: when that is */ \
    /* because the run needs the prefix to itself, why (gandrel-sim then runs it so) */          \
    M(Fatal, 9, "the runner's stop", F(AloneReason, alone) F(std::string, text))                 \
    /* runner -> sim: one line of the key check explained, or (listed) a device's name */        \
    M(Explain, 10, "the runner's explanation", F(bool, listed) F(std::string, text))             \
    /* runner -> sim: what the probe's commands wrote to standard output */                      \
    M(Output, 11, "the runner's output", F(std::string, text))                                   \
    /* runner -> sim: a call made on several threads or repeated, done: its answers, */          \
    /* ascending, and the text after the first thread's first call */                            \
    M(Results, 12, "the runner's results",                                                       \
      F(std::uint32_t, call) F(std::vector<Answer>, answers) F(std::string, after))
// clang-format on

enum class Msg : std::uint8_t {
    Call = 3,   // runner -> sim: a device-facing call (served_calls.h)
    Reply = 4,  // sim -> runner: its outcome (served_calls.h)
#define BRIDGE_MESSAGE_TYPE(name, type, what, fields) name = (type),
#define BRIDGE_NO_FIELD(type, name)
    BRIDGE_MESSAGES(BRIDGE_MESSAGE_TYPE, BRIDGE_NO_FIELD)
#undef BRIDGE_MESSAGE_TYPE
#undef BRIDGE_NO_FIELD
};

// How each kind of field travels; a value the reader does not know marks the message bad.
void PutField(Writer& w, std::uint32_t v);
void PutField(Writer& w, std::int32_t v);
void PutField(Writer& w, bool v);
void PutField(Writer& w, const std::string& v);
void PutField(Writer& w, AloneReason v);
void PutField(Writer& w, const std::vector<Answer>& v);
void TakeField(Reader& r, std::uint32_t* v);
void TakeField(Reader& r, std::int32_t* v);
void TakeField(Reader& r, bool* v);
void TakeField(Reader& r, std::string* v);
void TakeField(Reader& r, AloneReason* v);
void TakeField(Reader& r, std::vector<Answer>* v);

// HelloMessage, GoMessage, ...: the fields, in the order they travel; Put and Take are made
// from the same list (messages.cpp). Each struct is an aggregate: LockRecord{api, name, ...}.
#define BRIDGE_FIELD_MEMBER(type, name) type name{};
// NOLINTBEGIN(bugprone-macro-parentheses): fields is a list of member declarations
// clang-format off
#define BRIDGE_MESSAGE_STRUCT(msg, type, what, fields) \
    struct msg##Message {                              \
        static constexpr Msg kType = Msg::msg;         \
        static const char* What() { return what; }     \
        fields                                         \
        void Put(Writer& w) const;                     \
        void Take(Reader& r);                          \
    };
// clang-format on
// NOLINTEND(bugprone-macro-parentheses)
BRIDGE_MESSAGES(BRIDGE_MESSAGE_STRUCT, BRIDGE_FIELD_MEMBER)
#undef BRIDGE_MESSAGE_STRUCT
#undef BRIDGE_FIELD_MEMBER

// A mutex call as gandrel-sim reports it, in both builds.
using LockRecord = LockMessage;

// The words a refusal names a message type by ("message type 77" for one that names none).
std::string MessageName(Msg type);

// The message, ready to send.
template <typename M>
Writer Encode(const M& m) {
    Writer w(M::kType);
    m.Put(w);
    return w;
}

// False, with *refusal naming the kind, for a message that is not exactly one of M.
template <typename M>
bool Decode(Reader& r, M* out, std::string* refusal) {
    if (r.Type() != M::kType) {
        *refusal = std::string(M::What()) + " is not one (" + MessageName(r.Type()) + ")";
        return false;
    }
    M m;
    m.Take(r);
    if (!r.End(M::What(), refusal)) return false;
    *out = m;
    return true;
}

// The hello, refused first of all when the runner speaks another version of the wire, which
// would make every later message read wrongly.
bool DecodeHello(Reader& r, HelloMessage* out, std::string* refusal);

}  // namespace bridge
