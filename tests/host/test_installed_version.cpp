// QOR_Gandrel of Gandrel against the provider entry in the simulated registry.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../common/number_cases.h"
#include "dbm.h"
#include "machine_test.h"
#include "winsim.h"
#include "winsim_registry.h"

extern "C" int QOR_Gandrel(const char* szVersion);

namespace {

const char kEntry[] = "HKLM\\Software\\Microsoft\\Cryptography\\Defaults\\Provider\\QORCSP_19_73_2G";

void InstallProvider(const std::string& version) {
    winsim::SetRegistryValue(kEntry, "Signature", REG_BINARY, {1, 2, 3, 4, 5, 6, 7, 8});
    winsim::SetRegistryString(kEntry, "Image Path", "C:\\Windows\\System32\\qorcsp.dll");
    winsim::SetRegistryString(kEntry, "Version", version);
    winsim::SetRegistryDword(kEntry, "Type", 1);
}

class InstalledVersionTest : public ::testing::Test {
protected:
    void SetUp() override { winsim::Reset(); }
    void TearDown() override { ExpectNothingLeft(); }
};

struct CompareCase {
    const char* offered;
    const char* installed;  // null: no provider entry
    int expected;
};

TEST_F(InstalledVersionTest, ComparesNormalisedVersions) {
    const CompareCase cases[] = {
        {"1.2.3.10", "1.2.3.9", 1},
        {"1.2.3.4", "1.2.3.4", 0},
        {"1.2.3.4", "1.2.3.5", 0},
        {"2.0.0.0", "1.9999.9999.9999", 1},
        {"1.2.3", "1.2.3.4", -1},
        {"", "1.2.3.4", -1},
        {"1.2.3.4.5", "1.2.3.4", 0},
        {"1.2.3.5abc", "1.2.3.4", 1},
        {"  1. 2.\t3.  5", "1.2.3.4", 1},
        {"1 .2.3.4", "1.2.3.4", -1},
        {"+1.+2.+3.+5", "1.2.3.4", 1},
        {"10000.0.0.0", "1.0.0.0", -1},  // normalised lengths 20 and 19
        {"-1.0.0.0", "0.0.0.0", 0},      // "-001" sorts before "0000"
        {"1.2.3.4", "abc", -1},
        {"1.2.3.4", "1.2.3", -1},
        {"1.2.3.4", "", 1},  // an empty installed text is "nothing installed"
        {"1.2.3.4", nullptr, 1},
        {"0.0.0.0", nullptr, 1},
        {"1.2.3", nullptr, -1},                // the argument is judged first
        {"99999999999.0.0.0", "1.0.0.0", -1},  // wraps to 1215752191; still a different length
        {"4294967297.2.3.9", "1.2.3.9", 0},    // wraps to 1: equal
        {"4294967297.2.3.10", "1.2.3.9", 1},
        {"2147483648.0.0.0", "2147483647.0.0.0", -1},  // wraps to -2147483648: one character longer
        {"-2147483649.0.0.0", "2147483647.0.0.0", 0},  // wraps to 2147483647: equal
        {"1.2.3.4294967306", "1.2.3.9", 1},            // wraps to 10
    };
    for (const CompareCase& c : cases) {
        SCOPED_TRACE(std::string("offered '") + c.offered + "' installed '" + (c.installed ? c.installed : "(none)") +
                     "'");
        winsim::Reset();
        if (c.installed) InstallProvider(c.installed);
        EXPECT_EQ(QOR_Gandrel(c.offered), c.expected);
    }
}

TEST_F(InstalledVersionTest, NullArgument) { EXPECT_EQ(QOR_Gandrel(nullptr), -1); }

TEST_F(InstalledVersionTest, UnelevatedCallerStillSeesTheInstalledVersion) {
    InstallProvider("1.2.3.4");
    winsim::SetElevated(false);
    EXPECT_EQ(QOR_Gandrel("1.2.3.4"), 0);
    EXPECT_EQ(QOR_Gandrel("1.2.3.3"), 0);
    EXPECT_EQ(QOR_Gandrel("1.2.3.5"), 1);
}

TEST_F(InstalledVersionTest, MissingValuesBeforeVersionMeanNothingInstalled) {
    for (const char* missing : {"Signature", "Image Path", "Version"}) {
        SCOPED_TRACE(missing);
        winsim::Reset();
        InstallProvider("9.9.9.9");
        winsim::DeleteRegistryValue(kEntry, missing);
        EXPECT_EQ(QOR_Gandrel("1.0.0.0"), 1);
    }
}

TEST_F(InstalledVersionTest, MissingTypeStillComparesTheVersion) {
    InstallProvider("9.9.9.9");
    winsim::DeleteRegistryValue(kEntry, "Type");
    EXPECT_EQ(QOR_Gandrel("1.0.0.0"), 0);
    char szVersion[DBM_VERSION_AREA] = {0};
    int nLength = -7;
    EXPECT_EQ(DBM_GetInstalledVersion(szVersion, &nLength), DBM_NO_INSTALLED_VERSION);
    EXPECT_STREQ(szVersion, "9.9.9.9");
    EXPECT_EQ(nLength, -7) << "the length is written only on success";
}

TEST_F(InstalledVersionTest, ProviderInfoDeliversDirectoryAndVersion) {
    winsim::SetRegistryValue(kEntry, "Signature", REG_BINARY, {0xDE, 0xAD, 0xBE, 0xEF, 0, 1, 2, 3});
    winsim::SetRegistryString(kEntry, "Image Path", "C:\\Program Files\\Quintavel\\csp.dll");  // 40 characters
    winsim::SetRegistryString(kEntry, "Version", "3.1.4.1");
    winsim::SetRegistryString(kEntry, "Type", "1");  // types are not examined
    char szDir[DBM_IMAGE_DIR_AREA] = {0};
    char szVersion[DBM_VERSION_AREA] = {0};
    EXPECT_EQ(DBM_GetProviderInfo(g_szFilter, szDir, szVersion), 1);
    EXPECT_STREQ(szDir, "C:\\Program Files\\Quintavel\\");
    EXPECT_STREQ(szVersion, "3.1.4.1");
    int nLength = 0;
    EXPECT_EQ(DBM_GetInstalledVersion(szVersion, &nLength), 0u);
    EXPECT_EQ(nLength, 7);
    EXPECT_EQ(DBM_GetInstalledVersion(nullptr, &nLength), DBM_NO_INSTALLED_VERSION);
}

// Without a folder area the entry is not read at all: 0, even though it is there, and the
// version area keeps what it held.
TEST_F(InstalledVersionTest, ProviderInfoWithoutAFolderAreaGivesZero) {
    InstallProvider("3.1.4.1");
    char szDir[DBM_IMAGE_DIR_AREA] = "untouched";
    char szVersion[DBM_VERSION_AREA] = "untouched";
    EXPECT_EQ(DBM_GetProviderInfo(g_szFilter, nullptr, szVersion), 0);
    EXPECT_EQ(DBM_GetProviderInfo(g_szFilter, nullptr, nullptr), 0);
    EXPECT_STREQ(szVersion, "untouched");
    EXPECT_EQ(DBM_GetProviderInfo(nullptr, szDir, szVersion), 0);
    EXPECT_STREQ(szDir, "untouched");
    EXPECT_STREQ(szVersion, "untouched");
    EXPECT_EQ(DBM_GetProviderInfo(g_szFilter, szDir, szVersion), 1) << "with both the entry is read";
    EXPECT_STREQ(szVersion, "3.1.4.1");
}

TEST_F(InstalledVersionTest, ImagePathWithoutBackslashIsCopiedWhole) {
    InstallProvider("1.0.0.0");
    winsim::SetRegistryString(kEntry, "Image Path", "csp.dll");
    char szDir[DBM_IMAGE_DIR_AREA] = {0};
    EXPECT_EQ(DBM_GetProviderInfo(g_szFilter, szDir, nullptr), 1);
    EXPECT_STREQ(szDir, "csp.dll");
}

// Values near and beyond the 260-byte value area and the 100-byte version area.
TEST_F(InstalledVersionTest, LongValuesNeverRunPastTheirAreas) {
    struct LongCase {
        std::size_t tail;  // characters appended after "1.2.3.4"
        int expected;      // against an offered 1.2.3.4
    };
    // Up to 252 more characters the value (with its NUL) fits the 260-byte area and is cut to
    // the 100-byte version area; beyond that the query fails and nothing counts as installed.
    const LongCase cases[] = {{91, 0}, {92, 0}, {93, 0}, {200, 0}, {252, 0}, {253, 1}, {300, 1}};
    for (const LongCase& c : cases) {
        SCOPED_TRACE(c.tail);
        winsim::Reset();
        InstallProvider("1.2.3.4" + std::string(c.tail, 'x'));
        EXPECT_EQ(QOR_Gandrel("1.2.3.4"), c.expected);
        char szVersion[DBM_VERSION_AREA + 8];
        std::memset(szVersion, 0x5A, sizeof szVersion);
        std::memset(szVersion, 0, DBM_VERSION_AREA);
        int nLength = 0;
        DBM_GetInstalledVersion(szVersion, &nLength);
        for (int i = DBM_VERSION_AREA; i < DBM_VERSION_AREA + 8; ++i) EXPECT_EQ(szVersion[i], 0x5A) << i;
        if (c.expected == 0) {
            EXPECT_EQ(nLength, c.tail >= 92 ? 99 : static_cast<int>(7 + c.tail));
        }
    }
}

TEST_F(InstalledVersionTest, VersionWithoutTerminatorIsReadWithinWhatWasStored) {
    InstallProvider("x");
    // A long Image Path first, then a Version stored without its NUL: no stale bytes join it.
    winsim::SetRegistryString(kEntry, "Image Path", "C:\\" + std::string(200, 'd') + "\\csp.dll");
    winsim::SetRegistryValue(kEntry, "Version", REG_SZ, {'1', '.', '2', '.', '3', '.', '4'});
    char szVersion[DBM_VERSION_AREA] = {0};
    int nLength = 0;
    EXPECT_EQ(DBM_GetInstalledVersion(szVersion, &nLength), 0u);
    EXPECT_STREQ(szVersion, "1.2.3.4");
    EXPECT_EQ(QOR_Gandrel("1.2.3.4"), 0);
}

TEST(ScanVersion, ReadsLikeScanf) {
    struct ScanCase {
        const char* text;
        int count;
    };
    const ScanCase cases[] = {{"1.2.3.4", 4}, {"1.2.3", 3}, {"1..2.3.4", 1}, {".1.2.3.4", 0},
                              {"a", 0},       {"-", 0},     {"1.2.3.-", 3},  {" 7. 8. 9. 10", 4}};
    for (const ScanCase& c : cases) {
        int parts[4] = {0, 0, 0, 0};
        EXPECT_EQ(DBM_ScanVersion(c.text, parts), c.count) << c.text;
    }
}

// Each part is read as msvcrt's "%d" reads it: the table is the one the Windows tests check
// against msvcrt itself. A number followed by more than its dot leaves the version unread.
TEST(ScanVersion, EachPartIsReadAsMsvcrtReadsIt) {
    for (const numbers::ScanIntCase& c : numbers::kScanIntCases) {
        SCOPED_TRACE(c.text);
        const bool whole = c.read && c.used == static_cast<int>(std::strlen(c.text));
        int parts[4] = {0x5A5A5A5A, 0, 0, 0};
        EXPECT_EQ(DBM_ScanVersion((std::string(c.text) + ".2.3.4").c_str(), parts), c.read ? (whole ? 4 : 1) : 0);
        if (c.read) {
            EXPECT_EQ(parts[0], c.value);
        }
        int last[4] = {0, 0, 0, 0x5A5A5A5A};
        EXPECT_EQ(DBM_ScanVersion((std::string("1.2.3.") + c.text).c_str(), last), c.read ? 4 : 3);
        if (c.read) {
            EXPECT_EQ(last[3], c.value);
        }
    }
}

// The normalised form QOR_Gandrel compares, and gandrel-probe shows: at least four characters a
// part, the minus sign counted in the width, longer numbers whole; an area too small is never
// written past.
TEST(NormaliseVersion, FourDigitsAPartAndWhatDoesNotFit) {
    struct NormaliseCase {
        int parts[4];
        const char* text;
    };
    const NormaliseCase cases[] = {{{1, 2, 3, 4}, "0001.0002.0003.0004"},
                                   {{-1, 0, 0, 0}, "-001.0000.0000.0000"},
                                   {{10000, 0, 0, 9999}, "10000.0000.0000.9999"},
                                   {{-2147483647 - 1, 0, 0, 0}, "-2147483648.0000.0000.0000"}};
    for (const NormaliseCase& c : cases) {
        char text[1024];
        EXPECT_EQ(DBM_NormaliseVersion(c.parts, text, sizeof text), static_cast<int>(std::strlen(c.text))) << c.text;
        EXPECT_STREQ(text, c.text);
    }
    char small[8];
    std::memset(small, 0x5A, sizeof small);
    const int parts[4] = {1, 2, 3, 4};
    EXPECT_EQ(DBM_NormaliseVersion(parts, small, 6), 19);
    EXPECT_STREQ(small, "0001.");
    EXPECT_EQ(small[6], 0x5A);
}

}  // namespace
