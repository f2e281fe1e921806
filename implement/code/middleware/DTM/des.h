// Single DES (FIPS 46-3) on one 8-byte block. A block enters and leaves as two 32-bit halves
// taken most significant byte first, so bit 1 of the standard is the top bit of byte 0.
#pragma once
#include <cstdint>

// The two key schedules of one key. Each holds 16 round keys of 48 bits, two words a round,
// laid out where the round function meets them: the first word carries the 6-bit key groups
// of S8, S6, S4 and S2 at bits 0, 8, 16 and 24, the second those of S7, S5, S3 and S1 at bits
// 4, 12, 20 and 28 (the last one wrapping round into bits 0 and 1).
struct DES_CONTEXT {
    std::uint32_t enc[32];
    std::uint32_t dec[32];  // the round keys of enc in reverse order
};

enum : int {
    DES_OK = 0,
    DES_ERROR_KEY_LENGTH = 3,
    DES_ERROR_MODE = 4,
};

// mode must be 0 or 16 (they behave alike) and keyLength 8; parity bits are ignored.
// Returns DES_ERROR_MODE (checked first) or DES_ERROR_KEY_LENGTH and leaves ctx untouched,
// or builds both schedules and returns DES_OK.
int DES_SetKey(const std::uint8_t* key, int keyLength, int mode, DES_CONTEXT* ctx);

// in and out may be the same buffer.
void DES_EncryptBlock(const std::uint8_t in[8], std::uint8_t out[8], const DES_CONTEXT* ctx);
void DES_DecryptBlock(const std::uint8_t in[8], std::uint8_t out[8], const DES_CONTEXT* ctx);
