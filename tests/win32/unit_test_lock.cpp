// The transaction lock with real kernel objects under Wine: the version id and the 32-bit
// record sizes, the session prefix, the security the mutex is created with, and two processes
// (this one and lock_child.exe beside it) sharing, contending for and abandoning one lock.
#include <windows.h>
#include <aclapi.h>

#include <cstdio>
#include <string>

#include "lock_contend.h"
#include "named_mutex.h"
#include "os_version.h"
#include "security_attributes.h"
#include "wintest.h"

#include "../common/object_name_cases.h"

namespace {

using wintest::Beside;

std::string BaseName(const char* tag) {
    char sz[128];
    std::snprintf(sz, sizeof sz, "DTM_434A618B-F0E8-4dc7-B3A9-87ADA95C878A_unit-test-%lu-%s",
                  static_cast<unsigned long>(GetCurrentProcessId()), tag);
    return sz;
}

// Starts lock_child.exe with the arguments; the process handle, or null.
HANDLE StartChild(const std::string& args) {
    std::string cmd = "\"" + Beside("lock_child.exe") + "\" " + args;
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return nullptr;
    CloseHandle(pi.hThread);
    return pi.hProcess;
}

DWORD EndOf(HANDLE hProcess) {
    DWORD code = 0xFFFFFFFF;
    WaitForSingleObject(hProcess, INFINITE);
    GetExitCodeProcess(hProcess, &code);
    CloseHandle(hProcess);
    return code;
}

void Sizes() {
    CHECK_EQ(sizeof(SECURITY_ATTRIBUTES), 12u);
    CHECK_EQ(sizeof(SECURITY_DESCRIPTOR), 20u);
    CHECK_EQ(sizeof(OSVERSIONINFOA), 148u);
    CHECK_EQ(sizeof(OSVERSIONINFOEXA), 156u);
}

void VersionId() {
    CHECK_EQ(GetOsVersionId(), 12);  // Wine reports Windows 7
    DWORD major = 0, minor = 0, build = 0x12345678;
    CHECK(QueryNtVersionNumbers(major, minor, build));
    CHECK_EQ(major, 6u);
    CHECK_EQ(minor, 1u);
    CHECK(build <= 0xFFFF);
    std::printf("ntdll: %lu.%lu.%lu\n", major, minor, build);
}

void Prefix() {
    DWORD session = 0xFFFFFFFF;
    CHECK(ProcessIdToSessionId(GetCurrentProcessId(), &session));
    DWORD tokenSession = 0xFFFFFFFF;
    CHECK(GetTokenSessionId(tokenSession));
    CHECK_EQ(tokenSession, session);
    char expected[32];
    std::snprintf(expected, sizeof expected, "Session\\%d\\", static_cast<int>(session));
    CHECK_STR(GetMutexNamePrefix().szText, expected);
}

// The created lock is there under its full name, and creating it again holds it.
void CreateExisting() {
    const std::string base = BaseName("exists");
    TNamedMutex first;
    CHECK_EQ(first.Create(base.c_str()), kLockDone);
    CHECK(first.IsCreated());
    const std::string name = std::string(GetMutexNamePrefix().szText) + base;
    HANDLE raw = OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
    CHECK(raw != nullptr);
    if (raw) CloseHandle(raw);

    // Creating it again holds the same mutex: it stays when the first holder closes.
    TNamedMutex second;
    CHECK_EQ(second.Create(base.c_str()), kLockDone);
    CHECK(second.GetHandle() != nullptr);
    CHECK(!second.IsCreated());
    first.Close();
    raw = OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
    CHECK(raw != nullptr);
    if (raw) CloseHandle(raw);
    CHECK_EQ(second.Wait(), kLockDone);
    CHECK_EQ(second.Release(), kLockDone);
}

// Open asks for no more than waiting and releasing need, and that is enough for both.
void OpenAccess() {
    const std::string base = BaseName("access");
    TNamedMutex creator;
    CHECK_EQ(creator.Create(base.c_str()), kLockDone);
    TNamedMutex opener;
    CHECK_EQ(opener.Open(base.c_str()), kLockDone);
    PSECURITY_DESCRIPTOR sd = nullptr;
    const DWORD err = GetSecurityInfo(opener.GetHandle(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                      nullptr, nullptr, &sd);
    CHECK_EQ(err, static_cast<DWORD>(ERROR_ACCESS_DENIED));  // no READ_CONTROL
    if (sd) LocalFree(sd);
    CHECK_EQ(opener.Wait(), kLockDone);
    CHECK(ReleaseMutex(opener.GetHandle()));  // owned, and releasable through this handle
}

// What the system keeps of the descriptor TSecurityAttributes built (Windows 7: null DACL and
// the low, no-write-up label).
void CreatedSecurity() {
    const std::string base = BaseName("security");
    TNamedMutex lock;
    CHECK_EQ(lock.Create(base.c_str()), kLockDone);
    PSECURITY_DESCRIPTOR sd = nullptr;
    PACL dacl = nullptr;
    PACL sacl = nullptr;
    DWORD err = GetSecurityInfo(lock.GetHandle(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                nullptr, &sd);
    CHECK_EQ(err, static_cast<DWORD>(ERROR_SUCCESS));
    if (err == ERROR_SUCCESS) {
        BOOL present = FALSE, defaulted = FALSE;
        PACL d = reinterpret_cast<PACL>(1);
        CHECK(GetSecurityDescriptorDacl(sd, &present, &d, &defaulted));
        CHECK(present);
        CHECK(d == nullptr);  // a present null DACL
        LocalFree(sd);
        sd = nullptr;
    }

    err = GetSecurityInfo(lock.GetHandle(), SE_KERNEL_OBJECT, LABEL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                          &sacl, &sd);
    std::printf("label query: error %lu, SACL %s\n", err, sacl ? "present" : "none");
    CHECK_EQ(err, static_cast<DWORD>(ERROR_SUCCESS));
    bool lowNoWriteUp = false;
    if (err == ERROR_SUCCESS && sacl) {
        for (DWORD i = 0; i < sacl->AceCount; ++i) {
            ACE_HEADER* header = nullptr;
            if (!GetAce(sacl, i, reinterpret_cast<void**>(&header))) continue;
            if (header->AceType != SYSTEM_MANDATORY_LABEL_ACE_TYPE) continue;
            auto* ace = reinterpret_cast<SYSTEM_MANDATORY_LABEL_ACE*>(header);
            PSID sid = &ace->SidStart;
            const DWORD level = *GetSidSubAuthority(sid, *GetSidSubAuthorityCount(sid) - 1);
            std::printf("label: level 0x%lX, policy 0x%lX\n", level, ace->Mask);
            lowNoWriteUp = level == SECURITY_MANDATORY_LOW_RID && ace->Mask == SYSTEM_MANDATORY_LABEL_NO_WRITE_UP;
        }
    }
    if (sd) LocalFree(sd);
    CHECK(lowNoWriteUp);
}

// Names the ANSI calls cannot convert fail, as the simulated system has them fail.
void LongNames() {
    const std::string tooLong(MAX_PATH + 1, 'n');
    SetLastError(0);
    CHECK(CreateMutexA(nullptr, FALSE, tooLong.c_str()) == nullptr);
    CHECK_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
    TNamedMutex lock;
    const std::string base(280, 'b');
    CHECK_EQ(lock.Create(base.c_str()), kLockFailed);
    CHECK_EQ(lock.Open(base.c_str()), kLockOpenFailed);
}

// Wine's mutex names as the simulated Windows has them (tests/common/object_name_cases.h): the
// table holds for a process of session 1. OpenMutexA takes one character fewer than CreateMutexA.
void ObjectNames() {
    DWORD session = 0;
    CHECK(ProcessIdToSessionId(GetCurrentProcessId(), &session));
    if (session != 1) {
        std::printf("session %lu: the name table is for session 1, not checked\n", session);
        return;
    }
    for (const object_names::NameCase& c : object_names::kNameCases) {
        SetLastError(0xDEAD);
        HANDLE created = CreateMutexA(nullptr, FALSE, c.name);
        const DWORD createError = GetLastError();
        SetLastError(0xDEAD);
        HANDLE opened = OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, c.name);
        const DWORD openError = GetLastError();
        std::printf("%s: %lu %lu\n", c.name, createError, openError);
        CHECK_EQ(created != nullptr, c.error == ERROR_SUCCESS);
        CHECK_EQ(createError, c.error);
        CHECK_EQ(opened != nullptr, c.error == ERROR_SUCCESS);
        if (c.error != ERROR_SUCCESS) CHECK_EQ(openError, c.error);
        if (opened) CloseHandle(opened);
        if (created) CloseHandle(created);
    }
    const std::string createLongest(MAX_PATH, 'n');
    HANDLE h = CreateMutexA(nullptr, FALSE, createLongest.c_str());
    CHECK(h != nullptr);
    SetLastError(0);
    CHECK(OpenMutexA(SYNCHRONIZE, FALSE, createLongest.c_str()) == nullptr);
    CHECK_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
    const std::string openLongest(MAX_PATH - 1, 'n');
    HANDLE h2 = CreateMutexA(nullptr, FALSE, openLongest.c_str());
    HANDLE o = OpenMutexA(SYNCHRONIZE, FALSE, openLongest.c_str());
    CHECK(o != nullptr);
    if (o) CloseHandle(o);
    if (h2) CloseHandle(h2);
    if (h) CloseHandle(h);
}

// This process and the child take the lock in turns; neither ever finds the other inside.
void TwoProcessesContend() {
    const std::string base = BaseName("contend");
    char mapping[96];
    std::snprintf(mapping, sizeof mapping, "Local\\gandrel-lock-test-%lu", GetCurrentProcessId());
    HANDLE hMapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(LockShared), mapping);
    CHECK(hMapping != nullptr);
    if (!hMapping) return;
    auto* shared = static_cast<LockShared*>(MapViewOfFile(hMapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(LockShared)));
    CHECK(shared != nullptr);
    if (!shared) return;
    const int kPasses = 300;
    HANDLE child = StartChild("contend " + base + " " + mapping + " " + std::to_string(kPasses));
    CHECK(child != nullptr);
    if (!child) return;
    const int mine = Contend(shared, base.c_str(), kPasses);
    const DWORD childOverlaps = EndOf(child);
    CHECK_EQ(mine, 0);
    CHECK_EQ(childOverlaps, 0u);
    CHECK_EQ(shared->total, 2 * kPasses);
    UnmapViewOfFile(shared);
    CloseHandle(hMapping);
}

// The child ends owning the lock: first seen raw (the system reports it abandoned), then
// through Wait, which takes it as acquired.
void Abandoned() {
    const std::string base = BaseName("abandon");
    TNamedMutex holder;  // keeps the lock in existence after the child is gone
    CHECK_EQ(holder.Create(base.c_str()), kLockDone);

    CHECK_EQ(EndOf(StartChild("abandon " + base)), 0u);
    CHECK_EQ(WaitForSingleObject(holder.GetHandle(), 0), static_cast<DWORD>(WAIT_ABANDONED));
    ReleaseMutex(holder.GetHandle());

    CHECK_EQ(EndOf(StartChild("abandon " + base)), 0u);
    CHECK_EQ(holder.Wait(), kLockDone);
    CHECK(ReleaseMutex(holder.GetHandle()));  // it was ours
}

}  // namespace

int main() {
    Sizes();
    VersionId();
    Prefix();
    CreateExisting();
    OpenAccess();
    CreatedSecurity();
    LongNames();
    ObjectNames();
    TwoProcessesContend();
    Abandoned();
    return wintest::Finish();
}
