// Tessary's QOR_Gandrel against "DisplayVersion" in the simulated registry.
#include <gtest/gtest.h>

#include <string>

#include "../common/number_cases.h"
#include "machine_test.h"
#include "tessary.h"
#include "winsim.h"
#include "winsim_registry.h"

extern "C" int QOR_Gandrel(char* szVersion);

namespace {

const char kKey[] = "HKLM\\SOFTWARE\\Quintavel\\VEze_ORLA";

struct Case {
    const char* offered;
    bool installed;
    DWORD displayVersion;
    int expected;
    const char* after;
};

TEST(TessaryCompare, NumberWithoutDotsAgainstDisplayVersion) {
    const Case cases[] = {
        {"1.0.0.1", true, 1001, 0, "1001"},
        {"1.0.0.1", true, 1000, 1, "1001"},
        {"1.0.0.1", true, 1002, -1, "1001"},
        {"0.1.2.3", true, 83, 0, "0123"},  // octal
        {"0.9.0.0", true, 0, 0, "0900"},   // octal stops at 9
        {"0x1.2", true, 18, 0, "0x12"},    // hexadecimal
        {"", false, 0, 0, ""},
        {"abc", true, 0, 0, "abc"},
        {"9.9.9.9.9.9.9.9.9.9.9", true, 0xFFFFFFFE, 1, "99999999999"},  // saturates at 4294967295
        {"4.2.9.4.9.6.7.2.9.5", true, 0xFFFFFFFF, 0, "4294967295"},
        {"-1", true, 0xFFFFFFFF, 0, "-1"},               // negated modulo 2^32
        {"-4.294.967.296", true, 5, -1, "-4294967296"},  // capped, then negated: 1
        {"-4.294.967.296", true, 1, 0, "-4294967296"},
        {"  +7", true, 7, 0, "  +7"},
        {"0x", true, 0, 0, "0x"},  // "0" then a stop at x
        {"1.2.3.4", true, 0xFFFFFFFF, -1, "1234"},
        {"...", true, 1, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offered);
        winsim::Reset();
        if (c.installed) winsim::SetRegistryDword(kKey, "DisplayVersion", c.displayVersion);
        std::string buffer = c.offered;
        EXPECT_EQ(QOR_Gandrel(&buffer[0]), c.expected);
        EXPECT_STREQ(buffer.c_str(), c.after);
        ExpectNothingLeft();
    }
}

TEST(TessaryCompare, NullArgumentTouchesNothing) {
    winsim::Reset();
    EXPECT_EQ(QOR_Gandrel(nullptr), -1);
}

TEST(ReadDisplayVersion, OnlyAFourByteDword) {
    winsim::Reset();
    EXPECT_EQ(ReadDisplayVersion(), 0u);  // no key
    winsim::CreateRegistryKey(kKey);
    EXPECT_EQ(ReadDisplayVersion(), 0u);  // no value
    winsim::SetRegistryString(kKey, "DisplayVersion", "1001");
    EXPECT_EQ(ReadDisplayVersion(), 0u);  // text, not a number
    winsim::SetRegistryValue(kKey, "DisplayVersion", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(ReadDisplayVersion(), 0u);  // does not fit 4 bytes
    winsim::SetRegistryValue(kKey, "DisplayVersion", REG_BINARY, {0xE9, 0x03, 0, 0});
    EXPECT_EQ(ReadDisplayVersion(), 0u);  // right size, wrong type
    winsim::SetRegistryValue(kKey, "DisplayVersion", REG_DWORD, {0xE9, 0x03});
    EXPECT_EQ(ReadDisplayVersion(), 0x3E9u);  // a short DWORD reads into the cleared area
    winsim::SetRegistryDword(kKey, "DisplayVersion", 0x01020304);
    EXPECT_EQ(ReadDisplayVersion(), 0x01020304u);
    winsim::SetElevated(false);
    EXPECT_EQ(ReadDisplayVersion(), 0x01020304u);  // read access only
}

TEST(ParseAutoBase, StandardUnsignedConversion) {
    struct P {
        const char* text;
        std::uint32_t value;
    };
    const P cases[] = {{"0", 0},
                       {"010", 8},
                       {"0X1f", 31},
                       {"0x", 0},
                       {"0xg", 0},
                       {"12abc", 12},
                       {"4294967296", 0xFFFFFFFF},
                       {"-4294967296", 1},
                       {"-2", 0xFFFFFFFE},
                       {"\t\n 5", 5},
                       {"+", 0},
                       {"- 5", 0},
                       {"0777", 511},
                       {"08", 0},
                       {"99999999999999999999999999", 0xFFFFFFFF}};
    for (const P& p : cases) EXPECT_EQ(ParseAutoBase(p.text), p.value) << p.text;
}

// The table the Windows tests check against msvcrt's strtoul itself.
TEST(ParseAutoBase, ReadsAsMsvcrtStrtoulReads) {
    for (const numbers::StrToUlCase& c : numbers::kStrToUlCases) EXPECT_EQ(ParseAutoBase(c.text), c.value) << c.text;
}

}  // namespace
