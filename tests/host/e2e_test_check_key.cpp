// CheckKeyExist from end to end: Gandrel.so loaded as the tool loads the DLL, on a simulated
// machine laid out from a scenario, with virtual keys behind HID and mass-storage devices.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "dll_loader.h"
#include "machine_test.h"
#include "scenario.h"
#include "start_together.h"
#include "winsim_file.h"
#include "winsim_hid.h"
#include "winsim_security.h"
#include "winsim_key.h"
#include "winsim_memory.h"
#include "winsim_module.h"
#include "winsim_sync.h"

namespace {

using nlohmann::json;

struct ProbeRun {
    int result = -9;
    scenario::Machine machine;
};

// Builds the machine, loads the library (which builds its providers then), calls the export.
ProbeRun CheckKeyExistOn(const json& keys, const json& extra = json::object()) {
    json s = extra;
    s["keys"] = keys;
    s["calls"] = json::array();
    ProbeRun run;
    std::string error;
    EXPECT_TRUE(scenario::Build(s, &run.machine, &error)) << error;
    LoadedLibrary gandrel("Gandrel");
    EXPECT_TRUE(gandrel.loaded()) << gandrel.error();
    auto check = gandrel.Export<int (*)()>("CheckKeyExist");
    EXPECT_NE(check, nullptr);
    if (check) run.result = check();
    ExpectNothingLeft("by the key check");
    return run;
}

json Key(const std::string& label, const std::string& transport = "hid") {
    return {{"transport", transport}, {"label", label}};
}

// The commands a key received, as it understood them (deciphered), as hex.
std::vector<std::string> Commands(const std::shared_ptr<winsim::VirtualKey>& key) {
    std::vector<std::string> out;
    for (const auto& c : key->Commands()) {
        static const char digits[] = "0123456789ABCDEF";
        std::string s;
        for (auto b : c) {
            s.push_back(digits[b >> 4]);
            s.push_back(digits[b & 15]);
        }
        out.push_back(s);
    }
    return out;
}

const std::vector<std::string> kProbe = {"803200020000FF", "00A40000000002DF01", "00A400000000020001",
                                         "00B0000000004C"};

TEST(CheckKeyExist, NoKeyAttached) { EXPECT_EQ(CheckKeyExistOn(json::array()).result, 0); }

TEST(CheckKeyExist, LabelsAreJudgedAgainstTheProviderName) {
    struct LabelCase {
        json key;
        int expected;
    };
    const LabelCase cases[] = {
        {Key("QORCSP_19_73_2G"), 1},
        {Key("qorcsp_19_73_2g"), 1},
        {Key("CSP"), 1},
        {Key("19"), 1},
        {Key("QORCSP_19_73_2G_A"), 0},
        {Key("OTHERCSP_1"), 0},
        {Key("G_"), 0},
        {{{"transport", "hid"}, {"label", "XYZ"}, {"label_length", 0}}, 1},
        {{{"transport", "hid"}, {"label", "XYZ"}, {"label_length", 255}}, 1},
        {{{"transport", "hid"}, {"label_hex", "004142"}}, 1},                 // cut at its first NUL: empty
        {{{"transport", "hid"}, {"label_hex", "43530053"}}, 1},               // "CS" then a NUL
        {{{"transport", "hid"}, {"label", "QORX"}, {"label_length", 3}}, 1},  // "QOR"
        {Key(""), 1},
    };
    for (const LabelCase& c : cases) {
        SCOPED_TRACE(c.key.dump());
        EXPECT_EQ(CheckKeyExistOn(json::array({c.key})).result, c.expected);
    }
}

TEST(CheckKeyExist, EachAcceptedKeyIsProbedWithTheThreeCommands) {
    ProbeRun run = CheckKeyExistOn(json::array({Key("QORCSP_19_73_2G")}));
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(Commands(run.machine.keys[0]), kProbe);
}

TEST(CheckKeyExist, RefusedSelectionEndsTheTransactionAndClosesTheKey) {
    json key = Key("QORCSP_19_73_2G");
    key["answers"] = {{"SELECT DF01", "6A82"}};
    ProbeRun run = CheckKeyExistOn(json::array({key}));
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(Commands(run.machine.keys[0]), (std::vector<std::string>{kProbe[0], kProbe[1]}));
    for (const std::string& name : winsim::NamedMutexes()) EXPECT_EQ(winsim::NamedMutex(name).ownerThreadId, 0u);
}

TEST(CheckKeyExist, OtherRefusalsLeaveTheKeyOut) {
    for (const char* kind : {"SELECT 0001", "READ BINARY", "GET INFO"}) {
        SCOPED_TRACE(kind);
        json key = Key("QORCSP_19_73_2G");
        key["answers"] = {{kind, "6A82"}};
        EXPECT_EQ(CheckKeyExistOn(json::array({key})).result, 0);
    }
}

TEST(CheckKeyExist, BareZeroStatusOnReadBinaryLeavesABlankLabel) {
    json key = Key("OTHERCSP");
    key["answers"] = {{"READ BINARY", "0000"}};
    EXPECT_EQ(CheckKeyExistOn(json::array({key})).result, 1);
}

TEST(CheckKeyExist, TwoKeysTheFirstRefused) {
    json first = Key("QORCSP_19_73_2G");
    first["answers"] = {{"SELECT DF01", "6A82"}};
    ProbeRun run = CheckKeyExistOn(json::array({first, Key("QORCSP_19_73_2G")}));
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(Commands(run.machine.keys[0]).size(), 2u);
    EXPECT_EQ(Commands(run.machine.keys[1]), kProbe);
}

TEST(CheckKeyExist, EveryKeyIsProbedEvenAfterOneIsAccepted) {
    ProbeRun run = CheckKeyExistOn(json::array({Key("QORCSP_19_73_2G"), Key("OTHER"), Key("CSP")}));
    EXPECT_EQ(run.result, 1);
    for (const auto& key : run.machine.keys) EXPECT_EQ(Commands(key), kProbe);
}

TEST(CheckKeyExist, InformationRequestAnsweredWithTheLengthToAskFor) {
    json key = Key("QORCSP_19_73_2G");
    key["answers"] = {{"GET INFO first", "6C20"}};
    ProbeRun run = CheckKeyExistOn(json::array({key}));
    EXPECT_EQ(run.result, 1);
    auto commands = Commands(run.machine.keys[0]);
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(commands[0], "803200020000FF");
    EXPECT_EQ(commands[1], "80320002000020");
}

TEST(CheckKeyExist, InformationRequestFailingOrRefused) {
    json refused = Key("QORCSP_19_73_2G");
    refused["answers"] = {{"GET INFO", "6D00"}};
    ProbeRun run = CheckKeyExistOn(json::array({refused}));
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(Commands(run.machine.keys[0]).size(), 1u) << "a key that cannot be opened gets nothing more";
    json twice = Key("QORCSP_19_73_2G");
    twice["answers"] = {{"GET INFO first", "6C20"}, {"GET INFO", "6C10"}};
    EXPECT_EQ(CheckKeyExistOn(json::array({twice})).result, 0);
}

TEST(CheckKeyExist, SecureKeyIsSpokenToThroughTheChannel) {
    json key = Key("QORCSP_19_73_2G", "mass-storage");
    key["secure"] = true;
    key["seed"] = "0A0B0C0D";
    ProbeRun run = CheckKeyExistOn(json::array({key}));
    EXPECT_EQ(run.result, 1);
    // The key deciphered every command back to the plain probe.
    EXPECT_EQ(Commands(run.machine.keys[0]), kProbe);
}

TEST(CheckKeyExist, SecureKeyWithTheWrongLabelIsStillJudged) {
    json key = Key("OTHER", "hid");
    key["secure"] = true;
    EXPECT_EQ(CheckKeyExistOn(json::array({key})).result, 0);
}

TEST(CheckKeyExist, TransportsAndReportModes) {
    struct TransportCase {
        json key;
        int expected;
    };
    // One report carries a whole reply: the 76-byte information file with its status word and
    // frame header needs 81 bytes after the report id.
    const TransportCase cases[] = {
        {{{"transport", "hid"}, {"reports", "feature"}, {"label", "CSP"}}, 1},
        {{{"transport", "hid"}, {"reports", "input-output"}, {"label", "CSP"}}, 1},
        {{{"transport", "hid"}, {"reports", "input-output"}, {"report_length", 82}, {"label", "CSP"}}, 1},
        {{{"transport", "hid"}, {"reports", "feature"}, {"report_length", 82}, {"label", "CSP"}}, 1},
        {{{"transport", "hid"}, {"reports", "input-output"}, {"report_length", 81}, {"label", "CSP"}}, 0},
        {{{"transport", "hid"}, {"reports", "feature"}, {"report_length", 65}, {"label", "CSP"}}, 0},
        {{{"transport", "mass-storage"}, {"class", "disk"}, {"label", "CSP"}}, 1},
        {{{"transport", "mass-storage"}, {"class", "cdrom"}, {"label", "CSP"}}, 1},
    };
    for (const TransportCase& c : cases) {
        SCOPED_TRACE(c.key.dump());
        EXPECT_EQ(CheckKeyExistOn(json::array({c.key})).result, c.expected);
    }
}

TEST(CheckKeyExist, OtherVendorsAndPathsWithoutTheMakerWordAreNotListed) {
    json hid = Key("QORCSP_19_73_2G");
    hid["vendor_id"] = 0x1234;
    json disk = Key("QORCSP_19_73_2G", "mass-storage");
    disk["path"] = "\\\\?\\usbstor#disk&ven_other&prod_x#1&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
    ProbeRun run = CheckKeyExistOn(json::array({hid, disk}));
    EXPECT_EQ(run.result, 0);
    EXPECT_TRUE(Commands(run.machine.keys[0]).empty());
    EXPECT_TRUE(Commands(run.machine.keys[1]).empty());
}

TEST(CheckKeyExist, BusyDisconnectedAndUnopenableKeys) {
    struct FaultCase {
        json key;
        int expected;
    };
    const FaultCase cases[] = {
        {{{"transport", "hid"}, {"label", "CSP"}, {"busy", 3}}, 1},
        {{{"transport", "hid"}, {"label", "CSP"}, {"busy", 201}}, 0},  // never answers within the polls
        {{{"transport", "hid"}, {"label", "CSP"}, {"disconnected", 2}}, 1},
        {{{"transport", "hid"}, {"label", "CSP"}, {"disconnected", 21}}, 0},
        {{{"transport", "hid"}, {"label", "CSP"}, {"unopenable", true}}, 0},
        {{{"transport", "mass-storage"}, {"label", "CSP"}, {"bad_reads", 5}}, 1},
        {{{"transport", "mass-storage"}, {"label", "CSP"}, {"bad_reads", 6}}, 0},
        {{{"transport", "mass-storage"}, {"label", "CSP"}, {"unopenable", true}}, 0},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.key.dump());
        EXPECT_EQ(CheckKeyExistOn(json::array({c.key})).result, c.expected);
    }
}

