// Keys that fail in the middle of an exchange, over each transport, as the device manager sees
// them through XSendAPDU: a key that vanishes once opened (every send, or every read after the
// request, fails), a key that never answers, and keys whose reply frame says another length
// than they send. Each must end in a bounded number of device calls and virtual seconds with a
// result the caller can tell from a reply, leave the reply and status word untouched, and leave
// the handle usable once the key behaves again.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "botu_tsp.h"
#include "hid_tsp.h"
#include "machine_test.h"
#include "winsim.h"
#include "winsim_file.h"
#include "winsim_hid.h"
#include "winsim_key.h"
#include "winsim_scsi.h"

namespace {

typedef std::vector<std::uint8_t> Bytes;

enum class Transport { HidFeature, HidInputOutput, MassStorage };
enum class Fault { Vanished, VanishedAfterRequest, NeverAnswers, SaysFewerThanSent, SaysMoreThanCarried };

const char* Name(Transport t) {
    static const char* const names[] = {"HID feature reports", "HID input/output reports", "mass storage"};
    return names[static_cast<int>(t)];
}

const char* Name(Fault f) {
    static const char* const names[] = {"vanished", "vanished after the request", "never answers",
                                        "says fewer bytes than it sends", "says more bytes than it sends"};
    return names[static_cast<int>(f)];
}

// Answers every request with 01 02 90 00, or as the fault makes it.
class FaultyFirmware : public winsim::KeyFirmware {
public:
    Bytes Exchange(const Bytes&) override {
        if (silent) return {};
        Bytes frame = {0x52, static_cast<BYTE>(claimed >> 8), static_cast<BYTE>(claimed & 0xFF), 0x01, 0x02, 0x90,
                       0x00};
        return frame;
    }
    bool silent = false;
    WORD claimed = 4;  // the length field; the frame always carries four data bytes
};

const WORD kReportLength = 65;
const char kHidPath[] = "\\\\?\\hid#vid_14d6&pid_0001#7&2f1e0c&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
const char kDiskPath[] =
    "\\\\?\\usbstor#disk&ven_velkarn&prod_key&rev_1.00#00000&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
const char kSelectDf01[] = "00A40000000002DF01";

// One open key over one transport.
class Link {
public:
    explicit Link(Transport transport) : m_firmware(std::make_shared<FaultyFirmware>()) {
        if (transport == Transport::MassStorage) {
            m_disk = winsim::AddDisk(kDiskPath, m_firmware);
            m_tsp.reset(new TBotUTSP());
            m_handle = m_tsp->OpenDevice(kDiskPath);
        } else {
            m_hid = winsim::AddHidDevice(kHidPath,
                                         transport == Transport::HidFeature
                                             ? winsim::FeatureReportKey(0x14D6, kReportLength)
                                             : winsim::InputOutputReportKey(0x14D6, kReportLength),
                                         m_firmware);
            m_tsp.reset(new THidTSP());
            m_handle = m_tsp->OpenDevice(kHidPath);
        }
    }
    ~Link() { m_tsp->CloseDevice(m_handle); }

    bool Open() const { return m_handle != 0; }

    void Apply(Fault fault) {
        const DWORD kGone = ERROR_DEVICE_NOT_CONNECTED;
        winsim::DiskFaults disk;
        disk.ioError = kGone;
        winsim::HidFaults hid;
        hid.sendError = kGone;
        hid.pollError = kGone;
        switch (fault) {
        case Fault::Vanished:
            hid.failedSends = winsim::kAlways;
            disk.failedWrites = winsim::kAlways;
            break;
        case Fault::VanishedAfterRequest:
            hid.failedPolls = winsim::kAlways;
            disk.failedReads = winsim::kAlways;
            break;
        case Fault::NeverAnswers:
            m_firmware->silent = true;
            break;
        case Fault::SaysFewerThanSent:
            m_firmware->claimed = 2;
            break;
        case Fault::SaysMoreThanCarried:
            // Beyond the 61 data bytes a 65-byte report carries; for mass storage any field that
            // disagrees with the byte count of the transfer is enough.
            m_firmware->claimed = m_disk ? 16 : 0x0100;
            break;
        }
        if (m_disk) m_disk->SetFaults(disk);
        if (m_hid) m_hid->SetFaults(hid);
    }
    void Heal() {
        if (m_hid) m_hid->SetFaults(winsim::HidFaults());
        if (m_disk) m_disk->SetFaults(winsim::DiskFaults());
        m_firmware->silent = false;
        m_firmware->claimed = 4;
    }
    void ClearRecord() {
        if (m_hid) m_hid->ClearRecord();
        if (m_disk) m_disk->ClearPassThroughs();
        winsim::ClearSleeps();
    }
    std::size_t DeviceCalls() const { return m_hid ? m_hid->Transfers().size() : m_disk->PassThroughs().size(); }

