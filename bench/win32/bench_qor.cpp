// bench_qor: the cost of QOR_Gandrel of both DLLs beside the registry calls it makes. Loads
// Gandrel.dll and Tessary.dll from its own directory with LoadLibraryA, writes the provider entry
// and "DisplayVersion" (it rewrites those two keys of the registry it runs on, and removes them
// when done), then times, with QueryPerformanceCounter, each export against a loop that makes
// the same registry calls bare:
//   Gandrel: RegOpenKeyExA, RegQueryValueExA of "Signature", "Image Path", "Version", "Type",
//            RegCloseKey
//   Tessary: RegOpenKeyExW, RegQueryValueExW of "DisplayVersion", RegCloseKey
// Each round runs every export and its bare loop back to back, in alternating order; the ratio
// is the median of the rounds' own ratios, the times the medians over the rounds.
// Usage: bench_qor [--calls N] [--rounds R]   (defaults 2000 and 9)
// Prints one JSON object: nanoseconds per call of each loop and the ratios export / bare.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

typedef int(__cdecl* GandrelQor)(const char*);
typedef int(__cdecl* TessaryQor)(char*);

const char kProviderKey[] = "Software\\Microsoft\\Cryptography\\Defaults\\Provider\\QORCSP_19_73_2G";
const char kTessaryKeyA[] = "SOFTWARE\\Quintavel\\VEze_ORLA";
const wchar_t kTessaryKeyW[] = L"SOFTWARE\\Quintavel\\VEze_ORLA";
const char* const kProviderValues[] = {"Signature", "Image Path", "Version", "Type"};
// Newer than the installed 1.2.3.4 and 1234: both exports read everything and answer 1.
const char kOffered[] = "1.2.3.5";

std::string OwnDirectory() {
    char szPath[MAX_PATH + 1] = {0};
    const DWORD n = GetModuleFileNameA(nullptr, szPath, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return "";
    char* pSlash = std::strrchr(szPath, '\\');
    if (pSlash) pSlash[1] = '\0';
    return szPath;
}

// Through the generic function type, as callers of GetProcAddress cast back.
typedef void (*AnyFunction)();

AnyFunction LoadExport(const std::string& path) {
    HMODULE h = LoadLibraryA(path.c_str());
    if (!h) {
        std::fprintf(stderr, "bench_qor: cannot load %s: Windows error %lu\n", path.c_str(),
                     static_cast<unsigned long>(GetLastError()));
        std::exit(2);
    }
    FARPROC p = GetProcAddress(h, "QOR_Gandrel");
    if (!p) {
        std::fprintf(stderr, "bench_qor: %s has no export QOR_Gandrel\n", path.c_str());
        std::exit(2);
    }
    return reinterpret_cast<AnyFunction>(p);
}

bool WriteEntries() {
    HKEY h = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kProviderKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr) !=
        ERROR_SUCCESS)
        return false;
    const BYTE signature[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const char szImage[] = "C:\\windows\\system32\\qorcsp.dll";
    const char szVersion[] = "1.2.3.4";
    const DWORD dwType = 1;
    bool ok =
        RegSetValueExA(h, "Signature", 0, REG_BINARY, signature, sizeof signature) == ERROR_SUCCESS &&
        RegSetValueExA(h, "Image Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(szImage), sizeof szImage) ==
            ERROR_SUCCESS &&
        RegSetValueExA(h, "Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(szVersion), sizeof szVersion) ==
            ERROR_SUCCESS &&
        RegSetValueExA(h, "Type", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dwType), sizeof dwType) == ERROR_SUCCESS;
    RegCloseKey(h);
    if (!ok) return false;

    const DWORD dwDisplay = 1234;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kTessaryKeyA, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr) !=
        ERROR_SUCCESS)
        return false;
    ok = RegSetValueExA(h, "DisplayVersion", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dwDisplay),
                        sizeof dwDisplay) == ERROR_SUCCESS;
    RegCloseKey(h);
    return ok;
}

void RemoveEntries() {
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kProviderKey);
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kTessaryKeyA);
}

// The registry calls of Gandrel's export, nothing else; the answer is what a result would use.
int BareGandrel() {
    HKEY hKey = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProviderKey, 0, KEY_QUERY_VALUE, &hKey) != ERROR_SUCCESS) return 0;
    BYTE abValue[260];
    int nRead = 0;
    for (const char* szName : kProviderValues) {
        DWORD cbData = sizeof abValue;
        DWORD dwType = 0;
        if (RegQueryValueExA(hKey, szName, nullptr, &dwType, abValue, &cbData) == ERROR_SUCCESS) ++nRead;
    }
    RegCloseKey(hKey);
    return nRead;
}

