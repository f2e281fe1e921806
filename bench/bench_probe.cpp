// CheckKeyExist on the simulated Windows with 1, 8, 64 and 127 keys that answer at once (the
// virtual key behind simulated HID or mass-storage devices), and the listing it starts with.
//
// Only the libraries' own work counts. Every platform function is interposed (platform_hooks):
// time is split into what ran inside the simulated Windows (SetupAPI, files, HID reports, SCSI
// pass-through, mutexes, tokens, and the virtual key answering) and the rest, which is the
// libraries'. Heap allocations are split the same way. The timed loop only counts platform
// calls; a second pass with clock readings around every platform call then splits its time,
// less the cost of the readings themselves (see Measure).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "bench_main.h"
#include "botu_tsp.h"
#include "dbm.h"
#include "device_manager.h"
#include "hid_tsp.h"
#include "named_mutex.h"
#include "platform_hooks.h"
#include "secure_channel.h"
#include "winsim.h"
#include "winsim_file.h"
#include "winsim_hid.h"
#include "winsim_key.h"
#include "winsim_scsi.h"

extern "C" int CheckKeyExist();

namespace {

const char kLabel[] = "QORCSP_19_73_2G";
const int kCommandsPerKey = 4;  // information request, two SELECTs, READ BINARY
const std::size_t kDeviceList = DBM_DEVICE_LIST_SIZE;

enum Transport { kHid, kMassStorage };
struct Variant {
    const char* name;
    Transport transport;
    bool secure;
};
const Variant kVariants[] = {
    {"hid", kHid, false},
    {"hid_secure", kHid, true},
    {"mass_storage", kMassStorage, false},
};
const int kKeyCounts[] = {1, 8, 64, 127};

std::string Numbered(int i) {
    char sz[16];
    std::snprintf(sz, sizeof sz, "%04d", i);
    return sz;
}

std::string HidPath(int i) {
    return "\\\\?\\hid#vid_14d6&pid_0001#7&2f1e0c&0&" + Numbered(i) + "#{4d1e55b2-f16f-11cf-88cb-001111000030}";
}

std::string DiskPath(int i) {
    return "\\\\?\\usbstor#disk&ven_velkarn&prod_key&rev_1.00#" + Numbered(i) +
           "&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
}

// A virtual key that counts the commands it receives over the whole run: the key's own list of
// them keeps only its last entries, as every history of the machine does. A count costs no
// allocation, so the figures stay those of the key alone.
class CountedKey : public winsim::KeyFirmware {
public:
    CountedKey(const winsim::VirtualKeyConfig& config, int index) : m_key(config, index), m_index(index) {}
    std::vector<std::uint8_t> Exchange(const std::vector<std::uint8_t>& requestFrame) override {
        if (!requestFrame.empty() && requestFrame[0] == 'C') ++m_commands;
        return m_key.Exchange(requestFrame);
    }
    int Index() const { return m_index; }
    std::uint64_t Commands() const { return m_commands; }

private:
    winsim::VirtualKey m_key;
    const int m_index;
    std::uint64_t m_commands = 0;
};

// A fresh machine with n keys of the provider, each with its own virtual key.
std::vector<std::shared_ptr<CountedKey>> Attach(const Variant& v, int n) {
    winsim::Reset();
    std::vector<std::shared_ptr<CountedKey>> keys;
    for (int i = 0; i < n; ++i) {
        winsim::VirtualKeyConfig config;
        config.label.assign(kLabel, kLabel + std::strlen(kLabel));
        config.secure = v.secure;
        auto key = std::make_shared<CountedKey>(config, i);
        if (v.transport == kHid) winsim::AddHidDevice(HidPath(i), winsim::FeatureReportKey(), key);
        else winsim::AddDisk(DiskPath(i), key);
        keys.push_back(key);
    }
    return keys;
}

// Every key answered the whole probe of every call, and nothing was left open: otherwise the
// figures would describe some shorter road.
bool ProbedAll(const std::vector<std::shared_ptr<CountedKey>>& keys, int result, std::size_t calls, std::string* why) {
    if (result != 1) {
        *why = "CheckKeyExist returned " + std::to_string(result);
        return false;
    }
    if (calls == 0) return true;
    for (const auto& key : keys) {
        if (key->Commands() != calls * kCommandsPerKey) {
            *why = "key " + std::to_string(key->Index()) + " received " + std::to_string(key->Commands()) +
                   " commands in " + std::to_string(calls) + " calls, not " + std::to_string(kCommandsPerKey) +
                   " a call";
            return false;
        }
    }
    const std::vector<std::string> left = winsim::LeakReport();
    if (!left.empty()) {
        *why = "left on the machine: " + left[0];
        return false;
    }
    return true;
}

std::uint64_t NowNs() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

double g_clockBias = 0;

struct Split {
    double totalNs = 0;     // per call, from the benchmark loop (platform calls counted, not timed)
    double ownNs = 0;       // per call, outside the simulated Windows, from the timed pass
    double platformNs = 0;  // per call, inside it, from the timed pass
    double platformCalls = 0;
    double ownAllocs = 0;
    double platformAllocs = 0;
};

// Runs the benchmark loop over f, then a timed pass of half as many calls again in which every
// platform call is timed. Both shares come from that one pass, so that a slower or faster
// moment of the machine between loop and pass cannot move time from one side to the other.
// Each timed call spends one clock reading's worth inside its interval and one outside it
// (the end of one reading and the start of the next, whichever side they fall on), so both
// sides give back calls x the back-to-back gap of two readings.
template <typename F>
Split Measure(benchmark::State& state, F f) {
    Split s;
    const platform_hooks::Totals before = platform_hooks::ThreadTotals();
    const std::uint64_t allocs = alloc_counter::Count();
    const std::uint64_t own = alloc_counter::OwnCount();
    const std::uint64_t start = NowNs();
    for (auto _ : state) benchmark::DoNotOptimize(f());
    const std::uint64_t elapsed = NowNs() - start;
    const double n = static_cast<double>(state.iterations());
    const platform_hooks::Totals after = platform_hooks::ThreadTotals();
    s.totalNs = static_cast<double>(elapsed) / n;
    s.platformCalls = static_cast<double>(after.calls - before.calls) / n;
    s.ownAllocs = static_cast<double>(alloc_counter::OwnCount() - own) / n;
    s.platformAllocs = static_cast<double>(alloc_counter::Count() - allocs) / n - s.ownAllocs;

    const std::uint64_t passes = std::max<std::uint64_t>(1, state.iterations() / 2);
    platform_hooks::SetTiming(true);
    const platform_hooks::Totals t0 = platform_hooks::ThreadTotals();
    const std::uint64_t passStart = NowNs();
    for (std::uint64_t i = 0; i < passes; ++i) benchmark::DoNotOptimize(f());
    const std::uint64_t passTotal = NowNs() - passStart;
    const platform_hooks::Totals t1 = platform_hooks::ThreadTotals();
    platform_hooks::SetTiming(false);
    const double bias = g_clockBias * static_cast<double>(t1.calls - t0.calls);
    const double inside = static_cast<double>(t1.ns - t0.ns);
    const double m = static_cast<double>(passes);
    s.platformNs = (inside - bias) / m;
    s.ownNs = (static_cast<double>(passTotal) - inside - bias) / m;
    return s;
}

void Report(benchmark::State& state, const Split& s, int keys) {
    const double k = keys;
    state.counters["keys"] = k;
    state.counters["total_ns_per_key"] = s.totalNs / k;
    state.counters["platform_ns_per_key"] = s.platformNs / k;
    state.counters["own_ns_per_key"] = s.ownNs / k;
    state.counters["platform_calls_per_key"] = s.platformCalls / k;
    state.counters["own_allocs_per_key"] = s.ownAllocs / k;
    state.counters["own_allocs"] = s.ownAllocs;
    state.counters["platform_allocs_per_key"] = s.platformAllocs / k;
}

// The libraries' own allocations of one call, by size.
template <typename F>
std::multiset<std::size_t> OwnAllocationSizes(F f) {
    alloc_counter::StartRecording();
    f();
    const std::vector<std::size_t> sizes = alloc_counter::StopRecording();
    return std::multiset<std::size_t>(sizes.begin(), sizes.end());
}

std::string Describe(std::size_t size, Transport t) {
    std::string what;
    if (size == kDeviceList) what = "device list area";
    if (size == DBM_KEY_LIST_SIZE) what += what.empty() ? "accepted-key list" : "/accepted-key list";
    // The wrapped command and the channel's work, which DTM_SendData takes for a secure exchange.
    if (size == DTM_WRAPPED_SIZE + sizeof(TChannelWork))
        what += what.empty() ? "secure exchange areas" : "/secure exchange areas";
    if (size == sizeof(TDevice)) what += what.empty() ? "TDevice" : "/TDevice";
    if (size == sizeof(TNamedMutex)) what += what.empty() ? "TNamedMutex" : "/TNamedMutex";
    if (t == kHid && size == sizeof(THidHandle)) what += what.empty() ? "THidHandle" : "/THidHandle";
    if (t == kMassStorage && size == sizeof(TBotUHandle)) what += what.empty() ? "TBotUHandle" : "/TBotUHandle";
    if (what.empty()) what = "other";
    return what + " " + std::to_string(size) + " B";
}

void BM_CheckKeyExist(benchmark::State& state, Variant v) {
    const int n = static_cast<int>(state.range(0));
    const auto keys = Attach(v, n);
    std::size_t calls = 0;
    int last = 1;
    auto probe = [&] {
        ++calls;
        const int r = CheckKeyExist();
        if (r != 1) last = r;
        return r;
    };
    std::string why;
    if (!ProbedAll(keys, probe(), calls, &why)) {
        state.SkipWithError(why.c_str());
        return;
    }

    // Which allocations a call makes beyond the listing, named where their size says: the device
    // list area once a call (DBM_EnumKeys makes it for the call: a shared one would serialise
    // concurrent key checks, and the stack has no room for it), the rest for each probed key.
    std::vector<char> list(kDeviceList);
    std::multiset<std::size_t> perKey = OwnAllocationSizes(probe);
    for (std::size_t size : OwnAllocationSizes([&] { return DTM_EnumDevices(list.data(), list.size()); })) {
        auto it = perKey.find(size);
        if (it != perKey.end()) perKey.erase(it);
    }
    std::map<std::size_t, int> counts;
    for (std::size_t size : perKey) ++counts[size];
    std::string label;
    for (const auto& c : counts) {
        if (!label.empty()) label += ", ";
        const bool perCall = c.first == kDeviceList;
        const double each = perCall ? c.second : static_cast<double>(c.second) / n;
        char sz[32];
        std::snprintf(sz, sizeof sz, "%g x ", each);
        label += sz + Describe(c.first, v.transport) + (perCall ? " a call" : " a key");
    }
    state.SetLabel(label.empty() ? "none beyond listing" : label);

    const Split s = Measure(state, probe);
    Report(state, s, n);
    if (!ProbedAll(keys, last, calls, &why)) state.SkipWithError(why.c_str());
}

// A call with no key attached: what every call costs before any key is probed.
void BM_CheckKeyExistNoKey(benchmark::State& state) {
    winsim::Reset();
    if (CheckKeyExist() != 0) {
        state.SkipWithError("CheckKeyExist found a key where none is attached");
        return;
    }
    const Split s = Measure(state, [] { return CheckKeyExist(); });
    state.counters["total_ns"] = s.totalNs;
    state.counters["own_ns"] = s.ownNs;
    state.counters["platform_ns"] = s.platformNs;
    state.counters["platform_calls"] = s.platformCalls;
    state.counters["own_allocs"] = s.ownAllocs;
}

// The listing alone, as DBM_EnumKeys starts with it.
void BM_EnumDevices(benchmark::State& state, Variant v) {
    const int n = static_cast<int>(state.range(0));
    Attach(v, n);
    std::vector<char> list(kDeviceList);
    if (DTM_EnumDevices(list.data(), list.size()) != n) {
        state.SkipWithError("not every key was listed");
        return;
    }
    const Split s = Measure(state, [&] { return DTM_EnumDevices(list.data(), list.size()); });
    Report(state, s, n);
}

void Register() {
    benchmark::RegisterBenchmark("CheckKeyExist/no_key", BM_CheckKeyExistNoKey)->Unit(benchmark::kMicrosecond);
    for (const Variant& v : kVariants) {
        auto* b = benchmark::RegisterBenchmark((std::string("CheckKeyExist/") + v.name).c_str(), BM_CheckKeyExist, v);
        for (int n : kKeyCounts) b->Arg(n);
        b->ArgName("keys")->Unit(benchmark::kMicrosecond);
    }
    for (const Variant& v : kVariants) {
        if (v.secure) continue;  // listing does not talk to the keys
        auto* b = benchmark::RegisterBenchmark((std::string("EnumDevices/") + v.name).c_str(), BM_EnumDevices, v);
        for (int n : kKeyCounts) b->Arg(n);
        b->ArgName("keys")->Unit(benchmark::kMicrosecond);
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    g_clockBias = platform_hooks::ClockBiasNs();
    char bias[32];
    std::snprintf(bias, sizeof bias, "%.1f", g_clockBias);
    benchmark::AddCustomContext("clock_reading_ns", bias);
    std::string unhooked;
    for (const std::string& name : platform_hooks::Unhooked()) unhooked += (unhooked.empty() ? "" : " ") + name;
    benchmark::AddCustomContext("unhooked_platform_functions", unhooked.empty() ? "none" : unhooked);
    Register();
    return RunAndReport(argv[0]);
}
