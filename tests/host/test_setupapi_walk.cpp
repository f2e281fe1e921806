// The SetupAPI walk the providers share: what it hands the visitor, how it ends, and the
// appending of paths to a bounded path list.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "machine_test.h"
#include "name_list.h"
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
    // A detail query failing at the second interface: one path visited, and the walk reports
    // that query's own error (a failure that left none reports ERROR_GEN_FAILURE).
    struct StepCase {
        const char* what;
        bool sizeQuery;  // the size query (no buffer) fails, else the query with the record
        DWORD error;
        DWORD reported;
    };
    const StepCase steps[] = {
        {"detail, general failure", false, ERROR_GEN_FAILURE, ERROR_GEN_FAILURE},
        {"detail, invalid user buffer", false, ERROR_INVALID_USER_BUFFER, ERROR_INVALID_USER_BUFFER},
        {"size query, invalid parameter", true, ERROR_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
        {"size query, no memory", true, ERROR_NOT_ENOUGH_MEMORY, ERROR_NOT_ENOUGH_MEMORY},
        {"size query, no error left", true, ERROR_SUCCESS, ERROR_GEN_FAILURE},
    };
    winsim::SetupApiFaults f;
    TInterfaceWalk walk;
    for (const StepCase& c : steps) {
        SCOPED_TRACE(c.what);
        f = winsim::SetupApiFaults();
        (c.sizeQuery ? f.detailSizeFailIndex : f.detailFailIndex) = 1;
        (c.sizeQuery ? f.detailSizeError : f.detailError) = c.error;
        winsim::SetSetupApiFaults(f);
        walk = Walk(kDiskClass);
        EXPECT_EQ(seen, std::vector<std::string>{"\\\\?\\disk#0"});
        EXPECT_FALSE(walk.bEnumFailed);
        EXPECT_EQ(walk.dwError, c.reported);
        EXPECT_EQ(WalkCount(walk), 1);
        EXPECT_EQ(winsim::OpenDeviceInfoSets(), 0);
    }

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

// The writer behind every name list. A name goes in whole, with its NUL, or not at all; a
// writer handed more used bytes than its area holds (a caller's miscount) writes nothing.
TEST(NameListWriterTest, AppendsOnlyWhatFitsTheAreaWhole) {
    struct AppendCase {
        const char* what;
        std::size_t cbArea;
        std::size_t nUsed;
        const char* first;
        const char* second;
        bool appended;
        std::size_t usedAfter;
        const char* bytes;  // the 16-byte buffer afterwards ('#': untouched)
    };
    const AppendCase cases[] = {
        {"room to spare", 8, 0, "ab", "01", true, 5, "ab01\0###########"},
        {"exactly the rest", 8, 3, "ab", "01", true, 8, "###ab01\0########"},
        {"one byte short", 8, 4, "ab", "01", false, 4, "################"},
        {"area full", 8, 8, "", "", false, 8, "################"},
        {"used beyond the area", 8, 9, "ab", "", false, 9, "################"},
        {"used far beyond the area", 8, 12, "a", "", false, 12, "################"},
        {"empty area", 0, 0, "", "", false, 0, "################"},
    };
    for (const AppendCase& c : cases) {
        SCOPED_TRACE(c.what);
        char area[16];
        std::memset(area, '#', sizeof area);
        TNameListWriter writer(area, c.cbArea, c.nUsed);
        EXPECT_EQ(writer.Append(c.first, std::strlen(c.first), c.second, std::strlen(c.second)), c.appended);
        EXPECT_EQ(writer.Used(), c.usedAfter);
        EXPECT_EQ(std::string(area, sizeof area), std::string(c.bytes, sizeof area));
    }
    TNameListWriter none(nullptr, 4);
    EXPECT_FALSE(none.Append("a", 1));
    EXPECT_FALSE(none.AppendText("a"));
}

}  // namespace
