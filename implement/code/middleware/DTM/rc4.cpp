#include "rc4.h"

#include <cstring>

int RC4_Init(RC4_CONTEXT* ctx) {
    ctx->x = 0;
    ctx->y = 0;
    return 0;
}

int RC4_AddKey(const std::uint8_t* key, int count, RC4_CONTEXT* ctx) {
    if (count <= 0 || ctx->x >= 256) return 0;
    const std::uint32_t room = 256 - ctx->x;
    const std::uint32_t wanted = static_cast<std::uint32_t>(count);
    const std::uint32_t n = wanted < room ? wanted : room;
    std::memcpy(ctx->m + ctx->x, key, n);
    ctx->x += n;
    return 0;
}

int RC4_Prepare(RC4_CONTEXT* ctx) {
    // The key lives in m, which the schedule overwrites, so it is copied out first.
    std::uint8_t key[256];
    std::uint32_t length = ctx->x < 256 ? ctx->x : 256;
    if (length == 0) {
        // No key at all: a single zero byte, the same schedule any all-zero key gives, rather
        // than an unshuffled identity permutation (and no index taken modulo zero).
        key[0] = 0;
        length = 1;
    } else {
        std::memcpy(key, ctx->m, length);
    }

    std::uint8_t* const m = ctx->m;
    for (int i = 0; i < 256; ++i) m[i] = static_cast<std::uint8_t>(i);
    std::uint32_t j = 0;
    std::uint32_t k = 0;
    for (int i = 0; i < 256; ++i) {
        const std::uint8_t t = m[i];
        j = (j + t + key[k]) & 0xFF;
        m[i] = m[j];
        m[j] = t;
        if (++k == length) k = 0;
    }

    // Key material does not outlive the schedule on the stack.
    volatile std::uint8_t* wipe = key;
    for (std::uint32_t i = 0; i < length; ++i) wipe[i] = 0;

    ctx->x = 0;
    ctx->y = 0;
    return 0;
}

namespace {

inline std::uint8_t Next(std::uint8_t* m, std::uint32_t& x, std::uint32_t& y) {
    x = (x + 1) & 0xFF;
    const std::uint32_t a = m[x];
    y = (y + a) & 0xFF;
    const std::uint32_t b = m[y];
    m[x] = static_cast<std::uint8_t>(b);
    m[y] = static_cast<std::uint8_t>(a);
    return m[(a + b) & 0xFF];
}

}  // namespace

namespace {
// The word of keystream bytes is built first byte lowest, as it lies in memory on x86. Known when
// compiling: a value computed at run time would be a static initialiser, which the DLLs never run.
#if defined(__BYTE_ORDER__) && defined(__ORDER_BIG_ENDIAN__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr bool kLittleEndian = false;
#else
constexpr bool kLittleEndian = true;
#endif
inline std::uint32_t Swap(std::uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}
}  // namespace

int RC4_Crypt(std::uint8_t* buffer, int count, RC4_CONTEXT* ctx) {
    // Indices stay in registers for the whole call; masking them also keeps a corrupted
    // context from indexing outside m.
    std::uint32_t x = ctx->x & 0xFF;
    std::uint32_t y = ctx->y & 0xFF;
    std::uint8_t* const m = ctx->m;
    int i = 0;
    // Four keystream bytes are XORed in as one word, assembled in a register: storing them to
    // memory and loading them back as a word would stall on store forwarding.
    for (; i + 4 <= count; i += 4) {
        std::uint32_t stream = Next(m, x, y);
        stream |= static_cast<std::uint32_t>(Next(m, x, y)) << 8;
        stream |= static_cast<std::uint32_t>(Next(m, x, y)) << 16;
        stream |= static_cast<std::uint32_t>(Next(m, x, y)) << 24;
        std::uint32_t data;
        std::memcpy(&data, buffer + i, 4);
        data ^= kLittleEndian ? stream : Swap(stream);
        std::memcpy(buffer + i, &data, 4);
    }
    for (; i < count; ++i) buffer[i] ^= Next(m, x, y);
    ctx->x = x;
    ctx->y = y;
    return count;
}
