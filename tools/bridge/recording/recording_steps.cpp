#include "recording_steps.h"

#include "hex_text.h"

namespace recording {

const StepKindRow kStepKinds[] = {
    {StepKind::SetFeature, "set_feature", KeyKind::HidFeature, true, "frame", 0, kBytes | kError | kMs},
    {StepKind::GetFeature, "get_feature", KeyKind::HidFeature, false, "report", 1, kBytes | kError | kMs},
    {StepKind::HidWrite, "write", KeyKind::HidInputOutput, true, "frame", 0, kBytes | kError | kMs},
    {StepKind::HidRead, "read", KeyKind::HidInputOutput, false, "report", 1, kBytes | kCount | kError | kMs | kHangs},
    {StepKind::DiskWrite, "write", KeyKind::MassStorage, true, "frame", 0, kBytes | kError | kMs},
    {StepKind::DiskRead, "read", KeyKind::MassStorage, false, "frame", 0, kBytes | kCount | kError | kMs},
};
const std::size_t kStepKindCount = sizeof kStepKinds / sizeof kStepKinds[0];

const StepKindRow& RowOf(StepKind kind) {
    for (const StepKindRow& row : kStepKinds)
        if (row.kind == kind) return row;
    return kStepKinds[0];  // unreachable: every kind has its row (the test of the table says so)
}

const char* NameOf(StepKind kind) { return RowOf(kind).name; }
bool IsSend(StepKind kind) { return RowOf(kind).send; }

const char* KeyKindText(KeyKind key) {
    static const char* const kTexts[] = {"hid key with feature reports", "hid key with input-output reports",
                                         "mass-storage key"};  // in KeyKind's order
    const auto i = static_cast<std::size_t>(key);
    return i < sizeof kTexts / sizeof kTexts[0] ? kTexts[i] : "key";
}

namespace {

// --- The members: how each is written and read -------------------------------------------------

struct MemberRow {
    Member bit;
    const char* name;  // null: the bytes, named by the kind
    // Whether the writer writes it (only ever for a kind that holds it).
    bool (*written)(const StepKindRow& row, const Step& s);
    std::string (*put)(const Step& s);
    // Takes the value into the step; false when it is not of the member's type or range, with
    // the expectation in *why.
    bool (*take)(const Value& v, Step* s, std::string* why);
};

bool TakeWhole(const Value& v, std::uint32_t most, std::uint32_t* to, std::string* why) {
    if (v.type != Value::Type::Whole || v.whole > most) {
        *why = "must be a whole number from 0 to " + std::to_string(most);
        return false;
    }
    *to = static_cast<std::uint32_t>(v.whole);
    return true;
}

// In the order the writer writes them: the capture's files have always had this order.
const MemberRow kMembers[] = {
    {kHangs, "hangs", [](const StepKindRow&, const Step& s) { return s.hangs; },
     [](const Step&) { return std::string("true"); },
     [](const Value& v, Step* s, std::string* why) {
         if (v.type != Value::Type::Flag) *why = "must be true or false";
         s->hangs = v.flag;
         return v.type == Value::Type::Flag;
     }},
    {kBytes, nullptr, [](const StepKindRow& row, const Step& s) { return !s.hangs && (row.send || !s.bytes.empty()); },
     [](const Step& s) { return "\"" + bridge::HexText(s.bytes.data(), s.bytes.size()) + "\""; },
     [](const Value& v, Step* s, std::string* why) {
         if (v.type == Value::Type::Text && bridge::ReadHex(v.text, &s->bytes, true)) return true;
         *why = "must be hex digits in pairs";
         return false;
     }},
    {kCount, "count", [](const StepKindRow&, const Step& s) { return !s.hangs && s.hasCount; },
     [](const Step& s) { return std::to_string(s.count); },
     [](const Value& v, Step* s, std::string* why) {
         s->hasCount = true;
         return TakeWhole(v, 0xFFFFFFFFu, &s->count, why);
     }},
    {kError, "error", [](const StepKindRow&, const Step& s) { return !s.hangs && s.error != 0; },
     [](const Step& s) { return std::to_string(s.error); },
     [](const Value& v, Step* s, std::string* why) { return TakeWhole(v, 0xFFFFFFFFu, &s->error, why); }},
    {kMs, "ms", [](const StepKindRow&, const Step& s) { return s.ms != 0; },
     [](const Step& s) { return std::to_string(s.ms); },
     [](const Value& v, Step* s, std::string* why) { return TakeWhole(v, kMostMs, &s->ms, why); }},
};

const char* NameIn(const MemberRow& m, const StepKindRow& row) { return m.name ? m.name : row.bytesName; }

// "call, report, error and ms": what a kind holds, as a refusal lists it.
std::string MembersOf(const StepKindRow& row) {
    std::vector<std::string> names = {"call"};
    for (const MemberRow& m : kMembers)
        if (row.members & m.bit) names.push_back(NameIn(m, row));
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i)
        out += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return out;
}

// "\"write\" or \"read\"": the calls a key makes.
std::string CallsOf(KeyKind key) {
    std::string out;
    for (const StepKindRow& row : kStepKinds)
        if (row.key == key) out += std::string(out.empty() ? "" : " or ") + "\"" + row.name + "\"";
    return out;
}

// The most bytes the key carries in the kind's bytes member: a HID report holds reportLength
// bytes with its id, a frame sent in one the rest.
std::size_t MostBytes(const StepKindRow& row, const KeyShape& key) {
    if (key.kind == KeyKind::MassStorage) return kMostStepBytes;
    const std::size_t most = row.tagAt == 0 ? (key.reportLength > 0 ? key.reportLength - 1 : 0) : key.reportLength;
    return most < kMostStepBytes ? most : kMostStepBytes;
}

const Value* Find(const Members& members, const char* name) {
    for (const auto& m : members)
        if (m.first == name) return &m.second;
    return nullptr;
}

}  // namespace