    int Exchange(char* szReply, std::size_t cchReply, DWORD* pdwSW) {
        return m_tsp->XSendAPDU(m_handle, kSelectDf01, szReply, cchReply, pdwSW);
    }

private:
    std::shared_ptr<FaultyFirmware> m_firmware;
    std::shared_ptr<winsim::HidDevice> m_hid;
    std::shared_ptr<winsim::DiskDevice> m_disk;
    std::unique_ptr<TBaseTSP> m_tsp;
    DEVHANDLE m_handle = 0;
};

DWORD TotalSleep() {
    const std::vector<DWORD> s = winsim::Sleeps();
    return std::accumulate(s.begin(), s.end(), 0u);
}

DWORD TotalTimedOutWaits() {
    const std::vector<DWORD> w = winsim::TimedOutWaits();
    return std::accumulate(w.begin(), w.end(), 0u);
}

struct FaultCase {
    Transport transport;
    Fault fault;
    int result;          // of XSendAPDU
    DWORD sw;            // when result >= 0
    std::size_t calls;   // device calls: reports sent and polled, or pass-throughs
    DWORD sleptMs;       // on the virtual clock
    DWORD waitedMs = 0;  // waits given up on the virtual clock
};

TEST(TransportFaults, EveryFaultEndsBoundedAndTheHandleStaysUsable) {
    const FaultCase cases[] = {
        // 21 sends a second apart; then 201 polls a second apart; 201 polls a tenth apart, the
        // last (empty) report taken, which has no status word.
        {Transport::HidFeature, Fault::Vanished, -1, 0, 21, 21000},
        {Transport::HidFeature, Fault::VanishedAfterRequest, -1, 0, 1 + 201, 201000},
        {Transport::HidFeature, Fault::NeverAnswers, -1, 0, 1 + 201, 20100},
        // A report is padded to its length: only the length field tells the data, so fewer
        // bytes are taken as the key says them, and the status word is what the key put there.
        {Transport::HidFeature, Fault::SaysFewerThanSent, 0, 0x0102, 2, 0},
        {Transport::HidFeature, Fault::SaysMoreThanCarried, -1, 0, 2, 0},
        // One attempt each way; a read the key never answers is given up after one wait of
        // 60 s, and the device never completes it.
        {Transport::HidInputOutput, Fault::Vanished, -1, 0, 1, 0},
        {Transport::HidInputOutput, Fault::VanishedAfterRequest, -1, 0, 2, 0},
        {Transport::HidInputOutput, Fault::NeverAnswers, -1, 0, 1, 0, 60000},
        {Transport::HidInputOutput, Fault::SaysFewerThanSent, 0, 0x0102, 2, 0},
        {Transport::HidInputOutput, Fault::SaysMoreThanCarried, -1, 0, 2, 0},
        // Three writes, or one write and six reads, 20 ms apart; a byte count that disagrees
        // with the frame's length field is read again like a missing reply.
        {Transport::MassStorage, Fault::Vanished, -1, 0, 3, 60},
        {Transport::MassStorage, Fault::VanishedAfterRequest, -1, 0, 1 + 6, 120},
        {Transport::MassStorage, Fault::NeverAnswers, -1, 0, 1 + 6, 120},
        {Transport::MassStorage, Fault::SaysFewerThanSent, -1, 0, 1 + 6, 120},
        {Transport::MassStorage, Fault::SaysMoreThanCarried, -1, 0, 1 + 6, 120},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(std::string(Name(c.transport)) + ", " + Name(c.fault));
        winsim::Reset();
        {
            Link link(c.transport);
            ASSERT_TRUE(link.Open());
            char szReply[2048];
            std::memset(szReply, 'Z', sizeof szReply);
            DWORD dwSW = 0xDEADBEEF;
            link.Apply(c.fault);
            link.ClearRecord();
            EXPECT_EQ(link.Exchange(szReply, sizeof szReply, &dwSW), c.result);
            EXPECT_EQ(link.DeviceCalls(), c.calls);
            EXPECT_EQ(TotalSleep(), c.sleptMs);
            EXPECT_EQ(TotalTimedOutWaits(), c.waitedMs);
            EXPECT_EQ(winsim::PendingTransfers(), 0);
            if (c.result < 0) {
                EXPECT_EQ(dwSW, 0xDEADBEEFu);
                EXPECT_EQ(szReply[0], 'Z');
            } else {
                EXPECT_EQ(dwSW, c.sw);
            }

            link.Heal();
            EXPECT_EQ(link.Exchange(szReply, sizeof szReply, &dwSW), 2) << "the key answers again";
            EXPECT_STREQ(szReply, "0102");
            EXPECT_EQ(dwSW, 0x9000u);
        }
        ExpectNothingLeft();
    }
}

}  // namespace
