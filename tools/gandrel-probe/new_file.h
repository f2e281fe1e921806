// The one file the probe writes (capture's FILE): made new, replaced only when the user says so,
// never through a link (a symbolic link or junction anywhere on its path) and never a file the
// probe itself reads. The probe is often run elevated in a folder its user can write: a link put
// there would otherwise let that user have any file of the machine overwritten.
#pragma once

#include <string>
#include <vector>

namespace probe {

// Checks, before anything is recorded, that path may be written: none of its folders is a
// link, it is no link or folder, it is none of `read` (the probe and the DLLs it loads) and, unless
// `replace`, it does not exist. False with *error naming path.
bool CheckNewFile(const std::string& path, bool replace, const std::vector<std::string>& read, std::string* error);

// Writes text to path: created new (CREATE_NEW, the last name not followed if it is a reparse
// point), or under `replace` into a new file beside it that is then renamed over it, so that the
// old file stays whole until the new one is. False with *error; nothing half written is left.
bool WriteNewFile(const std::string& path, const std::string& text, bool replace, std::string* error);

}  // namespace probe
