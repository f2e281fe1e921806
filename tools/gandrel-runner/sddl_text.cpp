#include "sddl_text.h"

#include <sddl.h>

#include <cstdio>

#include "sddl_writer.h"

namespace runner {

namespace {

std::string SidText(PSID sid) {
    const SID_IDENTIFIER_AUTHORITY* authority = GetSidIdentifierAuthority(sid);
    if (authority->Value[5] == 16 && *GetSidSubAuthorityCount(sid) == 1)
        if (const char* level = sddl::IntegrityName(*GetSidSubAuthority(sid, 0))) return level;
    LPSTR text = nullptr;
    if (!ConvertSidToStringSidA(sid, &text)) return "?";
    std::string s = text;
    LocalFree(text);
    return s;
}

std::string AceText(const ACE_HEADER* ace) {
    const char* type = ace->AceType == ACCESS_ALLOWED_ACE_TYPE           ? "A"
                       : ace->AceType == ACCESS_DENIED_ACE_TYPE          ? "D"
                       : ace->AceType == SYSTEM_MANDATORY_LABEL_ACE_TYPE ? "ML"
                                                                         : nullptr;
    if (!type) return "(?)";
    // These three ACE types share one layout: header, mask, SID.
    const ACCESS_ALLOWED_ACE* a = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(ace);
    std::string rights;
    char hex[16];
    static_assert(SYSTEM_MANDATORY_LABEL_NO_WRITE_UP == 1 && SYSTEM_MANDATORY_LABEL_NO_READ_UP == 2 &&
                      SYSTEM_MANDATORY_LABEL_NO_EXECUTE_UP == 4,
                  "the label policy bits sddl::LabelPolicy writes");
    if (ace->AceType == SYSTEM_MANDATORY_LABEL_ACE_TYPE && (a->Mask & ~7u) == 0) {
        rights = sddl::LabelPolicy(a->Mask);
    } else {
        std::snprintf(hex, sizeof hex, "0x%lx", static_cast<unsigned long>(a->Mask));
        rights = hex;
    }
    return sddl::Ace(type, rights, SidText(const_cast<DWORD*>(&a->SidStart)));
}

std::string AclText(const char* tag, BOOL present, PACL acl) {
    if (!present) return "";
    if (!acl) return sddl::NullAcl(tag);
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
    if (GetSecurityDescriptorDacl(sa->lpSecurityDescriptor, &present, &dacl, &defaulted))
        s += AclText("D:", present, dacl);
    present = FALSE;
    if (GetSecurityDescriptorSacl(sa->lpSecurityDescriptor, &present, &sacl, &defaulted) && sacl)
        s += AclText("S:", present, sacl);
    return s;
}

}  // namespace runner
