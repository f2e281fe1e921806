// GetOsVersionId and QueryNtVersionNumbers against the simulated version queries and ntdll.
#include <gtest/gtest.h>

#include <string>

#include "os_version.h"
#include "winsim.h"
#include "winsim_module.h"
#include "winsim_version.h"

namespace {

// Returns the simulation to its default before each test, so that versions and faults set by one
// do not reach the next.
class OsVersionTest : public ::testing::Test {
protected:
    void SetUp() override { winsim::Reset(); }
};

// Two sources can disagree about one machine: from Windows 8.1 on, GetVersionExA answers 6.2 to a
// program whose manifest does not name the system, while ntdll gives the real numbers.
struct VersionCase {
    const char* system;
    DWORD platformId;  // what GetVersionExA answers
    DWORD major;
    DWORD minor;
    // Rows that the query settles alone hold 10.0 here, which would give 15 if ntdll were asked by
    // mistake.
    DWORD ntMajor;  // what ntdll answers
    DWORD ntMinor;
    int expected;
};

TEST_F(OsVersionTest, ClassifiesEachSystem) {
    const VersionCase cases[] = {
        {"Win32s", 0, 3, 10, 10, 0, 1},
        {"Windows 95", 1, 4, 0, 10, 0, 3},
        {"Windows 98", 1, 4, 10, 10, 0, 5},
        {"Windows Me", 1, 4, 90, 10, 0, 7},
        {"9x 4.11", 1, 4, 11, 10, 0, 0},
        {"9x major 5", 1, 5, 0, 10, 0, 0},
        {"NT 3.51", 2, 3, 51, 10, 0, 2},
        {"NT 4.0", 2, 4, 0, 10, 0, 2},
        {"Windows 2000", 2, 5, 0, 10, 0, 8},
        {"Windows XP", 2, 5, 1, 10, 0, 9},
        {"Server 2003", 2, 5, 2, 10, 0, 10},
        {"later 5.x", 2, 5, 7, 10, 0, 10},
        {"Vista", 2, 6, 0, 10, 0, 11},
        {"Windows 7 (ntdll not asked)", 2, 6, 1, 10, 0, 12},
        {"Windows 8", 2, 6, 2, 6, 2, 13},
        {"Windows 8.1 unmanifested", 2, 6, 2, 6, 3, 14},
        {"Windows 8.1 manifested", 2, 6, 3, 6, 3, 14},
        {"ntdll 6.4", 2, 6, 2, 6, 4, 0},
        {"Windows 10", 2, 6, 2, 10, 0, 15},
        {"Windows 10 manifested", 2, 10, 0, 10, 0, 15},
        {"query major 7 rests on ntdll", 2, 7, 0, 10, 0, 15},
        {"ntdll 5.1", 2, 6, 2, 5, 1, 0},
        {"ntdll 7.0", 2, 6, 2, 7, 0, 0},
        {"ntdll 8.0", 2, 6, 2, 8, 0, 0},
        {"ntdll 9.0", 2, 6, 2, 9, 0, 0},
        {"ntdll 11.0", 2, 6, 2, 11, 0, 16},
        {"platform 3", 3, 10, 0, 10, 0, 0},
    };
    for (const VersionCase& c : cases) {
        SCOPED_TRACE(c.system);
        winsim::Reset();
        winsim::SetVersionQuery(c.platformId, c.major, c.minor, 1000);
        winsim::SetNtVersion(c.ntMajor, c.ntMinor, 1000);
        EXPECT_EQ(GetOsVersionId(), c.expected);
    }
}

// Other tests build on this default, such as the session prefix in the lock names.
TEST_F(OsVersionTest, DefaultMachineIsWindows10SeenWithoutManifest) { EXPECT_EQ(GetOsVersionId(), 15); }

TEST_F(OsVersionTest, Windows11IsMajorTen) {
    // Windows 11 still reports 10.0 and differs by build alone, which is not looked at. Id 16
    // needs major 11 from ntdll.
    winsim::SetNtVersion(10, 0, 22631);
    EXPECT_EQ(GetOsVersionId(), 15);
}

// The extended record is refused throughout and the plain one answers. The last query, 6.2, still
// goes on to ntdll.
TEST_F(OsVersionTest, FallsBackToThePlainRecord) {
    winsim::VersionFaults faults;
    faults.extendedRecordFails = true;
    winsim::SetVersionFaults(faults);
    winsim::SetVersionQuery(2, 5, 1, 2600);
    EXPECT_EQ(GetOsVersionId(), 9);
    winsim::SetVersionQuery(2, 4, 0, 1381);
    EXPECT_EQ(GetOsVersionId(), 2);
    winsim::SetVersionQuery(2, 6, 2, 9200);
    EXPECT_EQ(GetOsVersionId(), 15);
}

TEST_F(OsVersionTest, UnreadableVersionIsZero) {
    winsim::VersionFaults faults;
    faults.bothRecordsFail = true;
    winsim::SetVersionFaults(faults);
    // ntdll would answer 10.0 here, but it does not stand in for a failed query.
    EXPECT_EQ(GetOsVersionId(), 0);
}

TEST_F(OsVersionTest, NtdllUnreachableWhereNeededIsZero) {
    struct Fault {
        const char* what;
        // Chooses the fault to switch on, so both ways of losing ntdll run through the same
        // checks.
        bool winsim::VersionFaults::*missing;
    };
    const Fault faults[] = {
        {"no ntdll", &winsim::VersionFaults::ntdllMissing},
        {"no RtlGetNtVersionNumbers", &winsim::VersionFaults::ntVersionExportMissing},
    };
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.what);
        winsim::Reset();
        winsim::VersionFaults missing;
        missing.*f.missing = true;
        winsim::SetVersionFaults(missing);
        EXPECT_EQ(GetOsVersionId(), 0);  // 6.2 from the query: ntdll needed
        winsim::SetVersionQuery(2, 6, 1, 7601);
        EXPECT_EQ(GetOsVersionId(), 12);  // not needed
        // Where the export is missing, ntdll was loaded before the lookup failed, so it has to be
        // unloaded on that path too.
        EXPECT_EQ(winsim::ModuleRefCount(winsim::kNtdllPath), 0);
    }
}

