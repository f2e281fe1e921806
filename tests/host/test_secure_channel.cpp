// Session key derivation and the wrapping of commands and replies.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "channel_settings.h"
#include "des.h"
#include "rc4.h"
#include "secure_channel.h"

namespace {

const std::uint8_t kSessionKey[8] = {0x4A, 0x91, 0x0C, 0xE7, 0x35, 0xB8, 0x62, 0xDF};

std::string Hex(const std::uint8_t* data, std::size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += digits[data[i] >> 4];
        s += digits[data[i] & 0x0F];
    }
    return s;
}

std::vector<std::uint8_t> Keystream(const std::uint8_t key[8], std::size_t n) {
    RC4_CONTEXT ctx;
    RC4_Init(&ctx);
    RC4_AddKey(key, 8, &ctx);
    RC4_Prepare(&ctx);
    std::vector<std::uint8_t> stream(n, 0);
    RC4_Crypt(stream.data(), static_cast<int>(n), &ctx);
    return stream;
}

std::string Wrap(const std::uint8_t key[8], const std::string& command) {
    std::vector<char> out(2 * command.size() + 8, 'Z');
    EXPECT_TRUE(WrapCommand(key, command.c_str(), out.data(), out.size())) << command;
    return out.data();
}

std::string Unwrap(const std::uint8_t key[8], const std::string& reply) {
    std::vector<char> text(reply.begin(), reply.end());
    text.push_back('\0');
    EXPECT_TRUE(UnwrapReply(key, text.data())) << reply;
    return text.data();
}

