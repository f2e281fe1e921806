// Security descriptors, the string-to-descriptor conversion of advapi32.dll (the system module
// that carries it), and access tokens with their session id.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sim_family_state.h"
#include "sim_internal.h"
#include "winsim_module.h"
#include "winsim_security.h"

namespace {

using winsim::detail::Fail;
using winsim::detail::Guard;
using winsim::detail::MachineLock;

// The self-relative form: the parts are offsets from the descriptor's start.
struct SecurityDescriptorRelative {
    BYTE Revision;
    BYTE Sbz1;
    SECURITY_DESCRIPTOR_CONTROL Control;
    DWORD Owner;
    DWORD Group;
    DWORD Sacl;
    DWORD Dacl;
};

struct AceHeader {
    BYTE AceType;
    BYTE AceFlags;
    WORD AceSize;
};

const BYTE kAclRevision = 2;
const BYTE kMandatoryLabelAceType = 0x11;
// The six bytes are a big-endian number, 16, which is the "16" in a label SID such as S-1-16-8192.
const BYTE kMandatoryLabelAuthority[6] = {0, 0, 0, 0, 0, 16};
// Mask, then a SID of one sub-authority: revision, count, authority, the level.
const std::size_t kLabelAceSize = sizeof(AceHeader) + 4 + 8 + 4;

// The initial values are also what a reset returns to: session 1 for the process and no token on
// the thread. After startup, access goes through MachineLock.
struct Security {
    winsim::SecurityFaults faults;
    DWORD processSessionId = 1;
    bool threadToken = false;
    DWORD threadSessionId = 1;
};

Security& State() { return winsim::detail::FamilyState<Security>(); }

void RegisterAdvapi32() {
    winsim::ModuleSpec module = winsim::detail::SystemModule(winsim::kAdvapi32Path, !State().faults.advapi32Missing);
    if (!State().faults.labelConversionMissing)
        module.exports["ConvertStringSecurityDescriptorToSecurityDescriptorA"] =
            winsim::Export(&ConvertStringSecurityDescriptorToSecurityDescriptorA);
    winsim::RegisterModule(std::move(module));
}

const bool g_registered = winsim::detail::ResetToNew<Security>(RegisterAdvapi32);

// A token copies the session id when it is opened, so later calls to SetSessionId or
// SetThreadToken do not alter it. The access asked for is granted as it stands and checked when
// the token is queried.
struct Token : winsim::detail::Object {
    Token(DWORD session, DWORD granted) : sessionId(session), access(granted) {}
    std::string Describe() const override { return "access token of session " + std::to_string(sessionId); }
    DWORD sessionId;
    DWORD access;
};

// Control has the same offset in both descriptor forms, so it can be read through the absolute
// type before the form is known.
bool IsSelfRelative(const SECURITY_DESCRIPTOR* sd) { return (sd->Control & SE_SELF_RELATIVE) != 0; }

// Reads a mandatory-label entry out of an ACL, staying within its stated size.
void ReadLabel(const ACL* acl, winsim::SecuritySummary& out) {
    // The first well-formed label wins and ends the walk. If there is none, out keeps the values
    // it came with.
    const BYTE* base = reinterpret_cast<const BYTE*>(acl);
    std::size_t at = sizeof(ACL);
    for (WORD i = 0; i < acl->AceCount; ++i) {
        if (at + sizeof(AceHeader) > acl->AclSize) return;
        AceHeader header;
        std::memcpy(&header, base + at, sizeof header);
        // An entry smaller than its own header is refused because a size of 0 would keep the walk
        // on the same spot; one that runs past the ACL is refused too.
        if (header.AceSize < sizeof header || at + header.AceSize > acl->AclSize) return;
        if (header.AceType == kMandatoryLabelAceType && header.AceSize >= kLabelAceSize) {
            // From here the mask is at 0, the SID revision at 4, the sub-authority count at 5, the
            // authority at 6 and the first sub-authority at 12.
            const BYTE* ace = base + at + sizeof header;
            const BYTE subAuthorities = ace[4 + 1];
            // kLabelAceSize allows for one sub-authority only, so the size is checked again with
            // the real count: two of them need 24 bytes.
            if (subAuthorities >= 1 && header.AceSize >= sizeof header + 4 + 8 + 4u * subAuthorities &&
                std::memcmp(ace + 4 + 2, kMandatoryLabelAuthority, 6) == 0) {
                out.labelPresent = true;
                std::memcpy(&out.labelPolicy, ace, 4);
                // The level is the last sub-authority: at offset 12 when there is one, at 16 when
                // there are two.
                std::memcpy(&out.labelLevel, ace + 4 + 8 + 4u * (subAuthorities - 1), 4);
                return;
            }
        }
        // Other kinds of entry are stepped over by their stated size.
        at += header.AceSize;
    }
}

// Parses the rights of a label entry: two-letter codes, or a number.
bool ParseLabelRights(const std::string& text, DWORD& mask) {
    mask = 0;
    // A bare "0x" is too short for this branch and fails below as an unknown letter code.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        char* end = nullptr;
        mask = static_cast<DWORD>(std::strtoul(text.c_str(), &end, 16));
        // The whole text must have been used up, so "0x1G" is refused.
        return end && *end == '\0';
    }
    if (text.size() % 2 != 0) return false;
    // Codes add up: "NWNR" gives 0x1 | 0x2 = 0x3. Empty text never enters the loop and is accepted
    // with mask 0.
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const std::string code = text.substr(i, 2);
        if (code == "NW") mask |= 0x1;
        else if (code == "NR") mask |= 0x2;
        else if (code == "NX") mask |= 0x4;
        else return false;
    }
    return true;
}

