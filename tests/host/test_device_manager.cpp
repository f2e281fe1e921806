// The device manager: its table and scan rule, device names, opening with the information
// request and the channel switch, the secure path, and transactions over the named lock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "botu_tsp.h"
#include "dbm.h"
#include "device_manager.h"
#include "hid_tsp.h"
#include "machine_test.h"
#include "mutex_faults.h"
#include "named_mutex.h"
#include "plugin_tsp.h"
#include "scripted_tsp.h"
#include "secure_channel.h"
#include "start_together.h"
#include "winsim.h"
#include "winsim_file.h"
#include "winsim_hid.h"
#include "winsim_key.h"
#include "winsim_memory.h"
#include "winsim_module.h"
#include "winsim_plugin.h"
#include "winsim_scsi.h"
#include "winsim_sync.h"

namespace {

const char kHidPath[] = "\\\\?\\hid#vid_14d6&pid_0001#1&2&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
const char kDiskPath[] = "\\\\?\\usbstor#disk&ven_velkarn&prod_vkey#1&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";

std::shared_ptr<winsim::VirtualKey> AddHidKey(const std::string& path, winsim::VirtualKeyConfig config = {}) {
    auto key = std::make_shared<winsim::VirtualKey>(config);
    winsim::AddHidDevice(path, winsim::FeatureReportKey(), key);
    return key;
}

// The lock name of a device path in the default session, as other processes form it.
std::string LockName(const std::string& path) {
    return "Session\\1\\DTM_434A618B-F0E8-4dc7-B3A9-87ADA95C878A_" + path.substr(4);
}

class DeviceManagerTest : public MachineTest {};

TEST_F(DeviceManagerTest, TableHoldsTheProvidersAndLeavesSlotTwoEmpty) {
    TDeviceManager m;
    EXPECT_EQ(m.m_TSPTable[0], static_cast<TBaseTSP*>(m.m_pBotUTSP));
    EXPECT_EQ(m.m_TSPTable[1], static_cast<TBaseTSP*>(m.m_pHidTSP));
    EXPECT_EQ(m.m_TSPTable[2], nullptr);
    EXPECT_EQ(m.m_TSPTable[3], static_cast<TBaseTSP*>(m.m_pPluginTSP));
    for (int i = 4; i < DTM_TABLE_SLOTS; ++i) EXPECT_EQ(m.m_TSPTable[i], nullptr);
    EXPECT_EQ(m.m_pBotUTSP->m_nType, 1);
    EXPECT_EQ(m.m_pHidTSP->m_nType, 2);
    EXPECT_EQ(m.m_pPluginTSP->m_nType, 128);
}

TEST_F(DeviceManagerTest, NamesEachPathWithItsProviderTypeInTableOrder) {
    AddHidKey(kHidPath);
    winsim::AddDisk(kDiskPath, std::make_shared<winsim::VirtualKey>());
    TDeviceManager m;
    char list[4096];
    std::memset(list, 0, sizeof list);
    EXPECT_EQ(m.EnumDevices(list, sizeof list), 2);
    EXPECT_EQ(std::string(list), std::string(kDiskPath) + "01");
    EXPECT_EQ(std::string(list + std::strlen(list) + 1), std::string(kHidPath) + "02");
}

TEST_F(DeviceManagerTest, NoKeyWritesNothing) {
    TDeviceManager m;
    char list[16];
    std::memset(list, 0x5A, sizeof list);
    EXPECT_EQ(m.EnumDevices(list, sizeof list), 0);
    EXPECT_EQ(list[0], 0x5A);
}

TEST_F(DeviceManagerTest, NamesThatDoNotFitAreLeftOutAndNotCounted) {
    AddHidKey(kHidPath);
    AddHidKey(std::string(kHidPath) + "x");
    TDeviceManager m;
    const std::size_t one = std::strlen(kHidPath) + 3;
    std::vector<char> list(one + 10, 0x5A);
    EXPECT_EQ(m.EnumDevices(list.data(), one + 2), 1);
    EXPECT_EQ(std::string(list.data()), std::string(kHidPath) + "02");
    EXPECT_EQ(list[one], 0x5A);
}

// A module beside the host program of type 5 that lists one device.
std::shared_ptr<winsim::PluginModule> DemoPluginModule() {
    winsim::PluginScript script;
    script.type = 5;
    script.devices = {"KEY1"};
    script.exports = winsim::kEnumDevices | winsim::kGetDeviceType;
    return winsim::AddPluginModule("TSP_Demo.dll", script);
}

// The plug-in provider is made but never started: no module beside the host program is loaded
// or called by anything the manager does, and with no module loaded it goes with the manager.
TEST_F(DeviceManagerTest, PluginProviderIsNeverStartedOrReached) {
    auto module = DemoPluginModule();
    const std::string path = module->Path();
    {
        TDeviceManager m;
        ASSERT_NE(m.m_pPluginTSP, nullptr);
        EXPECT_EQ(m.m_TSPTable[3], m.m_pPluginTSP);
        char list[1024] = {0};
        EXPECT_EQ(m.EnumDevices(list, sizeof list), 0);
        EXPECT_EQ(m.OpenDevice("KEY105"), nullptr);
        EXPECT_EQ(m.OpenDevice("KEY1128"), nullptr);
        EXPECT_EQ(static_cast<TPluginTSP*>(m.m_pPluginTSP)->m_pModules, nullptr);
    }
    EXPECT_EQ(winsim::ModuleLoads(path), 0);
    EXPECT_EQ(module->Calls().getDeviceType, 0);
    EXPECT_EQ(module->Calls().enumDevices, 0);
}

// Asked directly, the provider loads its modules; then the manager keeps it, and them, rather
// than unload a module from inside the library's own unload.
TEST_F(DeviceManagerTest, PluginProviderAskedForDevicesIsKeptWithItsModules) {
    auto module = DemoPluginModule();
    const std::string path = module->Path();
    TPluginTSP* kept = nullptr;
    {
        TDeviceManager m;
        kept = static_cast<TPluginTSP*>(m.m_pPluginTSP);
        char list[1024] = {0};
        EXPECT_EQ(kept->EnumDevice(list, sizeof list), 1);
        EXPECT_STREQ(list, "KEY105");
        EXPECT_EQ(winsim::ModuleRefCount(path), 1);
    }
    EXPECT_EQ(winsim::ModuleRefCount(path), 1) << "the module stays loaded";
    EXPECT_EQ(kept->m_nModuleCount, 1u) << "the provider was not finalized";
    delete kept;  // the process end, for this test
    EXPECT_EQ(winsim::ModuleRefCount(path), 0);
}

// The next nothrow allocation of a provider's size fails (the mass-storage and HID providers
// are of one size, and they are made in that order).
void FailNextProviderAllocation() {
    static_assert(sizeof(TBotUTSP) == sizeof(THidTSP), "one size for both scanned providers");
    winsim::AllocationFaults faults;
    faults.size = sizeof(TBotUTSP);
    faults.failingAllocation = 1;
    winsim::SetAllocationFaults(faults);
}

// A mass-storage provider that could not be made leaves the stand-in in slot 0, which hides
// nothing: the HID provider after it is still asked, in the same scan, while the mass-storage
// provider's second allocation fails too; the next scan makes it and lists its key. The scans
// still end at the designed empty slot, before the plug-in provider.
TEST_F(DeviceManagerTest, ProviderThatCouldNotBeMadeHidesNoLaterOneAndIsMadeOnTheNextScan) {
    auto module = DemoPluginModule();
    AddHidKey(kHidPath);
    winsim::AddDisk(kDiskPath, std::make_shared<winsim::VirtualKey>());
    FailNextProviderAllocation();
    TDeviceManager m;
    EXPECT_EQ(winsim::FailedAllocations(), 1);
    EXPECT_EQ(m.m_pBotUTSP, nullptr);
    EXPECT_EQ(m.m_TSPTable[0], static_cast<TBaseTSP*>(&m.m_StandIn));
    ASSERT_NE(m.m_pHidTSP, nullptr);
    EXPECT_EQ(m.m_TSPTable[1], m.m_pHidTSP);
    EXPECT_EQ(m.m_TSPTable[2], nullptr);
    EXPECT_EQ(m.m_TSPTable[3], m.m_pPluginTSP);

    FailNextProviderAllocation();
    char list[4096];
    std::memset(list, 0, sizeof list);
    EXPECT_EQ(m.EnumDevices(list, sizeof list), 1);
    EXPECT_EQ(winsim::FailedAllocations(), 2);
    EXPECT_EQ(std::string(list), std::string(kHidPath) + "02");
    // A stand-in is no provider: a name of its type 0 names nothing.
    TOpenReport report = {DTM_OPEN_DONE, 0, 0, 0, false};
    FailNextProviderAllocation();
    EXPECT_EQ(m.OpenDevice((std::string(kDiskPath) + "00").c_str(), &report), nullptr);
    EXPECT_EQ(report.stage, DTM_OPEN_NO_PROVIDER);

    std::memset(list, 0, sizeof list);
    EXPECT_EQ(m.EnumDevices(list, sizeof list), 2);
    ASSERT_NE(m.m_pBotUTSP, nullptr);
    EXPECT_EQ(m.m_TSPTable[0], m.m_pBotUTSP);
    EXPECT_EQ(m.m_pBotUTSP->m_nType, 1);
    EXPECT_EQ(std::string(list), std::string(kDiskPath) + "01");
    EXPECT_EQ(std::string(list + std::strlen(list) + 1), std::string(kHidPath) + "02");
    TDevice* disk = m.OpenDevice((std::string(kDiskPath) + "01").c_str());
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(disk->pTSP, m.m_pBotUTSP);
    m.CloseDevice(disk);
    EXPECT_EQ(winsim::ModuleLoads(module->Path()), 0);
    EXPECT_EQ(module->Calls().enumDevices, 0);
}

// Threads that find a stand-in at once each make a provider; one wins the slot, the others give
// theirs back (the leak check of the sanitizer build sees a copy that was not), and all of them
// list through the winner.
TEST_F(DeviceManagerTest, RacingScansPutOneProviderInTheSlot) {
    AddHidKey(kHidPath);
    winsim::AddDisk(kDiskPath, std::make_shared<winsim::VirtualKey>());
    for (int round = 0; round < 20; ++round) {
        FailNextProviderAllocation();
        TDeviceManager m;
        ASSERT_EQ(m.m_TSPTable[0], static_cast<TBaseTSP*>(&m.m_StandIn));
        const int kThreads = 8;
        std::atomic<int> listedBoth{0};
        StartTogether(kThreads, [&] {
            char list[4096];
            std::memset(list, 0, sizeof list);
            if (m.EnumDevices(list, sizeof list) == 2) ++listedBoth;
        });
        EXPECT_EQ(listedBoth, kThreads);
        ASSERT_NE(m.m_pBotUTSP, nullptr);
        EXPECT_EQ(m.m_TSPTable[0], m.m_pBotUTSP);
        if (HasFailure()) break;
    }
}

TEST_F(DeviceManagerTest, OpenDeviceSplitsTheNameAndFindsTheProvider) {
    AddHidKey(kHidPath);
    winsim::AddDisk(kDiskPath, std::make_shared<winsim::VirtualKey>());
    TDeviceManager m;
    TDevice* hid = m.OpenDevice((std::string(kHidPath) + "02").c_str());
    ASSERT_NE(hid, nullptr);
    EXPECT_EQ(hid->pTSP, static_cast<TBaseTSP*>(m.m_pHidTSP));
    EXPECT_STREQ(hid->szDevPath, kHidPath);
    EXPECT_EQ(hid->bSecure, 0);
    EXPECT_NE(hid->pLock, nullptr) << "the lock object stays after the opening transaction";
    TDevice* disk = m.OpenDevice((std::string(kDiskPath) + "01").c_str());
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(disk->pTSP, static_cast<TBaseTSP*>(m.m_pBotUTSP));
    // After opening, the lock exists but nobody owns it.
    const auto info = winsim::NamedMutex(LockName(kHidPath));
    EXPECT_TRUE(info.exists);
    EXPECT_EQ(info.ownerThreadId, 0u);
    m.CloseDevice(hid);
    m.CloseDevice(disk);
    ExpectNothingLeft();
}

TEST_F(DeviceManagerTest, NamesThatReachNoProvider) {
    AddHidKey(kHidPath);
    TDeviceManager m;
    for (const char* suffix : {"28", "00", "ab", "03", "", "2"}) {
        EXPECT_EQ(m.OpenDevice((std::string(kHidPath) + suffix).c_str()), nullptr) << suffix;
    }
    EXPECT_EQ(m.OpenDevice("02"), nullptr);
    EXPECT_EQ(m.OpenDevice("x"), nullptr);
    EXPECT_EQ(m.OpenDevice(""), nullptr);
    EXPECT_EQ(m.OpenDevice(nullptr), nullptr);
    EXPECT_EQ(m.OpenDevice((std::string(300, 'p') + "02").c_str()), nullptr) << "path longer than 259";
}

TEST_F(DeviceManagerTest, ThreeCharacterNameIsAOneCharacterPath) {
    AddHidKey("Z");
    TDeviceManager m;
    TDevice* d = m.OpenDevice("Z02");
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->szDevPath, "Z");
    // A path of four characters or fewer leaves the bare prefix as the lock's base name.
    EXPECT_TRUE(winsim::NamedMutex("Session\\1\\DTM_434A618B-F0E8-4dc7-B3A9-87ADA95C878A_").exists);
    m.CloseDevice(d);
}

