// Races for the tests of what must happen once however many threads ask at the same moment.
#pragma once

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

// Runs the body on `threads` threads that each wait for all the others before starting it, so
// that the calls overlap as far as the scheduler allows; returns when every one has ended.
inline void StartTogether(int threads, const std::function<void()>& body) {
    std::atomic<int> ready{0};
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t)
        running.emplace_back([&] {
            ++ready;
            while (ready < threads) std::this_thread::yield();
            body();
        });
    for (std::thread& t : running) t.join();
}