// Both spellings lead to the same number: "ME" and "S-1-16-8192" each give 0x2000. The level means
// something only when true is returned.
bool ParseLabelSid(const std::string& text, DWORD& level) {
    if (text == "LW") level = 0x1000;
    else if (text == "ME") level = 0x2000;
    else if (text == "HI") level = 0x3000;
    else if (text == "SI") level = 0x4000;
    else if (text.rfind("S-1-16-", 0) == 0 && text.size() > 7) {
        char* end = nullptr;
        level = static_cast<DWORD>(std::strtoul(text.c_str() + 7, &end, 10));
        // Stopping short of the end refuses a second sub-authority, as in "S-1-16-8192-1".
        return end && *end == '\0';
    } else {
        return false;
    }
    return true;
}

// The part of the string format this machine understands: a SACL ("S:") of mandatory-label
// entries "(ML;;rights;;;level)", without flags.
bool ParseLabelSacl(const char* text, std::vector<std::pair<DWORD, DWORD>>& labels) {
    std::string s = text;
    if (s.rfind("S:", 0) != 0) return false;
    std::size_t at = 2;
    while (at < s.size()) {
        if (s[at] != '(') return false;
        const std::size_t close = s.find(')', at);
        if (close == std::string::npos) return false;
        std::vector<std::string> fields;
        std::size_t start = at + 1;
        for (;;) {
            const std::size_t semi = s.find(';', start);
            if (semi == std::string::npos || semi > close) {
                fields.push_back(s.substr(start, close - start));
                break;
            }
            fields.push_back(s.substr(start, semi - start));
            start = semi + 1;
        }
        if (fields.size() != 6 || fields[0] != "ML" || !fields[1].empty() || !fields[3].empty() || !fields[4].empty())
            return false;
        DWORD mask = 0;
        DWORD level = 0;
        if (!ParseLabelRights(fields[2], mask) || !ParseLabelSid(fields[5], level)) return false;
        labels.emplace_back(mask, level);
        at = close + 1;
    }
    return !labels.empty();
}