TEST_F(DeviceManagerTest, SecureKeyOpensOnTheSecureChannel) {
    winsim::VirtualKeyConfig config;
    config.secure = true;
    config.seed = {0x0A, 0x0B, 0x0C, 0x0D};
    auto key = AddHidKey(kHidPath, config);
    TDeviceManager m;
    TDevice* d = m.OpenDevice((std::string(kHidPath) + "02").c_str());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->bSecure, 1);
    std::uint8_t expected[8];
    const std::uint8_t seed[4] = {0x0A, 0x0B, 0x0C, 0x0D};
    DeriveSessionKey(seed, expected);
    EXPECT_EQ(std::memcmp(d->SessionKey, expected, 8), 0);
    EXPECT_EQ(std::memcmp(d->SessionKey, key->SessionKey().data(), 8), 0) << "the key derives the same";
    m.CloseDevice(d);
}

TEST_F(DeviceManagerTest, OpeningFailsWhenTheInformationRequestFails) {
    winsim::VirtualKeyConfig config;
    config.answers["GET INFO"] = {0x6D, 0x00};
    AddHidKey(kHidPath, config);
    TDeviceManager m;
    EXPECT_EQ(m.OpenDevice((std::string(kHidPath) + "02").c_str()), nullptr);
    ExpectNothingLeft();
    EXPECT_EQ(winsim::NamedMutex(LockName(kHidPath)).ownerThreadId, 0u) << "transaction ended";
}