// An interface path with a reference string puts a backslash into the lock name after its
// prefix: Windows refuses to make such a mutex, so the key is opened but never probed, on every
// version's prefix; the key beside it still is.
TEST(CheckKeyExist, PathWithAReferenceStringHasNoLockAndIsRefused) {
    const char* const windows[] = {"Windows 10", "Windows XP", "Windows 98"};
    const json versions[] = {{{"platform", 2}, {"major", 10}, {"minor", 0}, {"build", 19045}},
                             {{"platform", 2}, {"major", 5}, {"minor", 1}, {"build", 2600}},
                             {{"platform", 1}, {"major", 4}, {"minor", 10}, {"build", 1998}}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(windows[i]);
        json hid = Key("CSP");
        hid["path"] = "\\\\?\\hid#vid_14d6&pid_0001#7&1a2b&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}\\kbd";
        json disk = Key("CSP", "mass-storage");
        disk["path"] = "\\\\?\\usbstor#disk&ven_velkarn&prod_k#1&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}\\x";
        ProbeRun run = CheckKeyExistOn(json::array({hid, disk}), {{"windows", versions[i]}});
        EXPECT_EQ(run.result, 0);
        EXPECT_TRUE(Commands(run.machine.keys[0]).empty());
        EXPECT_TRUE(Commands(run.machine.keys[1]).empty());
        // The same keys without the reference string are accepted.
        hid.erase("path");
        disk.erase("path");
        EXPECT_EQ(CheckKeyExistOn(json::array({hid}), {{"windows", versions[i]}}).result, 1);
        EXPECT_EQ(CheckKeyExistOn(json::array({disk}), {{"windows", versions[i]}}).result, 1);
    }
}

