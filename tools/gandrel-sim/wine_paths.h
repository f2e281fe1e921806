// Names of this machine's files as a program under Wine gives them, both ways (HostPathOf is
// declared in windows_side.h).
#pragma once

#include <filesystem>
#include <string>

namespace windows_side {

// p as a program under Wine names it: drive Z: is the root of this machine's file system.
std::string WindowsPath(const std::filesystem::path& p);

}  // namespace windows_side
