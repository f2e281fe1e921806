// The mass-storage provider's SendData against a key whose transfers come from the input: raw
// replies with any tag, length field and reported byte count, failing writes and reads, bad tags
// and miscounted reads, over reply frames of the firmware. A reply is either a failure or exactly
// the data the device delivered, as its frame's length field and byte count both say, within
// the caller's area; the retries stay bounded, and nothing is left open.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "botu_tsp.h"
#include "fuzz_input.h"
#include "fuzz_machine.h"
#include "fuzz_outcome.h"
#include "winsim.h"
#include "winsim_key.h"
#include "winsim_scsi.h"

namespace {

typedef std::vector<std::uint8_t> Bytes;

const char kPath[] = "\\\\?\\usbstor#disk&ven_velkarn&prod_key&rev_1.00#00000&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
const BYTE kGuardByte = 0xEE;
const std::size_t kGuard = 32;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    FreshMachine machine;
    auto firmware = std::make_shared<winsim::QueuedFirmware>();
    auto disk = winsim::AddDisk(kPath, firmware, false);

    const std::uint8_t flags = in.Byte();
    winsim::DiskFaults faults;
    faults.failedWrites = in.Byte() % 5;
    faults.failedReads = in.Byte() % 8;
    faults.ioError = (flags & 4) ? ERROR_DEVICE_NOT_CONNECTED : ERROR_IO_DEVICE;
    faults.badTagReads = in.Byte() % 8;
    faults.miscountedReads = in.Byte() % 8;
    faults.countDelta = static_cast<std::int8_t>(in.Byte());
    const std::uint32_t count = static_cast<std::uint32_t>(in.Word()) << 16 | in.Word();
    const std::size_t cbReply = in.Word() % (TSP_REPLY_SIZE + 1);
    const Bytes command = in.Chunk();
    const Bytes raw = in.Chunk();
    if (flags & 1) faults.rawReply = raw;
    if (flags & 2) faults.rawReplyCount = (flags & 8) ? count : count % 1100;
    while (!in.empty()) firmware->replies.push_back(in.Chunk());

    TBotUTSP tsp;
    const DEVHANDLE handle = tsp.OpenDevice(kPath);
    if (!handle) std::abort();
    disk->SetFaults(faults);
    const int nExchanges = 1 + flags / 16 % 3;
    for (int e = 0; e < nExchanges; ++e) {
        winsim::ClearSleeps();
        disk->ClearPassThroughs();
        Bytes reply(cbReply + kGuard, kGuardByte);
        const int r = tsp.SendData(handle, command.data(), static_cast<DWORD>(command.size()), reply.data(), cbReply);
        if (r < -1 || r > static_cast<int>(cbReply) || r > static_cast<int>(TBotUTSP::READ_LENGTH - 3)) std::abort();
        FuzzOutcome("exchange %d: SendData %d after %zu pass-throughs and %zu pauses", e, r,
                    disk->PassThroughs().size(), winsim::Sleeps().size());
        if (!AllAre(reply, cbReply, kGuardByte)) std::abort();
        // At most three writes and six reads, a pause after each failed one.
        const std::vector<winsim::PassThroughRecord> records = disk->PassThroughs();
        if (records.size() > 3 + 6 || winsim::Sleeps().size() > 3 + 6) std::abort();
        if (command.size() > TBotUTSP::MAX_REQUEST_DATA && !records.empty()) std::abort();
        if (r >= 0) {
            // The read that was taken reported the frame's header and r data bytes; its bytes are
            // those the device delivered, zeros past them (a count above what arrived).
            const winsim::PassThroughRecord& read = records.back();
            if (read.cdb[1] != TBotUTSP::CDB_READ || read.error != ERROR_SUCCESS ||
                read.reported != static_cast<ULONG>(r) + 3)
                std::abort();
            const Bytes& source = faults.rawReply ? *faults.rawReply : firmware->last;
            Bytes frame(TBotUTSP::READ_LENGTH, 0);
            std::copy(source.begin(), source.begin() + std::min<std::size_t>(read.delivered, source.size()),
                      frame.begin());
            if (frame[0] != TBotUTSP::REPLY_TAG || frame[1] * 256 + frame[2] != r ||
                !std::equal(reply.begin(), reply.begin() + r, frame.begin() + 3))
                std::abort();
        }
    }
    tsp.CloseDevice(handle);
    if (!winsim::LeakReport().empty()) std::abort();
    return 0;
}
