// The plug-in provider against module files on the simulated machine: scripted modules, which
// record how their exports were called.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "machine_test.h"
#include "plugin_tsp.h"
#include "winsim_module.h"
#include "winsim_plugin.h"

namespace {

const std::string kDir = "C:\\Program Files\\VEze\\";  // beside the default host program
const char kCanary = static_cast<char>(0xCC);
const std::size_t kGuard = 64;

// --- Modules ------------------------------------------------------------------------------

typedef std::vector<std::uint8_t> Bytes;

const int kModules = 16;
std::shared_ptr<winsim::PluginModule> g_modules[kModules];

// The script of module n: its type and devices; every send answered n 90 00.
winsim::PluginScript Script(int n, std::int32_t type, std::vector<std::string> devices = {}) {
    winsim::PluginScript script;
    script.type = type;
    script.devices = std::move(devices);
    script.replies = {winsim::PluginReply{{static_cast<std::uint8_t>(n), 0x90, 0x00}, {}}};
    return script;
}

// Registers module n as file `file` in kDir (or at a full path).
void AddModule(int n, const std::string& file, winsim::PluginScript script) {
    g_modules[n] = winsim::AddPluginModule(file.find('\\') == std::string::npos ? kDir + file : file, script);
    ASSERT_NE(g_modules[n], nullptr);
}

void AddModule(int n, const std::string& file, std::int32_t type, std::vector<std::string> devices = {},
               unsigned exports = winsim::kAllExports, bool loadable = true) {
    winsim::PluginScript script = Script(n, type, std::move(devices));
    script.exports = exports;
    script.loadable = loadable;
    AddModule(n, file, script);
}

winsim::PluginCalls Calls(int n) { return g_modules[n]->Calls(); }

// --- Helpers ------------------------------------------------------------------------------

// EnumDevice into an area of cbOut bytes filled with a canary, followed by a guard: returns
// the names read back, after checking that nothing was written after the last name's NUL.
std::vector<std::string> List(TPluginTSP& tsp, std::size_t cbOut = TSP_PATH_LIST_SIZE) {
    std::vector<char> area(cbOut + kGuard, kCanary);
    const int count = tsp.EnumDevice(area.data(), cbOut);
    std::vector<std::string> names;
    std::size_t pos = 0;
    for (int i = 0; i < count; ++i) {
        const void* nul = pos < cbOut ? std::memchr(area.data() + pos, '\0', cbOut - pos) : nullptr;
        if (!nul) {
            ADD_FAILURE() << "name " << i << " of " << count << " is not within the area";
            return names;
        }
        names.emplace_back(area.data() + pos);
        pos += names.back().size() + 1;
    }
    for (std::size_t i = pos; i < area.size(); ++i) {
        if (area[i] != kCanary) {
            ADD_FAILURE() << "byte " << i << " written after the last name (area of " << cbOut << ")";
            break;
        }
    }
    return names;
}

std::string ModulePath(const TPluginTSP& tsp, std::uint32_t i) { return tsp.m_pModules[i].szPath; }

// Every test leaves nothing behind: no file search open, no module loaded.
class PluginTspTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        for (auto& m : g_modules) m.reset();
    }
};

// --- Types and listing --------------------------------------------------------------------

TEST_F(PluginTspTest, FirstModuleOfATypeWins) {
    AddModule(0, "TSP_A.dll", 3, {"KEYA"});
    AddModule(1, "TSP_B.dll", 5, {"KEYB"});
    AddModule(2, "TSP_C.dll", 3, {"KEYC"});
    TPluginTSP tsp;
    EXPECT_EQ(tsp.m_nType, 128);
    ASSERT_TRUE(tsp.Initialize());
    ASSERT_EQ(tsp.m_nModuleCount, 3u);
    const char* files[] = {"TSP_A.dll", "TSP_B.dll", "TSP_C.dll"};
    const int types[] = {3, 5, 0};
    for (std::uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(ModulePath(tsp, i), kDir + files[i]);
        EXPECT_EQ(tsp.m_pModules[i].nType, types[i]) << files[i];
        EXPECT_EQ(winsim::ModuleRefCount(kDir + files[i]), 1) << "a losing module stays loaded";
    }
    EXPECT_EQ(Calls(2).getDeviceType, 1);

    EXPECT_EQ(List(tsp), (std::vector<std::string>{"KEYA03", "KEYB05"}));
    EXPECT_EQ(Calls(2).enumDevices, 0);

    const DEVHANDLE h = tsp.OpenDevice("KEYC03");
    ASSERT_NE(h, 0u);
    EXPECT_EQ(Calls(0).opened, std::vector<std::string>{"KEYC"});
    EXPECT_TRUE(Calls(2).opened.empty());
    tsp.CloseDevice(h);
}

