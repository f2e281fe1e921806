// A whole CheckKeyExist run on a machine drawn from the input: up to eight keys, each on a
// transport (HID feature or input/output reports, disk or CD-ROM volume), with an interface path
// of any length and, for HID, any report length; every key answers each request frame with the
// next length-prefixed reply chunk of the input (framed as "R" frames for it, or taken as raw
// frames), then nothing. Whatever they answer, the check gives 0 or 1, in a bounded number of
// pauses, and leaves no device, preparsed data, information set or lock behind.
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "fuzz_machine.h"
#include "fuzz_outcome.h"
#include "winsim.h"
#include "winsim_hid.h"
#include "winsim_key.h"
#include "winsim_scsi.h"

extern "C" int CheckKeyExist();

namespace {

typedef std::vector<std::uint8_t> Bytes;

// The replies of every key, in the order the requests arrive, as the fuzzing reader of a smart
// card library replays a recorded conversation.
class ReplyStream {
public:
    ReplyStream(std::deque<Bytes> chunks, bool framed) : m_chunks(std::move(chunks)), m_framed(framed) {}
    Bytes Next() {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_chunks.empty()) return {};
        Bytes data = m_chunks.front();
        m_chunks.pop_front();
        if (!m_framed) return data;
        Bytes frame = {0x52, static_cast<BYTE>(data.size() >> 8), static_cast<BYTE>(data.size())};
        frame.insert(frame.end(), data.begin(), data.end());
        return frame;
    }

private:
    std::mutex m_lock;
    std::deque<Bytes> m_chunks;
    bool m_framed;
};

class StreamFirmware : public winsim::KeyFirmware {
public:
    explicit StreamFirmware(std::shared_ptr<ReplyStream> stream) : m_stream(std::move(stream)) {}
    Bytes Exchange(const Bytes&) override { return m_stream->Next(); }

private:
    std::shared_ptr<ReplyStream> m_stream;
};

// An interface path of about `length` characters that its provider lists, unique by n.
std::string PathOf(int transport, std::size_t length, int n) {
    const std::string start =
        transport < 2 ? "\\\\?\\hid#vid_14d6&pid_0001#" : "\\\\?\\usbstor#disk&ven_velkarn&prod_k#";
    const std::string end = "&" + std::to_string(n) + "#{c}";
    std::string path = start;
    if (length > start.size() + end.size()) path += std::string(length - start.size() - end.size(), 'x');
    return path + end;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    FreshMachine machine;
    const std::uint8_t mode = in.Byte();
    const int nKeys = in.Byte() % 9;
    struct KeySpec {
        int transport;
        std::size_t pathLength;
        USHORT reportLength;
    };
    std::vector<KeySpec> specs;
    for (int i = 0; i < nKeys; ++i) {
        const std::uint8_t flags = in.Byte();
        const std::uint8_t pathByte = in.Byte();
        const USHORT declared = in.Word();
        KeySpec k;
        k.transport = flags % 4;
        // Mostly everyday paths; sometimes up to and past the 260-byte path buffer.
        k.pathLength = (flags & 4) ? 150 + pathByte : 40 + pathByte % 80;
        k.reportLength = (flags & 8) ? static_cast<USHORT>(declared % 1100) : ((flags & 16) ? 65 : 513);
        specs.push_back(k);
    }
    std::deque<Bytes> chunks;
    while (!in.empty()) chunks.push_back(in.Chunk());
    auto stream = std::make_shared<ReplyStream>(std::move(chunks), (mode & 1) != 0);

    for (int i = 0; i < nKeys; ++i) {
        const KeySpec& k = specs[i];
        auto firmware = std::make_shared<StreamFirmware>(stream);
        const std::string path = PathOf(k.transport, k.pathLength, i);
        if (k.transport == 0) winsim::AddHidDevice(path, winsim::FeatureReportKey(0x14D6, k.reportLength), firmware);
        else if (k.transport == 1)
            winsim::AddHidDevice(path, winsim::InputOutputReportKey(0x14D6, k.reportLength), firmware);
        else winsim::AddDisk(path, firmware, k.transport == 3);
    }

    const int r = CheckKeyExist();
    if (r != 0 && r != 1) std::abort();
    FuzzOutcome("CheckKeyExist %d after %zu pauses", r, winsim::Sleeps().size());
    // Five exchanges a key at most (the information request may be asked again once), each
    // with at most 21 + 201 pauses.
    if (winsim::Sleeps().size() > static_cast<std::size_t>(nKeys) * 5 * (21 + 201)) std::abort();
    if (!winsim::LeakReport().empty()) std::abort();
    return 0;
}
