// The firmware of a simulated key, behind a HID or mass-storage device: the interface every
// firmware has; the virtual key, which holds the dedicated file 0xDF01 with the information file
// 0x0001 (the label), four information blocks and the secure channel, and whose label, channel
// and status words a scenario sets; a firmware that answers what a test queued; and one that
// holds a conversation a test declares up front and fails the test on anything else.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "winsim.h"

namespace winsim {

// The firmware of an attached key: it takes one request frame ("C", 16-bit big-endian length,
// data), exactly as the transport delivered it (no report id, no padding; the length field may
// lie), and returns the reply frame the key sends back ("R", length, data), or nothing when it
// has no answer.
class KeyFirmware {
public:
    virtual ~KeyFirmware() = default;
    virtual std::vector<std::uint8_t> Exchange(const std::vector<std::uint8_t>& requestFrame) = 0;
};

// The frames of one command: the request frame that carries a command APDU, and the reply frame
// that carries reply data and the status word.
std::vector<std::uint8_t> RequestFrame(const std::vector<std::uint8_t>& apdu);
std::vector<std::uint8_t> ReplyFrame(const std::vector<std::uint8_t>& dataAndStatus);

// Firmware that answers each request frame with the next reply frame a test queued, and with
// nothing once they run out, whatever the request. last is the reply it gave most recently
// (empty: none).
class QueuedFirmware : public KeyFirmware {
public:
    std::vector<std::uint8_t> Exchange(const std::vector<std::uint8_t>&) override;
    std::vector<std::vector<std::uint8_t>> replies;
    std::vector<std::uint8_t> last;
};

// Firmware that holds the conversation a test declares up front: each step a request frame it
// expects and the reply frame it answers with (empty: no answer), in order. A request that is
// not the next one expected gets no answer and is a failure that names the request and what was
// expected; Finish() makes each step never reached a failure too. Failures go to the sink as
// they happen (a test framework's failure report), and are kept.
class ExpectingFirmware : public KeyFirmware {
public:
    // The request and reply frames, byte for byte.
    ExpectingFirmware& Expect(std::vector<std::uint8_t> requestFrame, std::vector<std::uint8_t> replyFrame);
    // A command APDU in its request frame, answered by reply data and status word in a reply frame.
    ExpectingFirmware& ExpectCommand(const std::vector<std::uint8_t>& apdu, const std::vector<std::uint8_t>& reply);

    std::vector<std::uint8_t> Exchange(const std::vector<std::uint8_t>& requestFrame) override;

    void SetFailureSink(std::function<void(const std::string& failure)> sink);
    // The conversation is over: each step not reached is a failure. Returns every failure.
    std::vector<std::string> Finish();
    std::vector<std::string> Failures() const;
    std::size_t StepsLeft() const;

private:
    struct Step {
        std::vector<std::uint8_t> request;
        std::vector<std::uint8_t> reply;
    };
    void Failed(const std::string& failure);

