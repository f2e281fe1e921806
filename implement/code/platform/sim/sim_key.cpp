// The keys' firmware: frames, the queued and the expecting firmware, and the virtual key with its
// files, its information blocks and its side of the secure channel. The channel uses OpenSSL's
// DES and RC4, not the library's, so that a secure exchange between the two checks one
// implementation against the other.
#include <openssl/des.h>
#include <openssl/rc4.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "channel_settings.h"
#include "sim_internal.h"
#include "winsim_key.h"

namespace winsim {

namespace {

// Builds the wire frame: tag byte, body length as two bytes with the high byte first, then the
// body. A 7-byte command gives 'C', 00, 07 and its 7 bytes, 10 in all. The body must not exceed
// 0xFFFF bytes, the most the length field can state.
std::vector<std::uint8_t> Frame(char tag, const std::vector<std::uint8_t>& body) {
    std::vector<std::uint8_t> frame;
    frame.reserve(3 + body.size());
    frame.push_back(static_cast<std::uint8_t>(tag));
    frame.push_back(static_cast<std::uint8_t>(body.size() >> 8));
    frame.push_back(static_cast<std::uint8_t>(body.size() & 0xFF));
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

}  // namespace

std::vector<std::uint8_t> RequestFrame(const std::vector<std::uint8_t>& apdu) { return Frame('C', apdu); }

std::vector<std::uint8_t> ReplyFrame(const std::vector<std::uint8_t>& dataAndStatus) {
    return Frame('R', dataAndStatus);
}

// Ignores the request and takes the replies strictly in order. Once the queue is empty, each call
// returns an empty vector, and last is emptied with it.
std::vector<std::uint8_t> QueuedFirmware::Exchange(const std::vector<std::uint8_t>&) {
    if (replies.empty()) {
        last.clear();
    } else {
        // The copy comes before the erase, which destroys the front element.
        last = replies.front();
        replies.erase(replies.begin());
    }
    return last;
}

// Appends one step and returns the object, so that calls can be chained. Both arguments are whole
// frames, header included, because Exchange compares the raw request.
ExpectingFirmware& ExpectingFirmware::Expect(std::vector<std::uint8_t> requestFrame,
                                             std::vector<std::uint8_t> replyFrame) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_steps.push_back(Step{std::move(requestFrame), std::move(replyFrame)});
    return *this;
}

ExpectingFirmware& ExpectingFirmware::ExpectCommand(const std::vector<std::uint8_t>& apdu,
                                                    const std::vector<std::uint8_t>& reply) {
    return Expect(RequestFrame(apdu), ReplyFrame(reply));
}

std::vector<std::uint8_t> ExpectingFirmware::Exchange(const std::vector<std::uint8_t>& requestFrame) {
    std::string failure;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_next < m_steps.size() && m_steps[m_next].request == requestFrame) return m_steps[m_next++].reply;
        const std::string steps = std::to_string(m_steps.size());
        failure = "the key got a request it did not expect: " + detail::ShownBytes(requestFrame) + "; " +
                  (m_next < m_steps.size() ? "step " + std::to_string(m_next + 1) + " of " + steps + " expects " +
                                                 detail::ShownBytes(m_steps[m_next].request)
                                           : "the conversation of " + steps + " steps was over");
    }
    Failed(failure);
    return {};
}

void ExpectingFirmware::SetFailureSink(std::function<void(const std::string& failure)> sink) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_sink = std::move(sink);
}

std::vector<std::string> ExpectingFirmware::Finish() {
    std::vector<std::string> unmet;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (; m_next < m_steps.size(); ++m_next)
            unmet.push_back("the key expected a request that never came: step " + std::to_string(m_next + 1) + " of " +
                            std::to_string(m_steps.size()) + ", " + detail::ShownBytes(m_steps[m_next].request));
    }
    for (const std::string& failure : unmet) Failed(failure);
    return Failures();
}

std::vector<std::string> ExpectingFirmware::Failures() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_failures;
}

// Cannot wrap below zero: m_next never passes the number of steps.
std::size_t ExpectingFirmware::StepsLeft() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_steps.size() - m_next;
}

// Stores the failure and copies the sink under the lock, then calls the copy without it, so a sink
// may itself call Failures or StepsLeft.
void ExpectingFirmware::Failed(const std::string& failure) {
    std::function<void(const std::string&)> sink;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_failures.push_back(failure);
        sink = m_sink;
    }
    if (sink) sink(failure);
}