bool DefaultSettings() {
    const std::uint8_t key[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    const std::uint8_t block[8] = {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
    return std::memcmp(kChannelKey, key, 8) == 0 && std::memcmp(kChannelBlock, block, 8) == 0;
}

const std::uint8_t kSeeds[][4] = {
    {0x12, 0x34, 0x56, 0x78},
    {0x00, 0x00, 0x00, 0x00},
    {0xA5, 0xC3, 0xF0, 0x0F},
    {0xFF, 0xFF, 0xFF, 0xFE},
};

// Index of the first character in [from, to) that no longer holds the canary 'Z', else to.
std::size_t FirstOverwritten(const char* buffer, std::size_t from, std::size_t to) {
    while (from < to && buffer[from] == 'Z') ++from;
    return from;
}

TEST(SessionKey, IsTheDesCompositionOfTheChannelSettings) {
    DES_CONTEXT ctx;
    std::uint8_t k1[8];
    DES_SetKey(kChannelKey, 8, 0, &ctx);
    DES_DecryptBlock(kChannelBlock, k1, &ctx);
    DES_SetKey(k1, 8, 0, &ctx);
    for (const auto& seed : kSeeds) {
        std::uint8_t m[8];
        for (int i = 0; i < 4; ++i) {
            m[i] = seed[i];
            m[4 + i] = static_cast<std::uint8_t>(~seed[i]);
        }
        std::uint8_t expected[8];
        DES_EncryptBlock(m, expected, &ctx);
        std::uint8_t key[8];
        DeriveSessionKey(seed, key);
        EXPECT_EQ(Hex(expected, 8), Hex(key, 8)) << "seed " << Hex(seed, 4);
    }
}

// Computed apart from this code (OpenSSL des-ecb) for the default channel settings.
TEST(SessionKey, KnownAnswersForTheDefaultSettings) {
    if (!DefaultSettings()) GTEST_SKIP() << "built with other channel settings";
    const char* expected[] = {"32002B71BC68183E", "8949FD320D6CFBFB", "42EDBD131F16DBF2"};
    for (int i = 0; i < 3; ++i) {
        std::uint8_t key[8];
        DeriveSessionKey(kSeeds[i], key);
        EXPECT_EQ(expected[i], Hex(key, 8)) << "seed " << Hex(kSeeds[i], 4);
    }
}

TEST(SessionKey, DependsOnlyOnTheSeed) {
    std::uint8_t first[8];
    std::memset(first, 0x00, sizeof first);
    DeriveSessionKey(kSeeds[0], first);

    std::uint8_t other[8];
    DeriveSessionKey(kSeeds[2], other);
    EXPECT_NE(Hex(first, 8), Hex(other, 8));

    std::uint8_t again[8];
    std::memset(again, 0xFF, sizeof again);
    DeriveSessionKey(kSeeds[0], again);
    EXPECT_EQ(Hex(first, 8), Hex(again, 8));

    // A single seed bit changes the key.
    const std::uint8_t nearSeed[4] = {0x12, 0x34, 0x56, 0x79};
    DeriveSessionKey(nearSeed, other);
    EXPECT_NE(Hex(first, 8), Hex(other, 8));
}

TEST(WrapCommand, LeavesUpToSevenBytesInTheClear) {
    const struct {
        const char* command;
        const char* wrapped;
    } cases[] = {
        {"00b0000000004c", "00B0000000004C"},
        {"80ca9f7f", "80CA9F7F"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.wrapped, Wrap(kSessionKey, c.command));
}

TEST(WrapCommand, EnciphersTheBytesAfterTheSeventh) {
    const std::vector<std::uint8_t> k = Keystream(kSessionKey, 2);
    const std::uint8_t tail[2] = {static_cast<std::uint8_t>(0xDF ^ k[0]), static_cast<std::uint8_t>(0x01 ^ k[1])};
    EXPECT_EQ("00A40000000002" + Hex(tail, 2), Wrap(kSessionKey, "00A40000000002DF01"));
}

// Seed to wrapped text, computed apart from this code for the default channel settings.
TEST(WrapCommand, KnownAnswerForTheDefaultSettings) {
    if (!DefaultSettings()) GTEST_SKIP() << "built with other channel settings";
    std::uint8_t key[8];
    DeriveSessionKey(kSeeds[0], key);
    EXPECT_EQ("00A40000000002B16D", Wrap(key, "00a40000000002df01"));
}

TEST(WrapCommand, LongestCommandFitsExactlyAndUsesOneKeystream) {
    std::vector<std::uint8_t> bytes(1023);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 29 + 3);
    const std::string command = Hex(bytes.data(), bytes.size());
    ASSERT_EQ(2046u, command.size());

    const std::vector<std::uint8_t> k = Keystream(kSessionKey, 1016);
    std::vector<std::uint8_t> expected = bytes;
    for (std::size_t i = 7; i < expected.size(); ++i) expected[i] ^= k[i - 7];

    std::vector<char> out(2047 + 16, 'Z');
    ASSERT_TRUE(WrapCommand(kSessionKey, command.c_str(), out.data(), 2047));
    EXPECT_EQ(Hex(expected.data(), expected.size()), std::string(out.data()));
    EXPECT_EQ(out.size(), FirstOverwritten(out.data(), 2047, out.size()));
}

TEST(WrapCommand, RefusesAnOverlongCommand) {
    for (std::size_t length : {2047u, 2048u, 5000u}) {
        const std::string command(length, '0');
        std::vector<char> out(8192, 'Z');
        EXPECT_FALSE(WrapCommand(kSessionKey, command.c_str(), out.data(), out.size())) << length;
        EXPECT_EQ('\0', out[0]);
        EXPECT_EQ(out.size(), FirstOverwritten(out.data(), 1, out.size()));
    }
}

TEST(WrapCommand, RefusesOutputThatDoesNotFit) {
    const char* select = "00A40000000002DF01";  // needs 18 characters and a terminator
    for (std::size_t cch : {0u, 1u, 18u}) {
        char out[32];
        std::memset(out, 'Z', sizeof out);
        EXPECT_FALSE(WrapCommand(kSessionKey, select, out, cch)) << cch;
        const std::size_t untouchedFrom = cch > 0 ? 1 : 0;
        if (cch > 0) {
            EXPECT_EQ('\0', out[0]);
        }
        EXPECT_EQ(sizeof out, FirstOverwritten(out, untouchedFrom, sizeof out)) << "cch " << cch;
    }
    char out[20];
    std::memset(out, 'Z', sizeof out);
    EXPECT_TRUE(WrapCommand(kSessionKey, select, out, 19));
    EXPECT_EQ(18u, std::strlen(out));
    EXPECT_EQ('Z', out[19]);
}

// The reply's keystream starts over: its first byte meets the keystream byte that enciphered
// command byte 7.
TEST(UnwrapReply, FirstReplyByteUsesTheFirstKeystreamByte) {
    const std::string wrapped = Wrap(kSessionKey, "0000000000000000");
    EXPECT_EQ(wrapped.substr(14, 2), Unwrap(kSessionKey, "00"));
}

TEST(UnwrapReply, DeciphersAReplyEncipheredWithTheSessionKey) {
    std::vector<std::uint8_t> plain(300);
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i * 13 + 7);
    const std::vector<std::uint8_t> k = Keystream(kSessionKey, plain.size());
    std::vector<std::uint8_t> cipher = plain;
    for (std::size_t i = 0; i < cipher.size(); ++i) cipher[i] ^= k[i];

    std::string reply = Hex(cipher.data(), cipher.size());
    for (char& c : reply) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(Hex(plain.data(), plain.size()), Unwrap(kSessionKey, reply));
}

TEST(UnwrapReply, OddLengthLosesItsLastCharacter) {
    char text[16] = "9000A";
    std::memset(text + 6, 'Z', sizeof text - 6);
    ASSERT_TRUE(UnwrapReply(kSessionKey, text));
    EXPECT_EQ(Unwrap(kSessionKey, "9000"), std::string(text));
    EXPECT_EQ(sizeof text, FirstOverwritten(text, 6, sizeof text));

    char single[4] = "7";
    ASSERT_TRUE(UnwrapReply(kSessionKey, single));
    EXPECT_EQ('\0', single[0]);
}

TEST(UnwrapReply, EmptyReplyIsLeftAlone) {
    char text[4] = {'\0', 'Z', 'Z', 'Z'};
    EXPECT_TRUE(UnwrapReply(kSessionKey, text));
    EXPECT_EQ(0, std::memcmp(text, "\0ZZZ", 4));
}

TEST(UnwrapReply, LongestReplyFitsAndLongerIsRefused) {
    std::vector<char> longest(4096 + 1 + 16, 'Z');
    std::memset(longest.data(), 'C', 4096);
    longest[4096] = '\0';
    ASSERT_TRUE(UnwrapReply(kSessionKey, longest.data()));
    EXPECT_EQ(4096u, std::strlen(longest.data()));
    EXPECT_EQ(longest.size(), FirstOverwritten(longest.data(), 4097, longest.size()));

    for (std::size_t length : {4097u, 4098u, 9000u}) {
        std::string reply(length, 'A');
        std::vector<char> text(reply.begin(), reply.end());
        text.push_back('\0');
        EXPECT_FALSE(UnwrapReply(kSessionKey, text.data())) << length;
        EXPECT_EQ(reply, std::string(text.data()));
    }
}

}  // namespace
