// What the simulated machines of the other tests never show: a HID key whose input and output
// reports differ in length, module files that only resemble the plug-in pattern, commands that
// only begin like the raw ones, and a disk interface list that cannot be released after its
// paths were written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "botu_tsp.h"
#include "hid_tsp.h"
#include "machine_test.h"
#include "plugin_tsp.h"
#include "scripted_tsp.h"
#include "winsim.h"
#include "winsim_file.h"
#include "winsim_hid.h"
#include "winsim_key.h"
#include "winsim_module.h"
#include "winsim_scsi.h"
#include "winsim_setupapi.h"

namespace {

const char kHidPath[] = "\\\\?\\hid#vid_14d6&pid_0001#1&2&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
const GUID kDiskClass = {0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};

TEST(UnusualMachines, InputReportLengthServesBothDirectionsWhenTheOutputLengthDiffers) {
    struct LengthCase {
        USHORT input;
        USHORT output;
        bool answers;  // the driver takes a write only of the output length
    };
    const LengthCase cases[] = {{65, 65, true}, {65, 33, false}, {33, 65, false}};
    for (const LengthCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.input) + " in, " + std::to_string(c.output) + " out");
        winsim::Reset();
        auto device = winsim::AddHidDevice(kHidPath, winsim::InputOutputReportKey(0x14D6, c.input, c.output),
                                           std::make_shared<winsim::VirtualKey>());
        THidTSP tsp;
        const DEVHANDLE h = tsp.OpenDevice(kHidPath);
        ASSERT_NE(h, 0u);
        EXPECT_EQ(reinterpret_cast<THidHandle*>(h)->wReportLength, c.input);
        EXPECT_EQ(reinterpret_cast<THidHandle*>(h)->nMode, THidTSP::MODE_INPUT_OUTPUT);
        const BYTE select[] = {0x00, 0xA4, 0x00, 0x00, 0x02, 0xDF, 0x01};
        BYTE reply[1024] = {0};
        const int n = tsp.SendData(h, select, sizeof select, reply, sizeof reply);
        EXPECT_EQ(n >= 2, c.answers) << n;
        const std::vector<winsim::HidTransfer> transfers = device->Transfers();
        ASSERT_FALSE(transfers.empty());
        EXPECT_EQ(transfers[0].call, winsim::HidCall::WriteFile);
        EXPECT_EQ(transfers[0].length, c.input) << "written with the input report length";
        if (c.answers) {
            ASSERT_EQ(transfers.size(), 2u);
            EXPECT_EQ(transfers[1].call, winsim::HidCall::ReadFile);
            EXPECT_EQ(transfers[1].length, c.input);
        } else {
            EXPECT_EQ(transfers.size(), 1u) << "a failed write reads nothing";
        }
        tsp.CloseDevice(h);
        ExpectNothingLeft();
    }
}

TEST(UnusualMachines, OnlyFilesOfThePluginPatternAreLoaded) {
    const std::string host = winsim::kDefaultHostProgramPath;
    const std::string dir = host.substr(0, host.find_last_of('\\') + 1);
    struct FileCase {
        const char* file;
        bool loaded;
    };
    const FileCase cases[] = {{"TSP_A.dll", true},      {"TSPx.dll", false}, {"TSP.dll", false},
                              {"tsp_b.DLL", true},      {"TSP_.dll", true},  {"xTSP_C.dll", false},
                              {"TSP_D.dll.bak", false}, {"TSP_E.dl", false}};
    winsim::Reset();
    for (const FileCase& c : cases) winsim::RegisterModule({dir + c.file, {}});
    {
        TPluginTSP tsp;
        ASSERT_TRUE(tsp.Initialize());
        std::vector<std::string> paths;
        for (std::uint32_t i = 0; i < tsp.m_nModuleCount; ++i) paths.push_back(tsp.m_pModules[i].szPath);
        for (const FileCase& c : cases) {
            SCOPED_TRACE(c.file);
            EXPECT_EQ(winsim::ModuleLoads(dir + c.file), c.loaded ? 1 : 0);
            EXPECT_EQ(std::count(paths.begin(), paths.end(), dir + c.file), c.loaded ? 1 : 0);
        }
        EXPECT_EQ(tsp.m_nModuleCount, 3u);
    }
    winsim::Reset();
}