// Sets or clears one ACL of an absolute descriptor, as SetSecurityDescriptorDacl and
// SetSecurityDescriptorSacl do.
BOOL SetAcl(PSECURITY_DESCRIPTOR pSecurityDescriptor, BOOL bPresent, PACL pAcl, BOOL bDefaulted,
            PACL SECURITY_DESCRIPTOR::*acl, WORD presentFlag, WORD defaultedFlag) {
    // The ACL is stored by pointer, not copied, so it must live as long as the descriptor. The
    // member pointer chooses between the Dacl and Sacl fields.
    auto* sd = static_cast<SECURITY_DESCRIPTOR*>(pSecurityDescriptor);
    if (sd->Revision != SECURITY_DESCRIPTOR_REVISION) return Fail(ERROR_UNKNOWN_REVISION);
    // The self-relative form has 32-bit offsets where this code would write a pointer, so storing
    // one would damage it.
    if (IsSelfRelative(sd)) return Fail(ERROR_INVALID_SECURITY_DESCR);
    // Old state goes first: with bPresent false the ACL ends up absent, whatever pAcl and
    // bDefaulted say.
    sd->Control = static_cast<WORD>(sd->Control & ~(presentFlag | defaultedFlag));
    sd->*acl = nullptr;
    if (bPresent) {
        // A null pAcl is allowed and stays marked present, which for a DACL is the null DACL that
        // DescribeSecurityAttributes reports as daclNull.
        sd->Control |= presentFlag;
        sd->*acl = pAcl;
        if (bDefaulted) sd->Control |= defaultedFlag;
    }
    return TRUE;
}

}  // namespace

namespace winsim {

const char kAdvapi32Path[] = "C:\\Windows\\System32\\advapi32.dll";

void SetSecurityFaults(const SecurityFaults& faults) {
    Guard guard(MachineLock());
    State().faults = faults;
    // The module entry is rebuilt to match. The conversion-failure and unreadable-token faults
    // need no rebuild, as they are looked up at each call.
    RegisterAdvapi32();
}

void SetSessionId(DWORD sessionId) {
    Guard guard(MachineLock());
    State().processSessionId = sessionId;
}

namespace detail {

DWORD ProcessSessionId() {
    Guard guard(MachineLock());
    return State().processSessionId;
}

}  // namespace detail

// With present false the session id is stored but has no effect, since OpenThreadToken fails
// before reading it.
void SetThreadToken(bool present, DWORD sessionId) {
    Guard guard(MachineLock());
    State().threadToken = present;
    State().threadSessionId = sessionId;
}

// Goes down from attributes to descriptor to ACLs and stops at the first null, so the flags set in
// the result show how far it got.
SecuritySummary DescribeSecurityAttributes(const SECURITY_ATTRIBUTES* attributes) {
    SecuritySummary out;
    if (!attributes) return out;
    out.attributes = true;
    const auto* sd = static_cast<const SECURITY_DESCRIPTOR*>(attributes->lpSecurityDescriptor);
    if (!sd) return out;
    out.descriptor = true;
    const ACL* dacl = nullptr;
    const ACL* sacl = nullptr;
    if (IsSelfRelative(sd)) {
        SecurityDescriptorRelative rel;
        // The fields are offsets from the descriptor's start, and 0 means that part is absent.
        std::memcpy(&rel, sd, sizeof rel);
        const BYTE* base = reinterpret_cast<const BYTE*>(sd);
        if (rel.Dacl) dacl = reinterpret_cast<const ACL*>(base + rel.Dacl);
        if (rel.Sacl) sacl = reinterpret_cast<const ACL*>(base + rel.Sacl);
    } else {
        dacl = sd->Dacl;
        sacl = sd->Sacl;
    }
    out.daclPresent = (sd->Control & SE_DACL_PRESENT) != 0;
    // Control bit set but no ACL is a null DACL, which grants everyone full access; without the
    // bit no DACL was given at all.
    out.daclNull = out.daclPresent && !dacl;
    if ((sd->Control & SE_SACL_PRESENT) && sacl) ReadLabel(sacl, out);
    return out;
}

}  // namespace winsim

