// The wire between gandrel-sim and the Windows runner it starts under Wine. The runner loads the
// real Gandrel.dll and forwards each device-facing call, with the arguments exactly as the 32-bit
// DLL passed them, to gandrel-sim, where the simulated devices and keys live; gandrel-sim answers
// with the result, the thread's last error and what the call wrote into the caller's buffers.
//
// A message is a 32-bit little-endian length, then that many bytes: a type byte and the payload,
// made of the items below. Both ends are this repository's own, built from the same header.
#pragma once

#include <algorithm>
#include <utility>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bridge {

enum class Msg : std::uint8_t {
    Hello = 1,   // runner -> sim: the runner is up (u32 process id)
    Go = 2,      // sim -> runner: start the calls
    Call = 3,    // runner -> sim: a device-facing call (u16 Fn, u32 last error, arguments; served_calls.h)
    Reply = 4,   // sim -> runner: its outcome (u32 result, u32 last error, outputs; served_calls.h)
    Result = 5,  // runner -> sim: one export call done (u32 call index, i32 result, text after the call)
    Trace = 6,   // runner -> sim: one text the DLL wrote to the debugger output
    Lock = 7,    // runner -> sim: a mutex the DLL opened or created (see LockRecord)
    Done = 8,    // runner -> sim: every call made (u32 device handles left open, i32 the probe's exit code)
    Fatal = 9,   // runner -> sim: the runner cannot go on (text); it exits after sending it
    Explain = 10,  // runner -> sim: one line of the key check explained (u8 kind, text)
    Output = 11,   // runner -> sim: what the probe's commands wrote to standard output (text)
    // runner -> sim: a call made on several threads or repeated, done (u32 call index, u32 answers,
    // each an i32 answer and a u32 count, ascending; the text after the first thread's first call)
    Results = 12,
};

// What an Explain message carries: a line, or the name of a device the providers list.
const std::uint8_t kExplainLine = 0;
const std::uint8_t kExplainListed = 1;


// A mutex call the runner saw and passed on to Wine unchanged.
struct LockRecord {
    std::string api;    // "OpenMutexA" or "CreateMutexA"
    std::string name;
    std::uint32_t access = 0;  // asked for; MUTEX_ALL_ACCESS for CreateMutexA
    std::string sddl;          // the security descriptor CreateMutexA was given, as SDDL; empty: none
    std::uint32_t error = 0;   // the last error the call left (0: success)
};

class Writer {
public:
    explicit Writer(Msg type) { m_bytes.push_back(static_cast<std::uint8_t>(type)); }
    Writer& U8(std::uint8_t v) {
        m_bytes.push_back(v);
        return *this;
    }
    Writer& U16(std::uint16_t v) {
        for (int i = 0; i < 2; ++i) m_bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    Writer& U32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) m_bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    // A buffer, or a null pointer when data is null.
    Writer& Bytes(const void* data, std::size_t n) {
        if (!data) return U32(kNull);
        U32(static_cast<std::uint32_t>(n));
        const std::uint8_t* p = static_cast<const std::uint8_t*>(data);
        m_bytes.insert(m_bytes.end(), p, p + n);
        return *this;
    }
    Writer& Bytes(const std::vector<std::uint8_t>& v) {
        static const std::uint8_t empty = 0;
        return Bytes(v.empty() ? &empty : v.data(), v.size());
    }
    Writer& Text(const std::string& s) { return Bytes(s.data(), s.size()); }
    // The whole message with its length in front.
    std::vector<std::uint8_t> Frame() const;
    static const std::uint32_t kNull = 0xFFFFFFFFu;

private:
    std::vector<std::uint8_t> m_bytes;
};

// Reads what a Writer wrote. A message shorter than its items reads as zeros and marks the
// reader bad; End() refuses a message that is bad or has bytes left after its items, so that
// neither a truncated message nor one of another shape is taken for a valid one.
class Reader {
public:
    explicit Reader(std::vector<std::uint8_t> body) : m_bytes(std::move(body)) {}
    Msg Type() const { return m_bytes.empty() ? Msg(0) : Msg(m_bytes[0]); }
    bool Ok() const { return m_ok; }
    // Marks the message bad: an item it holds is not one the reader can take.
    void Fail() { m_ok = false; }
    // Whether every byte was read and no item ran past the end; if not, *refusal says so of what
    // (e.g. "the reply to ReadFile").
    bool End(const std::string& what, std::string* refusal) const {
        if (!m_ok) *refusal = what + " ended before its last item";
        else if (m_at != m_bytes.size())
            *refusal = what + " has " + std::to_string(m_bytes.size() - m_at) + " bytes after its last item";
        return m_ok && m_at == m_bytes.size();
    }
    std::uint8_t U8() { return static_cast<std::uint8_t>(Take(1)); }
    std::uint16_t U16() { return static_cast<std::uint16_t>(Take(2)); }
    std::uint32_t U32() { return static_cast<std::uint32_t>(Take(4)); }
    // A buffer item; *isNull tells a null pointer from an empty buffer.
    std::vector<std::uint8_t> Bytes(bool* isNull = nullptr) {
        const std::uint32_t n = U32();
        if (isNull) *isNull = n == Writer::kNull;
        if (n == Writer::kNull) return {};
        if (m_at + n > m_bytes.size()) {
            m_ok = false;
            m_at = m_bytes.size();
            return {};
        }
        std::vector<std::uint8_t> out(m_bytes.begin() + static_cast<std::ptrdiff_t>(m_at),
                                      m_bytes.begin() + static_cast<std::ptrdiff_t>(m_at + n));
        m_at += n;
        return out;
    }
    std::string Text(bool* isNull = nullptr) {
        const std::vector<std::uint8_t> b = Bytes(isNull);
        return std::string(b.begin(), b.end());
    }

private:
    std::uint64_t Take(int n) {
        std::uint64_t v = 0;
        if (m_at + static_cast<std::size_t>(n) > m_bytes.size()) {
            m_ok = false;
            m_at = m_bytes.size();
            return 0;
        }
        for (int i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(m_bytes[m_at + i]) << (8 * i);
        m_at += static_cast<std::size_t>(n);
        return v;
    }
    std::vector<std::uint8_t> m_bytes;
    std::size_t m_at = 1;  // after the type byte
    bool m_ok = true;
};

// Messages are small; anything larger is a broken stream.
const std::uint32_t kMostMessageBytes = 1u << 20;

// The length in front of a message, as both ends read it: 0 when it cannot start a message
// (empty, or longer than kMostMessageBytes).
std::uint32_t FrameLength(const std::uint8_t head[4]);

}  // namespace bridge
