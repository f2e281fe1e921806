// The machine's histories keep their last entries only, so that a long run's memory stays flat:
// each keeps at least RecordsKept() entries, never twice as many, the newest last.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "machine_test.h"
#include "winsim.h"
#include "winsim_hid.h"
#include "winsim_key.h"

namespace {

const std::size_t kKept = 8;

class RecordsKept : public ::testing::Test {
protected:
    void SetUp() override {
        winsim::SetRecordsKept(kKept);
        winsim::Reset();
    }
    void TearDown() override { winsim::SetRecordsKept(winsim::kDefaultRecordsKept); }
};

// A bounded history after n appends: between kept and twice kept entries, the last n of them.
template <typename T, typename Nth>
void ExpectLastOnes(const std::vector<T>& history, std::size_t n, Nth nth) {
    ASSERT_GE(history.size(), kKept);
    ASSERT_LE(history.size(), 2 * kKept);
    for (std::size_t i = 0; i < history.size(); ++i) EXPECT_EQ(history[i], nth(n - history.size() + i)) << i;
}

TEST_F(RecordsKept, SleepsAndDebuggerOutputKeepTheirLastEntries) {
    const std::size_t n = 10 * kKept + 3;
    for (std::size_t i = 0; i < n; ++i) {
        Sleep(static_cast<DWORD>(i));
        OutputDebugStringA(std::to_string(i).c_str());
    }
    ExpectLastOnes(winsim::Sleeps(), n, [](std::size_t i) { return static_cast<DWORD>(i); });
    ExpectLastOnes(winsim::DebugOutput(), n, [](std::size_t i) { return std::to_string(i); });
    // The clock still counts every sleep.
    EXPECT_EQ(winsim::ClockMs(), static_cast<std::uint64_t>(n * (n - 1) / 2));
}

TEST_F(RecordsKept, DeviceTransfersKeepTheirLastEntries) {
    const char path[] = "\\\\?\\hid#vid_14d6&pid_0001#1";
    auto key = winsim::AddHidDevice(path, winsim::FeatureReportKey(0x14D6, 8), nullptr);
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const std::size_t n = 10 * kKept + 5;
    for (std::size_t i = 0; i < n; ++i) {
        std::vector<std::uint8_t> report(8, 0);
        report[1] = static_cast<std::uint8_t>(i);
        ASSERT_TRUE(HidD_SetFeature(h, report.data(), 8));
    }
    CloseHandle(h);
    ExpectLastOnes(key->RequestFrames(), n, [](std::size_t i) {
        std::vector<std::uint8_t> frame(3, 0);  // the tag, then a length of 0
        frame[0] = static_cast<std::uint8_t>(i);
        return frame;
    });
    const auto transfers = key->Transfers();
    std::vector<std::uint8_t> firsts;
    for (const auto& t : transfers) firsts.push_back(t.report.size() > 1 ? t.report[1] : 0xFF);
    ExpectLastOnes(firsts, n, [](std::size_t i) { return static_cast<std::uint8_t>(i); });
}

}  // namespace
