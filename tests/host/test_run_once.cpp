// The first-use gate: one setup however many threads arrive at once, a failed setup tried again
// on the next call, and waiters that give the processor up while the setup runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "run_once.h"
#include "winsim.h"
#include "winsim_sync.h"

namespace {

using Clock = std::chrono::steady_clock;

// Until pred holds or five seconds have passed; whether it held.
template <typename Pred>
bool WaitFor(Pred pred) {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!pred()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

// A waiter arriving while the setup runs switches to another thread: the setup, which holds on
// until it sees that, ends in time, and the waiter gets its outcome without running its own.
TEST(RunOnce, WaitersGiveTheProcessorUp) {
    winsim::Reset();
    TRunOnce once;
    std::atomic<bool> inSetup{false};
    bool sawSwitch = false;
    bool setupResult = false;
    std::thread first([&] {
        setupResult = once.Run([&] {
            inSetup = true;
            sawSwitch = WaitFor([] { return winsim::SwitchToThreadCalls() > 0; });
            return true;
        });
    });
    ASSERT_TRUE(WaitFor([&] { return inSetup.load(); }));
    bool waiterRanItsOwn = false;
    const bool waiterResult = once.Run([&] {
        waiterRanItsOwn = true;
        return true;
    });
    first.join();
    EXPECT_TRUE(sawSwitch) << "the waiter never called SwitchToThread";
    EXPECT_TRUE(setupResult);
    EXPECT_TRUE(waiterResult);
    EXPECT_FALSE(waiterRanItsOwn);
    EXPECT_TRUE(once.IsDone());
}

// A setup that fails leaves the gate open: the next call runs it again, and once one succeeds
// no later call runs it.
TEST(RunOnce, FailedSetupIsTriedAgainOnTheNextCall) {
    TRunOnce once;
    int runs = 0;
    bool succeed = false;
    auto setup = [&] {
        ++runs;
        return succeed;
    };
    EXPECT_FALSE(once.Run(setup));
    EXPECT_FALSE(once.Run(setup));
    EXPECT_FALSE(once.IsDone());
    EXPECT_EQ(runs, 2);
    succeed = true;
    EXPECT_TRUE(once.Run(setup));
    EXPECT_TRUE(once.Run(setup));
    EXPECT_EQ(runs, 3);
}

// Many first calls at once, the first attempt failing: every thread returns, the setup never runs
// on two threads at the same time, and after the first success it runs no more.
TEST(RunOnce, ConcurrentCallsRunOneSetupAtATime) {
    winsim::Reset();
    for (int round = 0; round < 50; ++round) {
        TRunOnce once;
        std::atomic<int> running{0};
        std::atomic<int> runs{0};
        std::atomic<bool> overlap{false};
        std::atomic<int> ready{0};
        const int kThreads = 8;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&] {
                ++ready;
                while (ready < kThreads) std::this_thread::yield();
                for (int i = 0; i < 3; ++i)
                    once.Run([&] {
                        if (++running != 1) overlap = true;
                        const bool ok = ++runs > 1;  // the first attempt fails
                        std::this_thread::yield();
                        --running;
                        return ok;
                    });
            });
        for (auto& t : threads) t.join();
        EXPECT_FALSE(overlap);
        EXPECT_TRUE(once.IsDone());
        EXPECT_EQ(runs, 2) << "one failed attempt, then one that succeeded";
        if (HasFailure()) break;
    }
}

}  // namespace