// The open's report says how far it got and why it stopped; the channel is secure only on a
// record made for a key that asked for it. The report handed in starts out saying otherwise.
TEST_F(DeviceManagerTest, OpenReportTellsWhereTheOpenStopped) {
    const std::string hidName = std::string(kHidPath) + "02";
    winsim::VirtualKeyConfig secure;
    secure.secure = true;
    secure.seed = {0x0A, 0x0B, 0x0C, 0x0D};
    winsim::VirtualKeyConfig secureWithoutInfo = secure;
    secureWithoutInfo.answers["GET INFO"] = {0x6D, 0x00};
    const std::string referencePath = std::string(kHidPath) + "\\kbd";
    struct ReportCase {
        const char* what;
        std::string name;
        std::function<void()> setup;
        TOpenStage stage;
        int type;
        DWORD error;  // the report's dwError
        bool infoFailed;
        bool secure;
    };
    const ReportCase cases[] = {
        {"no name", "", [] {}, DTM_OPEN_BAD_NAME, -1, 0, false, false},
        {"no provider of type 28", std::string(kHidPath) + "28", [] { AddHidKey(kHidPath); }, DTM_OPEN_NO_PROVIDER, 28,
         0, false, false},
        {"open refused", hidName,
         [&] {
             winsim::HidFaults faults;
             faults.openError = ERROR_ACCESS_DENIED;
             winsim::AddHidDevice(kHidPath, winsim::FeatureReportKey(), std::make_shared<winsim::VirtualKey>(secure))
                 ->SetFaults(faults);
         },
         DTM_OPEN_PROVIDER_FAILED, 2, ERROR_ACCESS_DENIED, false, false},
        {"no memory for the record", hidName,
         [&] {
             AddHidKey(kHidPath, secure);
             winsim::AllocationFaults faults;
             faults.size = sizeof(TDevice);
             faults.failingAllocation = 1;
             winsim::SetAllocationFaults(faults);
         },
         DTM_OPEN_NO_MEMORY, 2, 0, false, false},
        {"lock refused", hidName,
         [&] {
             AddHidKey(kHidPath, secure);
             FailEveryCreate(ERROR_ACCESS_DENIED);
         },
         DTM_OPEN_NO_LOCK, 2, ERROR_ACCESS_DENIED, false, false},
        {"lock name with a backslash", referencePath + "02", [&] { AddHidKey(referencePath, secure); },
         DTM_OPEN_NO_LOCK, 2, ERROR_PATH_NOT_FOUND, false, false},
        {"information request refused", hidName, [&] { AddHidKey(kHidPath, secureWithoutInfo); }, DTM_OPEN_INFO_FAILED,
         2, 0, true, false},
        {"plain key", hidName, [] { AddHidKey(kHidPath); }, DTM_OPEN_DONE, 2, 0, false, false},
        {"secure key", hidName, [&] { AddHidKey(kHidPath, secure); }, DTM_OPEN_DONE, 2, 0, false, true},
    };
    for (const ReportCase& c : cases) {
        SCOPED_TRACE(c.what);
        winsim::Reset();
        c.setup();
        TDeviceManager m;
        TOpenReport report = {DTM_OPEN_DONE, 77, 77, 77, true};
        TDevice* d = m.OpenDevice(c.name.c_str(), &report);
        EXPECT_EQ(d != nullptr, c.stage == DTM_OPEN_DONE);
        EXPECT_EQ(report.stage, c.stage);
        EXPECT_EQ(report.nType, c.type);
        EXPECT_EQ(report.dwError, c.error);
        EXPECT_EQ(report.ulInfo != 0, c.infoFailed);
        EXPECT_EQ(report.bSecure, c.secure);
        if (d) m.CloseDevice(d);
        winsim::SetMutexFaults(winsim::MutexFaults());
        ExpectNothingLeft(c.what);
    }
}

