// Recorded keys: a transport that replays a real key's calls one by one on the virtual clock,
// and the failures of those that do not follow their recording.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "sim_internal.h"
#include "winsim_recorded.h"

namespace winsim {

namespace {

// The recordings of the machine, in key order; forgotten at Reset.
std::vector<std::shared_ptr<RecordedConversation>>& Conversations() {
    static std::vector<std::shared_ptr<RecordedConversation>> list;
    return list;
}

// Whether a call after a followed recording begins it again (a later check of the key).
std::atomic<bool> g_eachCheck{false};

const bool g_registered = [] {
    detail::OnReset([] {
        Conversations().clear();
        g_eachCheck = false;
    });
    return true;
}();

}  // namespace

RecordedConversation::RecordedConversation(int keyIndex, std::string path, std::vector<RecordedStep> steps,
                                           std::shared_ptr<VirtualKey> key)
    : m_keyIndex(keyIndex), m_path(std::move(path)), m_steps(std::move(steps)), m_key(std::move(key)) {}

std::string RecordedConversation::Describe(RecordedCall call, const std::vector<std::uint8_t>* frame) const {
    return std::string(recording::NameOf(call)) + (frame ? " " + detail::ShownBytes(*frame) : "");
}

std::string RecordedConversation::StepText(std::size_t at) const {
    const RecordedStep& s = m_steps[at];
    return Describe(s.call, recording::IsSend(s.call) ? &s.bytes : nullptr);
}

// Takes the next step when the call is the one recorded; otherwise the key stops following its
// recording, and every later call to it fails too (only the first is reported). The step's time
// passes once the lock is let go: the clock takes the machine's lock, which callers of
// ReadWaits hold while they take this one.
bool RecordedConversation::Expect(RecordedCall call, const std::vector<std::uint8_t>* frame) {
    if (!m_failure.empty()) return false;
    if (m_next >= m_steps.size() && !m_steps.empty() && g_eachCheck) {
        m_next = 0;
        ++m_check;
    }
    if (m_next >= m_steps.size()) {
        m_failure = Where() +
                    (m_steps.empty() ? std::string(", whose recording holds no step: ")
                                     : " after its last step, " + std::to_string(m_steps.size()) + " of " +
                                           std::to_string(m_steps.size()) + ": the recording is over; ") +
                    "received " + Describe(call, frame);
        return false;
    }
    const RecordedStep& s = m_steps[m_next];
    if (!recording::Follows(s, call, frame)) {
        m_failure = Where() + " at step " + std::to_string(m_next + 1) + " of " + std::to_string(m_steps.size()) +
                    ": expected " + StepText(m_next) + "; received " + Describe(call, frame);
        return false;
    }
    ++m_next;
    m_hanging = false;
    return true;
}

std::string RecordedConversation::Where() const {
    return "key " + std::to_string(m_keyIndex) + " (" + m_path + ")" +
           (m_check ? " in check " + std::to_string(m_check + 1) + " of it" : "");
}

// The key's reply frame, as the transcript of a key that answered shows it: the first reply a
// later poll delivered before the next send.
void RecordedConversation::NoteReply(std::size_t sendAt) {
    for (std::size_t i = sendAt + 1; i < m_steps.size() && !recording::IsSend(m_steps[i].call); ++i) {
        const RecordedStep& s = m_steps[i];
        const std::size_t at = recording::RowOf(s.call).tagAt;
        if (s.error || s.hangs || s.bytes.size() < at + 1 || s.bytes[at] != 'R') continue;
        std::vector<std::uint8_t> frame(s.bytes.begin() + static_cast<std::ptrdiff_t>(at), s.bytes.end());
        frame.resize(3, 0);
        frame.resize(3 + ((static_cast<std::size_t>(frame[1]) << 8) | frame[2]), 0);
        std::copy(s.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                  s.bytes.begin() + static_cast<std::ptrdiff_t>(std::min(s.bytes.size(), at + frame.size())),
                  frame.begin());
        m_key->Note('R', frame);
        return;
    }
}

DWORD RecordedConversation::Send(RecordedCall call, const std::vector<std::uint8_t>& frame) {
    DWORD error = ERROR_GEN_FAILURE;
    std::uint32_t ms = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!Expect(call, &frame)) return error;
        const RecordedStep& s = m_steps[m_next - 1];
        error = s.error;
        ms = s.ms;
        if (!error && m_key) {
            m_key->Note('C', frame);
            NoteReply(m_next - 1);
        }
    }
    if (ms) Sleep(ms);
    return error;
}

RecordedAnswer RecordedConversation::Poll(RecordedCall call) {
    RecordedAnswer answer;
    std::uint32_t ms = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!Expect(call, nullptr)) {
            answer.error = ERROR_GEN_FAILURE;
            return answer;
        }
        const RecordedStep& s = m_steps[m_next - 1];
        ms = s.ms;
        answer.error = s.hangs ? ERROR_OPERATION_ABORTED : s.error;
        if (answer.error == ERROR_SUCCESS) {
            answer.bytes = s.bytes;
            answer.hasCount = s.hasCount;
            answer.count = s.count;
        }
    }
    if (ms) Sleep(ms);
    return answer;
}

