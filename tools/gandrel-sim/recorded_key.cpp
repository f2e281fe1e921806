#include "recorded_key.h"

#include <cstdio>

#include "channel_fingerprint.h"
#include "shown_name.h"

namespace scenario {

using nlohmann::json;

const char kRecordedMember[] = "recorded";

namespace {

[[noreturn]] void Refuse(const std::string& what) { throw RecordingRefused(what); }

// The step's members as the recording's reader takes them.
recording::Members MembersOf(const json& step) {
    recording::Members members;
    for (auto it = step.begin(); it != step.end(); ++it) {
        recording::Value v;
        const json& j = it.value();
        if (j.is_string()) {
            v.type = recording::Value::Type::Text;
            v.text = j.get<std::string>();
        } else if (j.is_number_unsigned() || (j.is_number_integer() && j.get<long long>() >= 0)) {
            v.type = recording::Value::Type::Whole;
            v.whole = j.get<std::uint64_t>();
        } else if (j.is_boolean()) {
            v.type = recording::Value::Type::Flag;
            v.flag = j.get<bool>();
        }
        members.emplace_back(it.key(), std::move(v));
    }
    return members;
}

recording::KeyKind KindOf(const std::string& transport, const std::string& reports) {
    if (transport != "hid") return recording::KeyKind::MassStorage;
    return reports == "input-output" ? recording::KeyKind::HidInputOutput : recording::KeyKind::HidFeature;
}

}  // namespace

std::vector<winsim::RecordedStep> ParseRecordedKey(const json& key, const std::string& where,
                                                   const std::string& transport, const std::string& reports,
                                                   std::size_t reportLength) {
    for (const char* m : {"label", "label_hex", "label_length", "secure", "seed", "answers", "busy", "disconnected",
                          "silent", "bad_reads"})
        if (key.contains(m))
            Refuse("member " + where + "." + m + ": a recorded key answers what its recording holds, nothing else");
    const json& list = key[kRecordedMember];
    if (!list.is_array()) Refuse("member " + where + ".recorded must be a list of steps");
    std::vector<winsim::RecordedStep> steps;
    steps.reserve(list.size());
    const recording::KeyShape shape{KindOf(transport, reports), reportLength};
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string at = where + ".recorded[" + std::to_string(i) + "]";
        if (!list[i].is_object()) Refuse("member " + at + " must be an object");
        winsim::RecordedStep step;
        std::string refusal;
        if (!recording::ReadStep(MembersOf(list[i]), shape, at, &Shown, &step, &refusal)) Refuse(refusal);
        steps.push_back(std::move(step));
    }
    return steps;
}

int RecordingVerdict(int code, bool probe) {
    const std::vector<std::string> failures = winsim::RecordedFailures(true);
    for (const std::string& line : failures)
        std::fprintf(stderr, "gandrel-sim: recording not followed: %s\n", line.c_str());
    const int lastAnswer = probe ? 1 : 0;
    return code >= 0 && code <= lastAnswer && !failures.empty() ? kExitRecordingNotFollowed : code;
}

const char* OwnChannelFingerprint() { return GANDREL_CHANNEL_FINGERPRINT; }

bool IsChannelFingerprint(const std::string& text) {
    return text.size() == 16 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

std::string LowerHex(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

ReplayChannel OwnChannel() { return {OwnChannelFingerprint(), "this build's are of"}; }

void CheckCapture(const json& capture, const ReplayChannel* channel) {
    if (!capture.is_object()) Refuse("member capture must be an object");
    for (auto it = capture.begin(); it != capture.end(); ++it)
        if (it.key() != "channel_fingerprint" && it.key() != "made_by" && it.key() != "notes")
            Refuse("unknown member capture." + Shown(it.key()));
    if (!capture.contains("channel_fingerprint") || !capture["channel_fingerprint"].is_string())
        Refuse(
            "member capture.channel_fingerprint is required: the fingerprint of the channel settings of the capture");
    for (const char* m : {"made_by"})
        if (capture.contains(m) && !capture[m].is_string())
            Refuse(std::string("member capture.") + m + " must be a text");
    if (capture.contains("notes")) {
        if (!capture["notes"].is_array()) Refuse("member capture.notes must be a list of texts");
        for (const json& n : capture["notes"])
            if (!n.is_string()) Refuse("member capture.notes must be a list of texts");
    }
    const std::string given = capture["channel_fingerprint"].get<std::string>();
    if (!IsChannelFingerprint(given))
        Refuse("member capture.channel_fingerprint is malformed: \"" + Shown(given) +
               "\" is not a channel-settings fingerprint (16 hex digits)");
    const std::string theirs = LowerHex(given);
    const ReplayChannel against = channel ? *channel : OwnChannel();
    if (theirs != LowerHex(against.fingerprint))
        Refuse("the capture was made with channel settings of fingerprint " + theirs + ", " + against.whose +
               " fingerprint " + against.fingerprint +
               ": replay it with a build of the settings the customer's DLL was built with");
}

}  // namespace scenario
