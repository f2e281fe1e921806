// Names of this machine's files as a program under Wine gives them, both ways.
#pragma once

#include <filesystem>
#include <string>

namespace windows_side {

// p as a program under Wine names it: drive Z: is the root of this machine's file system.
std::string WindowsPath(const std::filesystem::path& p);
// The file of this machine that a Windows program of a run with the DLLs of dllDir opens for
// windowsName (Wine's drives as the run's prefix maps them, a relative name from the current
// folder); empty when that is not a file of this machine gandrel-sim can name (a share).
std::string HostPathOf(const std::string& dllDir, const std::string& windowsName);

}  // namespace windows_side