    mutable std::mutex m_lock;
    std::vector<Step> m_steps;
    std::size_t m_next = 0;
    std::vector<std::string> m_failures;
    std::function<void(const std::string&)> m_sink;
};

// Command kinds whose answer a scenario can replace (VirtualKeyConfig::answers).
extern const char kAnswerSelectDf01[];    // "SELECT DF01": SELECT FILE of 0xDF01
extern const char kAnswerSelect0001[];    // "SELECT 0001": SELECT FILE of 0x0001
extern const char kAnswerReadBinary[];    // "READ BINARY"
extern const char kAnswerGetInfo[];       // "GET INFO": every information request (after the first,
                                          // when "GET INFO first" is set too)
extern const char kAnswerGetInfoFirst[];  // "GET INFO first": only the key's first information request
bool IsAnswerKind(const std::string& kind);

struct VirtualKeyConfig {
    std::vector<std::uint8_t> label;           // from byte 5 of the information file
    std::optional<std::uint8_t> label_length;  // byte 4 when set; else the label's length (at most 255)
    bool secure = false;                       // block 2 byte 17 is 0x13 and the channel is on
    std::array<std::uint8_t, 4> seed{{0x11, 0x22, 0x33, 0x44}};  // block 2 bytes 8 to 11
    // Status word (SW1, SW2) the key answers, with no data, instead of its own answer to a
    // command of that kind. The command still takes effect (a SELECT still selects).
    std::map<std::string, std::array<std::uint8_t, 2>> answers;
    bool silent = false;  // the key takes every request and never answers one
};

// Receives every frame the key gets ('C') and sends ('R'), in order, each cut to its tag, length
// and data (no report id, no padding). Called on the exchanging thread, with the key's lock held.
using FrameSink = std::function<void(int keyIndex, char direction, const std::vector<std::uint8_t>& frame)>;

// What the key answers:
//   SELECT FILE 00 A4 00 00 00 00 02 FID: 0xDF01, and 0x0001 while 0xDF01 is current: 90 00 with no
//     data; any other file: 6A 82 (the selection stays as it was).
//   READ BINARY 00 B0 P1 P2 00 Le(2) of 0x0001: min(Le, size - offset) bytes and 90 00 (Le 0000 asks
//     for all); no file selected: 69 86; offset at or past the end: 6B 00.
//   Information request 80 32 00 P2 00 Le(2), P2 0 to 3: min(Le, 32) bytes of block P2 and 90 00.
//   A known command with the wrong length: 67 00; wrong P1 P2: 6A 86; anything else: 6D 00.
// The information file is max(76, 5 + label length) bytes: "VK" 01 00, the label length, the
// label, zeros. Each block is 32 bytes of a pattern; block 2 carries the seed at bytes 8 to 11 and,
// at byte 17, 0x13 when the channel is on and 0x12 when it is not.
// Frames: a frame shorter than 3 bytes or without the "C" tag gets no answer, nor does any frame
// to a silent key; one whose length field claims more bytes than it carries gets 67 00. Only the
// bytes given are ever read.
// Secure channel: every command but those beginning 80 32 00 02 00 00 has its bytes from 7 on
// deciphered with a fresh RC4 keystream of the session key, and its reply data (not the status
// word) enciphered with another fresh keystream.
class VirtualKey : public KeyFirmware {
public:
    explicit VirtualKey(VirtualKeyConfig config = VirtualKeyConfig(), int index = 0);

    std::vector<std::uint8_t> Exchange(const std::vector<std::uint8_t>& requestFrame) override;

    void SetTranscript(FrameSink sink);
    int Index() const { return m_index; }
    // Hands a frame to the transcript as the key's own: a recorded key's frames.
    void Note(char direction, const std::vector<std::uint8_t>& frame);

    // The commands as the key understood them (deciphered), in order.
    std::vector<std::vector<std::uint8_t>> Commands() const;
    std::vector<std::uint8_t> InfoFile() const;
    std::vector<std::uint8_t> InfoBlock(int type) const;  // empty for a type other than 0 to 3
    std::array<std::uint8_t, 8> SessionKey() const;

    // DES-encrypt under K1 of (seed, NOT seed), K1 being DES-decrypt under the channel key of the
    // channel block (the build's channel settings).
    static std::array<std::uint8_t, 8> DeriveSessionKey(const std::array<std::uint8_t, 4>& seed);

private:
    struct Answer {
        std::vector<std::uint8_t> data;
        std::uint8_t sw1;
        std::uint8_t sw2;
    };
    Answer Process(const std::vector<std::uint8_t>& apdu);
    bool Override(const char* kind, Answer* answer) const;
    void Record(char direction, const std::vector<std::uint8_t>& frame, std::size_t size);

    const VirtualKeyConfig m_config;
    const int m_index;
    const std::array<std::uint8_t, 8> m_sessionKey;
    mutable std::mutex m_lock;
    FrameSink m_sink;
    std::vector<std::vector<std::uint8_t>> m_commands;
    bool m_df01Current = false;
    bool m_efSelected = false;
    int m_infoRequests = 0;
};

}  // namespace winsim
