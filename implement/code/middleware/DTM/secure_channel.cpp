#include "secure_channel.h"

#include <cstring>

#include "channel_settings.h"
#include "des.h"
#include "hex_codec.h"
#include "rc4.h"

namespace {

// Decoding writes (n + 1) / 2 bytes for n characters, so 2048 bytes hold the longest reply
// (4096 characters) and, with room to spare, the longest command.
constexpr std::size_t kByteBuffer = sizeof(TChannelWork::bytes);
constexpr std::size_t kTextBuffer = sizeof(TChannelWork::text);
static_assert((kMaxReplyHexChars + 1) / 2 <= kByteBuffer, "reply bytes must fit");
static_assert((kMaxCommandHexChars + 1) / 2 <= kByteBuffer, "command bytes must fit");
static_assert(kMaxCommandHexChars + 1 <= kTextBuffer, "wrapped command must fit");

// Session keys and keystream state are not left behind on the stack. The barrier keeps the
// compiler from dropping stores to memory that is about to go out of scope; only the bytes a
// call used are wiped, so an exchange does not pay for its whole working areas.
void Wipe(void* p, std::size_t n) {
#if defined(__GNUC__) || defined(__clang__)
    std::memset(p, 0, n);
    __asm__ __volatile__("" : : "r"(p) : "memory");
#else
    volatile std::uint8_t* v = static_cast<volatile std::uint8_t*>(p);
    for (std::size_t i = 0; i < n; ++i) v[i] = 0;
#endif
}

// Length of s, reading at most limit + 1 characters: anything longer reports limit + 1, so an
// unterminated overlong text is never read to its end.
std::size_t BoundedLength(const char* s, std::size_t limit) {
    std::size_t n = 0;
    while (n <= limit && s[n] != '\0') ++n;
    return n;
}

void StartKeystream(const std::uint8_t sessionKey[8], RC4_CONTEXT* rc4) {
    RC4_Init(rc4);
    RC4_AddKey(sessionKey, 8, rc4);
    RC4_Prepare(rc4);
}

bool Refuse(char* szWrapped, std::size_t cchWrapped) {
    if (szWrapped != nullptr && cchWrapped > 0) szWrapped[0] = '\0';
    return false;
}

}  // namespace

void DeriveSessionKey(const std::uint8_t seed[4], std::uint8_t sessionKey[8]) {
    TChannelWork work;
    DeriveSessionKey(seed, sessionKey, work);
}

bool WrapCommand(const std::uint8_t sessionKey[8], const char* szCommand, char* szWrapped, std::size_t cchWrapped) {
    TChannelWork work;
    return WrapCommand(sessionKey, szCommand, szWrapped, cchWrapped, work);
}

bool UnwrapReply(const std::uint8_t sessionKey[8], char* szReply) {
    TChannelWork work;
    return UnwrapReply(sessionKey, szReply, work);
}

void DeriveSessionKey(const std::uint8_t seed[4], std::uint8_t sessionKey[8], TChannelWork& work) {
    std::uint8_t block[8];
    for (int i = 0; i < 4; ++i) {
        block[i] = seed[i];
        block[4 + i] = static_cast<std::uint8_t>(~seed[i]);
    }
    DES_SetKey(kChannelKey, 8, 0, &work.des);
    DES_DecryptBlock(kChannelBlock, work.k1, &work.des);
    DES_SetKey(work.k1, 8, 0, &work.des);
    DES_EncryptBlock(block, sessionKey, &work.des);
    Wipe(work.k1, sizeof work.k1);
    Wipe(&work.des, sizeof work.des);
}

bool WrapCommand(const std::uint8_t sessionKey[8], const char* szCommand, char* szWrapped, std::size_t cchWrapped,
                 TChannelWork& work) {
    if (sessionKey == nullptr || szCommand == nullptr || szWrapped == nullptr) {
        return Refuse(szWrapped, cchWrapped);
    }
    const std::size_t length = BoundedLength(szCommand, kMaxCommandHexChars);
    if (length > kMaxCommandHexChars) return Refuse(szWrapped, cchWrapped);

    std::uint8_t* bytes = work.bytes;
    const int n = HexToBytes(bytes, szCommand, static_cast<int>(length));
    const std::size_t wrappedLength = 2 * static_cast<std::size_t>(n);
    // HexToBytes writes one byte more than it counts for an odd length.
    const std::size_t bytesUsed = (length + 1) / 2;
    if (wrappedLength + 1 > cchWrapped) {
        Wipe(bytes, bytesUsed);
        return Refuse(szWrapped, cchWrapped);
    }

    // The first seven bytes (the command header and its length) travel in the clear.
    StartKeystream(sessionKey, &work.rc4);
    if (n > 7) RC4_Crypt(bytes + 7, n - 7, &work.rc4);

    BytesToHex(work.text, bytes, n);
    std::memcpy(szWrapped, work.text, wrappedLength + 1);

    Wipe(&work.rc4, sizeof work.rc4);
    Wipe(bytes, bytesUsed);
    Wipe(work.text, wrappedLength + 1);
    return true;
}

bool UnwrapReply(const std::uint8_t sessionKey[8], char* szReply, TChannelWork& work) {
    if (sessionKey == nullptr || szReply == nullptr) return false;
    const std::size_t length = BoundedLength(szReply, kMaxReplyHexChars);
    if (length > kMaxReplyHexChars) return false;
    if (length == 0) return true;

    std::uint8_t* bytes = work.bytes;
    const int m = HexToBytes(bytes, szReply, static_cast<int>(length));

    StartKeystream(sessionKey, &work.rc4);
    RC4_Crypt(bytes, m, &work.rc4);

    // 2 * m + 1 <= length + 1: the re-encoded text never outgrows the original.
    BytesToHex(szReply, bytes, m);

    Wipe(&work.rc4, sizeof work.rc4);
    Wipe(bytes, (length + 1) / 2);
    return true;
}