TEST(CheckKeyExist, UnopenableKeyDoesNotHideTheNextOne) {
    json bad = Key("CSP");
    bad["unopenable"] = true;
    EXPECT_EQ(CheckKeyExistOn(json::array({bad, Key("CSP", "mass-storage")})).result, 1);
}

// What anyone who can write to the host program's folder may put there: neither a plug-in
// module nor a hid.dll of theirs is loaded by the library's load or by any export.
TEST(LoadSafety, NothingBesideTheHostProgramIsLoaded) {
    json s = {{"modules", json::array({{{"file", "TSP_Demo.dll"}, {"type", 5}, {"devices", {"KEY1"}}}})},
              {"keys", json::array({Key("CSP")})},
              {"calls", json::array()}};
    scenario::Machine machine;
    std::string error;
    ASSERT_TRUE(scenario::Build(s, &machine, &error)) << error;
    const std::string plugin = winsim::HostProgramFolder() + "TSP_Demo.dll";
    const std::string planted = winsim::HostProgramFolder() + "hid.dll";
    winsim::RegisterModule({planted, {}});
    for (const bool bSearchFlags : {true, false}) {
        SCOPED_TRACE(bSearchFlags ? "LoadLibraryExA with the system folder's flag" : "the system folder's full path");
        winsim::FileFaults faults;
        faults.searchFlagsMissing = !bSearchFlags;
        winsim::SetFileFaults(faults);
        const int nHidLoads = winsim::ModuleLoads(winsim::kHidPath);
        {
            LoadedLibrary gandrel("Gandrel");
            ASSERT_TRUE(gandrel.loaded()) << gandrel.error();
            EXPECT_EQ(winsim::ModuleLoads(winsim::kHidPath), nHidLoads) << "hid.dll loaded at load";
            EXPECT_EQ(gandrel.Export<int (*)(const char*)>("QOR_Gandrel")("1.2.3.4"), 1);
            EXPECT_EQ(gandrel.Export<int (*)()>("CheckKeyExist")(), 1);
            EXPECT_EQ(winsim::ModuleLoads(winsim::kHidPath), nHidLoads + 1) << "hid.dll from the system folder, once";
        }
        EXPECT_EQ(winsim::ModuleLoads(plugin), 0);
        EXPECT_EQ(winsim::ModuleLoads(planted), 0);
    }
    winsim::SetFileFaults(winsim::FileFaults());
}

