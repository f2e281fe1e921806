// RC4 against the RFC 6229 keystreams, and the piecewise key loading around it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "rc4.h"

namespace {

std::vector<std::uint8_t> Bytes(const std::string& hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

RC4_CONTEXT Prepared(const std::vector<std::uint8_t>& key) {
    RC4_CONTEXT ctx;
    EXPECT_EQ(0, RC4_Init(&ctx));
    EXPECT_EQ(0, RC4_AddKey(key.data(), static_cast<int>(key.size()), &ctx));
    EXPECT_EQ(0, RC4_Prepare(&ctx));
    return ctx;
}

std::vector<std::uint8_t> Keystream(RC4_CONTEXT& ctx, std::size_t n) {
    std::vector<std::uint8_t> buffer(n, 0);
    EXPECT_EQ(static_cast<int>(n), RC4_Crypt(buffer.data(), static_cast<int>(n), &ctx));
    return buffer;
}

struct KeystreamSample {
    const char* key;
    std::size_t offset;
    const char* expected;  // 16 keystream bytes from offset on
};

// RFC 6229 section 2, both key families, 40 to 128 bits.
const KeystreamSample kRfc6229[] = {
    {"0102030405", 0, "b2396305f03dc027ccc3524a0a1118a8"},
    {"0102030405", 16, "6982944f18fc82d589c403a47a0d0919"},
    {"0102030405", 240, "28cb1132c96ce286421dcaadb8b69eae"},
    {"0102030405", 1520, "3294f744d8f9790507e70f62e5bbceea"},
    {"0102030405", 4080, "068326a2118416d21f9d04b2cd1ca050"},
    {"0102030405", 4096, "ff25b58995996707e51fbdf08b34d875"},
    {"01020304050607", 0, "293f02d47f37c9b633f2af5285feb46b"},
    {"01020304050607", 240, "914f02531c9218810df60f67e338154c"},
    {"01020304050607", 1520, "d2aa902bd42d0d7cfd340cd45810529f"},
    {"01020304050607", 4080, "f3172ceffc3b3d997c85ccd5af1a950c"},
    {"0102030405060708", 0, "97ab8a1bf0afb96132f2f67258da15a8"},
    {"0102030405060708", 240, "9636ebc9841926f4f7d1f362bddf6e18"},
    {"0102030405060708", 1520, "1fe8986713f07c3d9ae1c163ff8cf9d3"},
    {"0102030405060708", 4080, "d5fa5a3469d29aaaf83d23589db8c85b"},
    {"0102030405060708090a0b0c0d0e0f10", 0, "9ac7cc9a609d1ef7b2932899cde41b97"},
    {"0102030405060708090a0b0c0d0e0f10", 240, "065902e4b620f6cc36c8589f66432f2b"},
    {"0102030405060708090a0b0c0d0e0f10", 1520, "b40110c4190b5622a96116b0017ed297"},
    {"0102030405060708090a0b0c0d0e0f10", 4080, "ff38265c1642c1abe8d3c2fe5e572bf8"},
    {"833222772a", 0, "80ad97bdc973df8a2e879e92a497efda"},
    {"833222772a", 240, "faa148e99046181fec6b2085f3b20ed9"},
    {"833222772a", 1520, "adb89cea9a15fbe617295bd04b8ca05c"},
    {"833222772a", 4080, "6349d126a37afcba89794f9804914fdc"},
    {"1910833222772a", 0, "bc9222dbd3274d8fc66d14ccbda6690b"},
    {"1910833222772a", 240, "3f0931aa03defb300f060103826f2a64"},
    {"1910833222772a", 1520, "cc03fdb79192a207312f53f5d4dc33d9"},
    {"1910833222772a", 4080, "ecd0e96602be7f8d5092816cccf2c2e9"},
    {"641910833222772a", 0, "bbf609de9413172d07660cb680716926"},
    {"641910833222772a", 240, "cbe1fff21c96f3eef61e8fe0542cbdf0"},
    {"641910833222772a", 1520, "bd3820f732ffb53ec193e79d33e27c73"},
    {"641910833222772a", 4080, "6b6b098d0c293bc2993d80bf0518b6d9"},
    {"ebb46227c6cc8b37641910833222772a", 0, "720c94b63edf44e131d950ca211a5a30"},
    {"ebb46227c6cc8b37641910833222772a", 240, "b3394a40aabf75cba42282ef25a0059f"},
    {"ebb46227c6cc8b37641910833222772a", 1520, "3c70047e8cbc038e3b9820db601da495"},
    {"ebb46227c6cc8b37641910833222772a", 4080, "a2221a11b833ccb498a59540f0545f4a"},
};

TEST(Rc4KnownAnswer, Rfc6229Keystreams) {
    for (const KeystreamSample& s : kRfc6229) {
        RC4_CONTEXT ctx = Prepared(Bytes(s.key));
        const std::vector<std::uint8_t> stream = Keystream(ctx, s.offset + 16);
        const std::vector<std::uint8_t> sample(stream.end() - 16, stream.end());
        EXPECT_EQ(Bytes(s.expected), sample) << "key " << s.key << " offset " << s.offset;
    }
}

// The known answers above run over zeros; this shows the keystream is XORed into the data.
TEST(Rc4Crypt, XorsTheKeystreamIntoTheData) {
    RC4_CONTEXT ctx = Prepared(Bytes("0102030405"));
    std::vector<std::uint8_t> data(19);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(0x5A + 37 * i);
    }
    const std::vector<std::uint8_t> original = data;
    ASSERT_EQ(19, RC4_Crypt(data.data(), 19, &ctx));
    const std::vector<std::uint8_t> stream = Bytes("b2396305f03dc027ccc3524a0a1118a86982944f");
    for (std::size_t i = 0; i < data.size(); ++i) {
        EXPECT_EQ(original[i] ^ stream[i], data[i]) << "byte " << i;
    }
}

TEST(Rc4Crypt, CarriesTheStateAcrossCalls) {
    const std::vector<std::uint8_t> key = Bytes("0102030405060708090a0b0c0d0e0f10");
    RC4_CONTEXT whole = Prepared(key);
    const std::vector<std::uint8_t> expected = Keystream(whole, 600);

    // Piece sizes straddle the four-byte steps; zero and negative counts take nothing.
    const int pieces[] = {1, 0, 3, 4, 5, -2, 7, 8, 2, 13, 64, 1, 255, 6, 231};
    RC4_CONTEXT split = Prepared(key);
    std::vector<std::uint8_t> buffer(600, 0);
    int at = 0;
    for (int n : pieces) {
        EXPECT_EQ(n, RC4_Crypt(buffer.data() + at, n, &split));
        if (n > 0) at += n;
    }
    ASSERT_EQ(600, at);
    EXPECT_EQ(expected, buffer);
    EXPECT_EQ(whole.x, split.x);
    EXPECT_EQ(whole.y, split.y);
    EXPECT_EQ(0, std::memcmp(whole.m, split.m, sizeof whole.m));
}

TEST(Rc4AddKey, TakesAtMost256Bytes) {
    std::vector<std::uint8_t> key(300);
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(3 * i + 1);
    RC4_CONTEXT ctx;
    RC4_Init(&ctx);
    EXPECT_EQ(0, RC4_AddKey(key.data(), 300, &ctx));
    EXPECT_EQ(256u, ctx.x);
    EXPECT_EQ(0, std::memcmp(ctx.m, key.data(), 256));

    const std::uint8_t more[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(0, RC4_AddKey(more, 4, &ctx));
    EXPECT_EQ(256u, ctx.x);
    EXPECT_EQ(0, std::memcmp(ctx.m, key.data(), 256));

    // Filling up in two steps stops at the same place.
    RC4_CONTEXT stepwise;
    RC4_Init(&stepwise);
    RC4_AddKey(key.data(), 250, &stepwise);
    RC4_AddKey(key.data() + 250, 50, &stepwise);
    EXPECT_EQ(256u, stepwise.x);
    EXPECT_EQ(0, std::memcmp(stepwise.m, key.data(), 256));

    RC4_Prepare(&ctx);
    RC4_CONTEXT first256 = Prepared(std::vector<std::uint8_t>(key.begin(), key.begin() + 256));
    EXPECT_EQ(Keystream(first256, 64), Keystream(ctx, 64));
}

TEST(Rc4AddKey, NonPositiveCountTakesNothing) {
    const std::uint8_t key[3] = {1, 2, 3};
    RC4_CONTEXT ctx;
    RC4_Init(&ctx);
    RC4_AddKey(key, 3, &ctx);
    std::uint8_t before[256];
    std::memcpy(before, ctx.m, sizeof before);
    for (int count : {0, -1, -300}) {
        EXPECT_EQ(0, RC4_AddKey(key, count, &ctx));
        EXPECT_EQ(3u, ctx.x);
        EXPECT_EQ(0, std::memcmp(before, ctx.m, sizeof before));
    }
}

TEST(Rc4AddKey, KeyLoadedInPiecesEqualsKeyLoadedAtOnce) {
    const std::vector<std::uint8_t> key = Bytes("0102030405060708090a0b0c0d0e0f10");
    RC4_CONTEXT ctx;
    RC4_Init(&ctx);
    RC4_AddKey(key.data(), 5, &ctx);
    RC4_AddKey(key.data() + 5, 11, &ctx);
    EXPECT_EQ(16u, ctx.x);
    RC4_Prepare(&ctx);
    EXPECT_EQ(Bytes("9ac7cc9a609d1ef7b2932899cde41b97"), Keystream(ctx, 16));
}

// Only x is promised by RC4_Init; whatever y holds, the keystream starts from the top.
TEST(Rc4Prepare, ResetsBothIndices) {
    const std::vector<std::uint8_t> key = Bytes("0102030405");
    RC4_CONTEXT ctx;
    RC4_Init(&ctx);
    RC4_AddKey(key.data(), 5, &ctx);
    ctx.y = 0x5A;
    RC4_Prepare(&ctx);
    EXPECT_EQ(0u, ctx.x);
    EXPECT_EQ(0u, ctx.y);
    EXPECT_EQ(Bytes("b2396305f03dc027ccc3524a0a1118a8"), Keystream(ctx, 16));
}

// Without any key loaded the schedule runs as for a key of zeros, not as no schedule at all.
TEST(Rc4Prepare, NoKeyRunsAsAZeroKey) {
    RC4_CONTEXT none;
    RC4_Init(&none);
    RC4_Prepare(&none);
    EXPECT_EQ(0u, none.x);
    EXPECT_EQ(0u, none.y);
    bool identity = true;
    for (int i = 0; i < 256; ++i) identity = identity && none.m[i] == i;
    EXPECT_FALSE(identity);

    RC4_CONTEXT zeros = Prepared(std::vector<std::uint8_t>(5, 0));
    EXPECT_EQ(Keystream(zeros, 32), Keystream(none, 32));
}

}  // namespace