// These texts are the keys under which Override looks up a configured status word, so they must
// match the configuration exactly, case included.
const char kAnswerSelectDf01[] = "SELECT DF01";
const char kAnswerSelect0001[] = "SELECT 0001";
const char kAnswerReadBinary[] = "READ BINARY";
const char kAnswerGetInfo[] = "GET INFO";
const char kAnswerGetInfoFirst[] = "GET INFO first";

bool IsAnswerKind(const std::string& kind) {
    for (const char* k : {kAnswerSelectDf01, kAnswerSelect0001, kAnswerReadBinary, kAnswerGetInfo, kAnswerGetInfoFirst})
        if (kind == k) return true;
    return false;
}

namespace {

// The file is padded with zeros to this size. A label of up to 71 bytes fits (5 + 71 = 76); a
// longer one makes the file grow.
const std::size_t kInfoFileMin = 76;
const std::size_t kInfoBlockSize = 32;
const std::size_t kLabelLengthAt = 4;
const std::size_t kLabelAt = 5;
// This offset and the next are positions within information block 2, not within the information
// file.
const std::size_t kSeedAt = 8;
const std::size_t kSecureFlagAt = 17;
const std::uint8_t kSecureOn = 0x13;
const std::uint8_t kSecureOff = 0x12;
// The reply frame's length field holds the data and the status word.
const std::size_t kMostReplyData = 0xFFFF - 2;
// Bytes of a command that the channel leaves in the clear: header and a 3-byte length field.
const std::size_t kClearCommandBytes = 7;
// The GET INFO request for block 2 with a length below 256: header 80 32 00 02, then the first two
// bytes of the length field. That block carries the seed, from which the session key is derived,
// so it has to be readable before the channel can be used.
const std::uint8_t kClearInfoPrefix[] = {0x80, 0x32, 0x00, 0x02, 0x00, 0x00};

bool TravelsInTheClear(const std::vector<std::uint8_t>& apdu) {
    return apdu.size() >= sizeof kClearInfoPrefix &&
           std::memcmp(apdu.data(), kClearInfoPrefix, sizeof kClearInfoPrefix) == 0;
}

// A fresh keystream for each command and each reply, from its first byte.
void Rc4InPlace(const std::array<std::uint8_t, 8>& key, std::uint8_t* data, std::size_t n) {
    // An empty vector's data pointer may be null, so nothing is passed on for zero bytes.
    if (n == 0) return;
    RC4_KEY ks;
    RC4_set_key(&ks, static_cast<int>(key.size()), key.data());
    RC4(&ks, n, data, data);
}

}  // namespace

// Works in two steps: the fixed channel block is decrypted under the fixed channel key to give k1,
// and k1 then encrypts the seed followed by its complement. For the seed 01 02 03 04 the encrypted
// block is 01 02 03 04 FE FD FC FB.
std::array<std::uint8_t, 8> VirtualKey::DeriveSessionKey(const std::array<std::uint8_t, 4>& seed) {
    DES_cblock channelKey;
    DES_cblock channelBlock;
    std::memcpy(channelKey, kChannelKey, 8);
    std::memcpy(channelBlock, kChannelBlock, 8);
    DES_key_schedule schedule;
    DES_set_key_unchecked(&channelKey, &schedule);
    DES_cblock k1;
    DES_ecb_encrypt(&channelBlock, &k1, &schedule, DES_DECRYPT);

    DES_cblock m;
    for (int i = 0; i < 4; ++i) {
        m[i] = seed[i];
        m[4 + i] = static_cast<std::uint8_t>(~seed[i]);
    }
    // Reuses the schedule, so this must follow the decryption above. The unchecked form is needed
    // because k1 is cipher output, whose parity bits can have any value.
    DES_set_key_unchecked(&k1, &schedule);
    DES_cblock session;
    DES_ecb_encrypt(&m, &session, &schedule, DES_ENCRYPT);
    std::array<std::uint8_t, 8> out;
    std::memcpy(out.data(), session, 8);
    return out;
}

// The session key is computed from m_config.seed, not from the moved-from parameter, so m_config
// has to be declared before m_sessionKey in the class.
VirtualKey::VirtualKey(VirtualKeyConfig config, int index)
    : m_config(std::move(config)), m_index(index), m_sessionKey(DeriveSessionKey(m_config.seed)) {}

