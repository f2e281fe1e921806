// The security under which the library creates its mutexes: a null DACL, so that every
// process of the key software, whoever runs it, can open the same lock with full access, and
// from Vista on a low-integrity label with no-write-up, so that low-integrity processes can
// too. Built once, on the first lock the library creates.
#pragma once

#include "platform.h"

class TSecurityAttributes {
public:
    TSecurityAttributes();
    virtual ~TSecurityAttributes();

    TSecurityAttributes(const TSecurityAttributes&) = delete;
    TSecurityAttributes& operator=(const TSecurityAttributes&) = delete;

    // The attributes for CreateMutexA, or null for default security (before Vista, or when the
    // descriptor could not be set up).
    LPSECURITY_ATTRIBUTES GetAttributes();

private:
    PSECURITY_DESCRIPTOR m_pConvertedDescriptor;  // from the string conversion; LocalFree
    SECURITY_DESCRIPTOR m_Descriptor;             // absolute; its SACL lives in the one above
    SECURITY_ATTRIBUTES m_Attributes;             // nLength 0 until the descriptor is set up
    PACL m_pLabelAcl;                             // inside m_pConvertedDescriptor, not owned
};

// The library's one instance (dtm_globals.cpp), built on the first call.
TSecurityAttributes& SecurityAttributes();
