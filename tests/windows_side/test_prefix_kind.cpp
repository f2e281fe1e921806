// A Wine prefix's kind as gandrel-sim reads it from the prefix's registry, and where it looks for
// the prefix's own values under the keys the 32-bit DLLs read: in a 64-bit prefix, the
// WOW6432Node view, never the 64-bit view's keys of the same names.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "prefix_guard.h"
#include "wine_prefix_kind.h"

namespace {

namespace fs = std::filesystem;

class PrefixKind : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "gandrel-prefix-kind-XXXXXX").string();
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        m_prefix = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(m_prefix, ec);
    }
    // system.reg as Wine writes it: its header with the kind note, then the keys given.
    void Registry(const std::string& arch, const std::string& keys) {
        std::ofstream(m_prefix / "system.reg", std::ios::binary)
            << "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n"
            << arch << "\n\n"
            << keys;
    }
    fs::path m_prefix;
};

const char kOrla32[] =
    "[Software\\\\Quintavel\\\\VEze_ORLA] 1799082557\n#time=1d\n\"DisplayVersion\"=dword:000004d2\n\n";
const char kOrlaWow[] =
    "[Software\\\\Wow6432Node\\\\Quintavel\\\\VEze_ORLA] 1799082557\n#time=1d\n\"DisplayVersion\"=dword:000004d2\n\n";
const char kProviderWow[] =
    "[Software\\\\Wow6432Node\\\\Microsoft\\\\Cryptography\\\\Defaults\\\\Provider\\\\QORCSP_19_73_2G] 1\n"
    "\"Version\"=\"1.2.3.4\"\n\n";
const char kEmptyWow[] = "[Software\\\\Wow6432Node\\\\Quintavel\\\\VEze_ORLA] 1799082557\n#time=1d\n\n";

TEST_F(PrefixKind, ReadFromTheRegistrysNote) {
    const struct {
        const char* note;
        wine_prefix::Kind kind;
    } cases[] = {
        {"#arch=win32", wine_prefix::Kind::Win32},
        {"#arch=win64", wine_prefix::Kind::Win64},
        {"#arch=win64\r", wine_prefix::Kind::Win64},
        {"#arch=arm64", wine_prefix::Kind::None},
        {"", wine_prefix::Kind::None},
    };
    for (const auto& c : cases) {
        Registry(c.note, kOrla32);
        EXPECT_EQ(wine_prefix::KindOf(m_prefix), c.kind) << c.note;
    }
    fs::remove(m_prefix / "system.reg");
    EXPECT_EQ(wine_prefix::KindOf(m_prefix), wine_prefix::Kind::None);  // a folder Wine has not made a prefix yet
    EXPECT_EQ(wine_prefix::KindOf(m_prefix / "absent"), wine_prefix::Kind::None);
}

TEST_F(PrefixKind, LibraryValuesWhereThe32BitDllsRead) {
    const struct {
        const char* arch;
        std::string keys;
        bool holds;
    } cases[] = {
        {"#arch=win32", kOrla32, true},
        {"#arch=win32", kOrlaWow, false},  // a key of that name means nothing special there
        {"#arch=win64", kOrlaWow, true},
        {"#arch=win64", kProviderWow, true},
        {"#arch=win64", kOrla32, false},    // the 64-bit view's: the DLLs never see it
        {"#arch=win64", kEmptyWow, false},  // the key without values
        {"#arch=win64", std::string(kOrla32) + kEmptyWow, false},
    };
    for (const auto& c : cases) {
        Registry(c.arch, c.keys);
        EXPECT_EQ(prefix_guard::PrefixHoldsLibraryValues(m_prefix), c.holds) << c.arch << "\n" << c.keys;
    }
}

}  // namespace
