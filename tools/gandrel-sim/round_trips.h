// The round trips a Windows runner's device calls take, counted for the benchmarks. Off unless
// GANDREL_SIM_ROUND_TRIPS names a file: then each runner's tally is added to it, one JSON object
// a line, when its server ends. Off, a served call pays one test of a flag.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "no_copy.h"
#include "served_calls.h"

namespace windows_side {

class RoundTrips : tools::NoCopy {
public:
    using Clock = std::chrono::steady_clock;
    RoundTrips();
    ~RoundTrips();

    // Around the serving of one call that arrived: when it began, and that it was answered.
    Clock::time_point Begin() const { return m_on ? Clock::now() : Clock::time_point(); }
    void Served(Clock::time_point begun, bridge::Fn fn) {
        if (m_on) Add(begun, fn);
    }

private:
    void Add(Clock::time_point begun, bridge::Fn fn);
    void WriteTally() const;
    const bool m_on;
    std::uint64_t m_byCall[static_cast<std::size_t>(bridge::Fn::Count)] = {};
    // The time before each kind of call, from the arrival of the one before it: where the DLL
    // does other work between two device calls.
    double m_beforeUs[static_cast<std::size_t>(bridge::Fn::Count)] = {};
    std::uint64_t m_beforeCount[static_cast<std::size_t>(bridge::Fn::Count)] = {};  // the run's first call has none
    Clock::time_point m_first, m_previous, m_last;
    // From each call's arrival to the next one's (the runner's turn and the server's), and the
    // server's own part, in nanoseconds.
    std::vector<std::uint32_t> m_cycles;
    std::vector<std::uint32_t> m_serving;
};

}  // namespace windows_side
