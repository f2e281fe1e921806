// The virtual key's firmware on its own: its files, information blocks, scripted answers,
// frame handling and its side of the secure channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "channel_settings.h"
#include "winsim_key.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Hex(const std::string& text) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

Bytes Frame(const Bytes& apdu) {
    Bytes f(3 + apdu.size());
    f[0] = 'C';
    f[1] = static_cast<std::uint8_t>(apdu.size() >> 8);
    f[2] = static_cast<std::uint8_t>(apdu.size() & 0xFF);
    std::copy(apdu.begin(), apdu.end(), f.begin() + 3);
    return f;
}

struct Reply {
    Bytes data;
    unsigned sw = 0;
};

// Checks the reply frame's header against its size before taking it apart.
Reply Send(winsim::VirtualKey& key, const Bytes& apdu) {
    const Bytes r = key.Exchange(Frame(apdu));
    Reply out;
    EXPECT_GE(r.size(), 5u);
    if (r.size() < 5) return out;
    EXPECT_EQ(r[0], 'R');
    EXPECT_EQ(static_cast<std::size_t>(r[1] << 8 | r[2]), r.size() - 3);
    out.data.assign(r.begin() + 3, r.end() - 2);
    out.sw = r[r.size() - 2] << 8 | r[r.size() - 1];
    return out;
}

const Bytes kSelectDf01 = Hex("00A40000000002DF01");
const Bytes kSelect0001 = Hex("00A400000000020001");
Bytes ReadBinary(unsigned offset, unsigned length) {
    return {0x00,
            0xB0,
            static_cast<std::uint8_t>(offset >> 8),
            static_cast<std::uint8_t>(offset),
            0x00,
            static_cast<std::uint8_t>(length >> 8),
            static_cast<std::uint8_t>(length)};
}
Bytes GetInfo(unsigned type, unsigned length) {
    return {0x80,
            0x32,
            0x00,
            static_cast<std::uint8_t>(type),
            0x00,
            static_cast<std::uint8_t>(length >> 8),
            static_cast<std::uint8_t>(length)};
}

winsim::VirtualKeyConfig Labelled(const std::string& label) {
    winsim::VirtualKeyConfig c;
    c.label.assign(label.begin(), label.end());
    return c;
}

TEST(VirtualKeyFiles, SelectionFollowsTheFileTree) {
    struct Step {
        Bytes apdu;
        unsigned sw;
    };
    const std::vector<std::vector<Step>> cases = {
        {{kSelectDf01, 0x9000}, {kSelect0001, 0x9000}},
        {{kSelect0001, 0x6A82}, {kSelectDf01, 0x9000}, {kSelect0001, 0x9000}},
        {{Hex("00A400000000023F00"), 0x6A82}, {Hex("00A40000000002DF02"), 0x6A82}},
        // A failed selection keeps the one before.
        {{kSelectDf01, 0x9000}, {kSelect0001, 0x9000}, {Hex("00A40000000002EEEE"), 0x6A82}, {ReadBinary(0, 5), 0x9000}},
        {{Hex("00A400000000DF01"), 0x6700}, {Hex("00A40400000002DF01"), 0x6A86}},
    };
    for (std::size_t c = 0; c < cases.size(); ++c) {
        winsim::VirtualKey key;
        for (std::size_t s = 0; s < cases[c].size(); ++s) {
            const Reply r = Send(key, cases[c][s].apdu);
            EXPECT_EQ(r.sw, cases[c][s].sw) << "case " << c << " step " << s;
            if (cases[c][s].apdu[1] == 0xA4) {
                EXPECT_TRUE(r.data.empty());
            }
        }
    }
}

TEST(VirtualKeyFiles, ReadBinaryGivesTheInformationFileWithItsLabel) {
    winsim::VirtualKey key(Labelled("QORCSP_19_73_2G"));
    Send(key, kSelectDf01);
    Send(key, kSelect0001);
    const Reply r = Send(key, ReadBinary(0, 76));
    EXPECT_EQ(r.sw, 0x9000u);
    ASSERT_EQ(r.data.size(), 76u);
    EXPECT_EQ(r.data[4], 15);
    EXPECT_EQ(std::string(r.data.begin() + 5, r.data.begin() + 20), "QORCSP_19_73_2G");
    for (std::size_t i = 20; i < 76; ++i) EXPECT_EQ(r.data[i], 0) << i;
}