TEST(UnusualMachines, OnlyCommandsOfEightLeadingZerosKeepTheirStatusWord) {
    struct RawCase {
        const char* command;
        int result;
        const char* text;
        DWORD sw;
    };
    // The reply AA 6A 82 ends in a refusal; a raw command keeps it in its text and reports 9000.
    const RawCase cases[] = {
        {"00000000", 3, "AA6A82", 0x9000}, {"0000000012", 3, "AA6A82", 0x9000}, {"00000001", 1, "AA", 0x6A82},
        {"00001234", 1, "AA", 0x6A82},     {"0000A400", 1, "AA", 0x6A82},       {"00A40000", 1, "AA", 0x6A82},
        {"10000000", 1, "AA", 0x6A82},
    };
    for (const RawCase& c : cases) {
        SCOPED_TRACE(c.command);
        ScriptedTSP tsp;
        tsp.Reply({0xAA, 0x6A, 0x82});
        char reply[64] = "unchanged";
        DWORD sw = 0;
        EXPECT_EQ(tsp.XSendAPDU(1, c.command, reply, sizeof reply, &sw), c.result);
        EXPECT_STREQ(reply, c.text);
        EXPECT_EQ(sw, c.sw);
    }
}

std::string MakerPath(const char* kind, int n, const char* classGuid) {
    return std::string("\\\\?\\usbstor#") + kind + "&ven_velkarn&prod_key&rev_1.00#0000" + std::to_string(n) + "&0#" +
           classGuid;
}

TEST(UnusualMachines, DiskListThatCannotBeReleasedCountsNoneOfItsWrittenPaths) {
    const std::string disk1 = MakerPath("disk", 1, "{53f56307-b6bf-11d0-94f2-00a0c91efb8b}");
    const std::string disk2 = MakerPath("disk", 2, "{53f56307-b6bf-11d0-94f2-00a0c91efb8b}");
    const std::string cdrom = MakerPath("cdrom", 3, "{53f56308-b6bf-11d0-94f2-00a0c91efb8b}");
    struct ReleaseCase {
        const char* what;
        bool diskReleaseFails;
        std::vector<std::string> paths;
    };
    const ReleaseCase cases[] = {
        {"released", false, {disk1, disk2, cdrom}},
        {"disk list not released", true, {cdrom}},
    };
    for (const ReleaseCase& c : cases) {
        SCOPED_TRACE(c.what);
        winsim::Reset();
        winsim::AddDisk(disk1, nullptr);
        winsim::AddDisk(disk2, nullptr);
        winsim::AddDisk(cdrom, nullptr, true);
        if (c.diskReleaseFails) {
            winsim::SetupApiFaults f;
            f.destroyError = ERROR_INVALID_HANDLE;
            f.destroyClass = kDiskClass;
            winsim::SetSetupApiFaults(f);
        }
        TBotUTSP tsp;
        std::vector<char> list(TSP_PATH_LIST_SIZE, 0);
        const int n = tsp.EnumDevice(list.data(), list.size());
        EXPECT_EQ(n, static_cast<int>(c.paths.size()));
        // The counted paths are the first ones of the list, one after another.
        std::size_t pos = 0;
        for (int i = 0; i < n && i < static_cast<int>(c.paths.size()); ++i) {
            EXPECT_EQ(std::string(list.data() + pos), c.paths[static_cast<std::size_t>(i)]);
            pos += std::strlen(list.data() + pos) + 1;
        }
        EXPECT_EQ(winsim::OpenDeviceInfoSets(), c.diskReleaseFails ? 1 : 0);
        winsim::SetSetupApiFaults(winsim::SetupApiFaults());
    }
    winsim::Reset();
}

}  // namespace