std::string WriteStep(const Step& step) {
    const StepKindRow& row = RowOf(step.call);
    std::string out = std::string("{\"call\": \"") + row.name + "\"";
    for (const MemberRow& m : kMembers)
        if ((row.members & m.bit) && m.written(row, step))
            out += std::string(", \"") + NameIn(m, row) + "\": " + m.put(step);
    return out + "}";
}

bool ReadStep(const Members& members, const KeyShape& key, const std::string& where,
              std::string (*show)(const std::string&), Step* out, std::string* refusal) {
    const Value* call = Find(members, "call");
    if (!call || call->type != Value::Type::Text) {
        *refusal = "member " + where + ".call is required: " + CallsOf(key.kind);
        return false;
    }
    const StepKindRow* row = nullptr;
    for (const StepKindRow& r : kStepKinds)
        if (r.key == key.kind && call->text == r.name) row = &r;
    if (!row) {
        *refusal =
            "member " + where + ".call: a " + KeyKindText(key.kind) + " makes no \"" + show(call->text) + "\" call";
        return false;
    }
    const std::string kind = std::string("a ") + row->name + " step of a " + KeyKindText(key.kind);
    for (const auto& given : members) {
        bool known = given.first == "call";
        for (const MemberRow& m : kMembers)
            if ((row->members & m.bit) && given.first == NameIn(m, *row)) known = true;
        if (!known) {
            *refusal = "unknown member " + where + "." + show(given.first) + ": " + kind + " holds " + MembersOf(*row);
            return false;
        }
    }
    const std::string bytesAt = where + "." + row->bytesName;
    if (row->send && !Find(members, row->bytesName)) {
        *refusal = "member " + bytesAt + " is required: " + kind + " carries the frame it sent";
        return false;
    }
    Step s;
    s.call = row->kind;
    for (const MemberRow& m : kMembers) {
        const Value* v = (row->members & m.bit) ? Find(members, NameIn(m, *row)) : nullptr;
        std::string why;
        if (v && !m.take(*v, &s, &why)) {
            *refusal = "member " + where + "." + NameIn(m, *row) + " " + why + " (" + kind + ")";
            return false;
        }
    }
    const std::size_t most = MostBytes(*row, key);
    if (s.bytes.size() > most) {
        *refusal = "member " + bytesAt + " holds more than " + std::to_string(most) + " bytes, which " + kind +
                   (key.kind == KeyKind::MassStorage ? "" : " of report length " + std::to_string(key.reportLength)) +
                   " cannot carry";
        return false;
    }
    if (s.hangs && (Find(members, row->bytesName) || Find(members, "count") || Find(members, "error"))) {
        *refusal =
            "member " + where + ".hangs: a read that never completed delivered nothing and has no error (" + kind + ")";
        return false;
    }
    *out = std::move(s);
    return true;
}

bool Follows(const Step& recorded, StepKind call, const std::vector<std::uint8_t>* frame) {
    if (recorded.call != call) return false;
    return !IsSend(call) || (frame && recorded.bytes == *frame);
}

}  // namespace recording
