// CheckKeyExist over keys that fail and over machines at the edges of the lists: keys that
// vanish once opened or in the middle of the probe, keys that never answer, keys whose frames
// say another length than they send, on each transport; interface paths around the 260-byte
// path buffer and the lock name limit; 127, 128 and 300 keys on one provider, against the
// provider's 33147-byte path list, the 33020-byte device list and the 2048-byte key list.
// Whatever the keys do, the check ends in bounded (virtual) time, every device is closed, no
// lock stays owned, and no list is written past its area.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "botu_tsp.h"
#include "dbm.h"
#include "machine_test.h"
#include "winsim.h"
#include "winsim_hid.h"
#include "winsim_key.h"
#include "winsim_scsi.h"
#include "winsim_setupapi.h"

extern "C" int CheckKeyExist();

namespace {

typedef std::vector<std::uint8_t> Bytes;

const char kLabel[] = "QORCSP_19_73_2G";
const DWORD kGone = ERROR_DEVICE_NOT_CONNECTED;

std::shared_ptr<winsim::VirtualKey> GoodKey() {
    winsim::VirtualKeyConfig config;
    config.label.assign(kLabel, kLabel + std::strlen(kLabel));
    return std::make_shared<winsim::VirtualKey>(config);
}

// The virtual key, but from a given frame on it stays silent or its frames' length fields lie.
class LyingKey : public winsim::KeyFirmware {
public:
    enum Lie { None, Silent, SaysFewer, SaysMore };
    explicit LyingKey(Lie lie) : m_key(GoodKey()), m_lie(lie) {}
    Bytes Exchange(const Bytes& request) override {
        Bytes reply = m_key->Exchange(request);
        if (m_lie == None || reply.size() < 3) return reply;
        if (m_lie == Silent) return {};
        // Two bytes fewer than sent, so the status word is taken from the data; or more than any
        // report or read carries.
        const int sent = static_cast<int>(reply.size()) - 3;
        const int said = m_lie == SaysFewer ? sent - 2 : sent + 0x400;
        reply[1] = static_cast<BYTE>(said >> 8);
        reply[2] = static_cast<BYTE>(said);
        return reply;
    }

private:
    std::shared_ptr<winsim::VirtualKey> m_key;
    Lie m_lie;
};

// Devices whose calls all fail with ERROR_DEVICE_NOT_CONNECTED after the first `calls`: the key
// pulled out in the middle of the probe, its handle still open.
class VanishingHid : public winsim::HidDevice {
public:
    VanishingHid(const winsim::HidDeviceSpec& desc, std::shared_ptr<winsim::KeyFirmware> fw, int calls)
        : HidDevice(desc, std::move(fw)), m_left(calls) {}
    DWORD Write(const BYTE* data, DWORD size, DWORD* written) override {
        if (m_left-- <= 0) {
            *written = 0;
            return kGone;
        }
        return HidDevice::Write(data, size, written);
    }
    DWORD Read(BYTE* data, DWORD size, DWORD* read) override {
        if (m_left-- <= 0) {
            *read = 0;
            return kGone;
        }
        return HidDevice::Read(data, size, read);
    }

private:
    std::atomic<int> m_left;
};

class VanishingDisk : public winsim::DiskDevice {
public:
    VanishingDisk(std::shared_ptr<winsim::KeyFirmware> fw, int calls) : DiskDevice(std::move(fw)), m_left(calls) {}
    DWORD IoControl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) override {
        if (m_left-- <= 0) return kGone;
        return DiskDevice::IoControl(code, in, inSize, out, outSize, returned);
    }

private:
    std::atomic<int> m_left;
};

enum class Transport { HidFeature, HidInputOutput, MassStorage };

const char kHidPath[] = "\\\\?\\hid#vid_14d6&pid_0001#7&2f1e0c&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
const char kHidPath2[] = "\\\\?\\hid#vid_14d6&pid_0001#7&2f1e0c&0&0001#{4d1e55b2-f16f-11cf-88cb-001111000030}";
const char kDiskPath[] =
    "\\\\?\\usbstor#disk&ven_velkarn&prod_key&rev_1.00#00000&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";

winsim::HidDeviceSpec SpecOf(Transport t) {
    return t == Transport::HidFeature ? winsim::FeatureReportKey() : winsim::InputOutputReportKey();
}

DWORD TotalSleep() {
    const std::vector<DWORD> s = winsim::Sleeps();
    return std::accumulate(s.begin(), s.end(), 0u);
}

enum class Fault { Vanished, VanishedAfterRequest, VanishedMidProbe, NeverAnswers, SaysFewer, SaysMore };

struct KeyFaultCase {
    const char* what;
    Transport transport;
    Fault fault;
    DWORD sleptMs;  // the time the check is held, on the virtual clock
};

