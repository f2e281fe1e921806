// Control interface of the simulated Windows for what the transaction lock rests on: the
// version numbers, the system modules ntdll.dll and advapi32.dll, access tokens, security
// descriptors and named mutexes. Reset() brings every part back to the defaults given here.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "winsim.h"

namespace winsim {

// --- Versions ------------------------------------------------------------------------------
// What GetVersionExA answers, in either record size. Default: Windows 10 as a program without
// a compatibility manifest sees it, NT 6.2 build 9200.
void SetVersionQuery(DWORD platformId, DWORD major, DWORD minor, DWORD build);
// What ntdll's RtlGetNtVersionNumbers answers. Default 10.0.19045. Like Windows, it hands the
// build number back with the top nibble 0xF set (a free build).
void SetNtVersion(DWORD major, DWORD minor, DWORD build);
enum class VersionQueryFault {
    None,
    ExtendedRecordFails,  // the 156-byte record is refused, as on NT 4.0 before SP6 and on 9x
    BothFail,             // both record sizes are refused
};
void SetVersionQueryFault(VersionQueryFault fault);

// --- System modules ------------------------------------------------------------------------
// Both are registered at start-up and kept through Reset; each control below lasts until Reset.
extern const char kNtdllPath[];     // "C:\\Windows\\System32\\ntdll.dll"
extern const char kAdvapi32Path[];  // "C:\\Windows\\System32\\advapi32.dll"
void SetNtdllPresent(bool present);              // false: LoadLibraryW(L"ntdll.dll") fails
void SetNtVersionExportPresent(bool present);    // false: no RtlGetNtVersionNumbers
void SetAdvapi32Present(bool present);           // false: LoadLibraryA("advapi32.dll") fails
void SetLabelConversionPresent(bool present);    // false: no ConvertStringSecurityDescriptor-
                                                 // ToSecurityDescriptorA, as on Windows XP
void SetLabelConversionFails(bool fails);        // present, but refuses every string

// --- Access tokens -------------------------------------------------------------------------
void SetSessionId(DWORD sessionId);                     // the process token's session; default 1
void SetThreadToken(bool present, DWORD sessionId = 1); // every thread impersonates a token of
                                                        // that session; default: no thread token
void SetProcessTokenReadable(bool readable);            // false: OpenProcessToken is refused

// --- Security descriptors ------------------------------------------------------------------
// Integrity levels and label policies as they appear in a mandatory-label entry.
const DWORD kLowIntegrity = 0x1000;
const DWORD kMediumIntegrity = 0x2000;
const DWORD kNoWriteUp = 0x1;

// What a SECURITY_ATTRIBUTES says, read the way the system reads it on creating an object.
struct SecuritySummary {
    bool attributes = false;    // attributes were passed at all
    bool descriptor = false;    // ... with a security descriptor
    bool daclPresent = false;
    bool daclNull = false;      // present and null: every access to everyone
    bool labelPresent = false;  // the SACL holds a mandatory-label entry
    DWORD labelLevel = 0;       // its integrity level (kLowIntegrity, ...)
    DWORD labelPolicy = 0;      // its policy mask (kNoWriteUp, ...)
};
SecuritySummary DescribeSecurityAttributes(const SECURITY_ATTRIBUTES* attributes);

// --- Named mutexes -------------------------------------------------------------------------
// Names compare exactly, as Windows compares object names, but literally: "Local\", the
// caller's own "Session\<n>\" and the bare name are three names here, one object on Windows.
// The ANSI calls refuse names longer than MAX_PATH characters with ERROR_FILENAME_EXCED_RANGE,
// as Windows (and Wine) do.
struct MutexInfo {
    bool exists = false;
    DWORD ownerThreadId = 0;  // GetCurrentThreadId() of the owning thread; 0: not owned
    DWORD recursion = 0;      // how many releases the owner still owes
    bool abandoned = false;   // its owner ended without releasing; the next wait reports it
    int handles = 0;          // handles open in this process
    int waiters = 0;          // threads blocked in WaitForSingleObject on it
    bool heldElsewhere = false;
    SecuritySummary security;  // what CreateMutexA was given when it made the mutex
};
MutexInfo NamedMutex(const std::string& name);
std::vector<std::string> NamedMutexes();

// Every OpenMutexA and CreateMutexA call since Reset, in order, as the caller made it.
struct MutexCall {
    std::string api;  // "OpenMutexA" or "CreateMutexA"
    std::string name;
    DWORD access = 0;  // asked for by OpenMutexA; MUTEX_ALL_ACCESS for CreateMutexA
    SecuritySummary security;  // what CreateMutexA was given
    DWORD error = 0;           // the last error the call left
};
std::vector<MutexCall> MutexCalls();
// Called on the calling thread when each OpenMutexA or CreateMutexA call returns, with what it
// did (null to stop); kept through Reset.
void SetMutexCallObserver(std::function<void(const MutexCall&)> observer);

// Another process makes the mutex (when it does not exist) and keeps a handle to it, so that
// it outlives this process's handles; until DropMutexElsewhere or Reset.
void HoldMutexElsewhere(const std::string& name);
void DropMutexElsewhere(const std::string& name);

// Runs at the start of every CreateMutexA, before it looks at the name (not again for
// CreateMutexA calls the hook makes). Null to stop.
void SetBeforeCreateMutex(std::function<void(const std::string& name)> hook);
// Until cleared with 0: the call fails with that error (for waits: WAIT_FAILED with it).
void FailOpenMutex(DWORD error);
void FailCreateMutex(DWORD error);
void FailWaits(DWORD error);

}  // namespace winsim