TEST(VirtualKeyFiles, ReadBinaryClipsToTheFileAndChecksTheOffset) {
    const std::string label(100, 'L');
    struct Case {
        unsigned offset, length;
        std::size_t bytes;
        unsigned sw;
    };
    // The file holds 5 + 100 bytes.
    const Case cases[] = {
        {0, 76, 76, 0x9000}, {0, 0, 105, 0x9000}, {100, 76, 5, 0x9000},
        {104, 1, 1, 0x9000}, {105, 1, 0, 0x6B00}, {0x7FFF, 1, 0, 0x6B00},
    };
    for (const Case& c : cases) {
        winsim::VirtualKey key(Labelled(label));
        Send(key, kSelectDf01);
        Send(key, kSelect0001);
        const Reply r = Send(key, ReadBinary(c.offset, c.length));
        EXPECT_EQ(r.sw, c.sw) << c.offset << "," << c.length;
        EXPECT_EQ(r.data.size(), c.bytes) << c.offset << "," << c.length;
    }
}

TEST(VirtualKeyFiles, ReadBinaryNeedsTheSelectedFile) {
    winsim::VirtualKey key(Labelled("X"));
    EXPECT_EQ(Send(key, ReadBinary(0, 76)).sw, 0x6986u);
    Send(key, kSelectDf01);
    EXPECT_EQ(Send(key, ReadBinary(0, 76)).sw, 0x6986u);
}

TEST(VirtualKeyFiles, LabelLengthOverrideChangesOnlyByteFour) {
    winsim::VirtualKeyConfig c = Labelled("CSP");
    c.label_length = 0xFF;
    winsim::VirtualKey key(c);
    const Bytes file = key.InfoFile();
    ASSERT_EQ(file.size(), 76u);
    EXPECT_EQ(file[4], 0xFF);
    EXPECT_EQ(std::string(file.begin() + 5, file.begin() + 8), "CSP");
    EXPECT_EQ(winsim::VirtualKey(Labelled("CSP")).InfoFile()[4], 3);
}

TEST(VirtualKeyInfo, BlocksCarryTheSeedAndTheChannelFlag) {
    for (bool secure : {false, true}) {
        winsim::VirtualKeyConfig c;
        c.secure = secure;
        c.seed = {{0xA1, 0xB2, 0xC3, 0xD4}};
        winsim::VirtualKey key(c);
        const Reply r = Send(key, GetInfo(2, 0xFF));
        EXPECT_EQ(r.sw, 0x9000u);
        ASSERT_EQ(r.data.size(), 32u);
        EXPECT_EQ(Bytes(r.data.begin() + 8, r.data.begin() + 12), Hex("A1B2C3D4"));
        EXPECT_EQ(r.data[17], secure ? 0x13 : 0x12);
    }
    winsim::VirtualKey key;
    for (unsigned type = 0; type < 4; ++type) EXPECT_EQ(Send(key, GetInfo(type, 0xFF)).data, key.InfoBlock(type));
    EXPECT_EQ(Send(key, GetInfo(4, 0xFF)).sw, 0x6A86u);
    EXPECT_EQ(Send(key, GetInfo(1, 0x10)).data.size(), 16u);
}

TEST(VirtualKeyInfo, GetInfoFirstAnswersOnlyTheFirstRequest) {
    winsim::VirtualKeyConfig c;
    c.answers[winsim::kAnswerGetInfoFirst] = {{0x6C, 0x20}};
    winsim::VirtualKey key(c);
    const Reply first = Send(key, GetInfo(2, 0xFF));
    EXPECT_EQ(first.sw, 0x6C20u);
    EXPECT_TRUE(first.data.empty());
    const Reply second = Send(key, GetInfo(2, 0x20));
    EXPECT_EQ(second.sw, 0x9000u);
    EXPECT_EQ(second.data.size(), 32u);
    EXPECT_EQ(Send(key, GetInfo(2, 0xFF)).sw, 0x9000u);
}

