// The win32 build folder a run takes its programs from (CheckBinFolder, DllChannelFingerprint and
// RunFileNames are declared in windows_side.h).
#pragma once

#include <filesystem>

namespace windows_side {

// The build folder (the one with CMakeCache.txt) that holds dir, else dir itself.
std::filesystem::path BuildDirOf(const std::filesystem::path& dir);

}  // namespace windows_side
