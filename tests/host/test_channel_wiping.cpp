// The secure channel leaves no key material behind: K1, the DES and RC4 states and the plain
// bytes and text of a command or reply are cleared in the channel's working areas before each
// operation returns, on every path out of it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "secure_channel.h"

namespace {

const std::uint8_t kSeed[4] = {0x0A, 0x0B, 0x0C, 0x0D};
const std::uint8_t kSessionKey[8] = {0x13, 0x57, 0x9B, 0xDF, 0x24, 0x68, 0xAC, 0xE0};

struct Area {
    const char* name;
    std::size_t offset;
    std::size_t size;
};
const Area kAreas[] = {
    {"K1", offsetof(TChannelWork, k1), sizeof(TChannelWork::k1)},
    {"DES state", offsetof(TChannelWork, des), sizeof(TChannelWork::des)},
    {"RC4 state", offsetof(TChannelWork, rc4), sizeof(TChannelWork::rc4)},
    {"plain bytes", offsetof(TChannelWork, bytes), sizeof(TChannelWork::bytes)},
    {"plain text", offsetof(TChannelWork, text), sizeof(TChannelWork::text)},
};

enum Uses : unsigned { kK1 = 1, kDes = 2, kRc4 = 4, kBytes = 8, kText = 16 };

struct WipeCase {
    const char* what;
    unsigned uses;  // the areas the operation works in
    bool (*run)(TChannelWork& work);
};

bool Derive(TChannelWork& work) {
    std::uint8_t key[8];
    DeriveSessionKey(kSeed, key, work);
    std::uint8_t expected[8];
    DeriveSessionKey(kSeed, expected);
    return std::memcmp(key, expected, 8) == 0;
}

bool WrapLong(TChannelWork& work) {
    char wrapped[256];
    return WrapCommand(kSessionKey, "00B000004C0102030405060708090A0B0C0D0E0F", wrapped, sizeof wrapped, work);
}

bool WrapShort(TChannelWork& work) {
    char wrapped[256];
    return WrapCommand(kSessionKey, "00A40000", wrapped, sizeof wrapped, work);
}

bool WrapRefusedForItsArea(TChannelWork& work) {
    char wrapped[8];
    return !WrapCommand(kSessionKey, "00B000004C0102030405060708090A0B0C0D0E0F", wrapped, sizeof wrapped, work);
}

bool Unwrap(TChannelWork& work) {
    char reply[] = "0102030405060708090A0B0C0D0E0F10111213";
    return UnwrapReply(kSessionKey, reply, work);
}

bool UnwrapOdd(TChannelWork& work) {
    char reply[] = "0102030405060708090A0B0C0D0E0F1011121";
    return UnwrapReply(kSessionKey, reply, work);
}

// Every byte of the working areas is either cleared or the fill it had before the call; the
// areas the operation uses hold at least one cleared byte, so they were the ones it worked in.
TEST(ChannelWiping, NoKeyMaterialIsLeftInTheWorkingAreas) {
    const WipeCase cases[] = {
        {"session key derivation", kK1 | kDes, Derive},
        {"wrapping a long command", kRc4 | kBytes | kText, WrapLong},
        {"wrapping a short command", kRc4 | kBytes | kText, WrapShort},
        {"wrapping refused for its area", kBytes, WrapRefusedForItsArea},
        {"unwrapping a reply", kRc4 | kBytes, Unwrap},
        {"unwrapping a reply of odd length", kRc4 | kBytes, UnwrapOdd},
    };
    // Two fills, so that no secret byte can pass for the fill in both runs.
    for (const std::uint8_t fill : {std::uint8_t{0xA5}, std::uint8_t{0x3C}}) {
        for (const WipeCase& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", fill " + std::to_string(fill));
            TChannelWork work;
            std::memset(&work, fill, sizeof work);
            EXPECT_TRUE(c.run(work));
            const std::uint8_t* p = reinterpret_cast<const std::uint8_t*>(&work);
            for (std::size_t a = 0; a < sizeof kAreas / sizeof kAreas[0]; ++a) {
                const Area& area = kAreas[a];
                std::size_t cleared = 0;
                std::size_t left = 0;
                for (std::size_t i = area.offset; i < area.offset + area.size; ++i) {
                    if (p[i] == 0) ++cleared;
                    else if (p[i] != fill) ++left;
                }
                EXPECT_EQ(left, 0u) << area.name << " holds what the operation put there";
                if (c.uses & (1u << a)) {
                    EXPECT_GT(cleared, 0u) << area.name << " was not worked in";
                } else {
                    EXPECT_EQ(cleared, 0u) << area.name << " is not this operation's";
                }
            }
        }
    }
}

}  // namespace
