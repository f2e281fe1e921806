// A recorded key's steps, as gandrel-probe capture writes them on the customer's machine,
// gandrel-sim reads them from the scenario and the simulated recorded key replays them: one
// row of kStepKinds a kind of step (its name in the file, the key that makes it, its members
// and what a call must carry to follow it), and one of the member table behind WriteStep and
// ReadStep a member (how it is written and read). A new kind of step is a row here and its
// handler in the simulated transport that makes the call. Plain C++ without exceptions: it is
// built into the lean Windows probe and into the host's simulator alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace recording {

// The keys of a scenario, as their calls differ.
enum class KeyKind { HidFeature, HidInputOutput, MassStorage };

enum class StepKind { SetFeature, GetFeature, HidWrite, HidRead, DiskWrite, DiskRead };

struct Step {
    StepKind call = StepKind::GetFeature;
    // Sends: the request frame as the report or the pass-through carried it (tag, length and
    // as much of the data as it claims and was carried). Polls and reads: the bytes delivered
    // from the report id (HID) or the frame's tag (mass storage) on; the rest are zeros.
    std::vector<std::uint8_t> bytes;
    std::uint32_t count = 0;  // reads: the byte count the driver reported
    bool hasCount = false;    // else the whole report (HID) or the bytes given (mass storage)
    std::uint32_t error = 0;  // the Windows error the call failed with; 0: it succeeded
    std::uint32_t ms = 0;     // how long the call took; the virtual clock moves on by it
    bool hangs = false;       // an input report read that never completed: left pending
};

// The members a step may hold beside "call".
enum Member : unsigned {
    kBytes = 1u << 0,  // "frame" or "report", as the kind names it
    kCount = 1u << 1,
    kError = 1u << 2,
    kMs = 1u << 3,
    kHangs = 1u << 4,
};

struct StepKindRow {
    StepKind kind;
    const char* name;  // "call" in the file
    KeyKind key;       // the only key that makes it
    bool send;         // carries a request frame, which replay must meet byte for byte
    const char* bytesName;
    std::size_t tagAt;  // where the frame's tag stands in the bytes (after a report id: 1)
    unsigned members;
};

// NOLINTNEXTLINE(bugprone-dynamic-static-initializers): a declaration; the table is constant data
extern const StepKindRow kStepKinds[];
// NOLINTNEXTLINE(bugprone-dynamic-static-initializers): a declaration
extern const std::size_t kStepKindCount;

const StepKindRow& RowOf(StepKind kind);
const char* NameOf(StepKind kind);
bool IsSend(StepKind kind);
// "hid key with feature reports", as refusals name a key.
const char* KeyKindText(KeyKind key);

// The most bytes a step carries: a frame's header and its largest data.
const std::size_t kMostStepBytes = 3 + 0xFFFF;
const std::uint32_t kMostMs = 24u * 60 * 60 * 1000;

// The step as one JSON object on one line, as the capture writes it: members in a fixed order,
// those at their defaults left out (a send's frame is written even when empty).
std::string WriteStep(const Step& step);

// A member of a step as the file holds it: as much of a JSON value as the reader looks at.
struct Value {
    enum class Type { Text, Whole, Flag, Other };
    Type type = Type::Other;
    std::string text;
    std::uint64_t whole = 0;  // a number of no fraction and no sign
    bool flag = false;
};
using Members = std::vector<std::pair<std::string, Value>>;

// The key a step belongs to: its kind and the report length of a HID key, beyond which a report
// delivers nothing and a frame cannot be sent.
struct KeyShape {
    KeyKind kind = KeyKind::HidFeature;
    std::size_t reportLength = 0;
};

// Reads a step of `key` from its members ("call" among them). On what the kind does not hold
// exactly (an unknown or missing member, a value of the wrong type or out of range, bytes the
// key could not carry), returns false with *refusal naming the member at `where` and the kind.
// show gives a name from the file as refusals show it.
bool ReadStep(const Members& members, const KeyShape& key, const std::string& where,
              std::string (*show)(const std::string&), Step* out, std::string* refusal);

// Whether a call follows the recorded step: it is of the step's kind and, for a send, carries
// `frame`, exactly the recorded one.
bool Follows(const Step& recorded, StepKind call, const std::vector<std::uint8_t>* frame);

}  // namespace recording
