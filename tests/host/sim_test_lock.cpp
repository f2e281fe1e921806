// The simulated Windows behind the transaction lock behaves as Windows does where the library
// depends on it: version records, ntdll's numbers, tokens, the label conversion, and mutexes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "winsim.h"
#include "winsim_security.h"
#include "winsim_sync.h"
#include "winsim_version.h"

#include "../common/object_name_cases.h"

namespace {

class SimLockTest : public ::testing::Test {
protected:
    void SetUp() override { winsim::Reset(); }
};

TEST_F(SimLockTest, VersionQueryChecksTheRecordSize) {
    // A plain record inside a larger area: nothing past its 148 bytes is written.
    unsigned char area[sizeof(OSVERSIONINFOEXA)];
    std::memset(area, 0xAB, sizeof area);
    OSVERSIONINFOA plain;
    plain.dwOSVersionInfoSize = sizeof plain;
    std::memcpy(area, &plain.dwOSVersionInfoSize, sizeof(DWORD));
    ASSERT_TRUE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(area)));
    std::memcpy(&plain, area, sizeof plain);
    EXPECT_EQ(plain.dwMajorVersion, 6u);
    EXPECT_EQ(plain.dwMinorVersion, 2u);
    EXPECT_EQ(plain.dwBuildNumber, 9200u);
    EXPECT_EQ(plain.dwPlatformId, 2u);
    for (std::size_t i = sizeof(OSVERSIONINFOA); i < sizeof area; ++i) EXPECT_EQ(area[i], 0xAB) << i;

    OSVERSIONINFOEXA ex = {};
    for (DWORD size : {0u, 147u, 152u, 157u}) {
        ex.dwOSVersionInfoSize = size;
        EXPECT_FALSE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&ex))) << size;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    }
    ex.dwOSVersionInfoSize = sizeof ex;
    EXPECT_TRUE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&ex)));
    winsim::VersionFaults faults;
    faults.extendedRecordFails = true;
    winsim::SetVersionFaults(faults);
    EXPECT_FALSE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&ex)));
    plain.dwOSVersionInfoSize = sizeof plain;
    EXPECT_TRUE(GetVersionExA(&plain));
}

TEST_F(SimLockTest, NtdllSetsTheFreeBuildFlag) {
    typedef void (*GetNumbers)(DWORD*, DWORD*, DWORD*);
    HMODULE ntdll = LoadLibraryW(L"ntdll.dll");
    ASSERT_NE(ntdll, nullptr);
    auto fn =
        reinterpret_cast<GetNumbers>(reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "RtlGetNtVersionNumbers")));
    ASSERT_NE(fn, nullptr);
    DWORD major = 0, minor = 0, build = 0;
    fn(&major, &minor, &build);
    EXPECT_EQ(major, 10u);
    EXPECT_EQ(build, 0xF0000000u | 19045u);
    FreeLibrary(ntdll);
}

TEST_F(SimLockTest, SystemModulesComeBackAfterReset) {
    winsim::VersionFaults versionFaults;
    versionFaults.ntdllMissing = true;
    winsim::SetVersionFaults(versionFaults);
    winsim::SecurityFaults securityFaults;
    securityFaults.labelConversionMissing = true;
    winsim::SetSecurityFaults(securityFaults);
    EXPECT_EQ(LoadLibraryW(L"ntdll.dll"), nullptr);
    winsim::Reset();
    HMODULE ntdll = LoadLibraryW(L"ntdll.dll");
    HMODULE advapi = LoadLibraryA("advapi32.dll");
    ASSERT_NE(ntdll, nullptr);
    ASSERT_NE(advapi, nullptr);
    EXPECT_NE(GetProcAddress(ntdll, "RtlGetNtVersionNumbers"), nullptr);
    EXPECT_NE(GetProcAddress(advapi, "ConvertStringSecurityDescriptorToSecurityDescriptorA"), nullptr);
    FreeLibrary(ntdll);
    FreeLibrary(advapi);
}

TEST_F(SimLockTest, TokensReportTheirSession) {
    HANDLE token = nullptr;
    EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_READ, FALSE, &token));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_TOKEN));
    winsim::SetSessionId(4);
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_READ, &token));
    DWORD session = 0, length = 0;
    EXPECT_FALSE(GetTokenInformation(token, TokenSessionId, &session, 2, &length));
    EXPECT_EQ(length, sizeof(DWORD));
    ASSERT_TRUE(GetTokenInformation(token, TokenSessionId, &session, sizeof session, &length));
    EXPECT_EQ(session, 4u);
    EXPECT_TRUE(CloseHandle(token));
    // Without the query right the token does not tell.
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), 0, &token));
    EXPECT_FALSE(GetTokenInformation(token, TokenSessionId, &session, sizeof session, &length));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(token);
}

