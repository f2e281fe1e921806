#include "des.h"

#include <cstddef>

namespace {

// FIPS 46-3 tables, with the 1-based bit numbers as printed there.
// clang-format off
constexpr std::uint8_t kIP[64] = {
    58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
    62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
    57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

constexpr std::uint8_t kP[32] = {
    16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
    2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

constexpr std::uint8_t kPC1[56] = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
    10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
    63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
    14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

constexpr std::uint8_t kPC2[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
    26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
    51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

constexpr std::uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// Row-major as printed: entry 16 * row + column.
constexpr std::uint8_t kS[8][64] = {
    {14, 4,  13, 1,  2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0,  7,
     0,  15, 7,  4,  14, 2,  13, 1,  10, 6,  12, 11, 9,  5,  3,  8,
     4,  1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,  3,  10, 5,  0,
     15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7,  2,  13, 12, 0,  5,  10,
     3,  13, 4,  7,  15, 2,  8,  14, 12, 0,  1,  10, 6,  9,  11, 5,
     0,  14, 7,  11, 10, 4,  13, 1,  5,  8,  12, 6,  9,  3,  2,  15,
     13, 8,  10, 1,  3,  15, 4,  2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6,  3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,
     13, 7,  0,  9,  3,  4,  6,  10, 2,  8,  5,  14, 12, 11, 15, 1,
     13, 6,  4,  9,  8,  15, 3,  0,  11, 1,  2,  12, 5,  10, 14, 7,
     1,  10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3,  0,  6,  9,  10, 1,  2,  8,  5,  11, 12, 4,  15,
     13, 8,  11, 5,  6,  15, 0,  3,  4,  7,  2,  12, 1,  10, 14, 9,
     10, 6,  9,  0,  12, 11, 7,  13, 15, 1,  3,  14, 5,  2,  8,  4,
     3,  15, 0,  6,  10, 1,  13, 8,  9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0,  14, 9,
     14, 11, 2,  12, 4,  7,  13, 1,  5,  0,  15, 10, 3,  9,  8,  6,
     4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,  6,  3,  0,  14,
     11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11,
     10, 15, 4,  2,  7,  12, 9,  5,  6,  1,  13, 14, 0,  11, 3,  8,
     9,  14, 15, 5,  2,  8,  12, 3,  7,  0,  4,  10, 1,  13, 11, 6,
     4,  3,  2,  12, 9,  5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0,  8,  13, 3,  12, 9,  7,  5,  10, 6,  1,
     13, 0,  11, 7,  4,  9,  1,  10, 14, 3,  5,  12, 2,  15, 8,  6,
     1,  4,  11, 13, 12, 3,  7,  14, 10, 15, 6,  8,  0,  5,  9,  2,
     6,  11, 13, 8,  1,  4,  10, 7,  9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4,  6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,
     1,  15, 13, 8,  10, 3,  7,  4,  12, 5,  6,  11, 0,  14, 9,  2,
     7,  11, 4,  1,  9,  12, 14, 2,  0,  6,  10, 13, 15, 3,  5,  8,
     2,  1,  14, 7,  4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11}};
// clang-format on

// Between the permutations the halves are kept rotated left by one bit. Then the 6-bit
// groups of the expansion E lie in the working half R' = rotl(R, 1) at bits 0, 8, 16, 24
// (S8, S6, S4, S2) and 4, 12, 20, 28 (S7, S5, S3, S1; the last wraps round), so a round
// needs no expansion at all, only eight shifted lookups.

// Bit position in the 64-bit working form (high word rotl(L, 1), low word rotl(R, 1)) of bit
// k (1..64) of the block L || R.
constexpr int WorkingPos(int k) { return (k <= 32 ? 32 : 0) + (32 - (k - 1) % 32) % 32; }

// Eight tables, one for each input byte, whose entries OR together into the permuted block.
struct ByteTables {
    std::uint64_t t[8][256];
};

// bit[8 * b + i] is what bit i (value 1 << i) of input byte b contributes; every entry is the
// OR of the contributions of its set bits.
constexpr ByteTables FromBitContributions(const std::uint64_t (&bit)[64]) {
    ByteTables tables{};
    for (int b = 0; b < 8; ++b) {
        for (int i = 0; i < 8; ++i) {
            const int high = 1 << i;
            for (int v = 0; v < high; ++v) tables.t[b][high | v] = tables.t[b][v] | bit[8 * b + i];
        }
    }
    return tables;
}

// IP: output bit k is input bit kIP[k - 1], delivered straight into the working form.
constexpr ByteTables MakeInitialPermutation() {
    std::uint64_t bit[64] = {};
    for (int k = 1; k <= 64; ++k) {
        const int in = kIP[k - 1] - 1;  // 0 is the top bit of byte 0
        bit[8 * (in / 8) + 7 - in % 8] = std::uint64_t{1} << WorkingPos(k);
    }
    return FromBitContributions(bit);
}

// IP^-1, read from the working form of R16 || L16 (bytes taken from the top of R'), gives
// output bit o = preoutput bit k wherever kIP[k - 1] == o.
constexpr ByteTables MakeFinalPermutation() {
    std::uint64_t bit[64] = {};
    for (int k = 1; k <= 64; ++k) {
        const int q = WorkingPos(k);
        bit[8 * (7 - q / 8) + q % 8] = std::uint64_t{1} << (64 - kIP[k - 1]);
    }
    return FromBitContributions(bit);
}

struct RoundTables {
    std::uint32_t t[8][64];
};

// S-box i followed by P, indexed by the 6 input bits with the first bit of the group on top,
// and its output rotated like the halves it is XORed into.
constexpr RoundTables MakeRoundTables() {
    std::uint32_t outBit[32] = {};  // where S-output bit n (0-based) lands after P and rotation
    for (int k = 1; k <= 32; ++k) outBit[kP[k - 1] - 1] = std::uint32_t{1} << ((33 - k) % 32);
    RoundTables tables{};
    for (int i = 0; i < 8; ++i) {
        for (int x = 0; x < 64; ++x) {
            const int row = ((x >> 4) & 2) | (x & 1);
            const int column = (x >> 1) & 0xF;
            const int s = kS[i][16 * row + column];
            std::uint32_t word = 0;
            for (int j = 0; j < 4; ++j) {
                if (s & (8 >> j)) word |= outBit[4 * i + j];
            }
            tables.t[i][x] = word;
        }
    }
    return tables;
}

alignas(64) constexpr ByteTables kInitial = MakeInitialPermutation();
alignas(64) constexpr ByteTables kFinal = MakeFinalPermutation();
alignas(64) constexpr RoundTables kRound = MakeRoundTables();

// The same tables indexed by a whole byte, its two top bits ignored, so that a lookup needs no
// mask: u = R' ^ k[0] holds the groups of S8, S6, S4 and S2 at bits 0, 8, 16 and 24, and
// w = rotl(R' ^ k[1], 4) those of S1, S7, S5 and S3.
struct ByteRoundTables {
    std::uint32_t t[8][256];
};

constexpr ByteRoundTables MakeByteRoundTables() {
    constexpr int kBox[8] = {7, 5, 3, 1, 0, 6, 4, 2};
    ByteRoundTables tables{};
    for (int j = 0; j < 8; ++j)
        for (int b = 0; b < 256; ++b) tables.t[j][b] = kRound.t[kBox[j]][b & 0x3F];
    return tables;
}

alignas(64) constexpr ByteRoundTables kByteRound = MakeByteRoundTables();

inline std::uint32_t Rotl4(std::uint32_t v) { return (v << 4) | (v >> 28); }

// One round: l ^= f(r, k), given u and w of r and this round's keys. The next round works on
// the new l, so its u and w are formed here as (l ^ next keys) ^ f, which keeps the key XOR off
// the path from one round's lookups to the next's. The eight outputs cover disjoint bits, so
// |, + and ^ combine them alike; mixing the operators keeps the compiler from rebuilding the
// tree as one serial chain, and the tree takes last the lookups whose index comes latest (w is
// one step behind u, and byte 2 takes one step more to extract).
inline void Round(std::uint32_t& l, std::uint32_t& u, std::uint32_t& w, const std::uint32_t* next) {
    const auto& sp = kByteRound.t;
    const std::uint32_t p = sp[0][u & 0xFF] | sp[1][(u >> 8) & 0xFF];
    const std::uint32_t q = sp[3][u >> 24] | sp[2][(u >> 16) & 0xFF];
    const std::uint32_t s = sp[4][w & 0xFF] | sp[5][(w >> 8) & 0xFF];
    const std::uint32_t t = p + sp[7][w >> 24];
    const std::uint32_t f = (q ^ s) + (t | sp[6][(w >> 16) & 0xFF]);
    u = (l ^ next[0]) ^ f;
    w = Rotl4((l ^ next[1]) ^ f);
    l ^= f;
}

// Encryption and decryption differ only in the order of the round keys. The permutations'
// lookups are combined as trees too, for the same reason as a round's.
inline void Crypt(const std::uint8_t* in, std::uint8_t* out, const std::uint32_t* ks) {
    const auto& ip = kInitial.t;
    const std::uint64_t iw = ((ip[0][in[0]] | ip[1][in[1]]) + (ip[2][in[2]] | ip[3][in[3]])) ^
                             ((ip[4][in[4]] | ip[5][in[5]]) + (ip[6][in[6]] | ip[7][in[7]]));
    std::uint32_t l = static_cast<std::uint32_t>(iw >> 32);
    std::uint32_t r = static_cast<std::uint32_t>(iw);
    std::uint32_t u = r ^ ks[0];
    std::uint32_t w = Rotl4(r ^ ks[1]);
    static const std::uint32_t kNoNextRound[2] = {0, 0};  // what round 16 derives is unused

    // Two rounds at a time, so the halves never need swapping; after round 16 r holds R16. Each
    // round is given the keys of the one after it.
    for (std::size_t round = 1; round < 15; round += 2) {
        Round(l, u, w, ks + 2 * round);
        Round(r, u, w, ks + 2 * round + 2);
    }
    Round(l, u, w, ks + 30);
    Round(r, u, w, kNoNextRound);

    const auto& fp = kFinal.t;
    const std::uint64_t o = ((fp[0][r >> 24] | fp[1][(r >> 16) & 0xFF]) + (fp[2][(r >> 8) & 0xFF] | fp[3][r & 0xFF])) ^
                            ((fp[4][l >> 24] | fp[5][(l >> 16) & 0xFF]) + (fp[6][(l >> 8) & 0xFF] | fp[7][l & 0xFF]));
    const std::uint32_t hi = static_cast<std::uint32_t>(o >> 32);
    const std::uint32_t lo = static_cast<std::uint32_t>(o);
    out[0] = static_cast<std::uint8_t>(hi >> 24);
    out[1] = static_cast<std::uint8_t>(hi >> 16);
    out[2] = static_cast<std::uint8_t>(hi >> 8);
    out[3] = static_cast<std::uint8_t>(hi);
    out[4] = static_cast<std::uint8_t>(lo >> 24);
    out[5] = static_cast<std::uint8_t>(lo >> 16);
    out[6] = static_cast<std::uint8_t>(lo >> 8);
    out[7] = static_cast<std::uint8_t>(lo);
}

}  // namespace

int DES_SetKey(const std::uint8_t* key, int keyLength, int mode, DES_CONTEXT* ctx) {
    if (mode != 0 && mode != 16) return DES_ERROR_MODE;
    if (keyLength != 8) return DES_ERROR_KEY_LENGTH;

    std::uint64_t k = 0;
    for (int i = 0; i < 8; ++i) k = (k << 8) | key[i];

    // PC1 never selects the parity bits 8, 16, ..., 64, which is why they are ignored.
    std::uint32_t c = 0;
    std::uint32_t d = 0;
    for (int i = 0; i < 28; ++i) {
        c = (c << 1) | static_cast<std::uint32_t>((k >> (64 - kPC1[i])) & 1);
        d = (d << 1) | static_cast<std::uint32_t>((k >> (64 - kPC1[28 + i])) & 1);
    }

    for (std::size_t round = 0; round < 16; ++round) {
        for (int s = 0; s < kShifts[round]; ++s) {
            c = ((c << 1) | (c >> 27)) & 0x0FFFFFFF;
            d = ((d << 1) | (d >> 27)) & 0x0FFFFFFF;
        }
        const std::uint64_t cd = (static_cast<std::uint64_t>(c) << 28) | d;  // bit 1 at bit 55
        std::uint32_t group[8] = {};                                         // group[i] feeds S-box i + 1
        for (int j = 0; j < 48; ++j) {
            const std::uint32_t bit = static_cast<std::uint32_t>((cd >> (56 - kPC2[j])) & 1);
            group[j / 6] = (group[j / 6] << 1) | bit;
        }
        ctx->enc[2 * round] = group[7] | group[5] << 8 | group[3] << 16 | group[1] << 24;
        ctx->enc[2 * round + 1] = group[6] << 4 | group[4] << 12 | group[2] << 20 | group[0] << 28 | group[0] >> 4;
    }

    for (std::size_t round = 0; round < 16; ++round) {
        ctx->dec[2 * round] = ctx->enc[2 * (15 - round)];
        ctx->dec[2 * round + 1] = ctx->enc[2 * (15 - round) + 1];
    }
    return DES_OK;
}

void DES_EncryptBlock(const std::uint8_t in[8], std::uint8_t out[8], const DES_CONTEXT* ctx) {
    Crypt(in, out, ctx->enc);
}

void DES_DecryptBlock(const std::uint8_t in[8], std::uint8_t out[8], const DES_CONTEXT* ctx) {
    Crypt(in, out, ctx->dec);
}
