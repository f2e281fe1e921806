// The simulated Windows with many keys, as gandrel-sim lays out a scenario of thousands: laying
// out N HID keys, the walk a provider makes over them (SetupAPI listing, detail, CreateFileA on
// each path), and CheckKeyExist over them. The machine finds paths and interfaces by map, so the
// figure a key should stay about the same from 8 keys to 8,000. CheckKeyExist probes only the
// keys its device list holds and passes over the rest, so its figure a key falls as N grows.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_main.h"
#include "winsim.h"
#include "winsim_file.h"
#include "winsim_hid.h"
#include "winsim_key.h"
#include "winsim_setupapi.h"

extern "C" int CheckKeyExist();

namespace {

const GUID kHidClass = winsim::kHidInterfaceClass;
void KeyCounts(benchmark::internal::Benchmark* b) {
    b->ArgName("keys");
    for (int n : {8, 1000, 8000}) b->Arg(n);
}

std::string HidPath(int i) {
    char sz[128];
    std::snprintf(sz, sizeof sz,
                  "\\\\?\\hid#vid_14d6&pid_0001#7&1a2b3c4d&0&%04d#{4d1e55b2-f16f-11cf-88cb-001111000030}", i);
    return sz;
}

// A fresh machine with n keys of the provider; the devices in the order added.
std::vector<std::shared_ptr<winsim::HidDevice>> LayOut(int n) {
    winsim::Reset();
    std::vector<std::shared_ptr<winsim::HidDevice>> devices;
    winsim::VirtualKeyConfig config;
    const char label[] = "QORCSP_19_73_2G";
    config.label.assign(label, label + std::strlen(label));
    for (int i = 0; i < n; ++i)
        devices.push_back(winsim::AddHidDevice(HidPath(i), winsim::FeatureReportKey(),
                                               std::make_shared<winsim::VirtualKey>(config, i)));
    return devices;
}

// The walk of the HID provider, without the library: every present interface listed, its path
// asked for and opened. Returns how many paths opened their own device, in order.
int WalkAndOpen(const std::vector<std::shared_ptr<winsim::HidDevice>>& devices) {
    HDEVINFO set = SetupDiGetClassDevsA(&kHidClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    SP_DEVICE_INTERFACE_DATA data;
    std::memset(&data, 0, sizeof data);
    data.cbSize = sizeof data;
    int matched = 0;
    for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &kHidClass, i, &data); ++i) {
        char record[512];
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(record);
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        if (!SetupDiGetDeviceInterfaceDetailA(set, &data, detail, sizeof record, nullptr, nullptr)) break;
        HANDLE h = CreateFileA(detail->DevicePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) break;
        if (i < devices.size() && winsim::DeviceOfHandle(h) == devices[i]) ++matched;
        CloseHandle(h);
    }
    SetupDiDestroyDeviceInfoList(set);
    return matched;
}

void PerKey(benchmark::State& state, int n) {
    state.counters["keys"] = n;
    state.counters["time_per_key"] =
        benchmark::Counter(static_cast<double>(n) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_LayOut(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    if (LayOut(n).size() != static_cast<std::size_t>(n) || WalkAndOpen(LayOut(n)) != n) {
        state.SkipWithError("the laid-out machine does not list and open every key");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(LayOut(n));
    PerKey(state, n);
}

// Times run() over the machine of the state's number of keys, once it gave what it should there
// and left nothing on the machine.
template <typename Run>
void OverKeys(benchmark::State& state, int expected, Run run, const char* broken) {
    const int n = static_cast<int>(state.range(0));
    const auto devices = LayOut(n);
    if (run(devices) != expected || !winsim::LeakReport().empty()) {
        state.SkipWithError(broken);
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(run(devices));
    PerKey(state, n);
}

void BM_WalkAndOpen(benchmark::State& state) {
    OverKeys(state, static_cast<int>(state.range(0)), WalkAndOpen,
             "the walk did not reach every key's own device, or left something open");
}

void BM_CheckKeyExist(benchmark::State& state) {
    OverKeys(
        state, 1, [](const std::vector<std::shared_ptr<winsim::HidDevice>>&) { return CheckKeyExist(); },
        "CheckKeyExist did not accept the keys, or left something open");
}

}  // namespace

BENCHMARK(BM_LayOut)->Apply(KeyCounts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkAndOpen)->Apply(KeyCounts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckKeyExist)->Apply(KeyCounts)->Unit(benchmark::kMillisecond);

// Each benchmark checks its own machine (SkipWithError), so the exit code is theirs.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    return RunAndReport(argv[0]);
}