// OpenAsSelf TRUE checks the access as the process; a token closed to the process's account
// opens only as the impersonated user.
TEST_F(SimLockTest, ThreadTokenClosedToTheProcessOpensOnlyAsTheImpersonatedUser) {
    winsim::SetThreadToken(true, 3);
    winsim::SecurityFaults faults;
    faults.threadTokenClosedToProcess = true;
    winsim::SetSecurityFaults(faults);
    HANDLE token = nullptr;
    EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_READ, TRUE, &token));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    ASSERT_TRUE(OpenThreadToken(GetCurrentThread(), TOKEN_READ, FALSE, &token));
    CloseHandle(token);
    winsim::SetSecurityFaults(winsim::SecurityFaults());
    ASSERT_TRUE(OpenThreadToken(GetCurrentThread(), TOKEN_READ, TRUE, &token)) << "an open token opens either way";
    CloseHandle(token);
}

TEST_F(SimLockTest, LabelConversionMakesSelfRelativeSacl) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    ULONG size = 0;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA("S:(ML;;NW;;;LW)", SDDL_REVISION_1, &sd, &size));
    BOOL present = FALSE, defaulted = TRUE;
    PACL sacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorSacl(sd, &present, &sacl, &defaulted));
    EXPECT_TRUE(present);
    EXPECT_FALSE(defaulted);
    ASSERT_NE(sacl, nullptr);
    EXPECT_EQ(sacl->AceCount, 1);
    EXPECT_LE(reinterpret_cast<unsigned char*>(sacl) + sacl->AclSize, static_cast<unsigned char*>(sd) + size);
    // A self-relative descriptor cannot take pointers.
    EXPECT_FALSE(SetSecurityDescriptorSacl(sd, TRUE, sacl, FALSE));

    SECURITY_DESCRIPTOR absolute;
    ASSERT_TRUE(InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorSacl(&absolute, TRUE, sacl, FALSE));
    SECURITY_ATTRIBUTES sa = {sizeof sa, &absolute, FALSE};
    winsim::SecuritySummary summary = winsim::DescribeSecurityAttributes(&sa);
    EXPECT_FALSE(summary.daclPresent);
    EXPECT_TRUE(summary.labelPresent);
    EXPECT_EQ(summary.labelLevel, winsim::kLowIntegrity);
    EXPECT_EQ(summary.labelPolicy, winsim::kNoWriteUp);
    LocalFree(sd);

    for (const char* text : {"", "D:(A;;GA;;;WD)", "S:(ML;;NW;;;XX)", "S:(ML;;NW;;LW)", "S:(ML;;NW;;;LW"}) {
        EXPECT_FALSE(ConvertStringSecurityDescriptorToSecurityDescriptorA(text, SDDL_REVISION_1, &sd, nullptr)) << text;
    }
}

TEST_F(SimLockTest, CreateOnExistingNameGivesTheSameMutex) {
    SetLastError(ERROR_ALREADY_EXISTS);
    HANDLE a = CreateMutexA(nullptr, TRUE, "m");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    HANDLE b = CreateMutexA(nullptr, FALSE, "m");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(winsim::NamedMutex("m").handles, 2);
    EXPECT_EQ(winsim::NamedMutex("m").recursion, 1u);         // initial owner of the first call only
    EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, "M"), nullptr);  // names compare exactly
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    CloseHandle(a);
    CloseHandle(b);
    EXPECT_FALSE(winsim::NamedMutex("m").exists);  // gone with its last handle
}