TEST_F(PluginTspTest, FailedListingAddsNothing) {
    for (std::int32_t result : {-1, 0, INT_MIN}) {
        SCOPED_TRACE(result);
        SetUp();
        AddModule(0, "TSP_A.dll", 3, {"KEY1", "KEY2"});
        winsim::PluginScript bad = Script(1, 5, {"BAD1"});
        bad.enumResult = result;
        AddModule(1, "TSP_B.dll", bad);
        AddModule(2, "TSP_C.dll", 7, {"KEY3"});
        TPluginTSP tsp;
        ASSERT_TRUE(tsp.Initialize());
        EXPECT_EQ(List(tsp), (std::vector<std::string>{"KEY103", "KEY203", "KEY307"}));
        EXPECT_EQ(Calls(1).enumDevices, 1);
    }
}

TEST_F(PluginTspTest, TypesOfThreeDigitsListButNeverOpen) {
    for (std::int32_t type : {100, 123}) {
        SCOPED_TRACE(type);
        SetUp();
        AddModule(0, "TSP_A.dll", type, {"KEY1"});
        TPluginTSP tsp;
        ASSERT_TRUE(tsp.Initialize());
        const std::vector<std::string> names = List(tsp);
        ASSERT_EQ(names, std::vector<std::string>{"KEY1" + std::to_string(type)});
        EXPECT_EQ(tsp.OpenDevice(names[0].c_str()), 0u);
        EXPECT_TRUE(Calls(0).opened.empty());
    }
}

TEST_F(PluginTspTest, TypeTextMustFitItsBuffer) {
    struct Case {
        std::int32_t type;
        bool listed;
    } const cases[] = {{9999999, true}, {10000000, false}, {-999999, true}, {-1000000, false}, {INT_MIN, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        SetUp();
        AddModule(0, "TSP_A.dll", c.type, {"KEY1"});
        TPluginTSP tsp;
        ASSERT_TRUE(tsp.Initialize());
        const std::vector<std::string> expected =
            c.listed ? std::vector<std::string>{"KEY1" + std::to_string(c.type)} : std::vector<std::string>{};
        EXPECT_EQ(List(tsp), expected);
    }
}

// A module's count is believed only as far as its 33147-byte area holds NUL-ended names.
TEST_F(PluginTspTest, ListingNeverReadsPastTheModuleArea) {
    const std::size_t kArea = PLUGIN_NAME_LIST_SIZE;
    ASSERT_EQ(kArea, winsim::kPluginListArea);
    struct Case {
        const char* what;
        std::function<Bytes()> list;  // what the module writes into its area
        std::int32_t count;           // and the count it returns
        std::size_t expected;
    };
    const Case cases[] = {
        {"count above the names written", [] { return Bytes{'K', 'E', 'Y', '1', 0, 'K', 'E', 'Y', '2', 0}; }, 5, 2},
        {"no NUL anywhere", [=] { return Bytes(kArea, 'A'); }, 1, 0},
        {"last name runs to the end",
         [=] {
             Bytes a(kArea, 'A');
             std::memcpy(a.data(), "KEY1", 5);
             return a;
         },
         2, 1},
        {"names fill the area to its last byte",
         [=] {
             Bytes a(kArea, 'N');
             for (std::size_t end = 259; end < kArea; end += 260) a[end] = '\0';  // 127 names of 259
             a[kArea - 1] = '\0';                                                 // and one of 126
             return a;
         },
         1000, 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        winsim::PluginScript script = Script(0, 5);
        script.listBytes = c.list();
        script.enumResult = c.count;
        AddModule(0, "TSP_A.dll", script);
        TPluginTSP tsp;
        ASSERT_TRUE(tsp.Initialize());
        const std::vector<std::string> names = List(tsp, 40000);
        EXPECT_EQ(names.size(), c.expected);
        if (c.expected == 1) {
            EXPECT_EQ(names[0], "KEY105");
        } else if (c.expected == 128) {
            EXPECT_EQ(names.back(), std::string(126, 'N') + "05");
        }
    }
}

TEST_F(PluginTspTest, NamesLongerThan259AreSkipped) {
    const std::string n259(259, 'a'), n260(260, 'b');
    AddModule(0, "TSP_A.dll", 5, {n259, n260, "KEY3"});
    TPluginTSP tsp;
    ASSERT_TRUE(tsp.Initialize());
    EXPECT_EQ(List(tsp), (std::vector<std::string>{n259 + "05", "KEY305"}));
}

TEST_F(PluginTspTest, NamesThatDoNotFitTheCallerAreSkipped) {
    // With their suffixes and NULs: 7, 13 and 5 bytes.
    AddModule(0, "TSP_A.dll", 5, {"KEY1", "KEY2LONGER", "K3"});
    struct Case {
        std::size_t cbOut;
        std::vector<std::string> expected;
    } const cases[] = {
        {0, {}},
        {4, {}},
        {5, {"K305"}},
        {7, {"KEY105"}},
        {12, {"KEY105", "K305"}},
        {24, {"KEY105", "KEY2LONGER05"}},
        {25, {"KEY105", "KEY2LONGER05", "K305"}},
    };
    TPluginTSP tsp;
    ASSERT_TRUE(tsp.Initialize());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cbOut);
        EXPECT_EQ(List(tsp, c.cbOut), c.expected);
    }
    // No area at all: nothing to list into, so no module is asked.
    const int asked = Calls(0).enumDevices;
    EXPECT_EQ(tsp.EnumDevice(nullptr, 100), 0);
    EXPECT_EQ(tsp.EnumDevice(nullptr, 0), 0);
    EXPECT_EQ(Calls(0).enumDevices, asked);
}