TEST(VirtualKeyAnswers, OverrideReplacesTheAnswerOfItsKindOnly) {
    struct Case {
        const char* kind;
        std::uint8_t sw1, sw2;
        std::vector<Bytes> before;
        Bytes apdu;
    };
    const std::vector<Case> cases = {
        {winsim::kAnswerSelectDf01, 0x6A, 0x82, {}, kSelectDf01},
        {winsim::kAnswerSelect0001, 0x6A, 0x82, {kSelectDf01}, kSelect0001},
        {winsim::kAnswerReadBinary, 0x00, 0x00, {kSelectDf01, kSelect0001}, ReadBinary(0, 76)},
        {winsim::kAnswerReadBinary, 0x6B, 0x00, {kSelectDf01, kSelect0001}, ReadBinary(0, 76)},
        {winsim::kAnswerGetInfo, 0x6C, 0x10, {GetInfo(2, 0xFF)}, GetInfo(2, 0x10)},
    };
    for (const Case& c : cases) {
        winsim::VirtualKeyConfig config = Labelled("QORCSP_19_73_2G");
        config.answers[c.kind] = {{c.sw1, c.sw2}};
        winsim::VirtualKey key(config);
        for (const Bytes& b : c.before) Send(key, b);
        const Bytes frame = key.Exchange(Frame(c.apdu));
        EXPECT_EQ(frame, (Bytes{'R', 0x00, 0x02, c.sw1, c.sw2})) << c.kind;
    }
    // Other kinds keep the key's own answers, and a SELECT that was answered still selects.
    winsim::VirtualKeyConfig config = Labelled("CSP");
    config.answers[winsim::kAnswerSelect0001] = {{0x00, 0x00}};
    winsim::VirtualKey key(config);
    EXPECT_EQ(Send(key, kSelectDf01).sw, 0x9000u);
    EXPECT_EQ(Send(key, kSelect0001).sw, 0x0000u);
    EXPECT_EQ(Send(key, ReadBinary(0, 76)).data.size(), 76u);
    EXPECT_TRUE(winsim::IsAnswerKind("GET INFO first"));
    EXPECT_FALSE(winsim::IsAnswerKind("get info"));
}

TEST(VirtualKeyCommands, UnknownAndMalformedCommands) {
    const std::pair<Bytes, unsigned> cases[] = {
        {Hex("00CA000000"), 0x6D00},     {Hex("84B0000000004C"), 0x6D00}, {Hex("00000000"), 0x6D00},
        {Hex("00B00000004C"), 0x6700},   {Hex("00B0000001004C"), 0x6700}, {Hex("8032000200FF"), 0x6700},
        {Hex("803201020000FF"), 0x6A86}, {Hex("00A4"), 0x6700},           {Bytes(), 0x6700},
    };
    for (const auto& c : cases) {
        winsim::VirtualKey key;
        EXPECT_EQ(Send(key, c.first).sw, c.second) << c.first.size();
    }
}

TEST(VirtualKeyFrames, ShortOrForeignFramesGetNoAnswer) {
    winsim::VirtualKey key;
    for (const Bytes& f :
         {Bytes(), Bytes{'C'}, Bytes{'C', 0x00}, Bytes{'R', 0x00, 0x04, 0, 0, 0, 0}, Bytes{0x00, 0x00, 0x00}})
        EXPECT_TRUE(key.Exchange(f).empty()) << f.size();
    EXPECT_TRUE(key.Commands().empty());
}

TEST(VirtualKeyFrames, LengthFieldBoundsTheCommandAndTheBytesGivenBoundTheLength) {
    winsim::VirtualKey key;
    // Padding after the command, as a HID report carries it, is not part of it.
    Bytes padded = Frame(kSelectDf01);
    padded.resize(64, 0);
    EXPECT_EQ(key.Exchange(padded), (Bytes{'R', 0x00, 0x02, 0x90, 0x00}));
    ASSERT_EQ(key.Commands().size(), 1u);
    EXPECT_EQ(key.Commands()[0], kSelectDf01);
    // A length field that claims more than the frame carries.
    for (const Bytes& f : {Bytes{'C', 0x00, 0x09, 0x00, 0xA4}, Bytes{'C', 0xFF, 0xFF}})
        EXPECT_EQ(key.Exchange(f), (Bytes{'R', 0x00, 0x02, 0x67, 0x00}));
    EXPECT_EQ(key.Commands().size(), 1u);
}

TEST(VirtualKeyFrames, TranscriptHasEveryFrameCutToItsLength) {
    winsim::VirtualKey key(winsim::VirtualKeyConfig(), 3);
    std::vector<std::string> lines;
    key.SetTranscript([&](int index, char direction, const Bytes& frame) {
        std::string line = std::to_string(index) + " " + direction + " ";
        for (std::uint8_t b : frame) {
            static const char digits[] = "0123456789ABCDEF";
            line += digits[b >> 4];
            line += digits[b & 15];
        }
        lines.push_back(line);
    });
    Bytes padded = Frame(kSelectDf01);
    padded.resize(40, 0);
    key.Exchange(padded);
    key.Exchange(Bytes{'C', 0x00});
    key.Exchange(Bytes{'C', 0x01, 0x00, 0x00});
    const std::vector<std::string> expected = {
        "3 C 430009"
        "00A40000000002DF01",
        "3 R 5200029000",
        "3 C 4300",
        "3 C 43010000",
        "3 R 5200026700",
    };
    EXPECT_EQ(lines, expected);
}