// Without the HID class library the HID provider lists nothing; mass-storage keys still count.
TEST(LoadSafety, WithoutHidDllOnlyMassStorageKeysAreSeen) {
    for (const bool bMassStorage : {false, true}) {
        json keys = json::array({Key("CSP")});
        if (bMassStorage) keys.push_back(Key("CSP", "mass-storage"));
        json s = {{"keys", keys}, {"calls", json::array()}};
        scenario::Machine machine;
        std::string error;
        ASSERT_TRUE(scenario::Build(s, &machine, &error)) << error;
        winsim::SetHidLibraryLoadable(false);
        LoadedLibrary gandrel("Gandrel");
        ASSERT_TRUE(gandrel.loaded()) << gandrel.error();
        EXPECT_EQ(gandrel.Export<int (*)()>("CheckKeyExist")(), bMassStorage ? 1 : 0);
        EXPECT_EQ(machine.keys[0]->Commands().size(), 0u) << "the HID key was spoken to";
    }
}

// A hid.dll that cannot be had at the first call (not loadable, or without one of the six
// functions) leaves the HID keys out of that call only: the next call, with hid.dll whole again,
// examines them. One that lacked a function was given back, not kept.
TEST(FirstUse, HidDllThatFailedIsTriedAgainOnTheNextCall) {
    struct HidCase {
        const char* what;
        std::function<void()> breakHid;
    };
    const HidCase cases[] = {
        {"not loadable", [] { winsim::SetHidLibraryLoadable(false); }},
        {"without HidD_GetAttributes", [] { winsim::SetHidLibraryLacking("HidD_GetAttributes"); }},
        {"without HidD_GetFeature", [] { winsim::SetHidLibraryLacking("HidD_GetFeature"); }},
    };
    for (const HidCase& c : cases) {
        SCOPED_TRACE(c.what);
        scenario::Machine machine;
        std::string error;
        ASSERT_TRUE(scenario::Build({{"keys", json::array({Key("CSP")})}, {"calls", json::array()}}, &machine, &error))
            << error;
        c.breakHid();
        LoadedLibrary gandrel("Gandrel");
        ASSERT_TRUE(gandrel.loaded()) << gandrel.error();
        auto check = gandrel.Export<int (*)()>("CheckKeyExist");
        ASSERT_NE(check, nullptr);
        EXPECT_EQ(check(), 0);
        EXPECT_TRUE(machine.keys[0]->Commands().empty());
        EXPECT_EQ(winsim::ModuleRefCount(winsim::kHidPath), 0) << "hid.dll kept after it failed";
        EXPECT_FALSE(winsim::ModulePinned(winsim::kHidPath));
        winsim::SetHidLibraryLoadable(true);
        EXPECT_EQ(check(), 1);
        EXPECT_EQ(Commands(machine.keys[0]), kProbe);
        EXPECT_TRUE(winsim::ModulePinned(winsim::kHidPath));
    }
}