// A provider that lists one key and counts how often it was asked.
class CountingTSP : public ScriptedTSP {
public:
    int EnumDevice(char* szOut, std::size_t cbOut) override {
        ++listings;
        if (cbOut < 2) return 0;
        std::memcpy(szOut, "K", 2);
        return 1;
    }
    DEVHANDLE OpenDevice(const char* szPath) override {
        ++opens;
        return ScriptedTSP::OpenDevice(szPath);
    }
    int listings = 0;
    int opens = 0;
};

// With no area there is nothing to list into: 0, and no provider is asked.
TEST_F(DeviceManagerTest, ListingIntoNoAreaGivesZeroAndAsksNoProvider) {
    AddHidKey(kHidPath);
    winsim::AddDisk(kDiskPath, std::make_shared<winsim::VirtualKey>());
    EXPECT_EQ(DTM_EnumDevices(nullptr, 4096), 0);
    char list[4096];
    EXPECT_EQ(DTM_EnumDevices(list, sizeof list), 2) << "with an area both are listed";

    TDeviceManager m;
    CountingTSP counting;
    TBaseTSP* const first = m.m_TSPTable[0];
    m.m_TSPTable[0] = &counting;
    EXPECT_EQ(m.EnumDevices(nullptr, 4096), 0);
    EXPECT_EQ(m.EnumDevices(nullptr, 0), 0);
    EXPECT_EQ(counting.listings, 0);
    EXPECT_EQ(m.EnumDevices(list, sizeof list), 2);
    EXPECT_EQ(counting.listings, 1);
    m.m_TSPTable[0] = first;
}

