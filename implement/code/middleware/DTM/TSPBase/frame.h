// The keys' own framing, the same over HID reports and SCSI pass-through: a "C" frame carries a
// command to the key, an "R" frame its reply back, each a tag and a 16-bit big-endian length
// before the data. Both transports take these from here.
#pragma once

#include <cstddef>
#include <cstring>

#include "exchange_limits.h"
#include "platform.h"

struct TKeyFrame {
    static constexpr BYTE REQUEST_TAG = 0x43;       // "C"
    static constexpr BYTE REPLY_TAG = 0x52;         // "R"
    static constexpr std::size_t FRAME_HEADER = 3;  // tag and 16-bit big-endian length
    // The direction of one transfer.
    static constexpr int WRITEBUF_FLG = 0;
    static constexpr int READBUF_FLG = 1;

    // Writes the request frame of the nLength bytes of pData into pFrame; returns its length.
    static DWORD PutRequest(BYTE* pFrame, const BYTE* pData, DWORD nLength) {
        pFrame[0] = REQUEST_TAG;
        pFrame[1] = static_cast<BYTE>(nLength >> 8);
        pFrame[2] = static_cast<BYTE>(nLength & 0xFF);
        if (nLength) std::memcpy(pFrame + FRAME_HEADER, pData, nLength);
        return nLength + static_cast<DWORD>(FRAME_HEADER);
    }
    // The data length a frame's header claims.
    static DWORD ClaimedLength(const BYTE* pFrame) { return static_cast<DWORD>(pFrame[1]) * 256 + pFrame[2]; }
};
static_assert(TKeyFrame::FRAME_HEADER < TSP_BOTU_READ_LENGTH, "a read can carry a frame");
