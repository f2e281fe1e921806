#include "sddl_text.h"

#include <sddl.h>

#include <cstdio>

namespace runner {

namespace {

std::string SidText(PSID sid) {
    static const struct {
        DWORD rid;
        const char* text;
    } kLabels[] = {{0x1000, "LW"}, {0x2000, "ME"}, {0x3000, "HI"}, {0x4000, "SI"}};
    const SID_IDENTIFIER_AUTHORITY* authority = GetSidIdentifierAuthority(sid);
    if (authority->Value[5] == 16 && *GetSidSubAuthorityCount(sid) == 1)
        for (const auto& l : kLabels)
            if (*GetSidSubAuthority(sid, 0) == l.rid) return l.text;
    LPSTR text = nullptr;
    if (!ConvertSidToStringSidA(sid, &text)) return "?";
    std::string s = text;
    LocalFree(text);
    return s;
}

std::string AceText(const ACE_HEADER* ace) {
    const char* type = ace->AceType == ACCESS_ALLOWED_ACE_TYPE   ? "A"
                       : ace->AceType == ACCESS_DENIED_ACE_TYPE  ? "D"
                       : ace->AceType == SYSTEM_MANDATORY_LABEL_ACE_TYPE ? "ML"
                                                                  : nullptr;
    if (!type) return "(?)";
    // These three ACE types share one layout: header, mask, SID.
    const ACCESS_ALLOWED_ACE* a = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(ace);
    std::string rights;
    char hex[16];
    if (ace->AceType == SYSTEM_MANDATORY_LABEL_ACE_TYPE && (a->Mask & ~7u) == 0) {
        if (a->Mask & SYSTEM_MANDATORY_LABEL_NO_WRITE_UP) rights += "NW";
        if (a->Mask & SYSTEM_MANDATORY_LABEL_NO_READ_UP) rights += "NR";
        if (a->Mask & SYSTEM_MANDATORY_LABEL_NO_EXECUTE_UP) rights += "NX";
    } else {
        std::snprintf(hex, sizeof hex, "0x%lx", static_cast<unsigned long>(a->Mask));
        rights = hex;
    }
    return std::string("(") + type + ";;" + rights + ";;;" + SidText(const_cast<DWORD*>(&a->SidStart)) + ")";
}

std::string AclText(const char* tag, BOOL present, PACL acl) {
    if (!present) return "";
    if (!acl) return std::string(tag) + "NO_ACCESS_CONTROL";
    std::string s = tag;
    for (DWORD i = 0; i < acl->AceCount; ++i) {
        LPVOID ace = nullptr;
        if (GetAce(acl, i, &ace)) s += AceText(static_cast<const ACE_HEADER*>(ace));
    }
    return s;
}

}  // namespace

std::string Sddl(LPSECURITY_ATTRIBUTES sa) {
    if (!sa || !sa->lpSecurityDescriptor) return "";
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr, sacl = nullptr;
    std::string s;
    if (GetSecurityDescriptorDacl(sa->lpSecurityDescriptor, &present, &dacl, &defaulted)) s += AclText("D:", present, dacl);
    present = FALSE;
    if (GetSecurityDescriptorSacl(sa->lpSecurityDescriptor, &present, &sacl, &defaulted) && sacl)
        s += AclText("S:", present, sacl);
    return s;
}

}  // namespace runner