// --- Opening, sending, closing ------------------------------------------------------------

TEST_F(PluginTspTest, OpenDeviceReadsTheLastTwoCharactersAsTheType) {
    AddModule(0, "TSP_A.dll", 3);
    AddModule(1, "TSP_B.dll", 5);
    AddModule(2, "TSP_N.dll", -5);
    struct Case {
        const char* name;
        int module;  // -1: none
        const char* device;
    } const cases[] = {
        {"KEY103", 0, "KEY1"}, {"X05", 1, "X"},       {"KEY1 3", 0, "KEY1"}, {"KEY1+3", 0, "KEY1"},
        {"KEY13x", 0, "KEY1"}, {"KEY1-5", 2, "KEY1"}, {"KEY100", -1, ""},    {"KEY104", -1, ""},
        {"KEY1x3", -1, ""},    {"03", -1, ""},        {"3", -1, ""},         {"", -1, ""},
    };
    TPluginTSP tsp;
    ASSERT_TRUE(tsp.Initialize());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int m = 0; m < 3; ++m) g_modules[m]->ClearCalls();
        const DEVHANDLE h = tsp.OpenDevice(c.name);
        for (int m = 0; m < 3; ++m) {
            const std::vector<std::string> expected =
                m == c.module ? std::vector<std::string>{c.device} : std::vector<std::string>{};
            EXPECT_EQ(Calls(m).opened, expected) << "module " << m;
        }
        EXPECT_EQ(h != 0, c.module >= 0);
        tsp.CloseDevice(h);
    }
    EXPECT_EQ(tsp.OpenDevice(nullptr), 0u);
}

TEST_F(PluginTspTest, DevicePartLongerThan259DoesNotOpen) {
    AddModule(0, "TSP_A.dll", 3);
    TPluginTSP tsp;
    ASSERT_TRUE(tsp.Initialize());
    const DEVHANDLE h = tsp.OpenDevice((std::string(259, 'd') + "03").c_str());
    ASSERT_NE(h, 0u);
    EXPECT_EQ(Calls(0).opened, std::vector<std::string>{std::string(259, 'd')});
    tsp.CloseDevice(h);
    EXPECT_EQ(tsp.OpenDevice((std::string(260, 'd') + "03").c_str()), 0u);
    EXPECT_EQ(Calls(0).opened.size(), 1u);
}