// However often the library is loaded, used and unloaded, the process holds hid.dll once: pinned,
// with the reference each load took given back.
TEST(FirstUse, HidDllIsHeldOncePerProcess) {
    scenario::Machine machine;
    std::string error;
    ASSERT_TRUE(scenario::Build({{"keys", json::array({Key("CSP")})}, {"calls", json::array()}}, &machine, &error))
        << error;
    const int kLoads = 25;
    for (int i = 0; i < kLoads; ++i) {
        LoadedLibrary gandrel("Gandrel");
        ASSERT_TRUE(gandrel.loaded()) << gandrel.error();
        EXPECT_EQ(gandrel.Export<int (*)()>("CheckKeyExist")(), 1);
        EXPECT_EQ(gandrel.Export<int (*)()>("CheckKeyExist")(), 1);
        EXPECT_EQ(winsim::ModuleRefCount(winsim::kHidPath), 1) << "after load " << i + 1;
    }
    EXPECT_EQ(winsim::ModuleLoads(winsim::kHidPath), kLoads) << "once a load, on its first use";
    EXPECT_EQ(winsim::ModuleRefCount(winsim::kHidPath), 1);
    EXPECT_TRUE(winsim::ModulePinned(winsim::kHidPath));
}

// The mass-storage provider's allocation fails at the library's first call: the call still
// finds both keys (the HID key behind the provider's slot, the mass-storage key by the provider
// made again for the scan), and so does the next.
TEST(FirstUse, ProviderThatCouldNotBeMadeAtFirstUseCostsNoKey) {
    scenario::Machine machine;
    std::string error;
    ASSERT_TRUE(
        scenario::Build({{"keys", json::array({Key("QORCSP"), Key("CSP", "mass-storage")})}, {"calls", json::array()}},
                        &machine, &error))
        << error;
    LoadedLibrary gandrel("Gandrel");
    ASSERT_TRUE(gandrel.loaded()) << gandrel.error();
    auto check = gandrel.Export<int (*)()>("CheckKeyExist");
    ASSERT_NE(check, nullptr);
    // The first allocation of the first call is the mass-storage provider.
    winsim::AllocationFaults faults;
    faults.failingAllocation = 1;
    winsim::SetAllocationFaults(faults);
    EXPECT_EQ(check(), 1);
    EXPECT_EQ(winsim::FailedAllocations(), 1);
    EXPECT_EQ(Commands(machine.keys[0]), kProbe);
    EXPECT_EQ(Commands(machine.keys[1]), kProbe);
    EXPECT_EQ(check(), 1);
    EXPECT_EQ(machine.keys[1]->Commands().size(), 2 * kProbe.size());
}

json SecureCdrom() {
    return {{"transport", "mass-storage"}, {"class", "cdrom"}, {"label", "QORCSP_19_73_2G"}, {"secure", true}};
}

// Lays out the keys, loads the library and returns its CheckKeyExist (null when it did not load).
int (*LoadBeside(const json& keys, scenario::Machine* machine, std::unique_ptr<LoadedLibrary>* gandrel))() {
    std::string error;
    EXPECT_TRUE(scenario::Build({{"keys", keys}, {"calls", json::array()}}, machine, &error)) << error;
    gandrel->reset(new LoadedLibrary("Gandrel"));
    EXPECT_TRUE((*gandrel)->loaded()) << (*gandrel)->error();
    return (*gandrel)->Export<int (*)()>("CheckKeyExist");
}

// Every thread's first call at once: the setup (the security attributes, hid.dll, the
// providers) runs once, and every call finds both accepted keys.
TEST(LoadSafety, ConcurrentFirstCallsSetUpOnceAndAllSeeTheKeys) {
    for (int round = 0; round < 20; ++round) {
        scenario::Machine machine;
        std::unique_ptr<LoadedLibrary> gandrel;
        auto check = LoadBeside(json::array({Key("CSP"), SecureCdrom()}), &machine, &gandrel);
        ASSERT_NE(check, nullptr);
        const int kThreads = 8;
        std::atomic<int> accepted{0};
        StartTogether(kThreads, [&] {
            if (check() == 1) ++accepted;
        });
        EXPECT_EQ(accepted, kThreads);
        EXPECT_EQ(winsim::ModuleLoads(winsim::kHidPath), 1);
        EXPECT_EQ(winsim::ModuleLoads(winsim::kAdvapi32Path), 1) << "the security attributes were built more than once";
        if (HasFailure()) break;
    }
}

