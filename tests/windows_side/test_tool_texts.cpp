// The texts both ends of the Windows runs read and write alike: the run's setup (run_setup.h), a
// registry path's hive (hive_names.h), the SDDL of a mutex's descriptor (sddl_writer.h), which
// paths are devices' (device_paths.h) and hex text (hex_text.h).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "device_paths.h"
#include "hex_text.h"
#include "hive_names.h"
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

}  // namespace