extern "C" {

BOOL WINAPI InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR pSecurityDescriptor, DWORD dwRevision) {
    if (dwRevision != SECURITY_DESCRIPTOR_REVISION) return Fail(ERROR_UNKNOWN_REVISION);
    auto* sd = static_cast<SECURITY_DESCRIPTOR*>(pSecurityDescriptor);
    // Zeroed control bits mean absolute form with no ACL present, the state SetAcl needs to accept
    // the descriptor.
    std::memset(sd, 0, sizeof *sd);
    sd->Revision = SECURITY_DESCRIPTOR_REVISION;
    return TRUE;
}

BOOL WINAPI SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, BOOL bDaclPresent, PACL pDacl,
                                      BOOL bDaclDefaulted) {
    return SetAcl(pSecurityDescriptor, bDaclPresent, pDacl, bDaclDefaulted, &SECURITY_DESCRIPTOR::Dacl, SE_DACL_PRESENT,
                  SE_DACL_DEFAULTED);
}

BOOL WINAPI GetSecurityDescriptorSacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, LPBOOL lpbSaclPresent, PACL* pSacl,
                                      LPBOOL lpbSaclDefaulted) {
    auto* sd = static_cast<SECURITY_DESCRIPTOR*>(pSecurityDescriptor);
    if (sd->Revision != SECURITY_DESCRIPTOR_REVISION) return Fail(ERROR_UNKNOWN_REVISION);
    *lpbSaclPresent = (sd->Control & SE_SACL_PRESENT) ? TRUE : FALSE;
    // Without a SACL the other two outputs are left untouched, so callers must look at the present
    // flag first.
    if (!*lpbSaclPresent) return TRUE;
    if (IsSelfRelative(sd)) {
        SecurityDescriptorRelative rel;
        // The pointer handed out leads into the descriptor's own block and is good only while that
        // block exists.
        std::memcpy(&rel, sd, sizeof rel);
        *pSacl = rel.Sacl ? reinterpret_cast<PACL>(static_cast<BYTE*>(pSecurityDescriptor) + rel.Sacl) : nullptr;
    } else {
        *pSacl = sd->Sacl;
    }
    *lpbSaclDefaulted = (sd->Control & SE_SACL_DEFAULTED) ? TRUE : FALSE;
    return TRUE;
}

BOOL WINAPI SetSecurityDescriptorSacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, BOOL bSaclPresent, PACL pSacl,
                                      BOOL bSaclDefaulted) {
    return SetAcl(pSecurityDescriptor, bSaclPresent, pSacl, bSaclDefaulted, &SECURITY_DESCRIPTOR::Sacl, SE_SACL_PRESENT,
                  SE_SACL_DEFAULTED);
}