bool RecordedConversation::ReadWaits() {
    std::uint32_t ms = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_hanging) return true;
        if (!m_failure.empty() || m_next >= m_steps.size()) return false;
        const RecordedStep& s = m_steps[m_next];
        if (s.call != RecordedCall::HidRead || !s.hangs) return false;
        // The read the key never answered: it waits until its caller gives up and cancels it.
        ++m_next;
        m_hanging = true;
        ms = s.ms;
    }
    if (ms) Sleep(ms);
    return true;
}

DWORD RecordedConversation::HidSend(RecordedCall call, const BYTE* report, DWORD length, USHORT reportLength) {
    // The frame as the report carries it: tag and length, then as much data as both allow.
    const DWORD carried = std::min<DWORD>(length, reportLength);
    std::vector<std::uint8_t> frame;
    if (report && carried > 1) {
        const DWORD header = std::min<DWORD>(3, carried - 1);
        frame.assign(report + 1, report + 1 + header);
        if (header == 3)
            frame.insert(frame.end(), report + 4,
                         report + 4 + std::min<DWORD>(static_cast<DWORD>(report[2]) * 256 + report[3], carried - 4));
    }
    return Send(call, frame);
}

DWORD RecordedConversation::HidPoll(RecordedCall call, BYTE* report, DWORD length, USHORT reportLength,
                                    DWORD* delivered) {
    *delivered = 0;
    const RecordedAnswer answer = Poll(call);
    if (answer.error) return answer.error;
    if (!report) return ERROR_NOACCESS;
    const DWORD n = std::min<DWORD>(length, reportLength);
    std::memset(report, 0, n);
    std::copy(answer.bytes.begin(),
              answer.bytes.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(answer.bytes.size(), n)),
              report);
    *delivered = answer.hasCount ? std::min<DWORD>(answer.count, n) : n;
    return ERROR_SUCCESS;
}

DWORD RecordedConversation::PassThrough(void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) {
    const std::size_t kSize = sizeof(SCSI_PASS_THROUGH_DIRECT);
    if (!in || inSize < kSize || !out || outSize < kSize) return ERROR_INVALID_PARAMETER;
    SCSI_PASS_THROUGH_DIRECT sptd;
    std::memcpy(&sptd, in, kSize);
    if (sptd.DataTransferLength != 0 && !sptd.DataBuffer) return ERROR_INVALID_PARAMETER;
    BYTE* data = static_cast<BYTE*>(sptd.DataBuffer);
    // The two vendor commands that carry frames, in their directions; a key answers nothing else.
    const bool write =
        sptd.CdbLength >= 2 && sptd.Cdb[0] == 0xFA && sptd.Cdb[1] == 0x3A && sptd.DataIn == SCSI_IOCTL_DATA_OUT;
    const bool read =
        sptd.CdbLength >= 2 && sptd.Cdb[0] == 0xFA && sptd.Cdb[1] == 0x08 && sptd.DataIn == SCSI_IOCTL_DATA_IN;
    if (!write && !read) return ERROR_INVALID_FUNCTION;
    if (write) {
        const DWORD error =
            Send(RecordedCall::DiskWrite, std::vector<std::uint8_t>(data, data + sptd.DataTransferLength));
        if (error) return error;
    } else {
        const RecordedAnswer answer = Poll(RecordedCall::DiskRead);
        if (answer.error) return answer.error;
        const std::size_t n = std::min<std::size_t>(answer.bytes.size(), sptd.DataTransferLength);
        std::copy(answer.bytes.begin(), answer.bytes.begin() + static_cast<std::ptrdiff_t>(n), data);
        sptd.DataTransferLength = answer.hasCount ? answer.count : static_cast<ULONG>(n);
    }
    sptd.ScsiStatus = 0;
    std::memcpy(out, &sptd, kSize);
    if (returned) *returned = static_cast<DWORD>(kSize);
    return ERROR_SUCCESS;
}

std::vector<std::string> RecordedConversation::Failures(bool ended) const {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<std::string> out;
    if (!m_failure.empty()) out.push_back(m_failure);
    else if (ended && m_next < m_steps.size())
        out.push_back(Where() + " at step " + std::to_string(m_next + 1) + " of " + std::to_string(m_steps.size()) +
                      ": expected " + StepText(m_next) + "; received nothing (the calls are over)");
    return out;
}

std::shared_ptr<RecordedConversation> AddRecordedConversation(int keyIndex, const std::string& path,
                                                              std::vector<RecordedStep> steps,
                                                              std::shared_ptr<VirtualKey> key) {
    auto conversation = std::make_shared<RecordedConversation>(keyIndex, path, std::move(steps), std::move(key));
    detail::Guard guard(detail::MachineLock());
    Conversations().push_back(conversation);
    return conversation;
}

void ReplayRecordingsForEachCheck(bool each) { g_eachCheck = each; }

std::vector<std::string> RecordedFailures(bool ended) {
    std::vector<std::shared_ptr<RecordedConversation>> list;
    {
        detail::Guard guard(detail::MachineLock());
        list = Conversations();
    }
    std::vector<std::string> out;
    for (const auto& c : list)
        for (const std::string& line : c->Failures(ended)) out.push_back(line);
    return out;
}

}  // namespace winsim