// The session key for seed 11 22 33 44 under the default channel settings, and the first bytes
// of its RC4 keystream, computed apart from this code (openssl enc -des-ecb and a Python RC4).
const char kDefaultChannelKey[] = "0123456789ABCDEF";
const char kDefaultChannelBlock[] = "FEDCBA9876543210";
const char kSessionKey11223344[] = "12DC0DB6FDB00FA7";
const char kKeystream11223344[] =
    "7571E761A2CCAFF6556C63E392F9F36EA29B07B7A011833F6600C2C9ACD812943C5988BC037289240F33E8252D4704E1"
    "CDF380ADB5D72168F4AE6BD0C81E0486E2147822ECE6719546B8FA12812842944DFEFB848419C90B3B681F9BCA89D479";

class VirtualKeySecure : public ::testing::Test {
protected:
    void SetUp() override {
        if (Bytes(kChannelKey, kChannelKey + 8) != Hex(kDefaultChannelKey) ||
            Bytes(kChannelBlock, kChannelBlock + 8) != Hex(kDefaultChannelBlock))
            GTEST_SKIP() << "built with other channel settings";
        config = Labelled("QORCSP_19_73_2G");
        config.secure = true;
        config.seed = {{0x11, 0x22, 0x33, 0x44}};
    }
    static Bytes Xor(Bytes b, std::size_t from) {
        const Bytes ks = Hex(kKeystream11223344);
        for (std::size_t i = from; i < b.size(); ++i) b[i] ^= ks[i - from];
        return b;
    }
    winsim::VirtualKeyConfig config;
};

TEST_F(VirtualKeySecure, SessionKeyMatchesTheIndependentComputation) {
    const std::array<std::uint8_t, 8> key = winsim::VirtualKey(config).SessionKey();
    EXPECT_EQ(Bytes(key.begin(), key.end()), Hex(kSessionKey11223344));
    EXPECT_EQ(winsim::VirtualKey::DeriveSessionKey({{0x11, 0x22, 0x33, 0x44}}),
              winsim::VirtualKey(config).SessionKey());
    EXPECT_NE(winsim::VirtualKey::DeriveSessionKey({{0x11, 0x22, 0x33, 0x45}}),
              winsim::VirtualKey(config).SessionKey());
}

TEST_F(VirtualKeySecure, CommandsAreDecipheredFromByteSevenAndReplyDataEnciphered) {
    winsim::VirtualKey key(config);
    EXPECT_EQ(Send(key, Xor(kSelectDf01, 7)).sw, 0x9000u);
    EXPECT_EQ(Send(key, Xor(kSelect0001, 7)).sw, 0x9000u);
    EXPECT_EQ(key.Commands()[0], kSelectDf01);
    EXPECT_EQ(key.Commands()[1], kSelect0001);
    // Seven bytes: nothing of the command is enciphered; the reply's data is, from the first
    // keystream byte, and its status word is not.
    const Reply r = Send(key, ReadBinary(0, 76));
    EXPECT_EQ(r.sw, 0x9000u);
    EXPECT_EQ(Xor(r.data, 0), key.InfoFile());
    // Enciphered with the keystream, a plain SELECT names another file.
    winsim::VirtualKey other(config);
    EXPECT_EQ(Send(other, kSelectDf01).sw, 0x6A82u);
}

TEST_F(VirtualKeySecure, InfoTypeTwoTravelsInTheClearAndOtherTypesDoNot) {
    winsim::VirtualKey key(config);
    const Reply two = Send(key, GetInfo(2, 0xFF));
    EXPECT_EQ(two.data, key.InfoBlock(2));
    EXPECT_EQ(two.data[17], 0x13);
    EXPECT_EQ(Send(key, GetInfo(2, 0x20)).data, key.InfoBlock(2));
    EXPECT_EQ(Xor(Send(key, GetInfo(0, 0xFF)).data, 0), key.InfoBlock(0));
    // Status words alone carry nothing to encipher.
    EXPECT_EQ(key.Exchange(Frame(Xor(Hex("00A40000000002EEEE"), 7))), (Bytes{'R', 0x00, 0x02, 0x6A, 0x82}));
}

}  // namespace
