// The texts both ends of the Windows runs read and write alike: the run's setup (run_setup.h), a
// registry path's hive (hive_names.h), the SDDL of a mutex's descriptor (sddl_writer.h), which
// paths are devices' (device_paths.h) and hex text (hex_text.h); the tools' command lines
// (command_line.h) and the calls of the exports (export_calls.h).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "command_line.h"
#include "device_paths.h"
#include "export_calls.h"
#include "hex_text.h"
#include "hive_names.h"
#include "probe_options.h"
#include "run_setup.h"
#include "sddl_writer.h"

namespace {

TEST(ToolTexts, HiveOfAPath) {
    const struct {
        const char* path;
        bridge::Hive hive;
        const char* rest;
    } cases[] = {
        {"HKLM\\Software\\X", bridge::Hive::LocalMachine, "Software\\X"},
        {"hkey_local_machine\\A", bridge::Hive::LocalMachine, "A"},
        {"HKCU\\A", bridge::Hive::CurrentUser, "A"},
        {"HKEY_CLASSES_ROOT\\A", bridge::Hive::ClassesRoot, "A"},
        {"Hku", bridge::Hive::Users, ""},
        {"HKXX\\A", bridge::Hive::None, "A"},
        {"\\HKLM\\A", bridge::Hive::None, "HKLM\\A"},
        {"Software\\A", bridge::Hive::None, "A"},
        {"HKLMX\\A", bridge::Hive::None, "A"},
    };
    for (const auto& c : cases) {
        std::string rest = "unset";
        EXPECT_EQ(bridge::HiveOf(c.path, &rest), c.hive) << c.path;
        EXPECT_EQ(rest, c.rest) << c.path;
    }
}

TEST(ToolTexts, SddlAsWindowsWritesIt) {
    EXPECT_EQ(sddl::NullAcl("D:"), "D:NO_ACCESS_CONTROL");
    EXPECT_EQ(sddl::Ace("ML", sddl::LabelPolicy(1), sddl::IntegrityName(0x1000)), "(ML;;NW;;;LW)");
    EXPECT_EQ(sddl::LabelPolicy(7), "NWNRNX");
    EXPECT_EQ(sddl::LabelPolicy(0), "");
    EXPECT_STREQ(sddl::IntegrityName(0x2000), "ME");
    EXPECT_STREQ(sddl::IntegrityName(0x3000), "HI");
    EXPECT_STREQ(sddl::IntegrityName(0x4000), "SI");
    EXPECT_EQ(sddl::IntegrityName(0x1100), nullptr);
}

// Every field comes back as it went, texts with tabs, newlines and NULs in them among them.
TEST(ToolTexts, SetupTravelsWhole) {
    bridge::RunSetup s;
    s.wineVersion = "win10";
    s.platform = 2, s.queryMajor = 6, s.queryMinor = 2, s.ntMajor = 10, s.ntMinor = 0;
    s.elevated = false, s.trace = true, s.breakLock = true, s.explain = false;
    s.probe = {"keys", "--json\t"};
    s.dllDir = "Z:\\bin\nx";
    s.registry = {{"HKLM\\A\tB", true, std::string("v\0w", 3), 4, std::string("\x01\x00\x00\x00", 4)},
                  {"HKCU\\K", false, "", 1, ""}};
    s.calls = {{"Gandrel", "QOR_Gandrel", true, "1.2.3\n", 0, 1}, {"Gandrel", "CheckKeyExist", false, "", 8, 100}};
    bridge::RunSetup back;
    std::string error;
    ASSERT_TRUE(bridge::ReadSetupText(bridge::SetupText(s), &back, &error)) << error;
    EXPECT_EQ(back.wineVersion, s.wineVersion);
    EXPECT_EQ(back.ntMajor, 10u);
    EXPECT_FALSE(back.elevated);
    EXPECT_TRUE(back.trace);
    EXPECT_TRUE(back.breakLock);
    EXPECT_EQ(back.probe, s.probe);
    EXPECT_EQ(back.dllDir, s.dllDir);
    ASSERT_EQ(back.registry.size(), 2u);
    EXPECT_EQ(back.registry[0].key, s.registry[0].key);
    EXPECT_EQ(back.registry[0].name, s.registry[0].name);
    EXPECT_EQ(back.registry[0].type, 4u);
    EXPECT_EQ(back.registry[0].data, s.registry[0].data);
    EXPECT_FALSE(back.registry[1].hasName);
    ASSERT_EQ(back.calls.size(), 2u);
    EXPECT_EQ(back.calls[0].argument, s.calls[0].argument);
    EXPECT_TRUE(back.calls[0].hasArgument);
    EXPECT_EQ(back.calls[1].threads, 8);
    EXPECT_EQ(back.calls[1].repeat, 100);
    for (const char* bad : {"call\tGandrel\tCheckKeyExist\t0\t\t65\t1\n", "expect\t2\t6\n", "what\t1\n"}) {
        bridge::RunSetup r;
        EXPECT_FALSE(bridge::ReadSetupText(bad, &r, &error)) << bad;
        EXPECT_NE(error.find("malformed setup line"), std::string::npos) << error;
    }
}

// The runner, the capture and gandrel-sim ask the one function: these are the paths they once
// disagreed on (a drive in the device prefixes was a device to the capture only).
TEST(ToolTexts, WhichPathsAreDevices) {
    const struct {
        const char* path;
        bool device;
    } cases[] = {
        {"\\\\?\\hid#vid_14d6&pid_0001#7&1a2b3c4d&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}", true},
        {"\\\\?\\usbstor#cdrom&ven_velkarn&prod_vkey&rev_1.00#0000&0#{53f56308-b6bf-11d0-94f2-00a0c91efb8b}", true},
        {"\\\\.\\hid#x", true},
        {"\\\\?\\x", true},
        {"\\\\?\\UNCLE#x", true},  // a device whose name starts like the UNC prefix
        {"\\\\?\\C:\\Windows\\file.txt", false},
        {"\\\\?\\c:", false},
        {"\\\\?\\C:", false},
        {"\\\\.\\C:", false},
        {"\\\\.\\z:\\x", false},
        {"\\\\?\\UNC\\server\\share\\f", false},
        {"\\\\?\\unc\\server", false},
        {"\\\\?\\UNC", false},
        {"\\\\?\\", false},
        {"\\\\?", false},
        {"\\\\server\\share", false},
        {"\\\\?/hid#x", false},
        {"C:\\x", false},
        {"", false},
        {nullptr, false},
    };
    for (const auto& c : cases) EXPECT_EQ(bridge::IsDevicePath(c.path), c.device) << (c.path ? c.path : "(null)");
}

TEST(ToolTexts, HexReadStrictlyInEitherCaseOrUpperCaseOnly) {
    const struct {
        const char* hex;
        bool anyCase;
        bool read;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"", false, true, {}},
        {"00FF7A", false, true, {0x00, 0xFF, 0x7A}},
        {"00ff7a", true, true, {0x00, 0xFF, 0x7A}},
        {"00ff7a", false, false, {}},
        {"0F0", true, false, {}},
        {"0G", true, false, {}},
        {"0 ", true, false, {}},
        {"-1", true, false, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> out = {0xEE};
        EXPECT_EQ(bridge::ReadHex(c.hex, &out, c.anyCase), c.read) << c.hex;
        EXPECT_EQ(out, c.read ? c.bytes : std::vector<std::uint8_t>{0xEE}) << c.hex;
    }
    std::string text;
    EXPECT_TRUE(bridge::ReadHexText(bridge::HexText(std::string("\x00\x9f\xff", 3)), &text));
    EXPECT_EQ(text, std::string("\x00\x9f\xff", 3));
}

const cli::Option kTestOptions[] = {
    {"--dir", "DIR", false, nullptr},
    {"--file", "FILE", true, nullptr},
    {"--flag", nullptr, false, nullptr},
};

TEST(ToolTexts, CommandLinesWordsOptionsAndTheFirstRefusal) {
    using R = cli::Refused;
    const struct {
        std::vector<std::string> args;
        R refused;
        std::string name;                                        // of the refused word
        std::vector<std::string> words;                          // when none is refused
        std::vector<std::pair<std::string, std::string>> given;  // likewise
    } cases[] = {
        {{}, R::None, "", {}, {}},
        {{"a", "-", "", "--flag", "b"}, R::None, "", {"a", "-", "", "b"}, {{"--flag", ""}}},
        {{"--dir", "d", "--file=f", "w"}, R::None, "", {"w"}, {{"--dir", "d"}, {"--file", "f"}}},
        {{"--dir=-x", "--", "--flag", "-"}, R::None, "", {"--flag", "-"}, {{"--dir", "-x"}}},
        {{"--file", "-"}, R::None, "", {}, {{"--file", "-"}}},
        {{"--dir", "-"}, R::NoValue, "--dir", {}, {}},
        {{"--dir", "--flag"}, R::NoValue, "--dir", {}, {}},
        {{"w", "--dir"}, R::NoValue, "--dir", {}, {}},
        {{"--dir="}, R::EmptyValue, "--dir", {}, {}},
        {{"--dir", ""}, R::EmptyValue, "--dir", {}, {}},
        {{"--flag=1"}, R::FlagWithValue, "--flag", {}, {}},
        {{"--Flag"}, R::UnknownOption, "--Flag", {}, {}},
        {{"-f"}, R::UnknownOption, "-f", {}, {}},
        {{"--bogus=1", "--flag=1"}, R::UnknownOption, "--bogus", {}, {}},
        {{"--flag", "--flag"}, R::GivenTwice, "--flag", {}, {}},
        {{"--dir", "a", "--dir=b"}, R::GivenTwice, "--dir", {}, {}},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += "[" + a + "]";
        const cli::Parsed p = cli::Parse(c.args, kTestOptions);
        EXPECT_EQ(p.refused, c.refused) << line;
        if (c.refused != R::None) {
            EXPECT_EQ(p.name, c.name) << line;
            continue;
        }
        EXPECT_EQ(p.words, c.words) << line;
        ASSERT_EQ(p.given.size(), c.given.size()) << line;
        for (std::size_t i = 0; i < c.given.size(); ++i) {
            EXPECT_STREQ(p.given[i].first->name, c.given[i].first.c_str()) << line;
            EXPECT_EQ(p.given[i].second, c.given[i].second) << line;
        }
    }
    // gandrel-sim finds the file of a probe's capture as the probe reads its line.
    const cli::Parsed probeLine =
        cli::Parse({"--force", "capture", "--gandrel", "g.dll", "f.json"}, probe::kProbeOptions);
    EXPECT_EQ(probeLine.words, (std::vector<std::string>{"capture", "f.json"}));
    EXPECT_EQ(probeLine.Value("--gandrel"), "g.dll");
    EXPECT_TRUE(probeLine.Has("--force"));
}

int g_calls = 0;
std::string g_seen;
int GANDREL_EXPORT_CALL FakeCheck() { return ++g_calls; }
int GANDREL_EXPORT_CALL FakeGandrel(const char* text) {
    g_seen = text ? text : "(null)";
    return 7;
}
// Shortens its text as Tessary's export may, leaving what follows the new end.
int GANDREL_EXPORT_CALL FakeTessary(char* text) {
    if (!text) return -9;
    if (text[0]) text[1] = '\0';
    return 5;
}

TEST(ToolTexts, ExportsAreCalledAsTheUpdateToolCallsThem) {
    void* check = reinterpret_cast<void*>(&FakeCheck);
    void* gandrel = reinterpret_cast<void*>(&FakeGandrel);
    void* tessary = reinterpret_cast<void*>(&FakeTessary);
    std::string after = "unset";
    EXPECT_EQ(bridge::CallExport("Gandrel", "CheckKeyExist", check, nullptr, &after), 1);
    EXPECT_EQ(after, "unset");
    const std::string text = "1.2.3.4";
    EXPECT_EQ(bridge::CallExport("Gandrel", "QOR_Gandrel", gandrel, &text, &after), 7);
    EXPECT_EQ(g_seen, "1.2.3.4");
    EXPECT_EQ(bridge::CallExport("Gandrel", "QOR_Gandrel", gandrel, nullptr, nullptr), 7);
    EXPECT_EQ(g_seen, "(null)");
    EXPECT_EQ(bridge::CallExport("Tessary", "QOR_Gandrel", tessary, &text, &after), 5);
    EXPECT_EQ(after, "1");
    EXPECT_EQ(text, "1.2.3.4") << "the caller's text is not the export's buffer";
    const std::string empty;
    EXPECT_EQ(bridge::CallExport("Tessary", "QOR_Gandrel", tessary, &empty, &after), 5);
    EXPECT_EQ(after, "");
    EXPECT_EQ(bridge::CallExport("Tessary", "QOR_Gandrel", tessary, nullptr, &after), -9);
}

}  // namespace
