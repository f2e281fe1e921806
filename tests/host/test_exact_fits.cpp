// Names that exactly fill what is left of their area are kept; one byte less and they are left
// out. The accepted-key list of DBM_EnumKeys still counts a key left out, and tells its observer
// so; the device listing of the device manager does not count it.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "dbm.h"
#include "device_manager.h"
#include "winsim.h"
#include "winsim_hid.h"
#include "winsim_key.h"
#include "winsim_scsi.h"

namespace {

const char kHidPath[] = "\\\\?\\hid#vid_14d6&pid_0001#1&2&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
const char kLabel[] = "QORCSP_19_73_2G";
const char kCanary = 0x5A;

std::string DiskPath(int n) {
    return "\\\\?\\usbstor#disk&ven_velkarn&prod_key&rev_1.00#0000" + std::to_string(n) +
           "&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
}

std::shared_ptr<winsim::VirtualKey> GoodKey() {
    winsim::VirtualKeyConfig config;
    config.label.assign(kLabel, kLabel + std::strlen(kLabel));
    return std::make_shared<winsim::VirtualKey>(config);
}

// The names read back from an area, up to the first empty one or its end.
std::vector<std::string> Names(const std::vector<char>& area, std::size_t size) {
    std::vector<std::string> out;
    for (std::size_t pos = 0; pos < size && area[pos] != '\0';) {
        out.emplace_back(area.data() + pos, strnlen(area.data() + pos, size - pos));
        pos += out.back().size() + 1;
    }
    return out;
}

struct FitCase {
    const char* what;
    int slack;         // bytes of area beyond (negative: short of) an exact fit of every name
    std::size_t kept;  // names written
};

TEST(ExactFit, AcceptedKeyNameThatFillsTheRestOfTheListIsKept) {
    const FitCase cases[] = {{"room to spare", 1, 2}, {"exactly", 0, 2}, {"one byte short", -1, 1}};
    for (const FitCase& c : cases) {
        SCOPED_TRACE(c.what);
        winsim::Reset();
        auto key = GoodKey();
        winsim::AddDisk(DiskPath(1), key);
        winsim::AddDisk(DiskPath(2), key);
        const std::string first = DiskPath(1) + "01";
        const std::string second = DiskPath(2) + "01";
        const std::size_t size = first.size() + 1 + second.size() + 1 + static_cast<std::size_t>(c.slack);
        std::vector<char> list(size + 16, kCanary);
        std::memset(list.data(), 0, size);
        DWORD count = 0;
        EXPECT_EQ(DBM_EnumKeys(list.data(), size, &count), 0u);
        EXPECT_EQ(count, 2u) << "a key left out of the list still counts";
        const std::vector<std::string> names = Names(list, size);
        ASSERT_EQ(names.size(), c.kept);
        EXPECT_EQ(names[0], first);
        if (c.kept == 2) {
            EXPECT_EQ(names[1], second);
        }
        for (std::size_t i = size; i < list.size(); ++i) EXPECT_EQ(list[i], kCanary) << "written past the list";
    }
}

// What DBM_EnumKeys tells its observer of each key it probed.
class VerdictRecorder : public TKeyCheckObserver {
public:
    struct Seen {
        std::string name;
        bool accepted;
        bool listed;
        TProbeVerdict verdict;
    };
    void BeforeProbe(const char* szName) override { before.push_back(szName); }
    void AfterProbe(const char* szName, const TProbeReport& report, bool bAccepted, bool bListed) override {
        after.push_back({szName, bAccepted, bListed, report.verdict});
    }
    std::vector<std::string> before;
    std::vector<Seen> after;
};

// An accepted key whose name fits is listed, one whose name does not fit is counted but not
// listed, and a rejected key is neither accepted nor listed, nor takes room in the list.
TEST(ExactFit, ObserverIsToldWhichKeysWentIntoTheList) {
    winsim::Reset();
    winsim::VirtualKeyConfig other;
    const char kOther[] = "OTHERCSP_2";
    other.label.assign(kOther, kOther + std::strlen(kOther));
    winsim::AddDisk(DiskPath(1), GoodKey());
    winsim::AddDisk(DiskPath(2), std::make_shared<winsim::VirtualKey>(other));
    winsim::AddDisk(DiskPath(3), GoodKey());
    const std::string names[] = {DiskPath(1) + "01", DiskPath(2) + "01", DiskPath(3) + "01"};
    // Room for two names but one byte: the first and the rejected key's would fit, the third not.
    const std::size_t size = names[0].size() + 1 + names[2].size();
    std::vector<char> list(size + 16, kCanary);
    std::memset(list.data(), 0, size);
    VerdictRecorder observer;
    DWORD count = 0;
    EXPECT_EQ(DBM_EnumKeys(list.data(), size, &count, &observer), 0u);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(Names(list, size), std::vector<std::string>{names[0]});
    EXPECT_EQ(observer.before, std::vector<std::string>(std::begin(names), std::end(names)));
    ASSERT_EQ(observer.after.size(), 3u);
    const struct {
        bool accepted;
        bool listed;
        TProbeVerdict verdict;
    } expected[] = {
        {true, true, DBM_ACCEPTED_LABEL}, {false, false, DBM_REJECTED_LABEL}, {true, false, DBM_ACCEPTED_LABEL}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(observer.after[i].name, names[i]);
        EXPECT_EQ(observer.after[i].accepted, expected[i].accepted);
        EXPECT_EQ(observer.after[i].listed, expected[i].listed);
        EXPECT_EQ(observer.after[i].verdict, expected[i].verdict);
    }
    for (std::size_t i = size; i < list.size(); ++i) EXPECT_EQ(list[i], kCanary) << "written past the list";
}

TEST(ExactFit, DeviceNameThatFillsTheListingAreaIsKeptAndCounted) {
    const FitCase cases[] = {{"room to spare", 1, 1}, {"exactly", 0, 1}, {"one byte short", -1, 0}};
    for (const FitCase& c : cases) {
        SCOPED_TRACE(c.what);
        winsim::Reset();
        winsim::AddHidDevice(kHidPath, winsim::FeatureReportKey(), GoodKey());
        TDeviceManager m;
        const std::string name = std::string(kHidPath) + "02";
        const std::size_t size = name.size() + 1 + static_cast<std::size_t>(c.slack);
        std::vector<char> list(size + 16, kCanary);
        std::memset(list.data(), 0, size);
        EXPECT_EQ(m.EnumDevices(list.data(), size), static_cast<int>(c.kept));
        const std::vector<std::string> names = Names(list, size);
        ASSERT_EQ(names.size(), c.kept);
        if (c.kept == 1) {
            EXPECT_EQ(names[0], name);
        }
        for (std::size_t i = size; i < list.size(); ++i) EXPECT_EQ(list[i], kCanary) << "written past the area";
    }
}

}  // namespace
