#include "bridge_wire.h"

namespace bridge {

std::vector<std::uint8_t> Writer::Frame() const {
    const std::uint32_t n = static_cast<std::uint32_t>(m_bytes.size());
    std::vector<std::uint8_t> out(4 + m_bytes.size());
    for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
    std::copy(m_bytes.begin(), m_bytes.end(), out.begin() + 4);
    return out;
}

std::uint32_t FrameLength(const std::uint8_t head[4]) {
    const std::uint32_t n = static_cast<std::uint32_t>(head[0]) | static_cast<std::uint32_t>(head[1]) << 8 |
                            static_cast<std::uint32_t>(head[2]) << 16 | static_cast<std::uint32_t>(head[3]) << 24;
    return n > kMostMessageBytes ? 0 : n;
}

}  // namespace bridge
