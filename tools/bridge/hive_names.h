// The hive a registry path of a scenario starts with, as Windows names it short and long: one
// reading for gandrel-sim, which refuses a path without one, and the runner, which writes the
// value under it.
#pragma once

#include <string>

namespace bridge {

enum class Hive { None, LocalMachine, CurrentUser, ClassesRoot, Users };

// The hive of the path's first part (in any case) and, in *rest, what follows its backslash
// (empty when none does).
inline Hive HiveOf(const std::string& path, std::string* rest = nullptr) {
    const std::size_t slash = path.find('\\');
    std::string root = path.substr(0, slash);
    for (char& c : root) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (rest) *rest = slash == std::string::npos ? "" : path.substr(slash + 1);
    if (root == "HKLM" || root == "HKEY_LOCAL_MACHINE") return Hive::LocalMachine;
    if (root == "HKCU" || root == "HKEY_CURRENT_USER") return Hive::CurrentUser;
    if (root == "HKCR" || root == "HKEY_CLASSES_ROOT") return Hive::ClassesRoot;
    if (root == "HKU" || root == "HKEY_USERS") return Hive::Users;
    return Hive::None;
}

}  // namespace bridge
