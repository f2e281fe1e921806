// The win32 build folder a run takes its programs from.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace windows_side {

// Whether dllDir is the bin folder of a win32 build, its DLLs and its runner the files the build
// made; or an error naming what is not.
bool CheckBinFolder(const std::string& dllDir, std::string* error);
// The fingerprint of the channel settings the DLLs in dllDir were linked with, as their build
// wrote it beside each (<dll>.channel-fingerprint: 16 hex digits, then the kind), in lower case.
// Empty when the folder does not say (DLLs of a build from before the file); false with *error
// when a file is malformed or the two DLLs were linked with different settings.
bool DllChannelFingerprint(const std::string& dllDir, std::string* fingerprint, std::string* error);
// The names of the files a run takes from the bin folder when they are there.
std::vector<std::string> RunFileNames();
// The build folder (the one with CMakeCache.txt) that holds dir, else dir itself.
std::filesystem::path BuildDirOf(const std::filesystem::path& dir);

}  // namespace windows_side
