// What reaches the version exports from outside, at and beyond the sizes of their areas, through
// the built libraries as the tool loads them: registry values of 99, 100, 259, 260 and 300 bytes
// for every value Gandrel reads (its "Version" lengths are in test_installed_version) and for
// Tessary's "DisplayVersion", and offered version texts of thousands of characters.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dll_loader.h"
#include "machine_test.h"
#include "version_exports.h"
#include "winsim.h"
#include "winsim_registry.h"

namespace {

typedef std::vector<std::uint8_t> Bytes;

const std::size_t kSizes[] = {99, 100, 259, 260, 300};
const Bytes kSignature = {1, 2, 3, 4, 5, 6, 7, 8};

// A value of exactly `size` bytes: text ending in a backslash-free tail and, unless told
// otherwise, its NUL; or binary bytes.
Bytes Value(std::size_t size, DWORD type, bool terminated = true) {
    Bytes v(size, type == REG_BINARY || type == REG_DWORD ? 0xA7 : 'p');
    if (type == REG_SZ) {
        const std::string start = "C:\\Keys\\";
        std::copy(start.begin(), start.end(), v.begin());
        if (terminated) v.back() = 0;
    }
    return v;
}

TEST(RegistryLimits, GandrelValuesAtAndBeyondTheValueArea) {
    struct ValueCase {
        const char* name;
        DWORD type;
        bool terminated;
    };
    // Each value is queried into a 260-byte area: a value that fits is read and the installed
    // version compared (0 against the same version); a larger one fails the query. Without
    // "Signature" or "Image Path" nothing counts as installed (1); "Type" is read after
    // "Version", whose text then still counts (0).
    const ValueCase values[] = {
        {"Signature", REG_BINARY, true}, {"Image Path", REG_SZ, true}, {"Image Path", REG_SZ, false},
        {"Type", REG_DWORD, true},       {"Type", REG_SZ, true},
    };
    winsim::Reset();
    QorLibrary<GandrelQor> gandrel("Gandrel");
    ASSERT_NE(gandrel.qor, nullptr) << gandrel.library.error();
    auto qor = gandrel.qor;
    for (const ValueCase& v : values) {
        for (std::size_t size : kSizes) {
            SCOPED_TRACE(std::string(v.name) + " of " + std::to_string(size) + " bytes" +
                         (v.terminated ? "" : " without a NUL"));
            winsim::Reset();
            InstallProvider(kSignature);
            winsim::SetRegistryValue(kEntry, v.name, v.type, Value(size, v.type, v.terminated));
            const bool fits = size <= 260;
            const bool typeOnly = std::strcmp(v.name, "Type") == 0;
            EXPECT_EQ(qor("1.2.3.4"), fits || typeOnly ? 0 : 1);
            EXPECT_EQ(qor("1.2.3.5"), 1);
            ExpectNothingLeft();
        }
    }
}

TEST(RegistryLimits, TessaryTakesOnlyAFourByteDword) {
    winsim::Reset();
    QorLibrary<TessaryQor> tessary("Tessary");
    ASSERT_NE(tessary.qor, nullptr) << tessary.library.error();
    auto qor = tessary.qor;
    for (DWORD type : {static_cast<DWORD>(REG_DWORD), static_cast<DWORD>(REG_SZ), static_cast<DWORD>(REG_BINARY)}) {
        for (std::size_t size : kSizes) {
            SCOPED_TRACE(std::to_string(size) + " bytes of type " + std::to_string(type));
            winsim::Reset();
            winsim::SetRegistryValue(kTessaryKey, "DisplayVersion", type, Value(size, type));
            // None of these is a number: the installed version reads as 0.
            std::string offered = "0.0.0.0";
            EXPECT_EQ(qor(&offered[0]), 0);
            offered = "1.0.0.1";
            EXPECT_EQ(qor(&offered[0]), 1);
            ExpectNothingLeft();
        }
    }
}

TEST(OfferedTextLimits, LongTextsAreReadWithinThemselves) {
    winsim::Reset();
    InstallProvider(kSignature);
    winsim::SetRegistryDword(kTessaryKey, "DisplayVersion", 1234);
    QorLibrary<GandrelQor> gandrel("Gandrel");
    QorLibrary<TessaryQor> tessary("Tessary");
    ASSERT_TRUE(gandrel.qor && tessary.qor) << gandrel.library.error() << tessary.library.error();
    auto gandrelQor = gandrel.qor;
    auto tessaryQor = tessary.qor;

    struct TextCase {
        std::string text;
        int gandrel;  // against the installed 1.2.3.4
        int tessary;  // against DisplayVersion 1234
        std::string rewritten;
    };
    const std::string digits(3000, '9');
    const TextCase cases[] = {
        {"1.2.3.4" + std::string(5000, 'x'), 0, 0, "1234" + std::string(5000, 'x')},
        {"1.2.3." + digits, 0, 1, "123" + digits},  // wraps to -1: "-001" sorts before "0004"
        {std::string(4000, '.') + "1234", -1, 0, "1234"},
        {"1.2.3.5" + std::string(4000, ' '), 1, 1, "1235" + std::string(4000, ' ')},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 24) + "... (" + std::to_string(c.text.size()) + " characters)");
        EXPECT_EQ(gandrelQor(c.text.c_str()), c.gandrel);
        // A guard after the text's NUL shows Tessary rewrites only within the text.
        std::vector<char> buffer(c.text.begin(), c.text.end());
        buffer.push_back('\0');
        buffer.insert(buffer.end(), 16, 'G');
        EXPECT_EQ(tessaryQor(buffer.data()), c.tessary);
        EXPECT_EQ(std::string(buffer.data()), c.rewritten);
        EXPECT_EQ(std::string(buffer.end() - 16, buffer.end()), std::string(16, 'G'));
    }
}

}  // namespace
