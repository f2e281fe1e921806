// The wire between gandrel-sim and the Windows runner it starts under Wine. The runner loads the
// real Gandrel.dll and forwards each device-facing call, with the arguments exactly as the 32-bit
// DLL passed them, to gandrel-sim, where the simulated devices and keys live; gandrel-sim answers
// with the result, the thread's last error and what the call wrote into the caller's buffers.
//
// A message is a 32-bit little-endian length, then that many bytes: a type byte and the payload,
// made of the items below. Both ends are this repository's own, built from the same headers:
// messages.h declares each message, served_calls.h each call.
#pragma once

#include <algorithm>
#include <utility>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bridge {

// The type byte of a message: messages.h names every one.
enum class Msg : std::uint8_t;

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
