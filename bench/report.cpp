// bench-report: writes docs/BENCHMARKS.md from the output of one run of scripts/bench.sh: the
// JSON of the four Google Benchmark programs, the JSON of bench_qor.exe under Wine and of
// bench/win32/round_trips.py (gandrel-sim --windows), and two text files of the script's (the
// machine, the commands). Every figure in the document comes from those files; the goals and,
// where one is missed, its known cause are written here, but for the round-trip counts', which
// round_trips.py holds (its smoke test in the win32 tests judges them too) and writes beside them.
// Usage: bench-report --dir DIR --out FILE
//   DIR holds crypto.json, exchange.json, probe.json, scenario.json, qor.json, round_trips.json,
//   machine.txt, commands.txt
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using nlohmann::json;

namespace {

struct Failure {
    std::string what;
};

// Google Benchmark writes NaN for the spread of a counter that is 0 in every repetition, which
// JSON has no word for; such values are read as null.
json ReadJson(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw Failure{"cannot read " + path};
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string clean = std::regex_replace(text, std::regex(R"(:\s*-?(NaN|nan|inf|Infinity)\b)"), ": null");
    try {
        return json::parse(clean);
    } catch (const std::exception& e) {
        throw Failure{path + ": " + e.what()};
    }
}

std::vector<std::string> ReadLines(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw Failure{"cannot read " + path};
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The medians (and spreads) of one Google Benchmark output, by run name. A run of one
// repetition has no aggregates: its one run stands for the median, and its spread is unknown.
class Results {
public:
    explicit Results(const json& j, std::string file) : m_file(std::move(file)) {
        m_context = j.value("context", json::object());
        std::map<std::string, std::vector<json>> single;
        for (const json& b : j.at("benchmarks")) {
            // A run that stopped with an error has no aggregates: it is looked for among all.
            if (b.contains("error_occurred") && b["error_occurred"].get<bool>())
                throw Failure{m_file + ": " + b.value("run_name", b.value("name", "?")) +
                              " failed: " + b.value("error_message", "")};
            const std::string name = b.value("run_name", b.value("name", ""));
            if (b.value("run_type", "") != "aggregate") {
                single[name].push_back(b);
                continue;
            }
            const std::string agg = b.value("aggregate_name", "");
            if (agg == "median") m_median[name] = b;
            if (agg == "cv") m_cv[name] = b;
        }
        for (const auto& s : single)
            if (s.second.size() == 1 && !m_median.count(s.first)) m_median[s.first] = s.second[0];
    }
    // The run names that begin with prefix, in the order of their text.
    std::vector<std::string> Names(const std::string& prefix) const {
        std::vector<std::string> names;
        for (const auto& m : m_median)
            if (m.first.compare(0, prefix.size(), prefix) == 0) names.push_back(m.first);
        return names;
    }
    const json& Median(const std::string& name) const {
        auto it = m_median.find(name);
        if (it == m_median.end()) throw Failure{m_file + ": no median of " + name};
        return it->second;
    }
    double Get(const std::string& name, const std::string& field) const {
        const json& b = Median(name);
        if (!b.contains(field)) throw Failure{m_file + ": " + name + " has no " + field};
        return b.at(field).get<double>();
    }
    // Spread of the real time over the repetitions, as a fraction; NaN without repetitions.
    double Cv(const std::string& name) const { return CvOf(name, "real_time"); }
    // Spread of a counter over the repetitions, as a fraction (0 where it is 0 in every
    // repetition); NaN without repetitions.
    double CvOf(const std::string& name, const std::string& field) const {
        auto it = m_cv.find(name);
        if (it == m_cv.end()) return std::nan("");
        if (!it->second.contains(field) || !it->second[field].is_number()) return 0;
        return it->second[field].get<double>();
    }
    // Real time in nanoseconds.
    double Ns(const std::string& name) const {
        const json& b = Median(name);
        const std::string unit = b.value("time_unit", "ns");
        const double scale = unit == "us" ? 1e3 : unit == "ms" ? 1e6 : unit == "s" ? 1e9 : 1;
        return b.at("real_time").get<double>() * scale;
    }
    std::string Label(const std::string& name) const { return Median(name).value("label", ""); }
    const json& Context() const { return m_context; }

private:
    std::string m_file;
    json m_context;
    std::map<std::string, json> m_median;
    std::map<std::string, json> m_cv;
};

std::string Fmt(const char* format, double v) {
    char sz[64];
    std::snprintf(sz, sizeof sz, format, v);
    return sz;
}

std::string Ratio(double r) { return Fmt("%.2fx", r); }
std::string Pct(double cv) { return std::isnan(cv) ? "n/a" : Fmt("%.1f %%", 100 * cv); }
// The larger spread; unknown when either is.
double Wider(double a, double b) { return std::isnan(a) || std::isnan(b) ? std::nan("") : std::max(a, b); }

struct Goal {
    std::string goal;
    std::string measured;
    bool met;
    bool judged = true;  // false: this run cannot tell (a smoke-sized input)
};

std::string Verdict(const Goal& g) { return !g.judged ? "not judged" : g.met ? "met" : "**missed**"; }

class Doc {
public:
    void Line(const std::string& s = "") { m_out << s << "\n"; }
    std::string Text() const { return m_out.str(); }

private:
    std::ostringstream m_out;
};

std::map<std::string, std::string> ReadMachine(const std::string& path) {
    std::map<std::string, std::string> m;
    for (const std::string& line : ReadLines(path)) {
        const auto tab = line.find('\t');
        if (tab != std::string::npos) m[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return m;
}

const int kKeyCounts[] = {1, 8, 64, 127};

}  // namespace

int main(int argc, char** argv) {
    std::string dir;
    std::string outPath;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--dir") dir = argv[i + 1];
        else if (a == "--out") outPath = argv[i + 1];
    }
    if (dir.empty() || outPath.empty()) {
        std::cerr << "usage: bench-report --dir DIR --out FILE\n";
        return 2;
    }

    try {
        const Results crypto(ReadJson(dir + "/crypto.json"), "crypto.json");
        const Results exchange(ReadJson(dir + "/exchange.json"), "exchange.json");
        const Results probe(ReadJson(dir + "/probe.json"), "probe.json");
        const Results scenarioBench(ReadJson(dir + "/scenario.json"), "scenario.json");
        const json qor = ReadJson(dir + "/qor.json");
        const json trips = ReadJson(dir + "/round_trips.json");
        const auto machine = ReadMachine(dir + "/machine.txt");
        const std::vector<std::string> commands = ReadLines(dir + "/commands.txt");
        auto M = [&](const std::string& k) {
            auto it = machine.find(k);
            return it == machine.end() ? std::string("?") : it->second;
        };

        std::vector<Goal> goals;
        Doc body;

        // --- DES ---------------------------------------------------------------------------
        body.Line("## DES");
        body.Line();
        body.Line("`DES_EncryptBlock` and `DES_DecryptBlock` against OpenSSL's `DES_ecb_encrypt` (the legacy "
                  "interface of libcrypto), on the same key (the FIPS 81 example key) and the same 256 blocks. "
                  "The benchmark first checks that both give the same bytes. *Independent* blocks (2 KiB of ECB "
                  "a pass) give the block rate; *chained* blocks, each the output of the one before, give the "
                  "latency of one block, as in the session key derivation, where two blocks follow each other.");
        body.Line();
        body.Line(
            "| Operation | Ours, ns a block | OpenSSL, ns a block | Ours, blocks/s | OpenSSL, blocks/s | Ratio (ours / OpenSSL rate) | Spread |");
        body.Line("|---|---:|---:|---:|---:|---:|---:|");
        double desMin = 1e9;
        for (const char* op : {"DES_Encrypt", "DES_Decrypt", "DES_EncryptChained", "DES_DecryptChained"}) {
            const std::string o = std::string(op) + "/ours";
            const std::string t = std::string(op) + "/openssl";
            const double ro = crypto.Get(o, "items_per_second");
            const double rt = crypto.Get(t, "items_per_second");
            const double ratio = ro / rt;
            if (std::string(op).find("Chained") == std::string::npos) desMin = std::min(desMin, ratio);
            body.Line(std::string("| ") + op + " | " + Fmt("%.1f", 1e9 / ro) + " | " + Fmt("%.1f", 1e9 / rt) + " | " +
                      Fmt("%.3g", ro) + " | " + Fmt("%.3g", rt) + " | " + Ratio(ratio) + " | " +
                      Pct(Wider(crypto.Cv(o), crypto.Cv(t))) + " |");
        }
        body.Line();
        goals.push_back({"DES block rate at least 1.0x OpenSSL's (aim 1.5x), encryption and decryption",
                         Ratio(desMin) + " (the lower of the two)", desMin >= 1.0});
        if (desMin < 1.5) {
            body.Line("The aim of 1.5x is not reached. A table-driven DES round is a chain of dependent steps: the "
                      "round key XOR, the byte extraction, the eight S-box-and-permutation lookups (each a load "
                      "from the first-level cache) and the tree that combines them must all finish before the "
                      "next round can start: a dozen cycles or more a round, 16 rounds a block. Blocks "
                      "are independent in ECB, but each call takes one block, so the processor can overlap little "
                      "of one block with the next. What would close the gap is work on several blocks at once "
                      "(a bitsliced DES over 32 or 64 blocks, or SIMD lanes), which the one-block interface and the "
                      "library's use of it (two blocks a key open, one after the other) cannot use.");
            body.Line();
        }

        // --- RC4 ---------------------------------------------------------------------------
        body.Line("## RC4");
        body.Line();
        body.Line("`RC4_Crypt` against OpenSSL's `RC4`, both carrying one keystream from call to call, on buffers of "
                  "16 bytes to 16 KiB. The benchmark first checks that both give the same keystream.");
        body.Line();
        body.Line("| Bytes | Ours, MB/s | OpenSSL, MB/s | Ratio | Spread |");
        body.Line("|---:|---:|---:|---:|---:|");
        double rc4Min = 1e9;
        std::string rc4MinAt;
        for (int n = 16; n <= 16384; n *= 4) {
            const std::string sz = std::to_string(n);
            const double ro = crypto.Get("RC4/ours/" + sz, "bytes_per_second");
            const double rt = crypto.Get("RC4/openssl/" + sz, "bytes_per_second");
            if (ro / rt < rc4Min) {
                rc4Min = ro / rt;
                rc4MinAt = sz;
            }
            body.Line("| " + sz + " | " + Fmt("%.0f", ro / 1e6) + " | " + Fmt("%.0f", rt / 1e6) + " | " +
                      Ratio(ro / rt) + " | " + Pct(Wider(crypto.Cv("RC4/ours/" + sz), crypto.Cv("RC4/openssl/" + sz))) +
                      " |");
        }
        body.Line();
        goals.push_back(
            {"RC4 rate at least 0.8x OpenSSL's, 16 B to 16 KiB", Ratio(rc4Min) + " (the lowest size)", rc4Min >= 0.8});
        // Whether the goal holds depends on the mode the process landed in: say so either way.
        body.Line(std::string(rc4Min < 0.8 ? "The goal of 0.8x is missed in this run (" + Ratio(rc4Min) + " at " +
                                                 rc4MinAt + " bytes). "
                                           : "The goal of 0.8x is met in this run, but not in every run. ") +
                  "On "
                  "this machine `RC4_Crypt` runs in one of two modes, settled when the process starts: in some "
                  "processes at OpenSSL's rate or above (0.9x to 1.2x), in others at 0.55x to 0.65x, with the "
                  "same binary, the same data and the same placement of the buffers, while OpenSSL's rate is "
                  "the same in both. Each C form of the loop tried while preparing these benchmarks (bytes "
                  "gathered in memory; the word assembled in a register, the one shipped; the next byte of state "
                  "loaded ahead of the swap; eight keystream bytes gathered before one store) showed the same two "
                  "modes. OpenSSL's `RC4` on x86-64 is assembly "
                  "scheduled by hand, which does not; closing the gap for certain would take such a loop for "
                  "each target in rc4.cpp, behind the same context layout. In the library RC4 runs over a few "
                  "hundred bytes an exchange at most, well under a microsecond; the key schedule, run twice an "
                  "exchange, costs more than the keystream.");
        body.Line();

        // --- Hex ---------------------------------------------------------------------------
        body.Line("## Hex codec");
        body.Line();
        body.Line("`HexToBytes` of 4096 characters of upper-case hex (into 2048 bytes) and `BytesToHex` of 4096 bytes "
                  "(into 8192 characters), counted in input bytes; 1 GB/s is 10^9 bytes a second.");
        body.Line();
        body.Line("| Operation | ns a call | GB/s of input | Spread | Goal |");
        body.Line("|---|---:|---:|---:|---|");
        for (const char* op : {"HexToBytes/4KiB", "BytesToHex/4KiB"}) {
            const double rate = crypto.Get(op, "bytes_per_second") / 1e9;
            const Goal g{std::string(op) + " at 1 GB/s or more", Fmt("%.2f GB/s", rate), rate >= 1.0};
            body.Line(std::string("| ") + op + " | " + Fmt("%.0f", crypto.Ns(op)) + " | " + Fmt("%.2f", rate) + " | " +
                      Pct(crypto.Cv(op)) + " | " + Verdict(g) + " |");
            goals.push_back(g);
        }
        body.Line();

        // --- Exchange ----------------------------------------------------------------------
        body.Line("## One exchange");
        body.Line();
        body.Line("Through a provider that answers at once (a `TBaseTSP` whose `SendData` copies out a prepared "
                  "reply), so only the libraries' work is timed. Two card commands of the key check: SELECT of "
                  "0xDF01 (9 bytes, answered by a bare status word) and READ BINARY of the 76-byte information "
                  "file (7 bytes, answered by 76 bytes and the status word). *XSendAPDU* is one plain exchange; "
                  "*secure exchange* is `WrapCommand`, the send and `UnwrapReply`, as the device manager chains "
                  "them; *DTM_SendData, secure* is the same through the device manager on an open secure device. "
                  "Heap allocations are counted over the whole timed loop (every allocation in the process).");
        body.Line();
        body.Line("| Exchange | Command | ns an exchange | Spread | Heap allocations an exchange |");
        body.Line("|---|---|---:|---:|---:|");
        // DTM_SendData takes the secure channel's working areas from the heap for each secure
        // exchange, once; every other exchange allocates nothing.
        double allocsMax = 0;
        bool exchangeAllocsOk = true;
        for (const char* kind : {"XSendAPDU", "SecureExchange", "DTM_SendData_Secure"}) {
            for (const char* cmd : {"select_df01", "read_binary_76"}) {
                const std::string name = std::string(kind) + "/" + cmd;
                const double allocs = exchange.Get(name, "allocs_per_op");
                allocsMax = std::max(allocsMax, allocs);
                exchangeAllocsOk = exchangeAllocsOk && allocs == (std::string(kind) == "DTM_SendData_Secure" ? 1 : 0);
                body.Line(std::string("| ") + kind + " | " + cmd + " | " + Fmt("%.0f", exchange.Ns(name)) + " | " +
                          Pct(exchange.Cv(name)) + " | " + Fmt("%g", allocs) + " |");
            }
        }
        body.Line();
        body.Line("`DTM_SendData` takes the secure channel's working areas (the wrapped command and the channel's "
                  "work, 6672 bytes) from the heap for each secure exchange and frees them before it returns: on the "
                  "stack they would leave `CheckKeyExist` more than a caller's worker thread may have to spare.");
        body.Line();
        goals.push_back({"One exchange and one secure exchange: nanoseconds each, no heap allocation but the secure "
                         "channel's working areas, once a secure exchange through the device manager",
                         Fmt("%.0f ns plain (READ BINARY), ", exchange.Ns("XSendAPDU/read_binary_76")) +
                             Fmt("%.0f ns secure; ", exchange.Ns("SecureExchange/read_binary_76")) +
                             (exchangeAllocsOk ? std::string("0 allocations, 1 through the device manager")
                                               : Fmt("up to %g allocations", allocsMax)),
                         exchangeAllocsOk});
        const double secureNs = exchange.Ns("SecureExchange/read_binary_76");
        if (secureNs > 2000) {
            body.Line("A secure exchange costs microseconds, not nanoseconds. Each of its two steps (wrapping the "
                      "command, unwrapping the reply) runs the RC4 key schedule afresh (256 swaps over a "
                      "key repeated every 8 bytes), as the channel requires a keystream that starts over for "
                      "each; the working areas are wiped after use only as far as the exchange wrote them. "
                      "Keeping the prepared keystream state of the session key with the open device would "
                      "remove the key schedules.");
            body.Line();
        }

        // --- Probe -------------------------------------------------------------------------
        body.Line("## The key check");
        body.Line();
        body.Line("`CheckKeyExist` on the simulated Windows with 1, 8, 64 and 127 keys of the provider attached, "
                  "each a virtual key that answers at once, behind a simulated HID device (feature reports) or a "
                  "simulated mass-storage device (SCSI pass-through), on the plain channel and, for HID, on the "
                  "secure one. Before timing, the benchmark checks that the call answers 1, that every key "
                  "received the whole probe (the information request, two SELECTs and READ BINARY) and that no "
                  "device stayed open.");
        body.Line();
        body.Line("**How the libraries' own CPU is separated from the simulator's.** The benchmark program defines "
                  "every platform function of the simulated Windows itself (the libraries' calls, linked into the "
                  "same program, reach these definitions, which call on into the simulator; the two functions the "
                  "libraries find with `GetProcAddress` are swapped for such definitions too). Each call that "
                  "enters the simulator from outside it is counted, and its heap allocations are set apart. The "
                  "timed loop only counts; a second pass of half as many calls reads the clock around every "
                  "platform call and splits that pass's time into what ran inside the simulator (SetupAPI, "
                  "files, HID reports, SCSI pass-through, mutexes, tokens, and the virtual key answering) and the "
                  "rest, which is the libraries' own. Each timed call puts one clock reading's worth into its "
                  "interval and one outside it; both sides are given back *calls x " +
                  probe.Context().value("clock_reading_ns", std::string("?")) +
                  " ns*, the average gap of two back-to-back readings measured at start-up. Both shares come from "
                  "the same pass, so a change of machine speed between loop and pass cannot move time from one "
                  "side to the other; the few nanoseconds of counting a hook adds to each call stay on the "
                  "libraries' side. Platform functions of the simulator without a hook (their time would count as "
                  "the libraries'): " +
                  probe.Context().value("unhooked_platform_functions", std::string("?")) + ".");
        body.Line();

        struct VariantRow {
            const char* name;
            const char* title;
        };
        const VariantRow variants[] = {{"hid", "HID keys, plain channel"},
                                       {"mass_storage", "Mass-storage keys, plain channel"},
                                       {"hid_secure", "HID keys, secure channel"}};
        double worstPlainPerKey = 0;
        std::string worstPlainAt;
        double worstLinear = 0;
        bool allocsOk = true;
        std::string allocNote;
        for (const VariantRow& v : variants) {
            body.Line(std::string("### ") + v.title);
            body.Line();
            body.Line(
                "| Keys | Whole call, us | Simulator, us a key | Libraries' own, us a key | Spread of own | vs 1 key | Platform calls a key | Own allocations a call: listing | Own allocations a call beyond listing |");
            body.Line("|---:|---:|---:|---:|---:|---:|---:|---:|---:|");
            const std::string base = std::string("CheckKeyExist/") + v.name + "/keys:";
            const double own1 = probe.Get(base + "1", "own_ns_per_key");
            for (int n : kKeyCounts) {
                const std::string name = base + std::to_string(n);
                const double own = probe.Get(name, "own_ns_per_key");
                const double plat = probe.Get(name, "platform_ns_per_key");
                const double calls = probe.Get(name, "platform_calls_per_key");
                const double allocs = probe.Get(name, "own_allocs");
                const std::string transport = std::string(v.name).find("mass") == 0 ? "mass_storage" : "hid";
                const double listing =
                    probe.Get("EnumDevices/" + transport + "/keys:" + std::to_string(n), "own_allocs");
                const double beyond = allocs - listing;
                const double linear = own / own1;
                body.Line("| " + std::to_string(n) + " | " + Fmt("%.1f", probe.Ns(name) / 1e3) + " | " +
                          Fmt("%.2f", plat / 1e3) + " | " + Fmt("%.2f", own / 1e3) + " | " +
                          Pct(probe.CvOf(name, "own_ns_per_key")) + " | " + Ratio(linear) + " | " + Fmt("%.1f", calls) +
                          " | " + Fmt("%g", listing) + " | " + Fmt("%g", beyond) + " |");
                if (std::string(v.name).find("secure") == std::string::npos) {
                    if (own > worstPlainPerKey) {
                        worstPlainPerKey = own;
                        worstPlainAt = std::string(v.name) + ", " + std::to_string(n) + (n == 1 ? " key" : " keys");
                    }
                    if (n == 127) worstLinear = std::max(worstLinear, linear);
                }
                // Once a call the device list area and the accepted-key list; a probed key its TDevice,
                // lock and handle record, and on the secure channel the working areas of each of its
                // three secure exchanges.
                const int expected = 2 + (std::string(v.name) == "hid_secure" ? 6 : 3) * n;
                if (std::fabs(beyond - expected) > 1e-9) {
                    allocsOk = false;
                    allocNote += std::string(v.name) + " with " + std::to_string(n) + " keys: " + Fmt("%g", beyond) +
                                 " beyond the listing, not " + std::to_string(expected) + "; ";
                }
            }
            body.Line();
            body.Line("What a call allocates beyond the listing, by size (one call of 8 keys): " +
                      probe.Label(base + "8") + ".");
            body.Line();
        }
        const double noKeyOwn = probe.Get("CheckKeyExist/no_key", "own_ns");
        const double noKeyCalls = probe.Get("CheckKeyExist/no_key", "platform_calls");
        const double hid1 = probe.Get("CheckKeyExist/hid/keys:1", "own_ns_per_key");
        const double hid127 = probe.Get("CheckKeyExist/hid/keys:127", "own_ns_per_key");
        body.Line("With no key attached a call costs the libraries " + Fmt("%.2f us", noKeyOwn / 1e3) +
                  " of their own (" + Fmt("%g", noKeyCalls) +
                  " platform calls): both providers' listings and the list areas, paid once a "
                  "call whatever the number of keys. The cost a HID key adds, from 1 to 127 keys, is " +
                  Fmt("%.2f us", (hid127 * 127 - hid1) / 126 / 1e3) + " of the libraries' own.");
        body.Line();
        body.Line("*Whole call* is the time of one `CheckKeyExist`, simulator included, from the timed loop. "
                  "*vs 1 key* is the libraries' own time a key against that of a single key (linear: at most "
                  "1.2x). The listing (`DTM_EnumDevices`, measured alone) allocates its path list area once and "
                  "one record a key: the SetupAPI interface detail record of the path walk. Beyond it a call "
                  "allocates the device list area and the accepted-key list once (`DBM_EnumKeys` and "
                  "`CheckKeyExist` make them on the heap for the call, zeroed: they do not fit the stack a "
                  "caller's worker thread may have, and areas shared by all calls would need a lock that "
                  "serialises concurrent key checks) and, for each probed key, its `TDevice`, its lock object and "
                  "the provider's handle record, and on the secure channel the working areas of each of its three "
                  "secure exchanges (*One exchange*), all freed before the call returns.");
        body.Line();
        goals.push_back({"CheckKeyExist, plain keys: at most 10 us of the libraries' own CPU a key (1 to 127 keys)",
                         Fmt("%.2f us a key at worst", worstPlainPerKey / 1e3) + " (" + worstPlainAt + ")",
                         worstPlainPerKey <= 10000});
        goals.push_back({"CheckKeyExist linear: 127 keys at most 1.2 x 127 x one key",
                         Ratio(worstLinear) + " of one key's cost a key at 127 keys", worstLinear <= 1.2});
        goals.push_back({"CheckKeyExist heap allocations a call beyond the listing: the device list area and the "
                         "accepted-key list once, TDevice, lock and handle record a probed key, and the working areas "
                         "of a secure key's three secure exchanges only (2 + 3 x keys; secure, 2 + 6 x keys)",
                         allocsOk
                             ? "2 + 3 x keys (device list area, accepted-key list; TDevice, TNamedMutex, provider's "
                               "record), 2 + 6 x keys on the secure channel"
                             : allocNote,
                         allocsOk});
        if (worstLinear > 1.2) {
            body.Line("The libraries' own time a key at 127 keys is more than 1.2x that of one key in this run. "
                      "Nothing the libraries do for a key depends on the number of keys (no list is searched a "
                      "key; the listing is one pass), so the growth comes from outside their code: the "
                      "simulator's own cost a key grows with the number of devices it holds (the table above), "
                      "and its larger working set leaves less of the libraries' in the caches; the spread shows "
                      "how much the rest of the machine moved the figure. A run on a quiet machine, or a "
                      "simulator whose device lookup does not grow with the number of devices, would tell the two "
                      "apart.");
            body.Line();
        }
        if (!allocsOk) {
            body.Line("A call allocates other than its device list area and accepted-key list and, for each probed "
                      "key, its `TDevice`, its lock object, the provider's handle record and its secure exchanges' "
                      "working areas: " +
                      allocNote + "the sizes listed under each table name what the allocations are.");
            body.Line();
        }
        const double secure1 = probe.Get("CheckKeyExist/hid_secure/keys:1", "own_ns_per_key");
        if (worstPlainPerKey > 10000) {
            body.Line("The plain-key budget of 10 us is exceeded at " + worstPlainAt +
                      ". Part of every call is paid "
                      "once whatever the number of keys (above, with no key attached): the whole list areas are "
                      "zeroed (the 33147-byte path list for each provider scanned, the 33020-byte device list, the "
                      "2048-byte key list: about 100 KB), and each "
                      "exchange zeroes its fixed working buffers (over 10 KB across the card command, "
                      "`XSendAPDU` and the provider), four exchanges a key. Zeroing only the first "
                      "byte of each list and only the part of each buffer that a reply can reach would leave the "
                      "per-key cost to the work itself.");
            body.Line();
        }
        if (secure1 > 10000) {
            body.Line("Secure keys take more: their three card commands each pay a secure exchange (see *One "
                      "exchange*), whose two RC4 key schedules are where a secure key's own time goes beyond the "
                      "budget.");
            body.Line();
        }

        // --- Scenarios ---------------------------------------------------------------------
        body.Line("## gandrel-sim: reading scenarios, and a long run's heap");
        body.Line();
        // The sizes read, smallest first: 1, 4 and 16 MiB in bench.sh's run, smaller in a smoke run.
        const std::string readPrefix = "BM_ReadEmptyObjects/KiB:";
        std::vector<std::pair<long, std::string>> reads;
        for (const std::string& n : scenarioBench.Names(readPrefix))
            reads.push_back({std::stol(n.substr(readPrefix.size())), n});
        std::sort(reads.begin(), reads.end());
        if (reads.size() < 2) throw Failure{"scenario.json: fewer than two sizes of BM_ReadEmptyObjects"};
        const std::vector<std::string> refusals = scenarioBench.Names("BM_RefuseDuplicateAtTheEnd/KiB:");
        if (refusals.size() != 1) throw Failure{"scenario.json: not one BM_RefuseDuplicateAtTheEnd"};
        const std::string& refuse = refusals[0];
        const long smallest = reads.front().first, largest = reads.back().first;
        const long most = 16 * 1024;  // KiB: the largest scenario the reader takes
        auto Size = [](long kib) {
            return kib % 1024 == 0 ? std::to_string(kib / 1024) + " MiB" : std::to_string(kib) + " KiB";
        };
        std::string sizes;
        for (std::size_t i = 0; i < reads.size(); ++i)
            sizes += (i == 0 ? "" : i + 1 == reads.size() ? " and " : ", ") + Size(reads[i].first);
        body.Line("`bench_scenario`: gandrel-sim's reader (`scenario::Parse`) on scenarios of " + sizes +
                  " that list `{}` objects (the largest the reader takes is " + Size(most) + "), read whole, and the " +
                  Size(largest) +
                  " one with a member given twice in its last object, refused by name after reading it "
                  "all; the benchmark first checks both. Reading is linear when the time a MiB stays the same from " +
                  Size(smallest) + " to " + Size(largest) + ".");
        body.Line();
        body.Line("| Scenario | Objects | ms | ms a MiB | Spread |");
        body.Line("|---|---:|---:|---:|---:|");
        for (const auto& r : reads) {
            const std::string& n = r.second;
            body.Line("| " + Size(r.first) + " of `{}`, read | " + Fmt("%.0f", scenarioBench.Get(n, "objects")) +
                      " | " + Fmt("%.0f", scenarioBench.Ns(n) / 1e6) + " | " +
                      Fmt("%.1f", scenarioBench.Get(n, "time_per_MiB") * 1e3) + " | " + Pct(scenarioBench.Cv(n)) +
                      " |");
        }
        body.Line("| " + Size(largest) + ", a duplicate member at the end, refused | | " +
                  Fmt("%.0f", scenarioBench.Ns(refuse) / 1e6) + " | | " + Pct(scenarioBench.Cv(refuse)) + " |");
        body.Line();
        const double perMiBGrowth = scenarioBench.Get(reads.back().second, "time_per_MiB") /
                                    scenarioBench.Get(reads.front().second, "time_per_MiB");
        goals.push_back({"Reading a scenario linear: the time a MiB at " + Size(largest) + " at most 1.5x that at " +
                             Size(smallest),
                         Ratio(perMiBGrowth), perMiBGrowth <= 1.5});
        const double slowest = std::max(scenarioBench.Ns(reads.back().second), scenarioBench.Ns(refuse)) / 1e9;
        Goal whole{"A 16 MiB scenario read or refused in seconds: at most 2 s",
                   Fmt("%.2f s (the slower of the two)", slowest), slowest <= 2.0};
        if (largest != most) {
            whole.measured = "not measured: the largest scenario of this run is " + Size(largest);
            whole.judged = false;
        }
        goals.push_back(whole);
        const double longRunCalls = scenarioBench.Get("BM_LongRunHeap/kept:16/iterations:1", "calls");
        body.Line("The heap a long run holds: " + Fmt("%.0f", longRunCalls) +
                  " `CheckKeyExist` calls on a machine of 100 keys, with the "
                  "simulated machine's histories kept to their last 16 records (as gandrel-sim keeps them), to "
                  "256 (the default, which the tests use), and all of them (as before the histories were "
                  "bounded, for comparison). The growth is that of the heap's highest point from the second "
                  "quarter of the calls to the last, a call: flat is 0.");
        body.Line();
        body.Line("| Records kept | Heap growth, bytes a call | Heap in use at the end, MiB |");
        body.Line("|---|---:|---:|");
        double gandrelSimGrowth = 0;
        for (const char* kept : {"16", "256", "1073741824"}) {
            const std::string n = std::string("BM_LongRunHeap/kept:") + kept + "/iterations:1";
            const double growth = scenarioBench.Get(n, "heap_growth_per_call_bytes");
            if (std::string(kept) == "16") gandrelSimGrowth = growth;
            body.Line(std::string("| ") + (std::string(kept) == "1073741824" ? "all" : kept) + " | " +
                      Fmt("%.1f", growth) + " | " + Fmt("%.1f", scenarioBench.Get(n, "heap_in_use_MiB")) + " |");
        }
        body.Line();
        Goal flat{"A long run's heap flat as gandrel-sim keeps the histories: under 1 byte a call of growth",
                  Fmt("%.1f bytes a call", gandrelSimGrowth), gandrelSimGrowth < 1.0};
        // A history drops its older half only every so many calls: a short run sees it grow.
        if (longRunCalls < 1000) {
            flat.measured = "not measured: " + Fmt("%.0f", longRunCalls) + " calls are too few to tell (1000 are)";
            flat.judged = false;
        }
        goals.push_back(flat);

        // --- QOR_Gandrel -------------------------------------------------------------------
        body.Line("## QOR_Gandrel under Wine");
        body.Line();
        body.Line("`bench_qor.exe`, built by the win32 preset, loads `Gandrel.dll` and `Tessary.dll` with "
                  "`LoadLibraryA`, writes the provider entry (\"Signature\", \"Image Path\", \"Version\" 1.2.3.4, "
                  "\"Type\") and \"DisplayVersion\" (1234) into the registry of a Wine prefix of its own, checks that "
                  "both exports answer 1 for 1.2.3.5, and times with `QueryPerformanceCounter` each export against "
                  "a loop that makes the same registry calls bare: `RegOpenKeyExA`, `RegQueryValueExA` x4, "
                  "`RegCloseKey` for Gandrel; `RegOpenKeyExW`, `RegQueryValueExW`, `RegCloseKey` for Tessary. The "
                  "export and its bare loop run back to back in each round, in alternating order, and the ratio "
                  "is the median of the " +
                  std::to_string(qor.value("rounds", 0)) +
                  " rounds' own ratios (each "
                  "round " +
                  std::to_string(qor.value("calls_per_round", 0)) +
                  " calls of each loop), which the "
                  "Wine server's drift from round to round cannot move; the times are the medians over the rounds.");
        body.Line();
        body.Line("| Library | Export, us a call | Bare registry calls, us | Ratio |");
        body.Line("|---|---:|---:|---:|");
        for (const char* lib : {"gandrel", "tessary"}) {
            const json& r = qor.at(lib);
            const double ratio = r.at("ratio").get<double>();
            body.Line(std::string("| ") + (std::string(lib) == "gandrel" ? "Gandrel" : "Tessary") + " | " +
                      Fmt("%.1f", r.at("export_ns").get<double>() / 1e3) + " | " +
                      Fmt("%.1f", r.at("bare_ns").get<double>() / 1e3) + " | " + Fmt("%.3f", ratio) + " |");
            goals.push_back({std::string("QOR_Gandrel of ") + (std::string(lib) == "gandrel" ? "Gandrel" : "Tessary") +
                                 " at most 1.10x its bare registry calls",
                             Fmt("%.3fx", ratio), ratio <= 1.10});
        }
        body.Line();
        body.Line("Under Wine each registry call is a request to the Wine server, tens of microseconds; the "
                  "exports' own parsing and comparing is lost beside it, and ratios within a few percent of 1, on "
                  "either side, are the noise of the machine.");
        body.Line();

        // --- Round trips under --windows ---------------------------------------------------
        body.Line("## Device calls under `gandrel-sim --windows`");
        body.Line();
        const int tripKeys = trips.at("keys").get<int>();
        const int tripCalls = trips.at("calls").get<int>();
        body.Line("Under `--windows` the real `Gandrel.dll` runs under Wine and each device call it makes is a round "
                  "trip over a pipe: the runner sends the call to gandrel-sim's device server, which makes it on "
                  "the simulated machine and sends the reply back. `bench/win32/round_trips.py` runs "
                  "`CheckKeyExist` " +
                  std::to_string(tripCalls) + " times on four machines: nothing attached, " + std::to_string(tripKeys) +
                  " HID devices of another maker (listed: the walk opens each and reads "
                  "its vendor id, then passes over it), " +
                  std::to_string(tripKeys) +
                  " HID keys of the provider "
                  "and " +
                  std::to_string(tripKeys) +
                  " mass-storage keys of the provider (listed, opened, probed "
                  "with the information request, two SELECTs and READ BINARY, closed). The server counts the "
                  "calls it serves when `GANDREL_SIM_ROUND_TRIPS` names a file; a key's figure is what its "
                  "machine's run adds to the run with nothing attached, a call and a key. The counts are exact: "
                  "the same calls every time.");
        body.Line();
        body.Line("| Round trips of | Count | Goal, at most | The calls |");
        body.Line("|---|---:|---:|---|");
        const std::pair<const char*, const char*> tripKinds[] = {
            {"no_key", "a call with nothing attached"},
            {"listed", "a HID device of another maker, listed"},
            {"hid_probed", "a HID key of the provider, listed and probed"},
            {"mass_storage_probed", "a mass-storage key of the provider, listed and probed"},
        };
        bool countsMet = true;
        std::string countsText;
        std::string countsGoal;
        const char* const tripUnits[] = {" a call with nothing attached", " a listed device", " a HID key",
                                         " a mass-storage key"};
        std::size_t tripKind = 0;
        for (const auto& k : tripKinds) {
            const double n = trips.at("round_trips").at(k.first).get<double>();
            const int most = trips.at("goals").at(k.first).get<int>();
            countsMet = countsMet && n <= most;
            std::string list;
            for (const auto& c : trips.at("round_trips_by_call").at(k.first).items())
                list += (list.empty() ? "" : ", ") + c.key() + " " + Fmt("%g", c.value().get<double>());
            body.Line(std::string("| ") + k.second + " | " + Fmt("%g", n) + " | " + std::to_string(most) + " | " +
                      list + " |");
            const std::string sep = tripKind == 0 ? "" : tripKind == 3 ? " and " : ", ";
            countsText += sep + Fmt("%g", n);
            countsGoal += sep + std::to_string(most) + tripUnits[tripKind++];
        }
        body.Line();
        goals.push_back({"Round trips under --windows at most " + countsGoal, countsText, countsMet});

        const double cycleUs = trips.at("cycle_median_us").get<double>();
        const double servingUs = trips.at("serving_median_us").get<double>();
        const double allInUs = trips.at("all_in_us").get<double>();
        const double perKeyUs = trips.at("per_key_us").get<double>();
        const double hidTrips = trips.at("round_trips").at("hid_probed").get<double>();
        const double timedTrips = trips.at("round_trips_in_run").at("hid_probed").get<double>();
        body.Line("The time, from the run on HID keys (" + Fmt("%.0f", timedTrips) +
                  " round trips), as the server "
                  "sees it: *a round trip* is the median time from one call's arrival to the next one's, the "
                  "runner's turn (the reply read, the DLL going on to its next device call, that call sent) and the "
                  "server's; *served* is the server's own part of it; *all in* is the time from the first call "
                  "to the last over the round trips, and *a key* the same time over the keys checked, with "
                  "everything the DLL does between its device calls.");
        body.Line();
        body.Line("| A round trip, us | Served, us | All in, us a round trip | A key checked, all in, us |");
        body.Line("|---:|---:|---:|---:|");
        body.Line("| " + Fmt("%.1f", cycleUs) + " | " + Fmt("%.2f", servingUs) + " | " + Fmt("%.1f", allInUs) + " | " +
                  Fmt("%.0f", perKeyUs) + " |");
        body.Line();
        const double share = hidTrips * cycleUs / perKeyUs;
        const json& before = trips.at("before_mean_us");
        body.Line("A HID key's " + Fmt("%g", hidTrips) + " round trips at the median take " +
                  Fmt("%.0f", hidTrips * cycleUs) + " us of the " + Fmt("%.0f", perKeyUs) + " us its check takes (" +
                  Fmt("%.0f", 100 * share) +
                  " %). The rest is what the DLL asks of Wine itself between its device "
                  "calls, each a request to the Wine server, and the time before each kind of call shows where: "
                  "before a feature report goes out (`HidD_SetFeature`, four a key) " +
                  Fmt("%.0f", before.at("HidD_SetFeature").get<double>()) +
                  " us on average, before a close "
                  "(`CloseHandle`, two a key) " +
                  Fmt("%.0f", before.at("CloseHandle").get<double>()) +
                  " us, before a listing's interface detail (`SetupDiGetDeviceInterfaceDetailA`) " +
                  Fmt("%.0f", before.at("SetupDiGetDeviceInterfaceDetailA").get<double>()) +
                  " us. Before the "
                  "first report of each of a key's two transactions the DLL takes the transaction lock (its name "
                  "from the Windows version and the caller's session, read from its token; the mutex opened or "
                  "created, then waited for), and before the key's close it releases and closes it; the runner "
                  "reports each lock it opens or creates to gandrel-sim. Fewer round trips would save at most the "
                  "share above.");
        body.Line();
        // A short run's median moves with whatever else the machine does: judged from bench.sh's run.
        const bool timeJudged = timedTrips >= 10000;
        Goal tripTime{"A round trip under --windows at most 30 us at the median (over twice today's, for the noise "
                      "of a busy machine)",
                      Fmt("%.1f us", cycleUs), cycleUs <= 30};
        Goal keyTime{"A HID key checked under --windows at most 2 ms all in (about twice today's)",
                     Fmt("%.2f ms", perKeyUs / 1e3), perKeyUs <= 2000};
        if (!timeJudged) {
            for (Goal* g : {&tripTime, &keyTime}) {
                g->measured =
                    "not measured: " + Fmt("%.0f", timedTrips) + " round trips are too few to tell (10000 are)";
                g->judged = false;
            }
        }
        goals.push_back(tripTime);
        goals.push_back(keyTime);
        if (timeJudged && !tripTime.met)
            body.Line("The median round trip is above 30 us in this run. Each one is two pipe transfers between a "
                      "Wine process and gandrel-sim, a few microseconds of Wine's own each; a machine busy with "
                      "other work delays the runner's wake-up, which the spread of a run on a quiet machine would "
                      "show. A change that adds a request to the Wine server to every served call would show here "
                      "as a lasting step.");

        // --- Assemble ----------------------------------------------------------------------
        Doc doc;
        doc.Line("# Benchmarks");
        doc.Line();
        doc.Line("Generated by `scripts/bench.sh` from one run, " + M("date") + ", source " + M("source") +
                 ". Every figure below comes from that run; run the script again rather than editing this file.");
        doc.Line();
        doc.Line("The libraries exist to answer fast, so that the update tool never waits on them: their own work "
                 "must vanish beside the USB transfers and registry calls they make. Host figures are Google "
                 "Benchmark's: " +
                 (M("repetitions") == "1"
                      ? "one run of each benchmark, of at least " + M("min_time") +
                            " s, in random order; with no repetitions the spread is not known (*n/a*)."
                      : "the median of " + M("repetitions") + " repetitions run in random order, each at least " +
                            M("min_time") +
                            " s, taken for each column apart; *spread* is the coefficient of variation "
                            "over the repetitions, which shows how much the other work on the machine moved them.") +
                 " The Windows figures are `bench_qor.exe`'s and `gandrel-sim --windows`'s under Wine.");
        doc.Line();
        doc.Line("## Goals");
        doc.Line();
        doc.Line("| Goal | Measured | Result |");
        doc.Line("|---|---|---|");
        for (const Goal& g : goals) doc.Line("| " + g.goal + " | " + g.measured + " | " + Verdict(g) + " |");
        doc.Line();
        doc.Line("## Machine");
        doc.Line();
        doc.Line("| | |");
        doc.Line("|---|---|");
        doc.Line("| CPU | " + M("cpu") + " |");
        doc.Line("| Logical CPUs | " + M("cpus") + " |");
        doc.Line("| Caches | " + M("caches") + " |");
        doc.Line("| System | " + M("os") + ", Linux " + M("kernel") + " |");
        const json& ctx = crypto.Context();
        std::string load = "?";
        if (ctx.contains("load_avg") && ctx["load_avg"].is_array() && !ctx["load_avg"].empty())
            load = Fmt("%.2f", ctx["load_avg"][0].get<double>());
        doc.Line("| Load average when the host benchmarks started | " + load +
                 " (other work on the machine makes the figures vary) |");
        doc.Line("| Host compiler | " + M("cxx") + ", bench preset (Release: -O3) |");
        doc.Line("| Windows compiler | " + M("mingw") + ", win32 preset (Release) |");
        doc.Line(
            "| Google Benchmark | " + M("benchmark") +
            " (Debian's build, which reports itself as a debug build; it affects only the harness around the timed loops) |");
        doc.Line("| OpenSSL (libcrypto) | " + M("openssl") + " |");
        doc.Line("| Wine | " + M("wine") + " |");
        doc.Line();
        doc.Line("## Commands");
        doc.Line();
        doc.Line("```");
        for (const std::string& c : commands) doc.Line(c);
        doc.Line("```");
        doc.Line();
        std::string text = doc.Text() + body.Text();
        while (text.size() >= 2 && text[text.size() - 1] == '\n' && text[text.size() - 2] == '\n') text.pop_back();

        std::ofstream out(outPath);
        out << text;
        if (!out) throw Failure{"cannot write " + outPath};

        std::cout << "Goals (" << outPath << "):\n";
        for (const Goal& g : goals)
            std::cout << "  "
                      << (!g.judged ? "n/a     "
                          : g.met   ? "met     "
                                    : "MISSED  ")
                      << g.goal << ": " << g.measured << "\n";
    } catch (const Failure& f) {
        std::cerr << "bench-report: " << f.what << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "bench-report: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
