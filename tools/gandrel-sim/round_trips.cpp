#include "round_trips.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace windows_side {
namespace {

const char* OutputFile() {
    static const char* const path = [] {
        const char* p = std::getenv("GANDREL_SIM_ROUND_TRIPS");
        return p && *p ? p : nullptr;
    }();
    return path;
}

std::uint32_t Ns(RoundTrips::Clock::duration d) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    return static_cast<std::uint32_t>(std::clamp<long long>(ns, 0, 0xFFFFFFFFll));
}

double MedianUs(std::vector<std::uint32_t> v) {
    if (v.empty()) return 0;
    const std::size_t mid = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid), v.end());
    return v[mid] / 1e3;
}

}  // namespace

RoundTrips::RoundTrips() : m_on(OutputFile() != nullptr) {}

void RoundTrips::Add(Clock::time_point begun, bridge::Fn fn) {
    const Clock::time_point now = Clock::now();
    if (m_serving.empty()) {
        m_first = begun;
    } else {
        m_cycles.push_back(Ns(begun - m_previous));
        m_beforeUs[static_cast<std::size_t>(fn)] +=
            std::chrono::duration<double, std::micro>(begun - m_previous).count();
        ++m_beforeCount[static_cast<std::size_t>(fn)];
    }
    m_previous = begun;
    m_last = now;
    m_serving.push_back(Ns(now - begun));
    ++m_byCall[static_cast<std::size_t>(fn)];
}

RoundTrips::~RoundTrips() {
    if (!m_on) return;
    // The tally is a measurement: a failure to make or write it must not escape a destructor.
    try {
        WriteTally();
    } catch (...) {
        std::fprintf(stderr, "gandrel-sim: cannot add the round trips to %s\n", OutputFile());
    }
}

void RoundTrips::WriteTally() const {
    nlohmann::json byCall = nlohmann::json::object();
    nlohmann::json before = nlohmann::json::object();
    for (std::size_t i = 1; i < static_cast<std::size_t>(bridge::Fn::Count); ++i) {
        if (m_byCall[i] == 0) continue;
        const char* name = bridge::CallName(static_cast<bridge::Fn>(i));
        byCall[name] = m_byCall[i];
        if (m_beforeCount[i] != 0) before[name] = m_beforeUs[i] / static_cast<double>(m_beforeCount[i]);
    }
    const double spanUs = m_serving.empty() ? 0 : std::chrono::duration<double, std::micro>(m_last - m_first).count();
    const nlohmann::json tally = {
        {"round_trips", m_serving.size()},
        {"by_call", byCall},
        {"before_mean_us", before},
        {"first_to_last_us", spanUs},
        {"cycle_median_us", MedianUs(m_cycles)},
        {"serving_median_us", MedianUs(m_serving)},
    };
    // Runners of one run end on threads of their own.
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    std::FILE* f = std::fopen(OutputFile(), "a");
    const bool written = f && std::fprintf(f, "%s\n", tally.dump().c_str()) >= 0;
    const bool closed = !f || std::fclose(f) == 0;
    if (!written || !closed) std::fprintf(stderr, "gandrel-sim: cannot add the round trips to %s\n", OutputFile());
}

}  // namespace windows_side