TEST_F(OsVersionTest, NtNumbersComeWithoutTheBuildFlags) {
    winsim::SetNtVersion(10, 0, 19045);
    // The minor starts at 7 because the expected answer is 0, which an unwritten variable would
    // otherwise match.
    DWORD major = 0, minor = 7, build = 0;
    ASSERT_TRUE(QueryNtVersionNumbers(major, minor, build));
    EXPECT_EQ(major, 10u);
    EXPECT_EQ(minor, 0u);
    // RtlGetNtVersionNumbers sets flags in the top bits of the build, so 19045 shows that they
    // were removed.
    EXPECT_EQ(build, 19045u);
    // Loaded for the call and unloaded again.
    EXPECT_EQ(winsim::ModuleLoads(winsim::kNtdllPath), 1);
    EXPECT_EQ(winsim::ModuleRefCount(winsim::kNtdllPath), 0);
}

TEST_F(OsVersionTest, NtNumbersUntouchedWhenUnreachable) {
    winsim::VersionFaults faults;
    faults.ntVersionExportMissing = true;
    winsim::SetVersionFaults(faults);
    DWORD major = 1, minor = 2, build = 3;
    EXPECT_FALSE(QueryNtVersionNumbers(major, minor, build));
    EXPECT_EQ(major, 1u);
    EXPECT_EQ(minor, 2u);
    EXPECT_EQ(build, 3u);
    EXPECT_EQ(winsim::ModuleRefCount(winsim::kNtdllPath), 0);  // unloaded after the failed lookup

    // The export fault stays set, but loading now fails first, so this takes the earlier way out.
    faults.ntdllMissing = true;
    winsim::SetVersionFaults(faults);
    EXPECT_FALSE(QueryNtVersionNumbers(major, minor, build));
    EXPECT_EQ(major, 1u);
}

}  // namespace
