// One APDU exchange and one secure exchange through a provider that answers at once, so what is
// timed is the libraries' own work: hex decoding and encoding, the status word split, and on the
// secure path the RC4 keystreams. Each reports its heap allocations per exchange, which must be 0.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "bench_main.h"
#include "device_manager.h"
#include "hex_codec.h"
#include "rc4.h"
#include "scripted_tsp.h"
#include "secure_channel.h"
#include "tsp_base.h"
#include "winsim.h"

namespace {

// The card commands of a key check: SELECT of the dedicated file (9 bytes, answered by a bare
// status word) and READ BINARY of the 76-byte information file (7 bytes, answered by 76 data
// bytes and the status word).
const char kSelectDf01[] = "00A40000000002DF01";
const char kReadBinary[] = "00B0000000004C";
const int kInfoFileSize = 76;
const std::uint8_t kSessionKey[8] = {0x3C, 0x91, 0x5E, 0x07, 0xA2, 0x6B, 0xD8, 0x14};

struct Scenario {
    const char* name;
    const char* command;
    int dataBytes;  // reply data before the status word
};
const Scenario kScenarios[] = {
    {"select_df01", kSelectDf01, 0},
    {"read_binary_76", kReadBinary, kInfoFileSize},
};

// Answers every command with the one reply it was given, copied out as a transport would, and
// records nothing, so that an exchange allocates only what the libraries allocate.
class InstantTSP : public ScriptedTSP {
public:
    explicit InstantTSP(std::vector<BYTE> reply) {
        recording = false;
        ReplyAlways(std::move(reply));
    }
};

std::vector<BYTE> PlainReply(int dataBytes) {
    std::vector<BYTE> reply;
    for (int i = 0; i < dataBytes; ++i) reply.push_back(static_cast<BYTE>(i * 29 + 5));
    reply.push_back(0x90);
    reply.push_back(0x00);
    return reply;
}

// What a secure key sends: the data enciphered with a fresh keystream of the session key, the
// status word in the clear.
std::vector<BYTE> SecureReply(int dataBytes) {
    std::vector<BYTE> reply = PlainReply(dataBytes);
    RC4_CONTEXT rc4;
    RC4_Init(&rc4);
    RC4_AddKey(kSessionKey, 8, &rc4);
    RC4_Prepare(&rc4);
    RC4_Crypt(reply.data(), dataBytes, &rc4);
    return reply;
}

void ReportAllocations(benchmark::State& state, std::uint64_t before) {
    state.counters["allocs_per_op"] =
        benchmark::Counter(static_cast<double>(alloc_counter::Count() - before), benchmark::Counter::kAvgIterations);
}

void BM_XSendAPDU(benchmark::State& state, const Scenario& s) {
    InstantTSP tsp(PlainReply(s.dataBytes));
    char szReply[2048];
    DWORD dwSW = 0;
    const std::uint64_t before = alloc_counter::Count();
    for (auto _ : state) {
        benchmark::DoNotOptimize(tsp.XSendAPDU(1, s.command, szReply, sizeof szReply, &dwSW));
        benchmark::ClobberMemory();
    }
    ReportAllocations(state, before);
}

// The secure channel's three steps around the send, as the device manager chains them.
void BM_SecureExchange(benchmark::State& state, const Scenario& s) {
    InstantTSP tsp(SecureReply(s.dataBytes));
    char szWrapped[2048];
    char szReply[2048];
    DWORD dwSW = 0;
    const std::uint64_t before = alloc_counter::Count();
    for (auto _ : state) {
        WrapCommand(kSessionKey, s.command, szWrapped, sizeof szWrapped);
        const int n = tsp.XSendAPDU(1, szWrapped, szReply, sizeof szReply, &dwSW);
        if (n >= 0 && szReply[0] != '\0') UnwrapReply(kSessionKey, szReply);
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    ReportAllocations(state, before);
}

// An open device record on the secure channel with the session key, over the provider.
TDevice SecureDevice(TBaseTSP* tsp) {
    TDevice device{};
    device.hDevice = 1;
    device.pTSP = tsp;
    device.bSecure = 1;
    std::memcpy(device.SessionKey, kSessionKey, 8);
    return device;
}

// The same through DTM_SendData on an open secure device, which is how every card command of a
// secure key travels.
void BM_DTM_SendData_Secure(benchmark::State& state, const Scenario& s) {
    InstantTSP tsp(SecureReply(s.dataBytes));
    TDevice device = SecureDevice(&tsp);
    char szReply[2048];
    DWORD dwSW = 0;
    const std::uint64_t before = alloc_counter::Count();
    for (auto _ : state) {
        benchmark::DoNotOptimize(DTM_SendData(&device, s.command, szReply, sizeof szReply, &dwSW));
        benchmark::ClobberMemory();
    }
    ReportAllocations(state, before);
}

void Register() {
    for (const Scenario& s : kScenarios) {
        benchmark::RegisterBenchmark((std::string("XSendAPDU/") + s.name).c_str(), BM_XSendAPDU, s);
        benchmark::RegisterBenchmark((std::string("SecureExchange/") + s.name).c_str(), BM_SecureExchange, s);
        benchmark::RegisterBenchmark((std::string("DTM_SendData_Secure/") + s.name).c_str(), BM_DTM_SendData_Secure, s);
    }
}

// The figures only mean something if the exchanges give what a key check needs.
bool ExchangesWork() {
    for (const Scenario& s : kScenarios) {
        const std::vector<BYTE> plain = PlainReply(s.dataBytes);
        std::vector<char> expected(2 * plain.size() + 1);
        BytesToHex(expected.data(), plain.data(), s.dataBytes);

        InstantTSP tsp(plain);
        char szReply[2048];
        DWORD dwSW = 0;
        if (tsp.XSendAPDU(1, s.command, szReply, sizeof szReply, &dwSW) != s.dataBytes || dwSW != 0x9000 ||
            std::strcmp(szReply, expected.data()) != 0) {
            std::fprintf(stderr, "bench_exchange: plain %s gave the wrong reply\n", s.name);
            return false;
        }

        InstantTSP secure(SecureReply(s.dataBytes));
        TDevice device = SecureDevice(&secure);
        if (DTM_SendData(&device, s.command, szReply, sizeof szReply, &dwSW) != s.dataBytes || dwSW != 0x9000 ||
            std::strcmp(szReply, expected.data()) != 0) {
            std::fprintf(stderr, "bench_exchange: secure %s gave the wrong reply\n", s.name);
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    winsim::Reset();
    return RunCheckedBenchmarks(argc, argv, ExchangesWork, Register);
}
