// Tessary: compares an offered version, read as one number once its dots are removed, with the
// "DisplayVersion" number that the key software's installer leaves in the registry.
#pragma once
#include <cstdint>

// The installed number; 0 when the key or value is missing or not a 4-byte REG_DWORD.
std::uint32_t ReadDisplayVersion();

// The unsigned conversion with automatic base (0x hexadecimal, 0 octal, else decimal),
// saturating at 4294967295, a leading "-" negating modulo 2^32.
std::uint32_t ParseAutoBase(const char* szText);
