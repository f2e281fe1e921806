// The two kinds of Wine prefix the DLLs run in: 32-bit, and 64-bit, where the 32-bit DLLs run
// under WoW64 and see the registry's 32-bit view (HKLM\Software\WOW6432Node). A prefix keeps the
// kind Wine made it with; gandrel-wine.sh reads it from the prefix, and so does gandrel-sim where
// it reads the prefix's registry itself.
#pragma once

#include <filesystem>
#include <string>

namespace wine_prefix {

enum class Kind { None, Win32, Win64 };  // None: no prefix there yet (or not one Wine made)

// The kind Wine noted at the top of the prefix's registry ("#arch=win32" or "#arch=win64").
Kind KindOf(const std::filesystem::path& prefix);

// Where a 32-bit program's HKLM\Software\<path> lies in the prefix's system.reg, in that file's
// spelling (backslashes doubled, lower case): under wow6432node in a 64-bit prefix. path is
// given lower case with doubled backslashes, without the leading "software\\".
std::string SoftwareKey32(Kind kind, const std::string& path);

}  // namespace wine_prefix