// A module hands out any 32-bit handle (0 below); the provider gives it back to that module only.
void AddModuleOpening(int n, const std::string& file, std::int32_t type, TSP_DEVICE handle) {
    winsim::PluginScript script = Script(n, type);
    script.openResult = handle;
    AddModule(n, file, script);
}

TEST_F(PluginTspTest, OpenSendCloseReachTheModuleThatOpened) {
    AddModuleOpening(0, "TSP_A.dll", 3, 0xA1B2C3D4u);
    AddModuleOpening(1, "TSP_B.dll", 5, 0xFFFFFFFEu);
    TPluginTSP tsp;
    ASSERT_TRUE(tsp.Initialize());
    const DEVHANDLE h = tsp.OpenDevice("KEY105");
    ASSERT_NE(h, 0u);
    const BYTE command[] = {0x00, 0xA4, 0x00, 0x00, 0x02, 0xDF, 0x01};
    BYTE reply[TSP_REPLY_SIZE] = {0};
    EXPECT_EQ(tsp.SendData(h, command, sizeof command, reply, sizeof reply), 3);
    EXPECT_EQ(reply[0], 1);  // answered by the second module
    EXPECT_EQ(Calls(1).commands, std::vector<Bytes>{Bytes(command, command + sizeof command)});
    tsp.CloseDevice(h);
    EXPECT_EQ(Calls(1).sentTo, std::vector<TSP_DEVICE>{0xFFFFFFFEu});
    EXPECT_EQ(Calls(1).closed, std::vector<TSP_DEVICE>{0xFFFFFFFEu});
    EXPECT_TRUE(Calls(0).sentTo.empty());
    EXPECT_TRUE(Calls(0).closed.empty());
}

TEST_F(PluginTspTest, OpenSucceedsWhenTheModuleReturnsZero) {
    AddModuleOpening(0, "TSP_A.dll", 3, 0);
    TPluginTSP tsp;
    ASSERT_TRUE(tsp.Initialize());
    const DEVHANDLE h = tsp.OpenDevice("KEY103");
    ASSERT_NE(h, 0u);
    const BYTE command[] = {0x80, 0x32, 0x00, 0x02};
    BYTE reply[TSP_REPLY_SIZE] = {0};
    EXPECT_EQ(tsp.SendData(h, command, sizeof command, reply, sizeof reply), 3);
    tsp.CloseDevice(h);
    EXPECT_EQ(Calls(0).sentTo, std::vector<TSP_DEVICE>{0});
    EXPECT_EQ(Calls(0).closed, std::vector<TSP_DEVICE>{0});
}

TEST_F(PluginTspTest, MissingExportsAreTolerated) {
    AddModule(0, "TSP_A.dll", 3, {"KEY1"}, winsim::kAllExports & ~winsim::kSendData);
    AddModule(1, "TSP_B.dll", 5, {"KEY2"}, winsim::kAllExports & ~winsim::kOpenDevice & ~winsim::kCloseDevice);
    AddModule(2, "TSP_C.dll", 7, {"KEY3"}, winsim::kAllExports & ~winsim::kEnumDevices);
    TPluginTSP tsp;
    ASSERT_TRUE(tsp.Initialize());
    EXPECT_EQ(List(tsp), (std::vector<std::string>{"KEY103", "KEY205"}));

    const BYTE command[] = {0x00, 0xB0, 0x00, 0x00};
    BYTE reply[TSP_REPLY_SIZE];
    std::memset(reply, 0xCC, sizeof reply);
    const DEVHANDLE hA = tsp.OpenDevice("KEY103");
    ASSERT_NE(hA, 0u);
    EXPECT_EQ(tsp.SendData(hA, command, sizeof command, reply, sizeof reply), 0);
    EXPECT_EQ(reply[0], 0xCC);
    tsp.CloseDevice(hA);

    const DEVHANDLE hB = tsp.OpenDevice("KEY205");
    ASSERT_NE(hB, 0u);
    EXPECT_EQ(reinterpret_cast<TPluginHandle*>(hB)->hPlugin, 0u);
    EXPECT_EQ(tsp.SendData(hB, command, sizeof command, reply, sizeof reply), 3);
    EXPECT_EQ(Calls(1).sentTo, std::vector<TSP_DEVICE>{0});
    tsp.CloseDevice(hB);  // nothing to call; the record is still freed

    const DEVHANDLE hC = tsp.OpenDevice("KEY307");  // unlisted, but the type is served
    EXPECT_NE(hC, 0u);
    tsp.CloseDevice(hC);

    EXPECT_EQ(tsp.SendData(0, command, sizeof command, reply, sizeof reply), -1);
    tsp.CloseDevice(0);
}