// Makes the faulty key at its transport's path; the path of a good key after it.
void AddFaultyKey(const KeyFaultCase& c) {
    LyingKey::Lie lie = c.fault == Fault::NeverAnswers ? LyingKey::Silent
                        : c.fault == Fault::SaysFewer  ? LyingKey::SaysFewer
                        : c.fault == Fault::SaysMore   ? LyingKey::SaysMore
                                                       : LyingKey::None;
    auto firmware = std::make_shared<LyingKey>(lie);
    // The information request at opening and SELECT DF01 pass, two device calls each.
    const int kMidProbe = 4;
    if (c.transport == Transport::MassStorage) {
        winsim::DiskFaults f;
        f.ioError = kGone;
        if (c.fault == Fault::Vanished) f.failedWrites = 100000;
        if (c.fault == Fault::VanishedAfterRequest) f.failedReads = 100000;
        if (c.fault == Fault::VanishedMidProbe) {
            auto disk = std::make_shared<VanishingDisk>(firmware, kMidProbe);
            winsim::AddDeviceInterface(winsim::kDiskInterfaceClass, kDiskPath, disk);
        } else {
            winsim::AddDisk(kDiskPath, firmware)->SetFaults(f);
        }
        return;
    }
    if (c.fault == Fault::VanishedMidProbe) {
        auto hid = std::make_shared<VanishingHid>(SpecOf(c.transport), firmware, kMidProbe);
        winsim::AddDeviceInterface(winsim::kHidInterfaceClass, kHidPath, hid);
        return;
    }
    winsim::HidFaults f;
    f.sendError = kGone;
    f.pollError = kGone;
    if (c.fault == Fault::Vanished) f.failedSends = 100000;
    if (c.fault == Fault::VanishedAfterRequest) f.failedPolls = 100000;
    winsim::AddHidDevice(kHidPath, SpecOf(c.transport), firmware)->SetFaults(f);
}

TEST(KeyCheckFaults, FaultyKeysAreRefusedInBoundedTimeAndDoNotHideTheNext) {
    const KeyFaultCase cases[] = {
        // Only the information request at opening is tried: 21 sends, or 201 polls, a second
        // apart; 201 polls a tenth apart for a key that never answers.
        {"HID feature, vanished", Transport::HidFeature, Fault::Vanished, 21000},
        {"HID feature, vanished after the request", Transport::HidFeature, Fault::VanishedAfterRequest, 201000},
        {"HID feature, never answers", Transport::HidFeature, Fault::NeverAnswers, 20100},
        {"HID feature, says fewer bytes", Transport::HidFeature, Fault::SaysFewer, 0},
        {"HID feature, says more bytes", Transport::HidFeature, Fault::SaysMore, 0},
        {"HID input/output, vanished", Transport::HidInputOutput, Fault::Vanished, 0},
        {"HID input/output, vanished after the request", Transport::HidInputOutput, Fault::VanishedAfterRequest, 0},
        {"HID input/output, vanished mid-probe", Transport::HidInputOutput, Fault::VanishedMidProbe, 0},
        {"HID input/output, never answers", Transport::HidInputOutput, Fault::NeverAnswers, 0},
        {"HID input/output, says fewer bytes", Transport::HidInputOutput, Fault::SaysFewer, 0},
        {"HID input/output, says more bytes", Transport::HidInputOutput, Fault::SaysMore, 0},
        // Three writes 20 ms apart, or one write and six reads.
        {"mass storage, vanished", Transport::MassStorage, Fault::Vanished, 60},
        {"mass storage, vanished after the request", Transport::MassStorage, Fault::VanishedAfterRequest, 120},
        {"mass storage, vanished mid-probe", Transport::MassStorage, Fault::VanishedMidProbe, 60},
        {"mass storage, never answers", Transport::MassStorage, Fault::NeverAnswers, 120},
        {"mass storage, says fewer bytes", Transport::MassStorage, Fault::SaysFewer, 120},
        {"mass storage, says more bytes", Transport::MassStorage, Fault::SaysMore, 120},
    };
    for (const KeyFaultCase& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool goodKeyAfter : {false, true}) {
            winsim::Reset();
            AddFaultyKey(c);
            // Disks are listed before HID keys: a good HID key after either kind comes later.
            if (goodKeyAfter) winsim::AddHidDevice(kHidPath2, winsim::FeatureReportKey(), GoodKey());
            EXPECT_EQ(CheckKeyExist(), goodKeyAfter ? 1 : 0) << (goodKeyAfter ? "with a good key after it" : "alone");
            EXPECT_EQ(TotalSleep(), c.sleptMs);
            // Nothing outlives the check: no device, preparsed data, information set, or lock.
            ExpectNothingLeft();
        }
    }
}

// --- Limits ----------------------------------------------------------------------------------

const std::string kDiskSuffix = "#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";

// A disk interface path of exactly `length` characters holding the maker word, unique by n.
std::string DiskPathOfLength(std::size_t length, int n) {
    std::string path = "\\\\?\\usbstor#disk&ven_velkarn&prod_key#" + std::to_string(n) + "&";
    path += std::string(length - path.size() - kDiskSuffix.size(), '0');
    return path + kDiskSuffix;
}

