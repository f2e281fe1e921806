// The secure channel between the library and a key: a session key derived from a 4-byte
// seed with DES, and RC4 over the hex text of commands and replies. Status words are split
// off before replies reach here and are never enciphered.
#pragma once
#include <cstddef>
#include <cstdint>

#include "des.h"
#include "exchange_limits.h"
#include "rc4.h"

// The longest command and reply the channel carries are kMaxCommandHexChars and
// kMaxReplyHexChars of exchange_limits.h.

// sessionKey = DES_K1(seed || ~seed), where K1 = DES^-1 of the channel block under the
// channel key (both fixed when the library is built).
void DeriveSessionKey(const std::uint8_t seed[4], std::uint8_t sessionKey[8]);

// Re-encodes the hex command in upper case with every byte after the first seven enciphered
// by a fresh RC4 keystream of the session key. Returns false, leaving an empty text when
// cchWrapped > 0, if the command is longer than kMaxCommandHexChars or its wrapped text and
// terminator do not fit cchWrapped characters.
bool WrapCommand(const std::uint8_t sessionKey[8], const char* szCommand, char* szWrapped, std::size_t cchWrapped);

// Deciphers the hex reply in place, all of it, with a fresh RC4 keystream of the session key,
// and re-encodes it in upper case; an odd last character is dropped. Returns false and leaves
// the text unchanged if it is longer than kMaxReplyHexChars.
bool UnwrapReply(const std::uint8_t sessionKey[8], char* szReply);

// The working areas of the three operations above: K1 and the DES schedules of the derivation,
// the RC4 state, and the plain bytes and text of a command or reply. Each operation clears what
// it used of them before it returns. The forms above keep theirs on the stack; these take the
// caller's, so that what is left behind can be seen.
struct TChannelWork {
    std::uint8_t k1[8];
    DES_CONTEXT des;
    RC4_CONTEXT rc4;
    std::uint8_t bytes[2048];
    char text[2048];
};
void DeriveSessionKey(const std::uint8_t seed[4], std::uint8_t sessionKey[8], TChannelWork& work);
bool WrapCommand(const std::uint8_t sessionKey[8], const char* szCommand, char* szWrapped, std::size_t cchWrapped,
                 TChannelWork& work);
bool UnwrapReply(const std::uint8_t sessionKey[8], char* szReply, TChannelWork& work);
