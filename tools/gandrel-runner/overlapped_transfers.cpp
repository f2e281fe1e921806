#include "overlapped_transfers.h"

#include <map>

#include "overlapped_outcome.h"
#include "wine_functions.h"

namespace runner {

namespace {
std::map<OVERLAPPED*, PendingTransfer> g_transfers;
std::map<OVERLAPPED*, PendingTransfer>& Transfers() { return g_transfers; }
std::uint32_t g_nextTransfer = 1;
}  // namespace

std::uint32_t NewTransferId() {
    EnterCriticalSection(HandleLock());
    const std::uint32_t id = g_nextTransfer++;
    LeaveCriticalSection(HandleLock());
    return id;
}

void RecordTransfer(OVERLAPPED* ov, const PendingTransfer& t) {
    EnterCriticalSection(HandleLock());
    Transfers()[ov] = t;
    LeaveCriticalSection(HandleLock());
}

bool HasTransfers(HANDLE file) {
    EnterCriticalSection(HandleLock());
    bool any = false;
    for (auto& t : Transfers()) any = any || t.second.file == file;
    LeaveCriticalSection(HandleLock());
    return any;
}

bool FindTransfer(OVERLAPPED* ov, PendingTransfer* out) {
    EnterCriticalSection(HandleLock());
    auto it = Transfers().find(ov);
    const bool found = it != Transfers().end();
    if (found) *out = it->second;
    LeaveCriticalSection(HandleLock());
    return found;
}

OVERLAPPED* TransferOfEvent(HANDLE event) {
    EnterCriticalSection(HandleLock());
    OVERLAPPED* found = nullptr;
    for (auto& t : Transfers())
        if (t.first->hEvent == event) found = t.first;
    LeaveCriticalSection(HandleLock());
    return found;
}

OVERLAPPED* TransferOfId(std::uint32_t id) {
    EnterCriticalSection(HandleLock());
    OVERLAPPED* found = nullptr;
    for (auto& t : Transfers())
        if (t.second.id == id) found = t.first;
    LeaveCriticalSection(HandleLock());
    return found;
}

bool TakeTransfer(const bridge::TransferOutcome& o, OVERLAPPED* ov, const PendingTransfer& t) {
    if (bridge::ApplyOutcome(o, ov, t.buffer, t.size, false) != bridge::Applied::Ended) return false;
    EnterCriticalSection(HandleLock());
    Transfers().erase(ov);
    LeaveCriticalSection(HandleLock());
    return true;
}

}  // namespace runner
