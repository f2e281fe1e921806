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
#include <string>
#include <vector>

#include "call_codec.h"
#include "round_trips.h"
#include "winsim.h"

namespace windows_side {

class DeviceServer {
public:
    // Carries out one Call message and gives the Reply message to send back; false, with
    // *refusal naming the call, for a message that is not exactly a served call (nothing is done).
    bool Serve(bridge::Reader& call, std::vector<std::uint8_t>* reply, std::string* refusal);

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
    // Where the transfer stands: pending, or done with its error, bytes and buffer; a done one is
    // forgotten.
    bridge::TransferOutcome Outcome(std::uint32_t id);
    // ReadFile, WriteFile
    void Move(bridge::ServedCall& c, std::uint32_t file, bridge::Item& data, std::uint32_t size, bridge::Item& count,
              std::uint32_t id, bool read);
    // CancelIo, CancelIoEx (id 0: every transfer of the file)
    void Cancel(bridge::ServedCall& c, std::uint32_t file, std::uint32_t id, bool ex);

    // The handlers, one for each served call, by its name (OnReadFile), each given the call's
    // arguments by name (bridge::args); the table from call to handler is made from the list of
    // calls, so a call without a handler does not build.
    using Handler = void (DeviceServer::*)(bridge::ServedCall&);
    static Handler HandlerOf(bridge::Fn fn);
    template <typename Args, void (DeviceServer::*On)(Args&)>
    void Invoke(bridge::ServedCall& c) {
        Args a(c);
        (this->*On)(a);
    }
#define DEVICE_SERVER_HANDLER(name, arguments) void On##name(bridge::args::name& a);
#define DEVICE_SERVER_NO_ARG(kind, name)
    BRIDGE_SERVED_CALLS(DEVICE_SERVER_HANDLER, DEVICE_SERVER_NO_ARG)
#undef DEVICE_SERVER_HANDLER
#undef DEVICE_SERVER_NO_ARG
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
    RoundTrips m_roundTrips;
};

}  // namespace windows_side
