// Hex text as commands and replies travel between the layers: two characters a byte,
// upper case when written. Neither function validates or allocates; callers size the buffers.
#pragma once
#include <cstdint>

// Converts n characters of text. Writes (n + 1) / 2 bytes but returns n / 2: with an odd n
// the last pair takes the text's terminator as its second character.
int HexToBytes(std::uint8_t* out, const char* text, int n);

// Writes 2 * count upper-case characters and a NUL; returns 2 * count
// (only the NUL when count <= 0).
int BytesToHex(char* out, const std::uint8_t* data, int count);
