// The simulated machine's side of a Windows runner: each device-facing call the real Gandrel.dll
// makes under Wine arrives here with its 32-bit arguments and is carried out on the simulated
// machine, by the same SetupAPI, HID, file and SCSI pass-through calls the host build makes, so
// both builds meet one device model. What only the 32-bit layouts decide (structure sizes, the
// pass-through block, handle values) is translated here, so the simulated machine judges the
// call as Windows judges it from a 32-bit caller.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "bridge_wire.h"
#include "winsim.h"

namespace windows_side {

class DeviceServer {
public:
    // Carries out one Call message and returns the Reply message to send back.
    std::vector<std::uint8_t> Serve(bridge::Reader& call);

    // Handles of the simulated machine the runner holds and has not closed: sets, files,
    // preparsed data; and overlapped transfers neither completed nor cancelled.
    int OpenTokens() const { return static_cast<int>(m_objects.size()); }
    int PendingTransfers() const { return static_cast<int>(m_transfers.size()); }
    ~DeviceServer();

private:
    // One overlapped transfer on a simulated device, under the runner's id, with the buffer the
    // device writes into until it ends.
    struct Transfer {
        std::uint32_t file = 0;  // the runner's handle token
        OVERLAPPED ov{};
        std::vector<std::uint8_t> buffer;
    };
    void Finish(std::uint32_t id);  // forgets a transfer that has ended
    bool Pending(const Transfer& t);
    // Writes where the transfer stands: done (its error, bytes and buffer) or pending; a done one
    // is forgotten.
    void PutTransfer(bridge::Writer& w, std::uint32_t id);
    std::map<std::uint32_t, std::unique_ptr<Transfer>> m_transfers;

    enum class Kind { InfoSet, File, Preparsed };
    std::uint32_t Token(Kind kind, void* object);
    void* Object(Kind kind, std::uint32_t token) const;
    void Forget(std::uint32_t token) { m_objects.erase(token); }

    struct Entry {
        Kind kind;
        void* object;
    };
    std::map<std::uint32_t, Entry> m_objects;
    std::uint32_t m_next = 0x5E000000u;  // far above the handle values Wine hands out
};

}  // namespace windows_side
