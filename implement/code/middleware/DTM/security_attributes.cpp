#include "security_attributes.h"

#include <cstring>

#include "os_version.h"

namespace {

// Looked up at run time: Windows before 2000 has no such export, and only Vista and later
// understand the mandatory-label entry.
typedef BOOL(WINAPI* PFN_ConvertStringSecurityDescriptorToSecurityDescriptorA)(LPCSTR szDescriptor, DWORD dwRevision,
                                                                               PSECURITY_DESCRIPTOR* ppDescriptor,
                                                                               PULONG pulSize);

// A SACL with one mandatory label: integrity low, no write up.
const char g_szLowLabel[] = "S:(ML;;NW;;;LW)";

}  // namespace

TSecurityAttributes::TSecurityAttributes() : m_pConvertedDescriptor(nullptr), m_pLabelAcl(nullptr) {
    std::memset(&m_Descriptor, 0, sizeof m_Descriptor);
    std::memset(&m_Attributes, 0, sizeof m_Attributes);

    // Windows 9x has no security; NT 4.0 and earlier get default security as well.
    if (GetOsVersionId() <= 6) return;
    if (!InitializeSecurityDescriptor(&m_Descriptor, SECURITY_DESCRIPTOR_REVISION)) return;
    SetSecurityDescriptorDacl(&m_Descriptor, TRUE, nullptr, FALSE);
    m_Attributes.nLength = sizeof(SECURITY_ATTRIBUTES);
    m_Attributes.lpSecurityDescriptor = &m_Descriptor;
    m_Attributes.bInheritHandle = FALSE;

    // Unloaded again as soon as the descriptor is made, which does not need it: the library's
    // own unload may not free a module.
    HMODULE hAdvapi32 = LoadLibraryA("advapi32.dll");
    if (!hAdvapi32) return;
    PFN_ConvertStringSecurityDescriptorToSecurityDescriptorA pfnConvert =
        reinterpret_cast<PFN_ConvertStringSecurityDescriptorToSecurityDescriptorA>(reinterpret_cast<void (*)()>(
            GetProcAddress(hAdvapi32, "ConvertStringSecurityDescriptorToSecurityDescriptorA")));
    const BOOL bConverted = pfnConvert && pfnConvert(g_szLowLabel, SDDL_REVISION_1, &m_pConvertedDescriptor, nullptr);
    FreeLibrary(hAdvapi32);
    if (!bConverted) {
        m_pConvertedDescriptor = nullptr;
        return;
    }
    BOOL bPresent = FALSE;
    BOOL bDefaulted = FALSE;
    GetSecurityDescriptorSacl(m_pConvertedDescriptor, &bPresent, &m_pLabelAcl, &bDefaulted);
    SetSecurityDescriptorSacl(&m_Descriptor, TRUE, m_pLabelAcl, FALSE);
}

TSecurityAttributes::~TSecurityAttributes() {
    if (m_pConvertedDescriptor) {
        LocalFree(m_pConvertedDescriptor);
        m_pConvertedDescriptor = nullptr;
    }
}

LPSECURITY_ATTRIBUTES TSecurityAttributes::GetAttributes() {
    return m_Attributes.nLength != 0 ? &m_Attributes : nullptr;
}