// A manager and, in the word right after its table, a provider that no scan may reach.
struct ManagerWithNeighbour {
    TDeviceManager manager;
    TBaseTSP* pNeighbour;
};

// With every slot filled the scans end with the last slot: all 20 providers are asked, each
// once, in slot order, and whatever lies after the table is neither listed nor opened.
TEST_F(DeviceManagerTest, FullTableAsksExactlyItsTwentyProviders) {
    std::unique_ptr<ManagerWithNeighbour> w(new ManagerWithNeighbour);
    TDeviceManager& m = w->manager;
    TBaseTSP* saved[DTM_TABLE_SLOTS];
    std::memcpy(saved, m.m_TSPTable, sizeof saved);
    CountingTSP providers[DTM_TABLE_SLOTS];
    for (int i = 0; i < DTM_TABLE_SLOTS; ++i) {
        providers[i].m_nType = 10 + i;
        m.m_TSPTable[i] = &providers[i];
    }
    CountingTSP neighbour;
    neighbour.m_nType = 77;
    w->pNeighbour = &neighbour;
    // Where the compiler lays the neighbour elsewhere, the twenty are still checked.
    const bool bAdjacent = reinterpret_cast<std::uintptr_t>(&w->pNeighbour) ==
                           reinterpret_cast<std::uintptr_t>(m.m_TSPTable + DTM_TABLE_SLOTS);
#if defined(__GNUC__) && !defined(__clang__)
    EXPECT_TRUE(bAdjacent) << "the table is no longer the manager's last member: the neighbour guards nothing";
#endif

    std::vector<char> list(4096, 0);
    EXPECT_EQ(m.EnumDevices(list.data(), list.size()), DTM_TABLE_SLOTS);
    std::size_t pos = 0;
    for (int i = 0; i < DTM_TABLE_SLOTS; ++i) {
        EXPECT_EQ(providers[i].listings, 1) << "slot " << i;
        EXPECT_EQ(std::string(list.data() + pos), "K" + std::to_string(10 + i));
        pos += std::strlen(list.data() + pos) + 1;
    }
    EXPECT_EQ(list[pos], '\0');
    EXPECT_EQ(m.OpenDevice("K77"), nullptr);
    if (bAdjacent) {
        EXPECT_EQ(neighbour.listings, 0);
        EXPECT_EQ(neighbour.opens, 0);
    }
    for (const CountingTSP& p : providers) EXPECT_EQ(p.opens, 0);
    std::memcpy(m.m_TSPTable, saved, sizeof saved);
}

