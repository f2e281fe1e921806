// Recorded keys in a scenario: a key's "recorded" conversation (what gandrel-probe capture wrote
// on the customer's machine) and the scenario's "capture" member, which names the channel
// settings the recording was made with. Read as strictly as the rest of the scenario.
#pragma once

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <vector>

#include "winsim_recorded.h"

namespace scenario {

// A refusal, naming the member, as the scenario's other refusals do.
struct RecordingRefused : std::runtime_error {
    explicit RecordingRefused(const std::string& what) : std::runtime_error(what) {}
};

// The members a key of the scenario may hold besides its own (the recording).
extern const char kRecordedMember[];  // "recorded"

// The key's recorded steps. A recorded key answers what its recording holds: the members that
// make up a key's answers (label, secure, answers, busy, ...) are refused beside it.
// A HID key's steps carry at most its report length (sends one byte less, for the report id).
std::vector<winsim::RecordedStep> ParseRecordedKey(const nlohmann::json& key, const std::string& where,
                                                   const std::string& transport, const std::string& reports,
                                                   std::size_t reportLength);

// The channel settings a capture must have been made with to replay: their fingerprint, and
// whose they are in the refusal ("this build's are of", "the DLLs in DIR were linked with those
// of").
struct ReplayChannel {
    std::string fingerprint;
    std::string whose;
};
// This build's: what the simulated Windows replays against.
ReplayChannel OwnChannel();

// Checks the scenario's "capture" member; a capture whose channel settings are not those of
// the channel (this build's when null) is refused, naming both fingerprints.
void CheckCapture(const nlohmann::json& capture, const ReplayChannel* channel);

// The exit code of a run whose calls a recorded key did not follow.
const int kExitRecordingNotFollowed = 3;
// After the calls: one line on standard error for each recorded key that did not follow its
// recording (key, step, expected and received); then kExitRecordingNotFollowed in place of the
// run's answer: 0 for the calls; for gandrel-probe's commands (probe) also its 1, "no key",
// which an unfollowed recording makes untrue of the recorded machine. A higher code (a failure
// of the run or of the probe) wins. A recording holds one key check: under the probe, whose
// `keys` and `capture` check twice (its own code, then the DLL's), each check replays it from
// its start (winsim::ReplayRecordingsForEachCheck), and either check that leaves it counts.
int RecordingVerdict(int code, bool probe = false);

// This build's channel-settings fingerprint (16 hex digits).
const char* OwnChannelFingerprint();
// Whether text is a channel-settings fingerprint: 16 hex digits, of either case, since a
// fingerprint copied by hand may have been written in capitals; and it in lower case.
bool IsChannelFingerprint(const std::string& text);
std::string LowerHex(const std::string& text);

}  // namespace scenario
