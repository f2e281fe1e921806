// The hex codec, including its exact arithmetic for odd lengths and non-hex characters.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hex_codec.h"

namespace {

struct DecodeCase {
    const char* text;
    int n;
    int result;
    std::vector<std::uint8_t> written;
};

TEST(HexToBytes, DecodesByTheGivenArithmetic) {
    const DecodeCase cases[] = {
        {"9000", 4, 2, {0x90, 0x00}},
        {"9f", 2, 1, {0x9F}},
        {"9F", 2, 1, {0x9F}},
        {"f9", 2, 1, {0xF9}},
        {"ab", 2, 1, {0xAB}},
        {"AB", 2, 1, {0xAB}},
        {"ABC", 3, 1, {0xAB, 0xE9}},  // the terminator is the last pair's second half
        {"12345", 5, 2, {0x12, 0x34, 0xF9}},
        {"G0", 2, 1, {0x00}},
        {"0G", 2, 1, {0xF0}},
        {"  ", 2, 1, {0xD9}},
        {"zz", 2, 1, {0x33}},
        {"\x80\xFF", 2, 1, {0xB8}},  // bytes above 0x7F count as negative characters
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::uint8_t> out(8, 0xEE);
        EXPECT_EQ(HexToBytes(out.data(), c.text, c.n), c.result);
        for (std::size_t i = 0; i < c.written.size(); ++i) EXPECT_EQ(out[i], c.written[i]) << i;
        EXPECT_EQ(out[c.written.size()], 0xEE) << "wrote past (n + 1) / 2 bytes";
    }
}

TEST(HexToBytes, ZeroAndNegativeCountsWriteNothing) {
    std::uint8_t out[2] = {0xEE, 0xEE};
    EXPECT_EQ(HexToBytes(out, "AB", 0), 0);
    EXPECT_EQ(HexToBytes(out, "AB", -1), 0);
    EXPECT_EQ(HexToBytes(out, "AB", -5), -2);
    EXPECT_EQ(out[0], 0xEE);
}

TEST(BytesToHex, WritesUpperCaseAndATerminator) {
    const std::uint8_t data[] = {0x00, 0xAB, 0x5F};
    char out[8];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(BytesToHex(out, data, 3), 6);
    EXPECT_STREQ(out, "00AB5F");
    EXPECT_EQ(out[7], 'x');
    EXPECT_EQ(BytesToHex(out, data, 0), 0);
    EXPECT_EQ(out[0], '\0');
    EXPECT_EQ(out[1], '0');
}

TEST(HexCodec, RoundTripsEveryByteValue) {
    std::vector<std::uint8_t> data(256);
    for (int i = 0; i < 256; ++i) data[i] = static_cast<std::uint8_t>(i);
    std::string text(2 * data.size() + 1, '\0');
    const int chars = BytesToHex(&text[0], data.data(), static_cast<int>(data.size()));
    std::vector<std::uint8_t> back(data.size());
    EXPECT_EQ(HexToBytes(back.data(), text.c_str(), chars), 256);
    EXPECT_EQ(back, data);
}

}  // namespace