TEST_F(DeviceManagerTest, SendDataArguments) {
    ScriptedTSP tsp;
    TDevice d = ScriptedDevice(&tsp);
    char reply[64] = "unchanged";
    DWORD sw = 0x1234;
    EXPECT_EQ(DeviceManager().SendData(nullptr, "00A4", reply, sizeof reply, &sw), static_cast<int>(0x8000000E));
    EXPECT_EQ(DeviceManager().SendData(&d, nullptr, reply, sizeof reply, &sw), static_cast<int>(0x8000000E));
    EXPECT_EQ(DeviceManager().SendData(&d, "00A40000", nullptr, sizeof reply, &sw), static_cast<int>(0x8000000E));
    EXPECT_EQ(DeviceManager().SendData(&d, "00A40000", reply, sizeof reply, nullptr), static_cast<int>(0x8000000E));
    EXPECT_STREQ(reply, "unchanged");
    EXPECT_EQ(sw, 0x1234u);
    EXPECT_EQ(DTM_SendData(&d, "00A40000", nullptr, 0, &sw), -1);
    EXPECT_EQ(DTM_SendData(&d, "00A40000", reply, sizeof reply, nullptr), -1);
    EXPECT_TRUE(tsp.sent.empty());
    // Otherwise both outputs are cleared before the call.
    EXPECT_EQ(DTM_SendData(nullptr, "00A40000", reply, sizeof reply, &sw), static_cast<int>(0x8000000E));
    EXPECT_STREQ(reply, "");
    EXPECT_EQ(sw, 0u);
}

