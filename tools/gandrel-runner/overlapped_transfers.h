// The overlapped transfers on simulated devices the runner has started: gandrel-sim runs each
// under an id of the runner's and tells where it stands (bridge::TransferOutcome); here each
// OVERLAPPED of the caller's is known by that id, with the buffer a read fills when it ends.
#pragma once

#include <windows.h>

#include <cstdint>

#include "transfer_outcome.h"

namespace runner {

struct PendingTransfer {
    std::uint32_t id;
    HANDLE file;
    BYTE* buffer;  // a read's buffer, written when it ends; null for a write
    DWORD size;
};

std::uint32_t NewTransferId();
void RecordTransfer(OVERLAPPED* ov, const PendingTransfer& t);
bool FindTransfer(OVERLAPPED* ov, PendingTransfer* out);
OVERLAPPED* TransferOfEvent(HANDLE event);
OVERLAPPED* TransferOfId(std::uint32_t id);
bool HasTransfers(HANDLE file);
// Applies where a known transfer stands to the caller's OVERLAPPED; an ended one is forgotten.
// True if it ended.
bool TakeTransfer(const bridge::TransferOutcome& o, OVERLAPPED* ov, const PendingTransfer& t);

}  // namespace runner
