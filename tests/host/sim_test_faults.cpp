// The simulated Windows's one-shot faults: the n-th open of one path, and the n-th nothrow
// allocation (of one size) of the test program.
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>

#include "winsim.h"
#include "winsim_file.h"
#include "winsim_memory.h"

namespace {

const char kPath[] = "\\\\?\\hid#vid_14d6&pid_0001#1&2&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
const char kOther[] = "\\\\?\\hid#vid_14d6&pid_0001#1&2&0&0001#{4d1e55b2-f16f-11cf-88cb-001111000030}";

class SimFaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        winsim::Reset();
        winsim::AddDevicePath(kPath, std::make_shared<winsim::Device>());
        winsim::AddDevicePath(kOther, std::make_shared<winsim::Device>());
    }
    void TearDown() override { winsim::Reset(); }
    static HANDLE Open(const char* path) {
        return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    }
};

TEST_F(SimFaultsTest, OnlyTheNumberedOpenOfThePathFails) {
    winsim::FileFaults faults;
    faults.failedOpenPath =
        "\\\\?\\HID#VID_14D6&PID_0001#1&2&0&0000#{4D1E55B2-F16F-11CF-88CB-001111000030}";  // any case
    faults.failingOpen = 2;
    faults.failedOpenError = ERROR_GEN_FAILURE;
    winsim::SetFileFaults(faults);
    HANDLE other = Open(kOther);  // another path does not count
    EXPECT_NE(other, INVALID_HANDLE_VALUE);
    HANDLE first = Open(kPath);
    EXPECT_NE(first, INVALID_HANDLE_VALUE);
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(Open(kPath), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
    HANDLE third = Open(kPath);
    EXPECT_NE(third, INVALID_HANDLE_VALUE) << "one open only";
    EXPECT_EQ(winsim::OpenFileHandles(), 3);
    CloseHandle(other);
    CloseHandle(first);
    CloseHandle(third);
}

TEST_F(SimFaultsTest, OnlyTheNumberedNothrowAllocationOfTheSizeFails) {
    struct Record {
        char bytes[40];
    };
    winsim::AllocationFaults faults;
    faults.size = sizeof(Record);
    faults.failingAllocation = 2;
    winsim::SetAllocationFaults(faults);
    char* other = new (std::nothrow) char[sizeof(Record) + 1];  // another size does not count
    EXPECT_NE(other, nullptr);
    Record* first = new (std::nothrow) Record;
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(new (std::nothrow) Record, nullptr);
    Record* third = new (std::nothrow) Record;
    EXPECT_NE(third, nullptr) << "one allocation only";
    EXPECT_EQ(winsim::FailedAllocations(), 1);
    delete[] other;
    delete first;
    delete third;
    winsim::Reset();
    EXPECT_EQ(winsim::FailedAllocations(), 0);
}

}  // namespace
