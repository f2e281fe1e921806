// DES, RC4 and the hex codec side by side with OpenSSL's legacy DES and RC4 on the same keys
// and data. Before anything is timed, both sides must give the same bytes: a benchmark that
// compares different work proves nothing.
#include <benchmark/benchmark.h>
#include <openssl/des.h>
#include <openssl/rc4.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench_main.h"
#include "des.h"
#include "hex_codec.h"
#include "rc4.h"

namespace {

// The FIPS 81 example key; the data is fixed pseudo-random bytes, the same for both sides.
const std::uint8_t kKey[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
constexpr int kBlocks = 256;  // 2 KiB of independent blocks a pass: the block rate, not latency

std::vector<std::uint8_t> Pattern(std::size_t n, std::uint32_t seed) {
    std::vector<std::uint8_t> v(n);
    std::uint32_t x = seed;
    for (auto& b : v) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return v;
}

struct OpenSslDes {
    DES_key_schedule ks;
    OpenSslDes() {
        DES_cblock key;
        std::memcpy(key, kKey, 8);
        DES_set_key_unchecked(&key, &ks);
    }
    void Block(const std::uint8_t* in, std::uint8_t* out, int enc) {
        DES_ecb_encrypt(reinterpret_cast<const_DES_cblock*>(const_cast<std::uint8_t*>(in)),
                        reinterpret_cast<DES_cblock*>(out), &ks, enc);
    }
};

DES_CONTEXT OurDes() {
    DES_CONTEXT ctx;
    DES_SetKey(kKey, 8, 0, &ctx);
    return ctx;
}

// --- DES: independent blocks (ECB over 2 KiB) --------------------------------------------

template <bool kEncrypt>
void BM_DES_Ours(benchmark::State& state) {
    const DES_CONTEXT ctx = OurDes();
    const std::vector<std::uint8_t> in = Pattern(8 * kBlocks, 1);
    std::vector<std::uint8_t> out(in.size());
    for (auto _ : state) {
        for (int b = 0; b < kBlocks; ++b) {
            if (kEncrypt) DES_EncryptBlock(&in[8 * b], &out[8 * b], &ctx);
            else DES_DecryptBlock(&in[8 * b], &out[8 * b], &ctx);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlocks);
    state.SetBytesProcessed(state.iterations() * kBlocks * 8);
}

template <bool kEncrypt>
void BM_DES_OpenSSL(benchmark::State& state) {
    OpenSslDes des;
    const std::vector<std::uint8_t> in = Pattern(8 * kBlocks, 1);
    std::vector<std::uint8_t> out(in.size());
    for (auto _ : state) {
        for (int b = 0; b < kBlocks; ++b) des.Block(&in[8 * b], &out[8 * b], kEncrypt ? DES_ENCRYPT : DES_DECRYPT);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlocks);
    state.SetBytesProcessed(state.iterations() * kBlocks * 8);
}

BENCHMARK_TEMPLATE(BM_DES_Ours, true)->Name("DES_Encrypt/ours");
BENCHMARK_TEMPLATE(BM_DES_OpenSSL, true)->Name("DES_Encrypt/openssl");
BENCHMARK_TEMPLATE(BM_DES_Ours, false)->Name("DES_Decrypt/ours");
BENCHMARK_TEMPLATE(BM_DES_OpenSSL, false)->Name("DES_Decrypt/openssl");

// --- DES: chained blocks, each the output of the one before (one block's latency) ---------

template <bool kEncrypt>
void BM_DES_Chained_Ours(benchmark::State& state) {
    const DES_CONTEXT ctx = OurDes();
    std::vector<std::uint8_t> block = Pattern(8, 2);
    for (auto _ : state) {
        if (kEncrypt) DES_EncryptBlock(block.data(), block.data(), &ctx);
        else DES_DecryptBlock(block.data(), block.data(), &ctx);
        benchmark::DoNotOptimize(block.data());
    }
    state.SetItemsProcessed(state.iterations());
}

template <bool kEncrypt>
void BM_DES_Chained_OpenSSL(benchmark::State& state) {
    OpenSslDes des;
    std::vector<std::uint8_t> block = Pattern(8, 2);
    for (auto _ : state) {
        des.Block(block.data(), block.data(), kEncrypt ? DES_ENCRYPT : DES_DECRYPT);
        benchmark::DoNotOptimize(block.data());
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK_TEMPLATE(BM_DES_Chained_Ours, true)->Name("DES_EncryptChained/ours");
BENCHMARK_TEMPLATE(BM_DES_Chained_OpenSSL, true)->Name("DES_EncryptChained/openssl");
BENCHMARK_TEMPLATE(BM_DES_Chained_Ours, false)->Name("DES_DecryptChained/ours");
BENCHMARK_TEMPLATE(BM_DES_Chained_OpenSSL, false)->Name("DES_DecryptChained/openssl");

// --- RC4: one keystream carried over from call to call, as RC4_Crypt and RC4() both do ------

void BM_RC4_Ours(benchmark::State& state) {
    std::vector<std::uint8_t> buf = Pattern(static_cast<std::size_t>(state.range(0)), 3);
    RC4_CONTEXT ctx;
    RC4_Init(&ctx);
    RC4_AddKey(kKey, 8, &ctx);
    RC4_Prepare(&ctx);
    for (auto _ : state) {
        RC4_Crypt(buf.data(), static_cast<int>(buf.size()), &ctx);
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_RC4_OpenSSL(benchmark::State& state) {
    std::vector<std::uint8_t> buf = Pattern(static_cast<std::size_t>(state.range(0)), 3);
    RC4_KEY key;
    RC4_set_key(&key, 8, kKey);
    for (auto _ : state) {
        RC4(&key, buf.size(), buf.data(), buf.data());
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_RC4_Ours)->Name("RC4/ours")->RangeMultiplier(4)->Range(16, 16 << 10);
BENCHMARK(BM_RC4_OpenSSL)->Name("RC4/openssl")->RangeMultiplier(4)->Range(16, 16 << 10);

// --- Hex codec: 4 KiB in, each way ------------------------------------------------------

constexpr int kHexInput = 4096;

void BM_HexToBytes(benchmark::State& state) {
    // 4096 characters of upper-case hex, as BytesToHex writes and the keys' replies carry.
    const std::vector<std::uint8_t> bytes = Pattern(kHexInput / 2, 4);
    std::vector<char> text(kHexInput + 1);
    BytesToHex(text.data(), bytes.data(), kHexInput / 2);
    std::vector<std::uint8_t> out(kHexInput / 2);
    for (auto _ : state) {
        benchmark::DoNotOptimize(HexToBytes(out.data(), text.data(), kHexInput));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kHexInput);
}

void BM_BytesToHex(benchmark::State& state) {
    const std::vector<std::uint8_t> bytes = Pattern(kHexInput, 5);
    std::vector<char> text(2 * kHexInput + 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(BytesToHex(text.data(), bytes.data(), kHexInput));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kHexInput);
}

BENCHMARK(BM_HexToBytes)->Name("HexToBytes/4KiB");
BENCHMARK(BM_BytesToHex)->Name("BytesToHex/4KiB");

// --- Same work on both sides --------------------------------------------------------------

bool Fail(const char* what) {
    std::fprintf(stderr, "bench_crypto: %s differs between ours and OpenSSL\n", what);
    return false;
}

bool SameResults() {
    const DES_CONTEXT ctx = OurDes();
    OpenSslDes des;
    const std::vector<std::uint8_t> in = Pattern(8 * kBlocks, 1);
    for (int enc = 0; enc < 2; ++enc) {
        for (int b = 0; b < kBlocks; ++b) {
            std::uint8_t ours[8];
            std::uint8_t theirs[8];
            if (enc) DES_EncryptBlock(&in[8 * b], ours, &ctx);
            else DES_DecryptBlock(&in[8 * b], ours, &ctx);
            des.Block(&in[8 * b], theirs, enc ? DES_ENCRYPT : DES_DECRYPT);
            if (std::memcmp(ours, theirs, 8) != 0) return Fail(enc ? "DES encryption" : "DES decryption");
        }
    }

    // A keystream cut into uneven pieces must match one RC4() call over the whole.
    std::vector<std::uint8_t> ours = Pattern(16 << 10, 3);
    std::vector<std::uint8_t> theirs = ours;
    RC4_CONTEXT rc4;
    RC4_Init(&rc4);
    RC4_AddKey(kKey, 8, &rc4);
    RC4_Prepare(&rc4);
    for (std::size_t at = 0, piece = 1; at < ours.size(); at += piece, piece = piece * 3 % 1021 + 1) {
        const std::size_t n = piece < ours.size() - at ? piece : ours.size() - at;
        RC4_Crypt(&ours[at], static_cast<int>(n), &rc4);
    }
    RC4_KEY key;
    RC4_set_key(&key, 8, kKey);
    RC4(&key, theirs.size(), theirs.data(), theirs.data());
    if (ours != theirs) return Fail("RC4 keystream");

    const std::vector<std::uint8_t> bytes = Pattern(kHexInput, 5);
    std::vector<char> text(2 * kHexInput + 1);
    BytesToHex(text.data(), bytes.data(), kHexInput);
    std::vector<std::uint8_t> back(kHexInput);
    HexToBytes(back.data(), text.data(), 2 * kHexInput);
    if (back != bytes) {
        std::fprintf(stderr, "bench_crypto: hex round trip lost bytes\n");
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) { return RunCheckedBenchmarks(argc, argv, SameResults); }
