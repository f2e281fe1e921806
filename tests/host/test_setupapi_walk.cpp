// The SetupAPI walk the providers share: what it hands the visitor, how it ends, and the
// appending of paths to a bounded path list.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "machine_test.h"
#include "setupapi_walk.h"
#include "winsim.h"
#include "winsim_file.h"
#include "winsim_setupapi.h"

namespace {

const GUID kDiskClass = {0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
const GUID kCdRomClass = {0x53F56308, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};

class SetupApiWalkTest : public ::testing::Test {
protected:
    void SetUp() override { winsim::Reset(); }
    void Add(const GUID& cls, const std::string& path) {
        winsim::AddDeviceInterface(cls, path, std::make_shared<winsim::Device>());
    }
    TInterfaceWalk Walk(const GUID& cls, bool keep = true) {
        seen.clear();
        return WalkPresentInterfaces(cls, [&](const char* szPath) {
            seen.push_back(szPath);
            return keep;
        });
    }
    std::vector<std::string> seen;
};

TEST_F(SetupApiWalkTest, VisitsThePresentInterfacesOfTheClassInOrder) {
    Add(kDiskClass, "\\\\?\\usbstor#disk&ven_a#1");
    Add(kCdRomClass, "\\\\?\\usbstor#cdrom&ven_a#1");
    Add(kDiskClass, "\\\\?\\usbstor#disk&ven_b#2");
    Add(kDiskClass, "\\\\?\\usbstor#disk&ven_c#3");
    winsim::SetDeviceInterfacePresent("\\\\?\\usbstor#disk&ven_c#3", false);

    const TInterfaceWalk walk = Walk(kDiskClass);
    EXPECT_EQ(seen, (std::vector<std::string>{"\\\\?\\usbstor#disk&ven_a#1", "\\\\?\\usbstor#disk&ven_b#2"}));
    EXPECT_EQ(WalkCount(walk), 2);
    EXPECT_TRUE(walk.bEnumFailed);
    EXPECT_EQ(walk.dwError, static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
    ExpectNothingLeft();

    EXPECT_EQ(WalkCount(Walk(kDiskClass, false)), 0);
    EXPECT_EQ(seen.size(), 2u);
}

TEST_F(SetupApiWalkTest, PathsTooLongForADeviceNameAreNotVisited) {
    const std::string longest(TSP_PATH_SIZE - 1, 'p');
    Add(kDiskClass, longest + "q");
    Add(kDiskClass, longest);
    Add(kDiskClass, std::string(5000, 'r'));
    const TInterfaceWalk walk = Walk(kDiskClass);
    EXPECT_EQ(seen, std::vector<std::string>{longest});
    EXPECT_EQ(walk.dwError, static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
}

TEST_F(SetupApiWalkTest, FailingStepsEndTheWalkWithTheirError) {
    for (int i = 0; i < 3; ++i) Add(kDiskClass, "\\\\?\\disk#" + std::to_string(i));
    winsim::SetupApiFaults f;
    f.detailFailIndex = 1;
    f.detailError = ERROR_GEN_FAILURE;
    winsim::SetSetupApiFaults(f);
    TInterfaceWalk walk = Walk(kDiskClass);
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_FALSE(walk.bEnumFailed);
    EXPECT_EQ(walk.dwError, static_cast<DWORD>(ERROR_GEN_FAILURE));
    EXPECT_EQ(WalkCount(walk), 1);

    f = winsim::SetupApiFaults();
    f.destroyError = ERROR_INVALID_HANDLE;
    winsim::SetSetupApiFaults(f);
    walk = Walk(kDiskClass);
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(walk.nKept, 3);
    EXPECT_FALSE(walk.bReleased);
    EXPECT_EQ(WalkCount(walk), 0);

    f = winsim::SetupApiFaults();
    f.classDevsError = ERROR_INVALID_PARAMETER;
    winsim::SetSetupApiFaults(f);
    walk = Walk(kDiskClass);
    EXPECT_TRUE(seen.empty());
    EXPECT_FALSE(walk.bHadSet);
    EXPECT_EQ(WalkCount(walk), 0);
}

TEST_F(SetupApiWalkTest, AppendWritesOnlyWholePaths) {
    char out[12];
    std::memset(out, '#', sizeof out);
    std::size_t used = 0;
    EXPECT_TRUE(AppendDevicePath(out, 11, &used, "abcd"));
    EXPECT_FALSE(AppendDevicePath(out, 11, &used, "efghijk"));
    EXPECT_TRUE(AppendDevicePath(out, 11, &used, "efghi"));
    EXPECT_FALSE(AppendDevicePath(out, 11, &used, ""));
    EXPECT_EQ(used, 11u);
    EXPECT_EQ(std::string(out, sizeof out), std::string("abcd\0efghi\0#", 12));
}

}  // namespace
