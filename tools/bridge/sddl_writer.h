// The SDDL the tools write for a mutex's security descriptor, one writer for both builds: the
// runner's from the descriptor Wine was given (gandrel-runner/sddl_text.cpp), gandrel-sim's from
// what the simulated machine read of it (gandrel-sim/main.cpp). Written as Windows writes it: a
// null DACL as "D:NO_ACCESS_CONTROL", a mandatory label as "(ML;;NW;;;LW)".
#pragma once

#include <cstdint>
#include <string>

namespace sddl {

// An ACL that is present and null: every access to everyone.
inline std::string NullAcl(const char* tag) { return std::string(tag) + "NO_ACCESS_CONTROL"; }

// The short name of an integrity level's RID (LW, ME, HI, SI); null for another.
inline const char* IntegrityName(std::uint32_t rid) {
    switch (rid) {
    case 0x1000:
        return "LW";
    case 0x2000:
        return "ME";
    case 0x3000:
        return "HI";
    case 0x4000:
        return "SI";
    default:
        return nullptr;
    }
}

// A mandatory label's policy (no write up, no read up, no execute up).
inline std::string LabelPolicy(std::uint32_t mask) {
    std::string s;
    if (mask & 1) s += "NW";
    if (mask & 2) s += "NR";
    if (mask & 4) s += "NX";
    return s;
}

// One ACE: its type (A, D, ML), rights and trustee.
inline std::string Ace(const std::string& type, const std::string& rights, const std::string& sid) {
    return "(" + type + ";;" + rights + ";;;" + sid + ")";
}

}  // namespace sddl
