// gandrel-sim's side of a long or large run: reading a scenario of many small objects (the
// reader is linear in the scenario's size, so the time a MiB stays the same from 1 to 16 MiB,
// which the fitted complexity shows), and the heap a run holds as its calls go on (the machine
// keeps only the last entries of its histories, so the heap stays flat however many calls).
// Its own options make a smoke run small (the figures come from bench.sh's full-sized run):
//   --largest_scenario_kib=N  the largest scenario read, in KiB (default 16384, the most the
//                             reader takes); the others are a quarter and a sixteenth of it
//   --long_run_calls=N        the calls of the long run (default 1000, a multiple of 4)
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_main.h"
#include "scenario.h"
#include "winsim.h"
#include "winsim_registry.h"

extern "C" int CheckKeyExist();

namespace {

// A scenario of `bytes` bytes whose member "calls" lists `{}` objects (refused later, by the
// builder: the reader takes it whole).
// *count: how many objects it lists.
std::string EmptyObjects(std::size_t bytes, const std::string& last = "{}", std::size_t* count = nullptr) {
    std::string s = "{\"x\": [";
    std::size_t n = 1;
    for (; s.size() + 6 + last.size() <= bytes; ++n) s += "{},";
    if (count) *count = n;
    return s + last + "]}";
}

std::size_t Elements(const nlohmann::json& doc) { return doc["x"].size(); }

std::size_t g_largestKiB = scenario::kMostScenarioBytes >> 10;
int g_longRunCalls = 1000;

void BM_ReadEmptyObjects(benchmark::State& state) {
    const std::size_t kib = static_cast<std::size_t>(state.range(0));
    const double mib = static_cast<double>(kib) / 1024;
    const std::string text = EmptyObjects(kib << 10);
    std::size_t n = 0;
    for (auto _ : state) {
        nlohmann::json doc;
        std::string error;
        if (!scenario::Parse(text, &doc, &error)) state.SkipWithError(error.c_str());
        n = Elements(doc);
        benchmark::DoNotOptimize(doc);
    }
    state.counters["objects"] = static_cast<double>(n);
    state.counters["MiB"] = mib;
    state.counters["time_per_MiB"] = benchmark::Counter(mib * static_cast<double>(state.iterations()),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetComplexityN(static_cast<std::int64_t>(text.size()));
}

// The largest scenario with a member given twice in its last object: refused, after reading it
// all.
void BM_RefuseDuplicateAtTheEnd(benchmark::State& state) {
    const std::size_t kib = static_cast<std::size_t>(state.range(0));
    const std::string text = EmptyObjects(kib << 10, "{\"a\": 1, \"a\": 2}");
    for (auto _ : state) {
        nlohmann::json doc;
        std::string error;
        if (scenario::Parse(text, &doc, &error)) state.SkipWithError("a duplicate member was read");
    }
    state.counters["MiB"] = static_cast<double>(kib) / 1024;
}

std::size_t HeapInUse() { return mallinfo2().uordblks; }

// A scenario of `keys` keys of the provider, laid out; its calls made here.
bool LayOut(int keys) {
    nlohmann::json s = {{"calls", nlohmann::json::array()}, {"keys", nlohmann::json::array()}};
    for (int i = 0; i < keys; ++i) s["keys"].push_back({{"transport", "hid"}, {"label", "QORCSP_19_73_2G"}});
    scenario::Machine machine;
    std::string error;
    if (!scenario::Build(s, &machine, &error)) {
        std::fprintf(stderr, "bench_scenario: %s\n", error.c_str());
        return false;
    }
    winsim::SetRegistryString("HKLM\\Software\\Microsoft\\Cryptography\\Defaults\\Provider\\QORCSP_19_73_2G", "Version",
                              "1.0.0.0");
    return true;
}

// The heap a long run holds: CheckKeyExist calls (1,000 unless told) on a machine of 100 keys,
// with the machine's histories as bounded by default (tests) and as gandrel-sim bounds them. A bounded
// history drops its older half now and then, so the heap swings; the figure is the growth of its
// highest point from the second quarter of the calls to the last, per call: flat means 0.
void BM_LongRunHeap(benchmark::State& state) {
    const std::size_t kept = static_cast<std::size_t>(state.range(0));
    const int calls = g_longRunCalls;
    double perCall = 0;
    std::size_t peak = 0;
    for (auto _ : state) {
        winsim::SetRecordsKept(kept);
        if (!LayOut(100)) state.SkipWithError("cannot lay out the keys");
        std::size_t second = 0, last = 0;  // the heap's highest point in those quarters
        for (int i = 0; i < calls; ++i) {
            benchmark::DoNotOptimize(CheckKeyExist());
            const std::size_t now = HeapInUse();
            if (i >= calls / 4 && i < calls / 2 && now > second) second = now;
            if (i >= 3 * calls / 4 && now > last) last = now;
        }
        peak = std::max(peak, last);
        perCall = (static_cast<double>(last) - static_cast<double>(second)) / (calls / 2);
    }
    winsim::SetRecordsKept(winsim::kDefaultRecordsKept);
    winsim::Reset();
    state.counters["records_kept"] = static_cast<double>(kept);
    state.counters["calls"] = calls;
    state.counters["heap_growth_per_call_bytes"] = perCall;
    state.counters["heap_in_use_MiB"] = static_cast<double>(peak) / (1 << 20);
}

void Register() {
    const auto largest = static_cast<std::int64_t>(g_largestKiB);
    benchmark::RegisterBenchmark("BM_ReadEmptyObjects", BM_ReadEmptyObjects)
        ->ArgName("KiB")
        ->Arg(largest / 16)
        ->Arg(largest / 4)
        ->Arg(largest)
        ->Unit(benchmark::kMillisecond)
        ->Complexity(benchmark::oN)
        ->Iterations(2);
    benchmark::RegisterBenchmark("BM_RefuseDuplicateAtTheEnd", BM_RefuseDuplicateAtTheEnd)
        ->ArgName("KiB")
        ->Arg(largest)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(2);
    // kept 2^30: every record kept, as before the histories were bounded, for comparison.
    benchmark::RegisterBenchmark("BM_LongRunHeap", BM_LongRunHeap)
        ->ArgName("kept")
        ->Arg(16)
        ->Arg(static_cast<std::int64_t>(winsim::kDefaultRecordsKept))
        ->Arg(1 << 30)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
}

// What the figures stand for: the largest scenario of `{}` is read whole, one with a duplicate
// in its last object refused naming it, and the calls of the long run find the key.
bool Works() {
    nlohmann::json doc;
    std::string error;
    std::size_t objects = 0;
    const std::size_t largest = g_largestKiB << 10;
    const std::string big = EmptyObjects(largest, "{}", &objects);
    if (big.size() > largest || !scenario::Parse(big, &doc, &error) || Elements(doc) != objects) {
        std::fprintf(stderr, "bench_scenario: a %zu KiB list of {} was not read whole: %s\n", g_largestKiB,
                     error.c_str());
        return false;
    }
    const std::string twice = EmptyObjects(largest, "{\"a\": 1, \"a\": 2}", &objects);
    if (scenario::Parse(twice, &doc, &error) || error != "duplicate member x[" + std::to_string(objects - 1) + "].a") {
        std::fprintf(stderr, "bench_scenario: a duplicate member at the end was not refused by name: %s\n",
                     error.c_str());
        return false;
    }
    if (!LayOut(100) || CheckKeyExist() != 1) {
        std::fprintf(stderr, "bench_scenario: the long run's key check does not find the key\n");
        return false;
    }
    winsim::Reset();
    return true;
}

}  // namespace

// A whole number from `least` to `most`, or false.
bool WholeNumber(const std::string& text, unsigned long long least, unsigned long long most,
                 unsigned long long* value) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 12) return false;
    *value = std::strtoull(text.c_str(), nullptr, 10);
    return *value >= least && *value <= most;
}

int main(int argc, char** argv) {
    std::string text;
    unsigned long long n = 0;
    if (TakeOption(&argc, argv, "largest_scenario_kib", &text)) {
        if (!WholeNumber(text, 16, scenario::kMostScenarioBytes >> 10, &n)) {
            std::fprintf(stderr,
                         "bench_scenario: --largest_scenario_kib must be a whole number from 16 to %zu, not '%s'\n",
                         scenario::kMostScenarioBytes >> 10, text.c_str());
            return 2;
        }
        g_largestKiB = static_cast<std::size_t>(n);
    }
    if (TakeOption(&argc, argv, "long_run_calls", &text)) {
        if (!WholeNumber(text, 4, 1000000, &n) || n % 4 != 0) {
            std::fprintf(stderr,
                         "bench_scenario: --long_run_calls must be a multiple of 4 from 4 to 1000000, not '%s'\n",
                         text.c_str());
            return 2;
        }
        g_longRunCalls = static_cast<int>(n);
    }
    return RunCheckedBenchmarks(argc, argv, &Works, &Register);
}