TEST_F(PluginTspTest, SendDataStaysWithinTheReplyAreas) {
    struct Case {
        std::size_t cbReply;
        std::size_t written;  // by the module, into the 1024 bytes the ABI gives it
        std::int32_t returned;
        int expected;
    } const cases[] = {
        {1024, 1024, 1024, 1024}, {1024, 1024, 1025, -1}, {2000, 1024, 1024, 1024}, {16, 16, 16, 16},
        {16, 1024, 16, 16},       {16, 1024, 17, -1},     {16, 0, -7, -7},          {0, 1024, 0, 0},
        {0, 1024, 1, -1},         {16, 4, 8, 8},          {16, 0, 16, 16},
    };
    AddModule(0, "TSP_A.dll", 3);
    TPluginTSP tsp;
    ASSERT_TRUE(tsp.Initialize());
    const DEVHANDLE h = tsp.OpenDevice("KEY103");
    ASSERT_NE(h, 0u);
    const BYTE command[] = {0x00, 0xB0, 0x00, 0x00, 0x4C};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.cbReply) + " / " + std::to_string(c.returned));
        winsim::PluginScript script = Script(0, 3);
        script.replies = {winsim::PluginReply{Bytes(c.written, 0xA5), c.returned}};
        g_modules[0]->SetScript(script);
        std::vector<BYTE> area(c.cbReply + kGuard, 0xCC);
        const int n = tsp.SendData(h, command, sizeof command, area.data(), c.cbReply);
        EXPECT_EQ(n, c.expected);
        const std::size_t delivered = n > 0 ? static_cast<std::size_t>(n) : 0;
        const bool direct = c.cbReply >= PLUGIN_REPLY_SIZE;  // the module wrote into the caller's area
        for (std::size_t i = 0; i < area.size(); ++i) {
            // Through our own area, bytes the module counted but did not write arrive as zeros.
            BYTE expected = 0xCC;
            if (i < c.written && (direct || i < delivered)) {
                expected = 0xA5;
            } else if (!direct && i < delivered) {
                expected = 0x00;
            }
            if (area[i] != expected) {
                ADD_FAILURE() << "byte " << i << " is " << int(area[i]) << ", not " << int(expected);
                break;
            }
        }
    }
    tsp.CloseDevice(h);
}

// --- Module records and lifetime ----------------------------------------------------------

TEST_F(PluginTspTest, ModuleWithoutGetDeviceTypeServesNothing) {
    AddModule(0, "TSP_A.dll", 3, {"KEYA"}, winsim::kAllExports & ~winsim::kGetDeviceType);
    AddModule(1, "TSP_B.dll", 3, {"KEYB"});
    TPluginTSP tsp;
    ASSERT_TRUE(tsp.Initialize());
    EXPECT_EQ(tsp.m_pModules[0].nType, 0);
    EXPECT_EQ(tsp.m_pModules[1].nType, 3) << "a module without a type does not hold one";
    EXPECT_EQ(List(tsp), std::vector<std::string>{"KEYB03"});
    EXPECT_EQ(Calls(0).enumDevices, 0);
    const DEVHANDLE h = tsp.OpenDevice("KEYA03");
    EXPECT_EQ(Calls(1).opened, std::vector<std::string>{"KEYA"});
    tsp.CloseDevice(h);
}

