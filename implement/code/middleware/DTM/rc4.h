// RC4 stream cipher with the key loaded in pieces before the key schedule runs.
#pragma once
#include <cstdint>

// While a key is being loaded, x counts the key bytes held in m; after RC4_Prepare, m is the
// permutation and x, y are its two indices.
struct RC4_CONTEXT {
    std::uint32_t x;
    std::uint32_t y;
    std::uint8_t m[256];
};

// Starts loading a key. Returns 0.
int RC4_Init(RC4_CONTEXT* ctx);

// Appends up to 256 - x bytes of key (none when count <= 0 or the 256 bytes are full).
// Returns 0.
int RC4_AddKey(const std::uint8_t* key, int count, RC4_CONTEXT* ctx);

// Runs the key schedule over the bytes loaded so far and resets x and y. With no key loaded
// the schedule runs as for a key of zero bytes (which all key lengths give alike). Returns 0.
int RC4_Prepare(RC4_CONTEXT* ctx);

// XORs count bytes in place with the keystream, carrying on from the previous call.
// Returns count.
int RC4_Crypt(std::uint8_t* buffer, int count, RC4_CONTEXT* ctx);