TEST_F(DeviceManagerTest, ProviderFailureLeavesStatusWordTwelveOnBothPaths) {
    ScriptedTSP tsp;
    TDevice d = ScriptedDevice(&tsp);
    char reply[64];
    DWORD sw = 0;
    tsp.Fail();
    EXPECT_LT(DTM_SendData(&d, "00A40000000002DF01", reply, sizeof reply, &sw), 0);
    EXPECT_EQ(sw, 12u);
    d.bSecure = 1;
    tsp.Fail();
    sw = 0;
    EXPECT_LT(DTM_SendData(&d, "00A40000000002DF01", reply, sizeof reply, &sw), 0);
    EXPECT_EQ(sw, 12u);
}

TEST_F(DeviceManagerTest, SecurePathWrapsCommandsButNotTheInformationRequest) {
    ScriptedTSP tsp;
    TDevice d = ScriptedDevice(&tsp);
    d.bSecure = 1;
    const std::uint8_t seed[4] = {1, 2, 3, 4};
    DeriveSessionKey(seed, d.SessionKey);
    char reply[64];
    DWORD sw = 0;
    // The info type 2 request travels as given, in both its forms, and its reply is not deciphered.
    tsp.Reply({0xAB, 0xCD, 0x90, 0x00});
    EXPECT_EQ(DTM_SendData(&d, "803200020000FF", reply, sizeof reply, &sw), 2);
    tsp.Reply({0x90, 0x00});
    DTM_SendData(&d, "80320002000020", reply, sizeof reply, &sw);
    EXPECT_EQ(tsp.sent[0], "803200020000FF");
    EXPECT_EQ(tsp.sent[1], "80320002000020");
    tsp.Reply({0xAB, 0xCD, 0x90, 0x00});
    DTM_SendData(&d, "803200020000FF", reply, sizeof reply, &sw);
    EXPECT_STREQ(reply, "ABCD");

    // Other commands are wrapped, and their replies unwrapped with a fresh keystream.
    char wrapped[64];
    ASSERT_TRUE(WrapCommand(d.SessionKey, "00A40000000002DF01", wrapped, sizeof wrapped));
    char cipherReply[8] = "ABCD";
    ASSERT_TRUE(UnwrapReply(d.SessionKey, cipherReply));  // RC4 is its own inverse
    tsp.Reply({static_cast<BYTE>(std::stoi(std::string(cipherReply, 2), nullptr, 16)),
               static_cast<BYTE>(std::stoi(std::string(cipherReply + 2, 2), nullptr, 16)), 0x90, 0x00});
    EXPECT_EQ(DTM_SendData(&d, "00A40000000002DF01", reply, sizeof reply, &sw), 2);
    EXPECT_EQ(tsp.sent.back(), wrapped);
    EXPECT_STRNE(wrapped, "00A40000000002DF01");
    EXPECT_STREQ(reply, "ABCD");
    EXPECT_EQ(sw, 0x9000u);
}

