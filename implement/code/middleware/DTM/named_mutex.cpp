#include "named_mutex.h"

#include <cstdio>
#include <cstring>

#include "format_text.h"
#include "os_version.h"
#include "security_attributes.h"

namespace {

// Enough to wait for and release the lock. The key software's other processes open it with
// full access, which the null DACL it is created with grants them.
const DWORD kLockAccess = SYNCHRONIZE | MUTEX_MODIFY_STATE;

void CopyText(char* szOut, std::size_t cchOut, const char* szText) { FormatText(szOut, cchOut, "%s", szText); }

// Writes the prefix and the base name into szLockName; false, writing nothing, when they do
// not fit. Reads no further into the base name than would fit.
bool BuildLockName(const char* szBaseName, char (&szLockName)[kLockNameSize]) {
    if (!szBaseName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    const TMutexNamePrefix prefix = GetMutexNamePrefix();
    const std::size_t nPrefix = std::strlen(prefix.szText);
    const std::size_t nRoom = kLockNameSize - 1 - nPrefix;
    std::size_t nBase = 0;
    while (nBase <= nRoom && szBaseName[nBase] != '\0') ++nBase;
    if (nBase > nRoom) {
        // What the system says of an object name it cannot take.
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    std::memcpy(szLockName, prefix.szText, nPrefix);
    std::memcpy(szLockName + nPrefix, szBaseName, nBase);
    szLockName[nPrefix + nBase] = '\0';
    return true;
}

}  // namespace

bool GetTokenSessionId(DWORD& dwSessionId) {
    HANDLE hToken = nullptr;
    // A thread that impersonates carries its own token; otherwise the process token counts.
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_READ, FALSE, &hToken)) {
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_READ, &hToken)) return false;
    }
    DWORD dwSession = 0;
    DWORD dwReturned = 0;
    const BOOL bRead = GetTokenInformation(hToken, TokenSessionId, &dwSession, sizeof dwSession, &dwReturned);
    CloseHandle(hToken);
    if (bRead) dwSessionId = dwSession;
    return bRead != FALSE;
}

TMutexNamePrefix GetMutexNamePrefix() {
    TMutexNamePrefix prefix;
    std::memset(&prefix, 0, sizeof prefix);
    // From Vista on each session has its own namespace, and services run in session 0, so
    // the session is named explicitly.
    if (GetOsVersionId() >= 11) {
        DWORD dwSessionId = 0;
        // The session as the signed number the key software's other processes put in the
        // name ("%d" of the DWORD): a session id of 2^31 or more reads negative.
        if (GetTokenSessionId(dwSessionId))
            FormatText(prefix.szText, sizeof prefix.szText, "Session\\%d\\", static_cast<int>(dwSessionId));
        else CopyText(prefix.szText, sizeof prefix.szText, "Local\\");
        return prefix;
    }
    if (GetOsVersionId() >= 8) CopyText(prefix.szText, sizeof prefix.szText, "Global\\");
    return prefix;
}

TNamedMutex::TNamedMutex() : m_hMutex(nullptr), m_bCreated(false) {}

TNamedMutex::~TNamedMutex() { Close(); }

int TNamedMutex::Open(const char* szBaseName) {
    if (m_hMutex) return kLockDone;
    char szLockName[kLockNameSize];
    if (!BuildLockName(szBaseName, szLockName)) return kLockOpenFailed;
    m_hMutex = OpenMutexA(kLockAccess, FALSE, szLockName);
    return m_hMutex ? kLockDone : kLockOpenFailed;
}

int TNamedMutex::Create(const char* szBaseName) {
    // Replacing a held handle would leak it.
    if (m_hMutex) return kLockDone;
    char szLockName[kLockNameSize];
    if (!BuildLockName(szBaseName, szLockName)) return kLockFailed;
    // The existence test reads the last error; a stale value must not count.
    SetLastError(ERROR_SUCCESS);
    m_hMutex = CreateMutexA(SecurityAttributes().GetAttributes(), FALSE, szLockName);
    if (!m_hMutex) return kLockFailed;
    // Another process made the lock first: the handle is to that same mutex, so it is kept.
    // Closing it to open the name again would leave a moment in which the other process's last
    // close destroys the mutex, and the key would be missed.
    m_bCreated = GetLastError() != ERROR_ALREADY_EXISTS;
    return kLockDone;
}

int TNamedMutex::Wait() {
    if (!m_hMutex) return kLockNoHandle;
    const DWORD dwWait = WaitForSingleObject(m_hMutex, INFINITE);
    // An abandoned lock is ours all the same: its last owner ended without releasing it.
    if (dwWait == WAIT_OBJECT_0 || dwWait == WAIT_ABANDONED) return kLockDone;
    return kLockFailed;
}

int TNamedMutex::Release() {
    if (!m_hMutex) return kLockNoHandle;
    ReleaseMutex(m_hMutex);
    return kLockDone;
}

int TNamedMutex::Close() {
    if (m_hMutex) {
        ReleaseMutex(m_hMutex);
        CloseHandle(m_hMutex);
        m_hMutex = nullptr;
    }
    return kLockDone;
}
