// Which paths name a device: the one answer for the runner (which serves a CreateFileA of one
// from the simulated machine and lets Wine open the rest), the capture (which records the calls
// on a device's handles) and gandrel-sim (a scenario's key path must be one).
#pragma once

namespace bridge {

// "\\?\" or "\\.\" and a device's name, as SetupAPI lists a device interface ("\\?\hid#..."). A
// drive letter or a UNC share written in the same prefixes ("\\?\C:\...", "\\?\C:", "\\.\C:",
// "\\?\UNC\server\share") is not a device: the prefix only turns off the path's parsing, and a
// drive or share is the file system's (a bare "X:" its volume), served by Windows' own drivers,
// Wine's under the runner. No interface is ever listed under one, so no key can be behind it.
inline bool IsDevicePath(const char* path) {
    if (!path || path[0] != '\\' || path[1] != '\\' || (path[2] != '?' && path[2] != '.') || path[3] != '\\')
        return false;
    const char* name = path + 4;
    const bool letter = (name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z');
    if (letter && name[1] == ':') return false;
    const bool unc = (name[0] == 'U' || name[0] == 'u') && (name[1] == 'N' || name[1] == 'n') &&
                     (name[2] == 'C' || name[2] == 'c') && (name[3] == '\\' || name[3] == '\0');
    return name[0] != '\0' && !unc;
}

}  // namespace bridge