struct ListRun {
    DWORD count = 0;                 // accepted keys, as DBM_EnumKeys counts them
    std::vector<std::string> names;  // read back from the 2048-byte key list
    int probed = 0;                  // keys opened (each exactly once, and closed)
};

// DBM_EnumKeys into a 2048-byte list followed by a guard, as CheckKeyExist calls it.
ListRun EnumKeys(const std::vector<std::shared_ptr<winsim::DiskDevice>>& disks) {
    const std::size_t kGuard = 64;
    std::vector<char> list(DBM_KEY_LIST_SIZE + kGuard, 0);
    std::memset(list.data() + DBM_KEY_LIST_SIZE, 0x5A, kGuard);
    ListRun run;
    EXPECT_EQ(DBM_EnumKeys(list.data(), DBM_KEY_LIST_SIZE, &run.count), 0u);
    for (std::size_t i = DBM_KEY_LIST_SIZE; i < list.size(); ++i) EXPECT_EQ(list[i], 0x5A) << "written past the list";
    for (std::size_t pos = 0; pos < DBM_KEY_LIST_SIZE && list[pos];) {
        run.names.emplace_back(list.data() + pos);
        pos += run.names.back().size() + 1;
    }
    for (const auto& d : disks) {
        EXPECT_EQ(d->Opens().size(), static_cast<std::size_t>(d->Closes()));
        EXPECT_LE(d->Opens().size(), 1u);
        run.probed += static_cast<int>(d->Opens().size());
    }
    return run;
}

TEST(KeyCheckLimits, InterfacePathsAroundThePathBufferAndTheLockName) {
    struct PathCase {
        std::size_t length;
        bool probed;    // listed, and so opened
        bool accepted;  // its lock could be made too
    };
    // A path of up to 259 characters fits the 260-byte path buffer and makes a device name; the
    // lock name ("Session\1\", 41 characters of base, the path without "\\?\") must stay within
    // the 260 characters Windows allows an object name, which 213 characters just do.
    const PathCase cases[] = {{100, true, true},  {213, true, true},   {214, true, false},
                              {259, true, false}, {260, false, false}, {300, false, false}};
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.length);
        winsim::Reset();
        auto disk = winsim::AddDisk(DiskPathOfLength(c.length, 0), GoodKey());
        const ListRun run = EnumKeys({disk});
        EXPECT_EQ(run.probed, c.probed ? 1 : 0);
        EXPECT_EQ(run.count, c.accepted ? 1u : 0u);
        if (c.accepted) {
            ASSERT_EQ(run.names.size(), 1u);
            EXPECT_EQ(run.names[0], DiskPathOfLength(c.length, 0) + "01");
        }
        EXPECT_EQ(CheckKeyExist(), c.accepted ? 1 : 0);
        ExpectNothingLeft();
    }
}

TEST(KeyCheckLimits, ManyKeysOnOneProviderAgainstTheListAreas) {
    struct CountCase {
        std::size_t length;  // of each interface path
        int keys;
        int listed;          // by the provider into its 33147-byte list (path and NUL each)
        int probed;          // names that fit the 33020-byte device list (path, type, NUL each)
        DWORD count;         // accepted, all of those probed whose lock can be made
        std::size_t inList;  // names that fit the 2048-byte key list
    };
    const CountCase cases[] = {
        {259, 127, 127, 126, 0, 0},  // 127 x 260 = 33020 fills the path list; 126 x 262 names
        {259, 128, 127, 126, 0, 0},  // the 128th path no longer fits the path list
        {211, 127, 127, 127, 127, 9},  {211, 128, 128, 128, 128, 9},
        {211, 300, 156, 154, 154, 9},  // 156 x 212 path bytes, 154 x 214 name bytes, 9 x 214
        {100, 300, 300, 300, 300, 19},
    };
    for (const CountCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.keys) + " keys of " + std::to_string(c.length) + " characters");
        winsim::Reset();
        std::vector<std::shared_ptr<winsim::DiskDevice>> disks;
        auto key = GoodKey();
        for (int i = 0; i < c.keys; ++i) disks.push_back(winsim::AddDisk(DiskPathOfLength(c.length, i), key));

        TBotUTSP tsp;
        std::vector<char> paths(TSP_PATH_LIST_SIZE, 0);
        EXPECT_EQ(tsp.EnumDevice(paths.data(), paths.size()), c.listed);

        const ListRun run = EnumKeys(disks);
        EXPECT_EQ(run.probed, c.probed);
        EXPECT_EQ(run.count, c.count);
        ASSERT_EQ(run.names.size(), c.inList);
        for (std::size_t i = 0; i < run.names.size(); ++i)
            EXPECT_EQ(run.names[i], DiskPathOfLength(c.length, static_cast<int>(i)) + "01");
        EXPECT_EQ(CheckKeyExist(), c.count > 0 ? 1 : 0);
        ExpectNothingLeft();
    }
}

}  // namespace