TEST_F(SimLockTest, NamesLongerThanMaxPathAreRefused) {
    const std::string longest(MAX_PATH, 'n');
    HANDLE h = CreateMutexA(nullptr, FALSE, longest.c_str());
    EXPECT_NE(h, nullptr);
    CloseHandle(h);
    const std::string tooLong = longest + "n";
    EXPECT_EQ(CreateMutexA(nullptr, FALSE, tooLong.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
    EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, tooLong.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
    // OpenMutexA takes one character fewer, as Wine's does; the length is looked at first.
    EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, longest.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
    const std::string openLongest(MAX_PATH - 1, 'n');
    h = CreateMutexA(nullptr, FALSE, openLongest.c_str());
    HANDLE opened = OpenMutexA(SYNCHRONIZE, FALSE, openLongest.c_str());
    EXPECT_NE(opened, nullptr);
    CloseHandle(opened);
    CloseHandle(h);
    const std::string longWithBackslash = "Global\\" + std::string(MAX_PATH, 'n') + "\\kbd";
    EXPECT_EQ(CreateMutexA(nullptr, FALSE, longWithBackslash.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
}

// The names Windows takes and refuses, with its errors, as Wine 8 has them (the table is checked
// against Wine's own calls by the Windows tests).
TEST_F(SimLockTest, NamesAreRefusedAsWindowsRefusesThem) {
    for (const object_names::NameCase& c : object_names::kNameCases) {
        SCOPED_TRACE(c.name);
        winsim::Reset();
        SetLastError(0xDEAD);
        HANDLE created = CreateMutexA(nullptr, FALSE, c.name);
        EXPECT_EQ(GetLastError(), c.error);
        HANDLE opened = OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, c.name);
        if (c.error == ERROR_SUCCESS) {
            EXPECT_NE(created, nullptr);
            EXPECT_NE(opened, nullptr);
        } else {
            EXPECT_EQ(created, nullptr);
            EXPECT_EQ(opened, nullptr);
            EXPECT_EQ(GetLastError(), c.error);
            EXPECT_TRUE(winsim::NamedMutexes().empty());
        }
        if (created) CloseHandle(created);
        if (opened) CloseHandle(opened);
    }
    // The sessions are the process token's: "Session\\7\\" is there only in session 7.
    winsim::Reset();
    winsim::SetSessionId(7);
    EXPECT_EQ(CreateMutexA(nullptr, FALSE, "Session\\1\\x"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    HANDLE own = CreateMutexA(nullptr, FALSE, "Session\\7\\x");
    EXPECT_NE(own, nullptr);
    CloseHandle(own);
    winsim::SetSessionId(0x80000000u);
    HANDLE high = CreateMutexA(nullptr, FALSE, "Session\\2147483648\\x");
    EXPECT_NE(high, nullptr);
    CloseHandle(high);
    EXPECT_EQ(CreateMutexA(nullptr, FALSE, "Session\\-2147483648\\x"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(SimLockTest, EmptyNameMakesAnUnnamedMutex) {
    HANDLE h = CreateMutexA(nullptr, FALSE, "");
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(winsim::NamedMutexes().empty());
    EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, ""), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    CloseHandle(h);
}

TEST_F(SimLockTest, HandleRightsAreChecked) {
    HANDLE owner = CreateMutexA(nullptr, FALSE, "m");
    HANDLE syncOnly = OpenMutexA(SYNCHRONIZE, FALSE, "m");
    HANDLE modifyOnly = OpenMutexA(MUTEX_MODIFY_STATE, FALSE, "m");
    EXPECT_EQ(WaitForSingleObject(modifyOnly, INFINITE), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(WaitForSingleObject(syncOnly, INFINITE), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_FALSE(ReleaseMutex(syncOnly));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(ReleaseMutex(modifyOnly));
    EXPECT_EQ(winsim::NamedMutex("m").recursion, 0u);
    CloseHandle(owner);
    CloseHandle(syncOnly);
    CloseHandle(modifyOnly);
}

TEST_F(SimLockTest, OwnershipBelongsToTheThread) {
    HANDLE h = CreateMutexA(nullptr, FALSE, "m");
    ASSERT_EQ(WaitForSingleObject(h, INFINITE), static_cast<DWORD>(WAIT_OBJECT_0));
    DWORD otherWait = 0;
    BOOL otherRelease = TRUE;
    DWORD otherError = 0;
    std::thread([&] {
        otherRelease = ReleaseMutex(h);
        otherError = GetLastError();
        otherWait = WaitForSingleObject(h, 0);
    }).join();
    EXPECT_FALSE(otherRelease);
    EXPECT_EQ(otherError, static_cast<DWORD>(ERROR_NOT_OWNER));
    EXPECT_EQ(otherWait, static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(winsim::NamedMutex("m").recursion, 1u);
    EXPECT_TRUE(ReleaseMutex(h));
    EXPECT_FALSE(ReleaseMutex(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
    CloseHandle(h);
}

TEST_F(SimLockTest, BlockedWaiterGetsMutexAbandonedByEndingThread) {
    HANDLE h = CreateMutexA(nullptr, FALSE, "m");
    std::atomic<bool> end{false};
    std::thread owner([&] {
        WaitForSingleObject(h, INFINITE);
        while (!end) std::this_thread::yield();
    });
    while (winsim::NamedMutex("m").recursion == 0) std::this_thread::yield();
    DWORD result = 0;
    std::thread waiter([&] {
        result = WaitForSingleObject(h, INFINITE);
        ReleaseMutex(h);
    });
    while (winsim::NamedMutex("m").waiters == 0) std::this_thread::yield();
    end = true;
    owner.join();
    waiter.join();
    EXPECT_EQ(result, static_cast<DWORD>(WAIT_ABANDONED));
    // Reported once: the next wait finds it plainly free.
    EXPECT_EQ(WaitForSingleObject(h, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    ReleaseMutex(h);
    CloseHandle(h);
}

TEST_F(SimLockTest, HookRunsBeforeCreateActs) {
    winsim::SetBeforeCreateMutex([](const std::string& name) {
        HANDLE h = CreateMutexA(nullptr, FALSE, name.c_str());  // the hook's own call: not hooked again
        CloseHandle(h);
        winsim::HoldMutexElsewhere(name);
    });
    HANDLE h = CreateMutexA(nullptr, FALSE, "m");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    CloseHandle(h);
    EXPECT_TRUE(winsim::NamedMutex("m").heldElsewhere);
    winsim::DropMutexElsewhere("m");
    EXPECT_FALSE(winsim::NamedMutex("m").exists);
}

}  // namespace
