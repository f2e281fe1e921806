// Splits a fuzz input into the pieces a target needs: numbers, bounded byte strings, texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool empty() const { return m_pos >= m_size; }
    std::uint8_t Byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    std::uint16_t Word() { return static_cast<std::uint16_t>(Byte() << 8 | Byte()); }
    // A length-prefixed chunk (16-bit big-endian length), cut at the end of the input.
    std::vector<std::uint8_t> Chunk() {
        std::size_t n = Word();
        if (n > m_size - m_pos) n = m_size - m_pos;
        std::vector<std::uint8_t> out(m_data + m_pos, m_data + m_pos + n);
        m_pos += n;
        return out;
    }
    std::string Text() {
        auto c = Chunk();
        return std::string(c.begin(), c.end());
    }
    std::vector<std::uint8_t> Rest() {
        std::vector<std::uint8_t> out(m_data + m_pos, m_data + m_size);
        m_pos = m_size;
        return out;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};
