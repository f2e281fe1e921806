// A device name: a provider's device path followed by the provider type written with "%02d".
// The device manager makes names and splits them back; the plug-in provider splits the names
// it is given the same way.
#pragma once

#include <cstddef>
#include <cstdint>

// nType with "%02d" into szType (cchType bytes); its length, or 0 when it does not fit with its
// NUL (a type no name can carry).
std::size_t FormatDeviceType(int nType, char* szType, std::size_t cchType);

// The path of szName (all but its last two characters) into szPath (cchPath bytes, zeroed
// first), and the type those two characters give as strtoul reads them: blanks, a sign, digits
// up to the first other character, modulo 2^32, so "-5" finds a type of -5; no digit gives 0.
// False, writing nothing, for no name, a name of two characters or fewer, or a path that does
// not fit with its NUL.
bool SplitDeviceName(const char* szName, char* szPath, std::size_t cchPath, std::uint32_t* pnType);
