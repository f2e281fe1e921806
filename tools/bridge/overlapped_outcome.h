// What the runner does with a transfer's outcome: the caller's OVERLAPPED gets its status, byte
// count and event as the system would set them. Internal holds STATUS_PENDING while it runs,
// then 0 or, for a failed one, 0xE0000000 with its Windows error: only the runner's own
// GetOverlappedResult reads it back. Built on the host too, for the test of the wire: there the
// platform seam's declarations stand for Windows', the simulated machine's functions behind them.
#pragma once

#include <cstring>

#include "platform.h"

#include "transfer_outcome.h"

namespace bridge {

inline ULONG_PTR StatusOf(DWORD error) { return error == ERROR_SUCCESS ? 0 : (0xE0000000u | (error & 0xFFFF)); }
inline DWORD ErrorOfStatus(ULONG_PTR status) { return static_cast<DWORD>(status & 0xFFFF); }

enum class Applied { NotStarted, Pending, Ended };

// starting: the outcome is the one the read or write itself got back, so a pending transfer
// resets the event until it ends. buffer: a read's, which an ended read fills (null: a write).
inline Applied ApplyOutcome(const TransferOutcome& o, OVERLAPPED* ov, void* buffer, DWORD size, bool starting) {
    if (o.state == TransferOutcome::kNotStarted) return Applied::NotStarted;
    const DWORD lastError = GetLastError();
    if (o.state == TransferOutcome::kPending) {
        if (starting) {
            ov->Internal = STATUS_PENDING;
            ov->InternalHigh = 0;
            if (ov->hEvent) ResetEvent(ov->hEvent);
        }
        SetLastError(lastError);
        return Applied::Pending;
    }
    if (buffer && !o.dataNull && o.error == ERROR_SUCCESS && !o.data.empty())
        std::memcpy(buffer, o.data.data(), o.data.size() < size ? o.data.size() : size);
    ov->Internal = StatusOf(o.error);
    ov->InternalHigh = o.bytes;
    if (ov->hEvent) SetEvent(ov->hEvent);
    SetLastError(lastError);
    return Applied::Ended;
}

}  // namespace bridge
