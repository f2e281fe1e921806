// DES against the published known answers: the ECB example of FIPS 81 and the variable
// plaintext, variable key and substitution table tests of NIST SP 800-17, each run both ways.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "des.h"

namespace {

using Block = std::array<std::uint8_t, 8>;

Block ToBlock(std::uint64_t v) {
    Block b{};
    for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(v >> (56 - 8 * i));
    return b;
}

std::uint64_t FromBlock(const Block& b) {
    std::uint64_t v = 0;
    for (std::uint8_t byte : b) v = (v << 8) | byte;
    return v;
}

struct KnownAnswer {
    std::uint64_t key;
    std::uint64_t plain;
    std::uint64_t cipher;
};

// FIPS 81, ECB example: "Now is the time for all " under key 0123456789ABCDEF.
const KnownAnswer kFips81Ecb[] = {
    {0x0123456789ABCDEF, 0x4E6F772069732074, 0x3FA40E8A984D4815},
    {0x0123456789ABCDEF, 0x68652074696D6520, 0x6A271787AB8883F9},
    {0x0123456789ABCDEF, 0x666F7220616C6C20, 0x893D51EC4B563B53},
};

// Variable plaintext test: key 0101010101010101, plaintext with only bit i + 1 set.
// clang-format off
const std::uint64_t kVariablePlaintext[64] = {
    0x95F8A5E5DD31D900, 0xDD7F121CA5015619, 0x2E8653104F3834EA, 0x4BD388FF6CD81D4F,
    0x20B9E767B2FB1456, 0x55579380D77138EF, 0x6CC5DEFAAF04512F, 0x0D9F279BA5D87260,
    0xD9031B0271BD5A0A, 0x424250B37C3DD951, 0xB8061B7ECD9A21E5, 0xF15D0F286B65BD28,
    0xADD0CC8D6E5DEBA1, 0xE6D5F82752AD63D1, 0xECBFE3BD3F591A5E, 0xF356834379D165CD,
    0x2B9F982F20037FA9, 0x889DE068A16F0BE6, 0xE19E275D846A1298, 0x329A8ED523D71AEC,
    0xE7FCE22557D23C97, 0x12A9F5817FF2D65D, 0xA484C3AD38DC9C19, 0xFBE00A8A1EF8AD72,
    0x750D079407521363, 0x64FEED9C724C2FAF, 0xF02B263B328E2B60, 0x9D64555A9A10B852,
    0xD106FF0BED5255D7, 0xE1652C6B138C64A5, 0xE428581186EC8F46, 0xAEB5F5EDE22D1A36,
    0xE943D7568AEC0C5C, 0xDF98C8276F54B04B, 0xB160E4680F6C696F, 0xFA0752B07D9C4AB8,
    0xCA3A2B036DBC8502, 0x5E0905517BB59BCF, 0x814EEB3B91D90726, 0x4D49DB1532919C9F,
    0x25EB5FC3F8CF0621, 0xAB6A20C0620D1C6F, 0x79E90DBC98F92CCA, 0x866ECEDD8072BB0E,
    0x8B54536F2F3E64A8, 0xEA51D3975595B86B, 0xCAFFC6AC4542DE31, 0x8DD45A2DDF90796C,
    0x1029D55E880EC2D0, 0x5D86CB23639DBEA9, 0x1D1CA853AE7C0C5F, 0xCE332329248F3228,
    0x8405D1ABE24FB942, 0xE643D78090CA4207, 0x48221B9937748A23, 0xDD7C0BBD61FAFD54,
    0x2FBC291A570DB5C4, 0xE07C30D7E4E26E12, 0x0953E2258E8E90A1, 0x5B711BC4CEEBF2EE,
    0xCC083F1E6D9E85F6, 0xD2FD8867D50D2DFE, 0x06E7EA22CE92708F, 0x166B40B44ABA4BD6,
};

// Variable key test: plaintext 0, key 0101010101010101 with byte i / 7 replaced by
// 0x80 >> (i % 7), one bit of its seven key bits.
const std::uint64_t kVariableKey[56] = {
    0x95A8D72813DAA94D, 0x0EEC1487DD8C26D5, 0x7AD16FFB79C45926, 0xD3746294CA6A6CF3,
    0x809F5F873C1FD761, 0xC02FAFFEC989D1FC, 0x4615AA1D33E72F10, 0x2055123350C00858,
    0xDF3B99D6577397C8, 0x31FE17369B5288C9, 0xDFDD3CC64DAE1642, 0x178C83CE2B399D94,
    0x50F636324A9B7F80, 0xA8468EE3BC18F06D, 0xA2DC9E92FD3CDE92, 0xCAC09F797D031287,
    0x90BA680B22AEB525, 0xCE7A24F350E280B6, 0x882BFF0AA01A0B87, 0x25610288924511C2,
    0xC71516C29C75D170, 0x5199C29A52C9F059, 0xC22F0A294A71F29F, 0xEE371483714C02EA,
    0xA81FBD448F9E522F, 0x4F644C92E192DFED, 0x1AFA9A66A6DF92AE, 0xB3C1CC715CB879D8,
    0x19D032E64AB0BD8B, 0x3CFAA7A7DC8720DC, 0xB7265F7F447AC6F3, 0x9DB73B3C0D163F54,
    0x8181B65BABF4A975, 0x93C9B64042EAA240, 0x5570530829705592, 0x8638809E878787A0,
    0x41B9A79AF79AC208, 0x7A9BE42F2009A892, 0x29038D56BA6D2745, 0x5495C6ABF1E5DF51,
    0xAE13DBD561488933, 0x024D1FFA8904E389, 0xD1399712F99BF02E, 0x14C1D7C1CFFEC79E,
    0x1DE5279DAE3BED6F, 0xE941A33F85501303, 0xDA99DBBC9A03F379, 0xB7FC92F91D8E92E9,
    0xAE8E5CAA3CA04E85, 0x9CC62DF43B6EED74, 0xD863DBB5C59A91A0, 0xA1AB2190545B91D7,
    0x0875041E64C570F7, 0x5A594528BEBEF1CC, 0xFCDB3291DE21F0C0, 0x869EFD7F9F265A09,
};
// clang-format on

const KnownAnswer kSubstitution[19] = {
    {0x7CA110454A1A6E57, 0x01A1D6D039776742, 0x690F5B0D9A26939B},
    {0x0131D9619DC1376E, 0x5CD54CA83DEF57DA, 0x7A389D10354BD271},
    {0x07A1133E4A0B2686, 0x0248D43806F67172, 0x868EBB51CAB4599A},
    {0x3849674C2602319E, 0x51454B582DDF440A, 0x7178876E01F19B2A},
    {0x04B915BA43FEB5B6, 0x42FD443059577FA2, 0xAF37FB421F8C4095},
    {0x0113B970FD34F2CE, 0x059B5E0851CF143A, 0x86A560F10EC6D85B},
    {0x0170F175468FB5E6, 0x0756D8E0774761D2, 0x0CD3DA020021DC09},
    {0x43297FAD38E373FE, 0x762514B829BF486A, 0xEA676B2CB7DB2B7A},
    {0x07A7137045DA2A16, 0x3BDD119049372802, 0xDFD64A815CAF1A0F},
    {0x04689104C2FD3B2F, 0x26955F6835AF609A, 0x5C513C9C4886C088},
    {0x37D06BB516CB7546, 0x164D5E404F275232, 0x0A2AEEAE3FF4AB77},
    {0x1F08260D1AC2465E, 0x6B056E18759F5CCA, 0xEF1BF03E5DFA575A},
    {0x584023641ABA6176, 0x004BD6EF09176062, 0x88BF0DB6D70DEE56},
    {0x025816164629B007, 0x480D39006EE762F2, 0xA1F9915541020B56},
    {0x49793EBC79B3258F, 0x437540C8698F3CFA, 0x6FBF1CAFCFFD0556},
    {0x4FB05E1515AB73A7, 0x072D43A077075292, 0x2F22E49BAB7CA1AC},
    {0x49E95D6D4CA229BF, 0x02FE55778117F12A, 0x5A6B612CC26CCE4A},
    {0x018310DC409B26D6, 0x1D9D5C5018F728C2, 0x5F4C038ED12B2E41},
    {0x1C587F1C13924FEF, 0x305532286D6F295A, 0x63FAC0D034D9F793},
};

void ExpectBothWays(const KnownAnswer& v) {
    SCOPED_TRACE(::testing::Message() << std::hex << std::uppercase << "key " << v.key << " plain " << v.plain);
    DES_CONTEXT ctx;
    ASSERT_EQ(0, DES_SetKey(ToBlock(v.key).data(), 8, 0, &ctx));
    const Block plain = ToBlock(v.plain);
    const Block cipher = ToBlock(v.cipher);
    Block out{};
    DES_EncryptBlock(plain.data(), out.data(), &ctx);
    EXPECT_EQ(v.cipher, FromBlock(out));
    DES_DecryptBlock(cipher.data(), out.data(), &ctx);
    EXPECT_EQ(v.plain, FromBlock(out));
}

std::uint64_t VariableKey(int i) {
    Block key;
    key.fill(0x01);
    key[i / 7] = static_cast<std::uint8_t>(0x80 >> (i % 7));
    return FromBlock(key);
}

TEST(DesKnownAnswer, Fips81EcbExample) {
    for (const KnownAnswer& v : kFips81Ecb) ExpectBothWays(v);
}

TEST(DesKnownAnswer, VariablePlaintext) {
    for (int i = 0; i < 64; ++i) {
        ExpectBothWays({0x0101010101010101, std::uint64_t{1} << (63 - i), kVariablePlaintext[i]});
    }
}

TEST(DesKnownAnswer, VariableKey) {
    for (int i = 0; i < 56; ++i) ExpectBothWays({VariableKey(i), 0, kVariableKey[i]});
}

TEST(DesKnownAnswer, SubstitutionTables) {
    for (const KnownAnswer& v : kSubstitution) ExpectBothWays(v);
}

TEST(DesBlock, WorksInPlace) {
    const KnownAnswer& v = kSubstitution[0];
    DES_CONTEXT ctx;
    ASSERT_EQ(0, DES_SetKey(ToBlock(v.key).data(), 8, 0, &ctx));
    Block b = ToBlock(v.plain);
    DES_EncryptBlock(b.data(), b.data(), &ctx);
    EXPECT_EQ(v.cipher, FromBlock(b));
    DES_DecryptBlock(b.data(), b.data(), &ctx);
    EXPECT_EQ(v.plain, FromBlock(b));
}

TEST(DesSetKey, ResultCodes) {
    struct Case {
        int keyLength;
        int mode;
        int expected;
    };
    const Case cases[] = {
        {8, 0, 0},  {8, 16, 0}, {8, 1, 4},  {8, 8, 4}, {8, -1, 4}, {7, 0, 3},
        {9, 16, 3}, {0, 0, 3},  {-8, 0, 3}, {7, 5, 4}, {16, 1, 4},
    };
    const Block key = ToBlock(0x0123456789ABCDEF);
    for (const Case& c : cases) {
        DES_CONTEXT ctx;
        EXPECT_EQ(c.expected, DES_SetKey(key.data(), c.keyLength, c.mode, &ctx))
            << "keyLength " << c.keyLength << " mode " << c.mode;
    }
}

TEST(DesSetKey, FailureLeavesContextUntouched) {
    const Block key = ToBlock(0x0123456789ABCDEF);
    const int bad[][2] = {{7, 0}, {8, 1}, {7, 5}};  // keyLength, mode
    for (const auto& b : bad) {
        DES_CONTEXT ctx;
        std::memset(&ctx, 0xA5, sizeof ctx);
        DES_CONTEXT before;
        std::memcpy(&before, &ctx, sizeof ctx);
        EXPECT_NE(0, DES_SetKey(key.data(), b[0], b[1], &ctx));
        EXPECT_EQ(0, std::memcmp(&before, &ctx, sizeof ctx)) << "keyLength " << b[0] << " mode " << b[1];
    }
}

// Filling the two contexts differently first shows that every word gets written.
TEST(DesSetKey, Mode16BuildsTheSameSchedulesAsMode0) {
    for (const KnownAnswer& v : kSubstitution) {
        const Block key = ToBlock(v.key);
        DES_CONTEXT mode0;
        DES_CONTEXT mode16;
        std::memset(&mode0, 0x00, sizeof mode0);
        std::memset(&mode16, 0xFF, sizeof mode16);
        ASSERT_EQ(0, DES_SetKey(key.data(), 8, 0, &mode0));
        ASSERT_EQ(0, DES_SetKey(key.data(), 8, 16, &mode16));
        EXPECT_EQ(0, std::memcmp(&mode0, &mode16, sizeof mode0));
    }
}

TEST(DesSetKey, DecryptionScheduleHoldsTheRoundKeysInReverse) {
    DES_CONTEXT ctx;
    ASSERT_EQ(0, DES_SetKey(ToBlock(0x0123456789ABCDEF).data(), 8, 0, &ctx));
    for (int round = 0; round < 16; ++round) {
        EXPECT_EQ(ctx.enc[2 * (15 - round)], ctx.dec[2 * round]) << "round " << round;
        EXPECT_EQ(ctx.enc[2 * (15 - round) + 1], ctx.dec[2 * round + 1]) << "round " << round;
    }
}

// Sixteen round keys a schedule and no more: nothing around the context is written. (A round
// computed past the sixteen into the encryption schedule lands in the decryption schedule,
// which is written afterwards; the bounds-checked build of these tests sees that one.)
TEST(DesSetKey, WritesSixteenRoundKeysOfEachScheduleAndNothingElse) {
    struct Guarded {
        std::uint32_t before[8];
        DES_CONTEXT ctx;
        std::uint32_t after[8];
    } g;
    // Guards unlike each other, so that a word copied from one into the other shows.
    std::memset(&g, 0xA5, sizeof g);
    std::memset(g.before, 0x5A, sizeof g.before);
    ASSERT_EQ(0, DES_SetKey(ToBlock(0x133457799BBCDFF1).data(), 8, 0, &g.ctx));
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(g.before[i], 0x5A5A5A5Au) << i;
        EXPECT_EQ(g.after[i], 0xA5A5A5A5u) << i;
    }
    // Each of the 32 words a schedule is a round key's (48 bits in 6-bit groups of 8 bits each).
    for (int i = 0; i < 32; ++i) {
        EXPECT_NE(g.ctx.enc[i], 0xA5A5A5A5u) << i;
        EXPECT_NE(g.ctx.dec[i], 0xA5A5A5A5u) << i;
    }
}

TEST(DesSetKey, ParityBitsAreIgnored) {
    const std::uint64_t parityMasks[] = {0x0101010101010101, 0x0100000000000000, 0x0000000000000001,
                                         0x0001000100010001};
    const Block plain = ToBlock(0x4E6F772069732074);
    for (const KnownAnswer& v : kSubstitution) {
        DES_CONTEXT reference;
        ASSERT_EQ(0, DES_SetKey(ToBlock(v.key).data(), 8, 0, &reference));
        Block expected{};
        DES_EncryptBlock(plain.data(), expected.data(), &reference);
        for (std::uint64_t mask : parityMasks) {
            DES_CONTEXT flipped;
            ASSERT_EQ(0, DES_SetKey(ToBlock(v.key ^ mask).data(), 8, 0, &flipped));
            Block out{};
            DES_EncryptBlock(plain.data(), out.data(), &flipped);
            EXPECT_EQ(FromBlock(expected), FromBlock(out)) << std::hex << "key " << v.key << " mask " << mask;
        }
    }
}

}  // namespace
