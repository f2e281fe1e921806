// Control interface of the simulated security: advapi32.dll with its string-to-descriptor
// conversion, access tokens and their session ids, and what a SECURITY_ATTRIBUTES says as the
// system reads it. Reset() brings back the defaults given here.
#pragma once

#include "winsim.h"

namespace winsim {

// advapi32.dll is a system module: registered at start-up and kept through Reset.
extern const char kAdvapi32Path[];  // "C:\\Windows\\System32\\advapi32.dll"

// --- Access tokens -------------------------------------------------------------------------
void SetSessionId(DWORD sessionId);                      // the process token's session; default 1
void SetThreadToken(bool present, DWORD sessionId = 1);  // every thread impersonates a token of
                                                         // that session; default: no thread token

// Faults, until changed or Reset.
struct SecurityFaults {
    bool advapi32Missing = false;         // LoadLibraryA("advapi32.dll") fails
    bool labelConversionMissing = false;  // no ConvertStringSecurityDescriptorToSecurity-
                                          // DescriptorA, as on Windows XP
    bool labelConversionFails = false;    // present, but refuses every string
    bool processTokenUnreadable = false;  // OpenProcessToken is refused
    // The thread token admits the impersonated user only, not the process's own account:
    // OpenThreadToken with OpenAsSelf TRUE (the access checked as the process) is refused with
    // ERROR_ACCESS_DENIED, with FALSE it opens.
    bool threadTokenClosedToProcess = false;
};
void SetSecurityFaults(const SecurityFaults& faults);

// --- Security descriptors ------------------------------------------------------------------
// Integrity levels and label policies as they appear in a mandatory-label entry.
const DWORD kLowIntegrity = 0x1000;
const DWORD kMediumIntegrity = 0x2000;
const DWORD kNoWriteUp = 0x1;

// What a SECURITY_ATTRIBUTES says, read the way the system reads it on creating an object.
struct SecuritySummary {
    bool attributes = false;  // attributes were passed at all
    bool descriptor = false;  // ... with a security descriptor
    bool daclPresent = false;
    bool daclNull = false;      // present and null: every access to everyone
    bool labelPresent = false;  // the SACL holds a mandatory-label entry
    DWORD labelLevel = 0;       // its integrity level (kLowIntegrity, ...)
    DWORD labelPolicy = 0;      // its policy mask (kNoWriteUp, ...)
};
SecuritySummary DescribeSecurityAttributes(const SECURITY_ATTRIBUTES* attributes);

}  // namespace winsim