// A caller's worker thread may have a small stack. The key check with a HID key of input and
// output reports, a secure mass-storage key and a CD-ROM key whose first reads are rejected (a
// live trace line each), the deepest ways through it, goes at most 12 KiB below its caller:
// measured from the caller's frame to the lowest frame at which the library called into the
// simulated Windows, so the simulator's own frames do not count. (tests/windows_side's
// stack_with_keys measures the real DLL under Wine, Wine's frames included.)
TEST(LoadSafety, CheckKeyExistStaysWithin12KiBOfStack) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's frames are larger than the build's";
#else
    json keys = json::array({{{"transport", "hid"}, {"reports", "input-output"}, {"label", "CSP"}},
                             SecureCdrom(),
                             {{"transport", "mass-storage"}, {"class", "cdrom"}, {"label", "CSP"}, {"bad_reads", 2}}});
    scenario::Machine machine;
    std::unique_ptr<LoadedLibrary> gandrel;
    auto check = LoadBeside(keys, &machine, &gandrel);
    ASSERT_NE(check, nullptr);
    int result = -1;
    std::uintptr_t caller = 0;
    std::uintptr_t lowest = 0;
    std::thread([&] {
        caller = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
        winsim::ForgetLowestCallFrame();
        result = check();
        lowest = winsim::LowestCallFrame();
    }).join();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(machine.keys[0]->Commands().size(), 4u);
    EXPECT_EQ(machine.keys[1]->Commands().size(), 4u);
    EXPECT_EQ(machine.keys[2]->Commands().size(), 4u);
    ASSERT_LT(lowest, caller);
    const std::size_t used = caller - lowest;
    EXPECT_LE(used, 12u * 1024) << used << " bytes of stack";
    std::printf("CheckKeyExist went %zu bytes below its caller\n", used);
#endif
}

// Lays out one HID key and loads the library; the lock name is the one every process forms.
class HeldKeyTest : public ::testing::Test {
protected:
    void SetUp() override {
        json s = {{"keys", json::array({Key("CSP")})}, {"calls", json::array()}};
        std::string error;
        ASSERT_TRUE(scenario::Build(s, &machine, &error)) << error;
        lockName =
            "Session\\1\\DTM_434A618B-F0E8-4dc7-B3A9-87ADA95C878A_" + scenario::DefaultPath("hid", "disk", 0).substr(4);
        gandrel.reset(new LoadedLibrary("Gandrel"));
        check = gandrel->Export<int (*)()>("CheckKeyExist");
        ASSERT_NE(check, nullptr);
    }
    scenario::Machine machine;
    std::string lockName;
    std::unique_ptr<LoadedLibrary> gandrel;
    int (*check)() = nullptr;
};

TEST_F(HeldKeyTest, ProbeWaitsForTheHolderAndThenCompletes) {
    std::atomic<bool> held{false}, release{false}, done{false};
    std::thread holder([&] {
        HANDLE h = CreateMutexA(nullptr, FALSE, lockName.c_str());
        WaitForSingleObject(h, INFINITE);
        held = true;
        while (!release) std::this_thread::yield();
        ReleaseMutex(h);
        CloseHandle(h);
    });
    while (!held) std::this_thread::yield();
    int result = -1;
    std::thread prober([&] {
        result = check();
        done = true;
    });
    while (winsim::NamedMutex(lockName).waiters == 0) std::this_thread::yield();
    EXPECT_FALSE(done);
    release = true;
    prober.join();
    holder.join();
    EXPECT_EQ(result, 1);
}

TEST_F(HeldKeyTest, OwnerThatEndsWithoutReleasingDoesNotBlockTheNext) {
    std::thread owner([&] {
        HANDLE h = CreateMutexA(nullptr, FALSE, lockName.c_str());
        WaitForSingleObject(h, INFINITE);
        winsim::HoldMutexElsewhere(lockName);  // the name outlives the thread's handle
        CloseHandle(h);
    });
    owner.join();
    EXPECT_TRUE(winsim::NamedMutex(lockName).abandoned);
    EXPECT_EQ(check(), 1);
    winsim::DropMutexElsewhere(lockName);
}

}  // namespace