TEST_F(DeviceManagerTest, BeginTransactionOnAnEmptyPath) {
    ScriptedTSP tsp;
    TDevice d = ScriptedDevice(&tsp, "");
    SetLastError(0);
    EXPECT_EQ(DeviceManager().BeginTransaction(&d, 300000), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
    EXPECT_EQ(d.pLock, nullptr);
    EXPECT_EQ(DeviceManager().BeginTransaction(nullptr, 0), nullptr);
    EXPECT_EQ(DeviceManager().EndTransaction(nullptr), 0);
    DeviceManager().CloseDevice(nullptr);
}

TEST_F(DeviceManagerTest, TransactionsNestForOneThreadAndCountEachTimeout) {
    ScriptedTSP tsp;
    TDevice d = ScriptedDevice(&tsp);
    const int before = g_nTransactionCount;
    EXPECT_EQ(DeviceManager().BeginTransaction(&d, 0), &d);
    EXPECT_EQ(DeviceManager().BeginTransaction(&d, 0xFFFFFFFF), &d);
    EXPECT_EQ(g_nTransactionCount, before + 2);
    const std::string name = LockName(d.szDevPath);
    EXPECT_EQ(winsim::NamedMutex(name).recursion, 2);
    EXPECT_EQ(DeviceManager().EndTransaction(&d), 0);
    EXPECT_EQ(DeviceManager().EndTransaction(&d), 0);
    EXPECT_EQ(g_nTransactionCount, before);
    EXPECT_EQ(winsim::NamedMutex(name).ownerThreadId, 0u);
    DeviceManager().CloseDevice(new TDevice(d));
    EXPECT_EQ(tsp.closes, 1);
    EXPECT_FALSE(winsim::NamedMutex(name).exists) << "closed with its last handle";
}

TEST_F(DeviceManagerTest, SecondThreadWaitsUntilBothNestedTransactionsEnd) {
    ScriptedTSP tsp;
    TDevice d = ScriptedDevice(&tsp);
    ASSERT_EQ(DeviceManager().BeginTransaction(&d, 0), &d);
    ASSERT_EQ(DeviceManager().BeginTransaction(&d, 0), &d);
    std::atomic<bool> entered{false};
    TDevice other = ScriptedDevice(&tsp);  // the same key opened by another caller
    std::thread t([&] {
        DeviceManager().BeginTransaction(&other, 0);
        entered = true;
        DeviceManager().EndTransaction(&other);
    });
    const std::string name = LockName(d.szDevPath);
    while (winsim::NamedMutex(name).waiters == 0) std::this_thread::yield();
    DeviceManager().EndTransaction(&d);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(entered) << "still held once";
    DeviceManager().EndTransaction(&d);
    t.join();
    EXPECT_TRUE(entered);
    delete other.pLock;
    delete d.pLock;
}

// Another process creates the lock between this one's Open and Create, and closes it at once:
// the handle Create was given is the lock, so the key is not missed.
TEST_F(DeviceManagerTest, LockCreatedElsewhereBetweenOpenAndCreateIsHeld) {
    ScriptedTSP tsp;
    TDevice d = ScriptedDevice(&tsp);
    const std::string name = LockName(d.szDevPath);
    winsim::SetBeforeCreateMutex([&](const std::string& n) {
        if (n == name) winsim::HoldMutexElsewhere(n);
    });
    winsim::SetMutexCallObserver([&](const winsim::MutexCall& call) {
        if (call.api == "CreateMutexA" && call.name == name) winsim::DropMutexElsewhere(name);
    });
    EXPECT_EQ(DeviceManager().BeginTransaction(&d, 0), &d);
    winsim::SetMutexCallObserver(nullptr);
    EXPECT_NE(d.pLock, nullptr);
    EXPECT_NE(d.pLock->GetHandle(), nullptr);
    EXPECT_EQ(winsim::NamedMutex(name).ownerThreadId, GetCurrentThreadId());
    DeviceManager().EndTransaction(&d);
    winsim::SetBeforeCreateMutex(nullptr);
    delete d.pLock;
}

// A transaction on a fresh record while the lock's calls fail as `fail` sets them to: refused,
// the lock object stays with the record, and the lock is made (or not) but never owned.
void ExpectTransactionRefused(void (*fail)(), bool made) {
    ScriptedTSP tsp;
    TDevice d = ScriptedDevice(&tsp);
    fail();
    EXPECT_EQ(DeviceManager().BeginTransaction(&d, 0), nullptr);
    winsim::SetMutexFaults(winsim::MutexFaults());
    ASSERT_NE(d.pLock, nullptr) << "the lock object stays with the record";
    EXPECT_EQ(d.pLock->GetHandle() != nullptr, made) << (made ? "made, but never owned" : "it was never made");
    const winsim::MutexInfo lock = winsim::NamedMutex(LockName(d.szDevPath));
    EXPECT_EQ(lock.exists, made);
    EXPECT_EQ(lock.ownerThreadId, 0u);
    delete d.pLock;
}

TEST_F(DeviceManagerTest, LockThatCannotBeMadeFailsTheTransaction) {
    ExpectTransactionRefused([] { FailEveryCreate(ERROR_ACCESS_DENIED); }, false);
}

TEST_F(DeviceManagerTest, LockThatCannotBeWaitedForFailsTheTransaction) {
    // The lock is opened or made, and only the wait fails.
    ExpectTransactionRefused([] { FailEveryWait(ERROR_INVALID_HANDLE); }, true);
}

}  // namespace