// The sink is later called from Exchange with m_lock held, so it must not call back into Commands,
// SetTranscript or Exchange of the same key.
void VirtualKey::SetTranscript(FrameSink sink) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_sink = std::move(sink);
}

void VirtualKey::Note(char direction, const std::vector<std::uint8_t>& frame) {
    std::lock_guard<std::mutex> guard(m_lock);
    Record(direction, frame, frame.size());
}

std::vector<std::vector<std::uint8_t>> VirtualKey::Commands() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_commands;
}

std::array<std::uint8_t, 8> VirtualKey::SessionKey() const { return m_sessionKey; }

std::vector<std::uint8_t> VirtualKey::InfoFile() const {
    const std::vector<std::uint8_t>& label = m_config.label;
    std::vector<std::uint8_t> file(std::max(kInfoFileMin, kLabelAt + label.size()), 0);
    file[0] = 'V';
    file[1] = 'K';
    file[2] = 0x01;
    file[3] = 0x00;
    file[kLabelLengthAt] = m_config.label_length ? *m_config.label_length
                                                 : static_cast<std::uint8_t>(std::min<std::size_t>(label.size(), 0xFF));
    std::copy(label.begin(), label.end(), file.begin() + kLabelAt);
    return file;
}

std::vector<std::uint8_t> VirtualKey::InfoBlock(int type) const {
    if (type < 0 || type > 3) return {};
    std::vector<std::uint8_t> block(kInfoBlockSize);
    // Filler that identifies itself: the type in the top three bits, the position in the low five,
    // which is enough for 32 bytes. Byte 5 of block 2 is 0x45.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>((type << 5) | i);
    if (type == 2) {
        // The seed replaces the filler at bytes 8 to 11, and the flag below replaces byte 17; the
        // rest keeps its pattern.
        std::copy(m_config.seed.begin(), m_config.seed.end(), block.begin() + kSeedAt);
        block[kSecureFlagAt] = m_config.secure ? kSecureOn : kSecureOff;
    }
    return block;
}

// Replaces the whole answer, so data already gathered is dropped and only the configured status
// word remains. Without an entry for the kind, the answer is left as it was.
bool VirtualKey::Override(const char* kind, Answer* answer) const {
    auto it = m_config.answers.find(kind);
    if (it == m_config.answers.end()) return false;
    *answer = Answer{{}, it->second[0], it->second[1]};
    return true;
}

// Runs one decrypted command against the selection state and returns data and status word apart,
// so that Exchange can encrypt the data alone. The caller must hold m_lock.
VirtualKey::Answer VirtualKey::Process(const std::vector<std::uint8_t>& apdu) {
    if (apdu.size() < 4) return {{}, 0x67, 0x00};
    const std::uint8_t cla = apdu[0], ins = apdu[1], p1 = apdu[2], p2 = apdu[3];

    if (cla == 0x00 && ins == 0xA4) {
        // Only the extended-length form is accepted: 4 header bytes, 00, length 00 02 and the file
        // identifier, as in 00 A4 00 00 00 00 02 DF 01.
        if (apdu.size() != 9 || apdu[4] != 0x00 || apdu[5] != 0x00 || apdu[6] != 0x02) return {{}, 0x67, 0x00};
        if (p1 != 0x00 || p2 != 0x00) return {{}, 0x6A, 0x86};
        const unsigned fid = (apdu[7] << 8) | apdu[8];
        Answer answer{{}, 0x90, 0x00};
        const char* kind = nullptr;
        if (fid == 0xDF01) {
            m_df01Current = true;
            // Selecting the directory drops the file selection, so 0001 must be selected again
            // before the next read.
            m_efSelected = false;
            kind = kAnswerSelectDf01;
        } else if (fid == 0x0001 && m_df01Current) {
            m_efSelected = true;
            kind = kAnswerSelect0001;
        } else {
            answer = Answer{{}, 0x6A, 0x82};
            // Selecting 0001 without DF01 fails, yet a configured answer for it still applies.
            // Other unknown identifiers keep a null kind and cannot be overridden.
            if (fid == 0x0001) kind = kAnswerSelect0001;
        }
        // Only the answer changes here; the selection made above stands even when the configured
        // status reports an error.
        if (kind) Override(kind, &answer);
        return answer;
    }

    if (cla == 0x00 && ins == 0xB0) {
        if (apdu.size() != 7 || apdu[4] != 0x00) return {{}, 0x67, 0x00};
        if (p1 & 0x80) return {{}, 0x6A, 0x86};  // short file identifier form: not supported
        Answer answer{{}, 0x90, 0x00};
        const std::size_t offset = (static_cast<std::size_t>(p1) << 8) | p2;
        std::size_t le = (static_cast<std::size_t>(apdu[5]) << 8) | apdu[6];
        // In the extended form a length of zero asks for the maximum, 65536 bytes.
        if (le == 0) le = 0x10000;
        const std::vector<std::uint8_t> file = InfoFile();
        if (!m_efSelected) {
            answer = Answer{{}, 0x69, 0x86};
        } else if (offset >= file.size()) {
            answer = Answer{{}, 0x6B, 0x00};
        } else {
            // The smallest of what was asked, what the file has left and what a reply frame can
            // hold. Asking for 32 bytes at offset 70 of a 76-byte file returns 6.
            const std::size_t n = std::min({le, file.size() - offset, kMostReplyData});
            answer.data.assign(file.begin() + offset, file.begin() + offset + n);
        }
        Override(kAnswerReadBinary, &answer);
        return answer;
    }

    if (cla == 0x80 && ins == 0x32) {
        if (apdu.size() != 7 || apdu[4] != 0x00) return {{}, 0x67, 0x00};
        if (p1 != 0x00 || p2 > 3) return {{}, 0x6A, 0x86};
        std::size_t le = (static_cast<std::size_t>(apdu[5]) << 8) | apdu[6];
        if (le == 0) le = 0x10000;
        const std::vector<std::uint8_t> block = InfoBlock(p2);
        const std::size_t n = std::min(le, block.size());
        Answer answer{std::vector<std::uint8_t>(block.begin(), block.begin() + n), 0x90, 0x00};
        // Requests refused above for their length or parameters are not counted, so the first
        // well-formed one is the first.
        const bool first = m_infoRequests++ == 0;
        // The answer for the first request wins once if configured; in all other cases the general
        // GET INFO answer applies, if there is one.
        if (!(first && Override(kAnswerGetInfoFirst, &answer))) Override(kAnswerGetInfo, &answer);
        return answer;
    }

    return {{}, 0x6D, 0x00};
}

