// Control interface of the recorded keys: a key whose transport replays, call by call, what a
// real key did on a customer's machine (gandrel-probe capture). Each step is one report or
// pass-through call as the key's driver answered it: the request frame a send carried, the
// bytes a poll or read delivered, the Windows error, and how long it took. A call that is not
// the next one recorded, or a send whose frame differs, fails with ERROR_GEN_FAILURE; the first
// such call of each key, and steps never reached, are kept as failures. Reset() forgets them.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "recording_steps.h"
#include "winsim.h"
#include "winsim_key.h"

namespace winsim {

// The steps are the recording's own (recording_steps.h): the capture writes them and gandrel-sim
// reads them from the same table of step kinds.
using RecordedCall = recording::StepKind;
using RecordedStep = recording::Step;

// What a call brought back: the error it fails with, and for polls and reads the bytes and count.
struct RecordedAnswer {
    DWORD error = ERROR_SUCCESS;
    std::vector<std::uint8_t> bytes;
    bool hasCount = false;
    std::uint32_t count = 0;
};

class RecordedConversation {
public:
    // keyIndex and path name the key in failures; frames it sends and gets go to key's transcript.
    RecordedConversation(int keyIndex, std::string path, std::vector<RecordedStep> steps,
                         std::shared_ptr<VirtualKey> key);

    // A send: `frame` is the request frame the call carries, cut as RecordedStep::bytes is.
    DWORD Send(RecordedCall call, const std::vector<std::uint8_t>& frame);
    // A poll or read.
    RecordedAnswer Poll(RecordedCall call);
    // Whether a read of an input report now would wait: the next step is a read that never
    // completed (it stays pending until cancelled).
    bool ReadWaits();

    // The transports' calls, as HidDevice and DiskDevice hand them over: a report of the
    // collection's reportLength in a buffer of `length` bytes (only those are ever read or
    // written), and an IOCTL_SCSI_PASS_THROUGH_DIRECT block (the device's own answer).
    DWORD HidSend(RecordedCall call, const BYTE* report, DWORD length, USHORT reportLength);
    DWORD HidPoll(RecordedCall call, BYTE* report, DWORD length, USHORT reportLength, DWORD* delivered);
    DWORD PassThrough(void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned);

    // What went wrong so far; with `ended`, also the steps the calls never reached.
    std::vector<std::string> Failures(bool ended) const;

private:
    bool Expect(RecordedCall call, const std::vector<std::uint8_t>* frame);
    std::string Describe(RecordedCall call, const std::vector<std::uint8_t>* frame) const;
    std::string StepText(std::size_t at) const;
    std::string Where() const;  // the key, and which check of it when not the first
    void NoteReply(std::size_t sendAt);

    const int m_keyIndex;
    const std::string m_path;
    const std::vector<RecordedStep> m_steps;
    const std::shared_ptr<VirtualKey> m_key;
    mutable std::mutex m_lock;
    std::size_t m_next = 0;
    bool m_hanging = false;
    std::string m_failure;  // the first call that did not follow the recording
    int m_check = 0;        // how many times the recording was begun again
};

// Makes the recorded conversation the only thing a key's transport does once a call reaches it,
// and lists it for RecordedFailures().
std::shared_ptr<RecordedConversation> AddRecordedConversation(int keyIndex, const std::string& path,
                                                              std::vector<RecordedStep> steps,
                                                              std::shared_ptr<VirtualKey> key);
// One line for each recorded key that did not follow its recording, in key order; with `ended`
// (the calls are over), also for each with steps left.
std::vector<std::string> RecordedFailures(bool ended);
// With `each`, a call to a key whose recording was followed to its end begins the recording
// again: each key check meets the key as the recorded one did (gandrel-probe's commands make
// two, its own and the DLL's). Without it (and after Reset) the recording is over then.
void ReplayRecordingsForEachCheck(bool each);

}  // namespace winsim