TEST_F(PluginTspTest, ModuleThatDoesNotLoadKeepsItsRecord) {
    AddModule(0, "TSP_A.dll", 3, {"KEYA"}, winsim::kAllExports, false);
    AddModule(1, "TSP_B.dll", 3, {"KEYB"});
    TPluginTSP tsp;
    ASSERT_TRUE(tsp.Initialize());
    ASSERT_EQ(tsp.m_nModuleCount, 2u);
    const TPluginModule& a = tsp.m_pModules[0];
    EXPECT_EQ(std::string(a.szPath), kDir + "TSP_A.dll");
    EXPECT_EQ(a.nType, 0);
    EXPECT_EQ(a.hModule, nullptr);
    EXPECT_EQ(a.pfnEnumDevices, nullptr);
    EXPECT_EQ(a.pfnOpenDevice, nullptr);
    EXPECT_EQ(a.pfnSendData, nullptr);
    EXPECT_EQ(a.pfnCloseDevice, nullptr);
    EXPECT_EQ(a.pfnGetDeviceType, nullptr);
    EXPECT_EQ(Calls(0).getDeviceType, 0);
    EXPECT_EQ(tsp.m_pModules[1].nType, 3);
    EXPECT_EQ(List(tsp), std::vector<std::string>{"KEYB03"});
}

// Load says true whatever the file: one that does not load is the same as one that serves nothing.
TEST_F(PluginTspTest, LoadIsAlwaysTrue) {
    AddModule(0, "TSP_A.dll", 3, {"KEYA"}, winsim::kAllExports, false);
    AddModule(1, "TSP_B.dll", 5, {"KEYB"});
    AddModule(2, "TSP_C.dll", 7, {}, 0);
    struct LoadCase {
        const char* what;
        std::string path;
        std::int32_t type;  // after Load
    };
    const LoadCase cases[] = {
        {"module that does not load", kDir + "TSP_A.dll", 0},
        {"no such file", kDir + "TSP_None.dll", 0},
        {"empty path", "", 0},
        {"module with a type", kDir + "TSP_B.dll", 5},
        {"module without exports", kDir + "TSP_C.dll", 0},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.what);
        TPluginModule module;
        std::memcpy(module.szPath, c.path.c_str(), c.path.size() + 1);
        EXPECT_TRUE(module.Load());
        EXPECT_EQ(module.nType, c.type);
        EXPECT_TRUE(module.Load()) << "loaded already, or still not";
    }
}

TEST_F(PluginTspTest, WithoutModuleFilesThereIsNothingToServe) {
    struct Layout {
        const char* what;
        std::function<void()> make;
    } const layouts[] = {
        {"empty machine", [] {}},
        {"near misses",
         [] {
             winsim::AddFile(kDir + "TSP_A.txt");
             winsim::AddFile(kDir + "XTSP_A.dll");
             winsim::AddFile(kDir + "TSP_A.dll.bak");
             AddModule(0, "C:\\Other\\TSP_A.dll", 3, {"KEY1"});
             AddModule(1, kDir + "Sub\\TSP_B.dll", 5, {"KEY2"});
         }},
        {"host program without a directory",
         [] {
             winsim::SetHostProgramPath("VEzeUpdate.exe");
             AddModule(0, "TSP_A.dll", 3, {"KEY1"});
         }},
    };
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.what);
        SetUp();
        l.make();
        TPluginTSP tsp;
        EXPECT_FALSE(tsp.Initialize());
        EXPECT_EQ(tsp.m_nModuleCount, 0u);
        EXPECT_EQ(tsp.m_pModules, nullptr);
        EXPECT_TRUE(List(tsp).empty());
        EXPECT_EQ(tsp.OpenDevice("KEY103"), 0u);
        ExpectNothingLeft(l.what);
    }
}

TEST_F(PluginTspTest, FinalizeUnloadsEveryModule) {
    const std::string files[] = {"TSP_A.dll", "TSP_B.dll", "TSP_C.dll"};
    AddModule(0, files[0], 3, {"KEY1"});
    AddModule(1, files[1], 3, {"KEY2"});
    AddModule(2, files[2], 5, {"KEY3"}, winsim::kAllExports & ~winsim::kGetDeviceType);
    AddModule(3, "TSP_D.dll", 7, {}, winsim::kAllExports, false);
    {
        TPluginTSP tsp;
        ASSERT_TRUE(tsp.Initialize());
        ASSERT_TRUE(tsp.Initialize()) << "a second start replaces the first";
        for (const std::string& f : files) EXPECT_EQ(winsim::ModuleRefCount(kDir + f), 1) << f;
        EXPECT_EQ(tsp.m_nModuleCount, 4u);
        tsp.Finalize();
        for (const std::string& f : files) EXPECT_EQ(winsim::ModuleRefCount(kDir + f), 0) << f;
        EXPECT_EQ(tsp.m_nModuleCount, 0u);
        EXPECT_EQ(tsp.m_pModules, nullptr);
        EXPECT_TRUE(List(tsp).empty());
        EXPECT_EQ(tsp.OpenDevice("KEY103"), 0u);
        ASSERT_TRUE(tsp.Initialize());
    }
    for (const std::string& f : files) EXPECT_EQ(winsim::ModuleRefCount(kDir + f), 0) << "destroyed: " << f;
    EXPECT_EQ(winsim::ModuleLoads(kDir + files[0]), 3);
}

