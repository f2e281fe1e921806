// Tessary: compares an offered version, read as one number once its dots are removed, with the
// "DisplayVersion" number that the key software's installer leaves in the registry.
#pragma once
#include <cstdint>

// The installed number; 0 when the key or value is missing or not a 4-byte REG_DWORD.
std::uint32_t ReadDisplayVersion();

// The unsigned conversion with automatic base (0x hexadecimal, 0 octal, else decimal) as
// msvcrt's strtoul makes it: a magnitude above 4294967295 is capped first, then a leading "-"
// negates modulo 2^32.
std::uint32_t ParseAutoBase(const char* szText);