BOOL WINAPI ConvertStringSecurityDescriptorToSecurityDescriptorA(LPCSTR StringSecurityDescriptor,
                                                                 DWORD StringSDRevision,
                                                                 PSECURITY_DESCRIPTOR* SecurityDescriptor,
                                                                 PULONG SecurityDescriptorSize) {
    // The result is a single LocalAlloc block that the caller releases with LocalFree. Neither
    // output is written on failure.
    if (!StringSecurityDescriptor || !SecurityDescriptor) return Fail(ERROR_INVALID_PARAMETER);
    if (StringSDRevision != SDDL_REVISION_1) return Fail(ERROR_UNKNOWN_REVISION);
    bool fails = false;
    {
        Guard guard(MachineLock());
        fails = State().faults.labelConversionFails;
    }
    std::vector<std::pair<DWORD, DWORD>> labels;
    // The injected failure gives the same error as a string that does not parse, so a caller
    // cannot tell them apart.
    if (fails || !ParseLabelSacl(StringSecurityDescriptor, labels)) return Fail(ERROR_INVALID_PARAMETER);
    // One label needs 8 + 20 = 28 bytes of ACL, and with the 20-byte descriptor header 48 in all.
    const std::size_t aclSize = sizeof(ACL) + labels.size() * kLabelAceSize;
    const std::size_t total = sizeof(SecurityDescriptorRelative) + aclSize;
    BYTE* out = static_cast<BYTE*>(LocalAlloc(LPTR, total));
    if (!out) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    SecurityDescriptorRelative rel = {};
    rel.Revision = SECURITY_DESCRIPTOR_REVISION;
    rel.Control = SE_SELF_RELATIVE | SE_SACL_PRESENT;
    // The ACL follows directly behind the header. Owner, Group and Dacl stay 0, meaning absent.
    rel.Sacl = sizeof rel;
    std::memcpy(out, &rel, sizeof rel);
    ACL acl = {};
    acl.AclRevision = kAclRevision;
    acl.AclSize = static_cast<WORD>(aclSize);
    acl.AceCount = static_cast<WORD>(labels.size());
    BYTE* at = out + sizeof rel;
    std::memcpy(at, &acl, sizeof acl);
    at += sizeof acl;
    for (const auto& label : labels) {
        // Each entry is 20 bytes: header at 0, mask at 4, SID at 8 with its authority at 10, level
        // at 16. ReadLabel relies on the same layout.
        const AceHeader header = {kMandatoryLabelAceType, 0, static_cast<WORD>(kLabelAceSize)};
        std::memcpy(at, &header, sizeof header);
        std::memcpy(at + 4, &label.first, 4);
        at[8] = 1;  // SID revision
        at[9] = 1;  // one sub-authority
        std::memcpy(at + 10, kMandatoryLabelAuthority, 6);
        std::memcpy(at + 16, &label.second, 4);
        at += kLabelAceSize;
    }
    *SecurityDescriptor = out;
    if (SecurityDescriptorSize) *SecurityDescriptorSize = static_cast<ULONG>(total);
    return TRUE;
}

BOOL WINAPI OpenThreadToken(HANDLE ThreadHandle, DWORD DesiredAccess, BOOL OpenAsSelf, PHANDLE TokenHandle) {
    if (!TokenHandle) return Fail(ERROR_INVALID_PARAMETER);
    if (ThreadHandle != GetCurrentThread()) return Fail(ERROR_INVALID_HANDLE);
    DWORD session = 0;
    {
        Guard guard(MachineLock());
        if (!State().threadToken) return Fail(ERROR_NO_TOKEN);
        if (OpenAsSelf && State().faults.threadTokenClosedToProcess) return Fail(ERROR_ACCESS_DENIED);
        session = State().threadSessionId;
    }
    *TokenHandle = winsim::detail::AddHandle(std::make_shared<Token>(session, DesiredAccess));
    return TRUE;
}

BOOL WINAPI OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle) {
    if (!TokenHandle) return Fail(ERROR_INVALID_PARAMETER);
    if (ProcessHandle != GetCurrentProcess()) return Fail(ERROR_INVALID_HANDLE);
    DWORD session = 0;
    {
        Guard guard(MachineLock());
        // The fault strikes at opening, so no handle is created.
        if (State().faults.processTokenUnreadable) return Fail(ERROR_ACCESS_DENIED);
        session = State().processSessionId;
    }
    *TokenHandle = winsim::detail::AddHandle(std::make_shared<Token>(session, DesiredAccess));
    return TRUE;
}

BOOL WINAPI GetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass,
                                LPVOID TokenInformation, DWORD TokenInformationLength, PDWORD ReturnLength) {
    auto token = winsim::detail::GetHandleAs<Token>(TokenHandle);
    if (!token) return Fail(ERROR_INVALID_HANDLE);
    // The right must have been asked for when the token was opened.
    if (!(token->access & TOKEN_QUERY)) return Fail(ERROR_ACCESS_DENIED);
    if (TokenInformationClass != TokenSessionId) return Fail(ERROR_INVALID_PARAMETER);
    const DWORD needed = sizeof(DWORD);
    // Written before the buffer is judged, so a call with a null buffer and length 0 learns that 4
    // bytes are needed.
    if (ReturnLength) *ReturnLength = needed;
    if (!TokenInformation || TokenInformationLength < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(TokenInformation, &token->sessionId, needed);
    return TRUE;
}

}  // extern "C"