// --- The module directory and the search ------------------------------------------------

TEST(PrefixLengthTest, UpToAndIncludingTheLastSeparator) {
    struct Case {
        const char* text;
        const char* separator;
        std::size_t expected;
    } const cases[] = {
        {"C:\\Program Files\\VEze\\VEzeUpdate.exe", "\\", 22},
        {"C:\\VEze.exe", "\\", 3},
        {"VEze.exe", "\\", 0},
        {"", "\\", 0},
        {"\\", "\\", 1},
        {"a\\\\b", "\\", 3},
        {"dir\\", "\\", 4},
        {"a--b--c", "--", 6},
        {"abc", "", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(PrefixLength(c.text, c.separator), c.expected) << c.text;
    EXPECT_EQ(PrefixLength(nullptr, "\\"), 0u);
}

TEST_F(PluginTspTest, ModuleDirectoryOfTheHostProgram) {
    const std::string longDir = "C:\\" + std::string(241, 'd') + "\\";  // with "VEzeUpdate.exe": 259
    struct Case {
        std::string hostPath;
        std::string expected;
    } const cases[] = {
        {winsim::kDefaultHostProgramPath, kDir},
        {"C:\\VEzeUpdate.exe", "C:\\"},
        {"VEzeUpdate.exe", ""},
        {longDir + "VEzeUpdate.exe", longDir},
        {longDir + "VEzeUpdate1.exe", ""},  // 260: GetModuleFileNameA
                                            // truncates it
        {longDir + std::string(100, 'x') + ".exe", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hostPath.size());
        winsim::SetHostProgramPath(c.hostPath);
        char dir[PLUGIN_PATH_SIZE + kGuard];
        std::memset(dir, kCanary, sizeof dir);
        EXPECT_EQ(GetModuleDir(nullptr, dir, PLUGIN_PATH_SIZE), c.expected.size());
        EXPECT_EQ(std::string(dir), c.expected);
        EXPECT_EQ(dir[PLUGIN_PATH_SIZE], kCanary);
    }
}

TEST_F(PluginTspTest, HostProgramPathOf260CharactersFindsNoModules) {
    const std::string dir = "C:\\" + std::string(241, 'd') + "\\";
    AddModule(0, dir + "TSP_A.dll", 3, {"KEY1"});
    for (const char* exe : {"VEzeUpdate.exe", "VEzeUpdate1.exe"}) {
        SCOPED_TRACE(exe);
        winsim::SetHostProgramPath(dir + exe);
        TPluginTSP tsp;
        EXPECT_EQ(tsp.Initialize(), std::string(exe) == "VEzeUpdate.exe");
    }
}

TEST_F(PluginTspTest, ModulesAreSearchedBesideTheLongFormOfTheHostPath) {
    winsim::SetHostProgramPath("C:\\PROGRA~1\\VEze\\VEZEUP~1.EXE");
    winsim::SetLongPathName("C:\\PROGRA~1", "C:\\Program Files");
    AddModule(0, kDir + "TSP_A.dll", 3, {"KEY1"});
    AddModule(1, "C:\\PROGRA~1\\VEze\\TSP_S.dll", 5, {"KEY2"});
    char dir[PLUGIN_PATH_SIZE];
    EXPECT_EQ(std::string(dir, GetModuleDir(nullptr, dir, sizeof dir)), kDir);
    TPluginTSP tsp;
    ASSERT_TRUE(tsp.Initialize());
    ASSERT_EQ(tsp.m_nModuleCount, 1u);
    EXPECT_EQ(ModulePath(tsp, 0), kDir + "TSP_A.dll");

    // A long form too long for the buffer leaves the path as GetModuleFileNameA gave it.
    winsim::SetLongPathName("C:\\PROGRA~1", "C:\\" + std::string(300, 'p'));
    EXPECT_EQ(std::string(dir, GetModuleDir(nullptr, dir, sizeof dir)), "C:\\PROGRA~1\\VEze\\");
}

TEST_F(PluginTspTest, ModulePathsOf260CharactersAreSkipped) {
    const std::size_t kFixed = kDir.size() + std::strlen("TSP_") + std::strlen(".dll");
    const std::string path259 = kDir + "TSP_" + std::string(259 - kFixed, 'm') + ".dll";
    const std::string path260 = kDir + "TSP_" + std::string(260 - kFixed, 'n') + ".dll";
    AddModule(0, path260, 3, {"KEY1"});
    AddModule(1, path259, 5, {"KEY2"});
    AddModule(2, "TSP_Z.dll", 7, {"KEY3"});
    TPluginTSP tsp;
    ASSERT_TRUE(tsp.Initialize());
    ASSERT_EQ(tsp.m_nModuleCount, 2u);
    EXPECT_EQ(ModulePath(tsp, 0), path259);
    EXPECT_EQ(ModulePath(tsp, 1), kDir + "TSP_Z.dll");
    EXPECT_EQ(winsim::ModuleLoads(path260), 0);
}

TEST_F(PluginTspTest, PathListKeepsThePathsThatFit) {
    // Ten paths of 250 characters take 2510 of the 2600; an eleventh does not fit, a short one does.
    const std::size_t kFixed = kDir.size() + std::strlen("TSP_00") + std::strlen(".dll");
    std::vector<std::string> paths;
    for (int i = 0; i < 11; ++i) {
        char number[3];
        std::snprintf(number, sizeof number, "%02d", i);
        paths.push_back(kDir + "TSP_" + number + std::string(250 - kFixed, 'p') + ".dll");
        AddModule(i, paths.back(), 10 + i);
    }
    AddModule(11, "TSP_Z.dll", 7);

    std::vector<char> list(PLUGIN_PATH_LIST_SIZE + kGuard, kCanary);
    ASSERT_EQ(FindModules(kDir.c_str(), "TSP_*.dll", list.data(), PLUGIN_PATH_LIST_SIZE), 11u);
    std::size_t pos = 0;
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(std::string(list.data() + pos), paths[i]);
        pos += paths[i].size() + 1;
    }
    EXPECT_EQ(std::string(list.data() + pos), kDir + "TSP_Z.dll");
    pos += kDir.size() + 10;
    for (std::size_t i = pos; i < list.size(); ++i) ASSERT_EQ(list[i], kCanary) << "byte " << i;

    TPluginTSP tsp;
    ASSERT_TRUE(tsp.Initialize());
    EXPECT_EQ(tsp.m_nModuleCount, 11u);
    EXPECT_EQ(winsim::ModuleLoads(paths[10]), 0);
}

TEST_F(PluginTspTest, FindModulesMatchesThePatternWithoutCase) {
    AddModule(0, "TSP_A.dll", 3);
    winsim::AddFile(kDir + "tsp_lower.DLL");
    winsim::AddFile(kDir + "TSP_A.dll.bak");
    winsim::AddFile(kDir + "XTSP_B.dll");
    AddModule(1, "TSP_B.dll", 5);
    char list[PLUGIN_PATH_LIST_SIZE] = {0};
    // The directory without its backslash: the paths get one all the same.
    const std::string bare = kDir.substr(0, kDir.size() - 1);
    ASSERT_EQ(FindModules(bare.c_str(), "TSP_*.dll", list, sizeof list), 3u);
    const char* p = list;
    for (const char* expected : {"TSP_A.dll", "TSP_B.dll", "tsp_lower.DLL"}) {
        EXPECT_EQ(std::string(p), kDir + expected);
        p += std::strlen(p) + 1;
    }
    EXPECT_EQ(FindModules("C:\\Nowhere", "TSP_*.dll", list, sizeof list), 0u);
}

}  // namespace