void VirtualKey::Record(char direction, const std::vector<std::uint8_t>& frame, std::size_t size) {
    if (!m_sink) return;
    m_sink(m_index, direction, std::vector<std::uint8_t>(frame.begin(), frame.begin() + size));
}

std::vector<std::uint8_t> VirtualKey::Exchange(const std::vector<std::uint8_t>& requestFrame) {
    std::lock_guard<std::mutex> guard(m_lock);
    const std::size_t size = requestFrame.size();
    if (size < 3) {
        Record('C', requestFrame, size);
        return {};
    }
    const std::size_t claimed = (static_cast<std::size_t>(requestFrame[1]) << 8) | requestFrame[2];
    Record('C', requestFrame, std::min(size, 3 + claimed));
    if (requestFrame[0] != 'C' || m_config.silent) return {};

    Answer answer{{}, 0x67, 0x00};
    bool clear = true;
    if (claimed <= size - 3) {
        std::vector<std::uint8_t> apdu(requestFrame.begin() + 3, requestFrame.begin() + 3 + claimed);
        clear = !m_config.secure || TravelsInTheClear(apdu);
        if (!clear && apdu.size() > kClearCommandBytes)
            Rc4InPlace(m_sessionKey, apdu.data() + kClearCommandBytes, apdu.size() - kClearCommandBytes);
        detail::Record(m_commands, apdu);
        answer = Process(apdu);
    }
    if (!clear) Rc4InPlace(m_sessionKey, answer.data.data(), answer.data.size());

    answer.data.push_back(answer.sw1);
    answer.data.push_back(answer.sw2);
    const std::vector<std::uint8_t> reply = ReplyFrame(answer.data);
    Record('R', reply, reply.size());
    return reply;
}

namespace detail {

std::string ShownBytes(const std::vector<std::uint8_t>& bytes) {
    const std::size_t kShown = 64;
    std::string out;
    char pair[4];
    for (std::size_t i = 0; i < bytes.size() && i < kShown; ++i) {
        std::snprintf(pair, sizeof pair, i ? " %02X" : "%02X", bytes[i]);
        out += pair;
    }
    if (bytes.size() > kShown) out += " ... (" + std::to_string(bytes.size()) + " bytes)";
    return bytes.empty() ? "(no bytes)" : out;
}

}  // namespace detail
}  // namespace winsim