int BareTessary() {
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTessaryKeyW, 0, KEY_QUERY_VALUE, &hKey) != ERROR_SUCCESS) return 0;
    BYTE abData[4] = {0, 0, 0, 0};
    DWORD cbData = sizeof abData;
    DWORD dwType = 0;
    const LONG lRet = RegQueryValueExW(hKey, L"DisplayVersion", nullptr, &dwType, abData, &cbData);
    RegCloseKey(hKey);
    return lRet == ERROR_SUCCESS ? abData[0] : 0;
}

double Now(double tickNs) {
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) * tickNs;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    int nCalls = 2000;
    int nRounds = 9;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--calls") == 0 && i + 1 < argc) {
            nCalls = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            nRounds = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: bench_qor [--calls N] [--rounds R]\n");
            return 2;
        }
    }
    if (nCalls < 1 || nRounds < 1) {
        std::fprintf(stderr, "bench_qor: --calls and --rounds must be positive\n");
        return 2;
    }

    const std::string dir = OwnDirectory();
    GandrelQor gandrel = reinterpret_cast<GandrelQor>(LoadExport(dir + "Gandrel.dll"));
    TessaryQor tessary = reinterpret_cast<TessaryQor>(LoadExport(dir + "Tessary.dll"));
    if (!WriteEntries()) {
        std::fprintf(stderr, "bench_qor: cannot write the registry entries: Windows error %lu\n",
                     static_cast<unsigned long>(GetLastError()));
        return 2;
    }

    // Both exports and both bare loops must see the entries, or the timings compare nothing.
    char szText[sizeof kOffered];
    std::memcpy(szText, kOffered, sizeof kOffered);
    const int nGandrel = gandrel(kOffered);
    const int nTessary = tessary(szText);
    if (nGandrel != 1 || nTessary != 1 || BareGandrel() != 4 || BareTessary() == 0) {
        std::fprintf(stderr, "bench_qor: unexpected answers (Gandrel %d, Tessary %d, bare reads %d, %d)\n", nGandrel,
                     nTessary, BareGandrel(), BareTessary());
        RemoveEntries();
        return 1;
    }

    LARGE_INTEGER freq;
    QueryPerformanceFrequency(&freq);
    const double tickNs = 1e9 / static_cast<double>(freq.QuadPart);

    // Tessary rewrites its argument, so every call, bare or not, starts from a fresh copy.
    volatile int sink = 0;
    auto gandrelExport = [&] { sink = sink + gandrel(kOffered); };
    auto gandrelBare = [&] { sink = sink + BareGandrel(); };
    auto tessaryExport = [&] {
        std::memcpy(szText, kOffered, sizeof kOffered);
        sink = sink + tessary(szText);
    };
    auto tessaryBare = [&] {
        std::memcpy(szText, kOffered, sizeof kOffered);
        sink = sink + BareTessary() + szText[0];
    };
    // Each round times an export and its bare loop back to back, in alternating order, and
    // keeps their ratio: the Wine server's speed drifts between rounds, and a ratio within one
    // round is what that drift cannot move.
    std::vector<double> samples[4];
    std::vector<double> ratios[2];
    for (int round = -1; round < nRounds; ++round) {  // round -1 warms up and is not kept
        double ns[4];
        const bool exportFirst = round % 2 == 0;
        for (int lib = 0; lib < 2; ++lib) {
            for (int pass = 0; pass < 2; ++pass) {
                const bool timeExport = (pass == 0) == exportFirst;
                const double t0 = Now(tickNs);
                for (int i = 0; i < nCalls; ++i) {
                    if (lib == 0) timeExport ? gandrelExport() : gandrelBare();
                    else timeExport ? tessaryExport() : tessaryBare();
                }
                ns[2 * lib + (timeExport ? 0 : 1)] = (Now(tickNs) - t0) / nCalls;
            }
        }
        if (round < 0) continue;
        for (int k = 0; k < 4; ++k) samples[k].push_back(ns[k]);
        ratios[0].push_back(ns[0] / ns[1]);
        ratios[1].push_back(ns[2] / ns[3]);
    }
    RemoveEntries();

    const double g = Median(samples[0]);
    const double gb = Median(samples[1]);
    const double ts = Median(samples[2]);
    const double tb = Median(samples[3]);
    std::printf("{\n"
                "  \"calls_per_round\": %d,\n"
                "  \"rounds\": %d,\n"
                "  \"timer_hz\": %.0f,\n"
                "  \"gandrel\": {\"export_ns\": %.1f, \"bare_ns\": %.1f, \"ratio\": %.4f},\n"
                "  \"tessary\": {\"export_ns\": %.1f, \"bare_ns\": %.1f, \"ratio\": %.4f}\n"
                "}\n",
                nCalls, nRounds, static_cast<double>(freq.QuadPart), g, gb, Median(ratios[0]), ts, tb,
                Median(ratios[1]));
    return 0;
}
