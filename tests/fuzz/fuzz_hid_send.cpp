// The HID provider's SendData against a key whose reports come from the input: the report
// layout and length the collection declares, raw reports queued before the firmware's, reply
// frames of any length field and tag, busy, failing and disconnected calls. A reply is either a
// failure or exactly the data the last delivered report carried, within the caller's area; the
// retry loops stay bounded, and nothing is left open.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "fuzz_machine.h"
#include "fuzz_outcome.h"
#include "hid_tsp.h"
#include "winsim.h"
#include "winsim_hid.h"
#include "winsim_key.h"

namespace {

typedef std::vector<std::uint8_t> Bytes;

const char kPath[] = "\\\\?\\hid#vid_14d6&pid_0001#7&2f1e0c&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
const BYTE kGuardByte = 0xEE;
const std::size_t kGuard = 32;

DWORD ErrorOf(std::uint8_t selector) {
    switch (selector % 4) {
    case 0:
        return ERROR_DEVICE_NOT_CONNECTED;
    case 1:
        return ERROR_GEN_FAILURE;
    case 2:
        return ERROR_SEM_TIMEOUT;
    default:
        return ERROR_INVALID_PARAMETER;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    FreshMachine machine;
    const std::uint8_t flags = in.Byte();
    const USHORT wDeclared = in.Word();
    // Mostly lengths a frame fits in; sometimes anything a collection may declare.
    const USHORT wReportLength = (flags & 2) ? wDeclared : static_cast<USHORT>(wDeclared % 1030);
    const winsim::HidDeviceSpec desc = (flags & 1) ? winsim::InputOutputReportKey(0x14D6, wReportLength)
                                                   : winsim::FeatureReportKey(0x14D6, wReportLength);
    auto firmware = std::make_shared<winsim::QueuedFirmware>();
    auto key = winsim::AddHidDevice(kPath, desc, firmware);

    const std::uint8_t busy = in.Byte();
    const std::uint8_t sendFailures = in.Byte();
    const std::uint8_t sendError = in.Byte();
    const std::uint8_t pollFailures = in.Byte();
    const std::uint8_t pollError = in.Byte();
    const std::size_t cbReply = in.Word() % (TSP_REPLY_SIZE + 1);
    const int nExchanges = 1 + in.Byte() % 3;
    const Bytes command = in.Chunk();
    winsim::HidFaults faults;
    const int nRaw = in.Byte() % 4;
    for (int i = 0; i < nRaw; ++i) faults.rawReports.push_back(in.Chunk());
    while (!in.empty()) firmware->replies.push_back(in.Chunk());

    THidTSP tsp;
    const DEVHANDLE handle = tsp.OpenDevice(kPath);
    if (!handle) {
        // Only a report that cannot carry a frame header, or does not fit the buffers, is refused.
        if (wReportLength >= THidTSP::MIN_REPORT_LENGTH && wReportLength <= THidTSP::BUFFER_SIZE) std::abort();
    } else {
        faults.busyPolls = busy % 8 == 7 ? 250 : busy % 8;
        faults.failedSends = sendFailures % 32;
        faults.sendError = ErrorOf(sendError);
        faults.failedPolls = pollFailures % 8 == 7 ? 250 : pollFailures % 8;
        faults.pollError = ErrorOf(pollError);
        key->SetFaults(faults);
        for (int e = 0; e < nExchanges; ++e) {
            key->ClearRecord();
            winsim::ClearSleeps();
            Bytes reply(cbReply + kGuard, kGuardByte);
            const int r =
                tsp.SendData(handle, command.data(), static_cast<DWORD>(command.size()), reply.data(), cbReply);
            if (r < -1 || r > static_cast<int>(cbReply) || r > wReportLength - 4) std::abort();
            FuzzOutcome("exchange %d: SendData %d after %zu transfers and %zu pauses", e, r, key->Transfers().size(),
                        winsim::Sleeps().size());
            if (!AllAre(reply, cbReply, kGuardByte)) std::abort();
            // At most 21 sends and 201 polls, one pause each.
            const std::vector<winsim::HidTransfer> transfers = key->Transfers();
            if (transfers.size() > 21 + 201 || winsim::Sleeps().size() > 21 + 201) std::abort();
            if (r >= 0) {
                // The reply is the data of the last report delivered, as its length field says.
                const winsim::HidTransfer* last = nullptr;
                for (const winsim::HidTransfer& t : transfers)
                    if ((t.call == winsim::HidCall::GetFeature || t.call == winsim::HidCall::ReadFile) &&
                        t.error == ERROR_SUCCESS)
                        last = &t;
                if (!last || last->report.size() < static_cast<std::size_t>(4 + r)) std::abort();
                if (last->report[2] * 256 + last->report[3] != r) std::abort();
                if (!std::equal(reply.begin(), reply.begin() + r, last->report.begin() + 4)) std::abort();
            }
        }
        tsp.CloseDevice(handle);
    }
    if (!winsim::LeakReport().empty()) std::abort();
    return 0;
}
