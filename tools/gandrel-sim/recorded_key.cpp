#include "recorded_key.h"

#include <cstdio>
#include <set>

#include "channel_fingerprint.h"
#include "scenario.h"

namespace scenario {

using nlohmann::json;

const char kRecordedMember[] = "recorded";

namespace {

[[noreturn]] void Refuse(const std::string& what) { throw RecordingRefused(what); }

std::vector<std::uint8_t> Bytes(const json& step, const std::string& where, const char* name) {
    const std::string member = where + "." + name;
    if (!step.contains(name)) return {};
    if (!step[name].is_string()) Refuse("member " + member + " must be hex digits in pairs");
    const std::string text = step[name].get<std::string>();
    if (text.size() % 2) Refuse("member " + member + " must be hex digits in pairs");
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int v = 0;
        for (std::size_t k = i; k < i + 2; ++k) {
            const char c = text[k];
            const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (d < 0) Refuse("member " + member + " must be hex digits in pairs");
            v = v * 16 + d;
        }
        out.push_back(static_cast<std::uint8_t>(v));
    }
    return out;
}

std::uint32_t Whole(const json& step, const std::string& where, const char* name, std::uint32_t most) {
    if (!step.contains(name)) return 0;
    const json& v = step[name];
    if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<long long>() >= 0))
        Refuse("member " + where + "." + name + " must be a whole number from 0 to " + std::to_string(most));
    const unsigned long long n = v.get<unsigned long long>();
    if (n > most) Refuse("member " + where + "." + name + " must be a whole number from 0 to " + std::to_string(most));
    return static_cast<std::uint32_t>(n);
}

// The most bytes a step carries: a frame's header and its largest data.
const std::size_t kMostStepBytes = 3 + 0xFFFF;
const std::uint32_t kMostMs = 24u * 60 * 60 * 1000;

winsim::RecordedStep ParseStep(const json& step, const std::string& where, bool hid, bool inputOutput) {
    if (!step.is_object()) Refuse("member " + where + " must be an object");
    if (!step.contains("call") || !step["call"].is_string())
        Refuse("member " + where + ".call is required: " +
               (hid ? (inputOutput ? "\"write\" or \"read\"" : "\"set_feature\" or \"get_feature\"")
                    : "\"write\" or \"read\""));
    const std::string call = step["call"].get<std::string>();
    winsim::RecordedStep s;
    if (hid && !inputOutput && call == "set_feature") s.call = winsim::RecordedCall::SetFeature;
    else if (hid && !inputOutput && call == "get_feature") s.call = winsim::RecordedCall::GetFeature;
    else if (hid && inputOutput && call == "write") s.call = winsim::RecordedCall::HidWrite;
    else if (hid && inputOutput && call == "read") s.call = winsim::RecordedCall::HidRead;
    else if (!hid && call == "write") s.call = winsim::RecordedCall::DiskWrite;
    else if (!hid && call == "read") s.call = winsim::RecordedCall::DiskRead;
    else
        Refuse("member " + where + ".call: a " +
               (hid ? (inputOutput ? std::string("hid key with input-output reports") : std::string("hid key with feature reports"))
                    : std::string("mass-storage key")) +
               " makes no \"" + Shown(call) + "\" call");
    const bool send = winsim::IsRecordedSend(s.call);
    const bool hangs = s.call == winsim::RecordedCall::HidRead;
    const bool counted = s.call == winsim::RecordedCall::HidRead || s.call == winsim::RecordedCall::DiskRead;
    std::set<std::string> allowed = {"call", "error", "ms"};
    const char* bytes = hid && !send ? "report" : "frame";
    allowed.insert(bytes);
    if (counted) allowed.insert("count");
    if (hangs) allowed.insert("hangs");
    for (auto it = step.begin(); it != step.end(); ++it)
        if (!allowed.count(it.key())) Refuse("unknown member " + where + "." + Shown(it.key()));
    s.bytes = Bytes(step, where, bytes);
    if (s.bytes.size() > kMostStepBytes)
        Refuse("member " + where + "." + bytes + " holds more than " + std::to_string(kMostStepBytes) + " bytes");
    s.error = Whole(step, where, "error", 0xFFFFFFFFu);
    s.ms = Whole(step, where, "ms", kMostMs);
    s.hasCount = step.contains("count");
    s.count = Whole(step, where, "count", 0xFFFFFFFFu);
    if (step.contains("hangs")) {
        if (!step["hangs"].is_boolean()) Refuse("member " + where + ".hangs must be true or false");
        s.hangs = step["hangs"].get<bool>();
        if (s.hangs && (step.contains(bytes) || step.contains("count") || step.contains("error")))
            Refuse("member " + where + ".hangs: a read that never completed delivered nothing and has no error");
    }
    return s;
}

}  // namespace

std::vector<winsim::RecordedStep> ParseRecordedKey(const json& key, const std::string& where,
                                                   const std::string& transport, const std::string& reports) {
    for (const char* m : {"label", "label_hex", "label_length", "secure", "seed", "answers", "busy", "disconnected",
                          "silent", "bad_reads"})
        if (key.contains(m))
            Refuse("member " + where + "." + m + ": a recorded key answers what its recording holds, nothing else");
    const json& list = key[kRecordedMember];
    if (!list.is_array()) Refuse("member " + where + ".recorded must be a list of steps");
    std::vector<winsim::RecordedStep> steps;
    steps.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i)
        steps.push_back(ParseStep(list[i], where + ".recorded[" + std::to_string(i) + "]", transport == "hid",
                                  reports == "input-output"));
    return steps;
}

int RecordingVerdict(int code, bool probe) {
    const std::vector<std::string> failures = winsim::RecordedFailures(true);
    for (const std::string& line : failures) std::fprintf(stderr, "gandrel-sim: recording not followed: %s\n", line.c_str());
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
        Refuse("member capture.channel_fingerprint is required: the fingerprint of the channel settings of the capture");
    for (const char* m : {"made_by"})
        if (capture.contains(m) && !capture[m].is_string()) Refuse(std::string("member capture.") + m + " must be a text");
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
