// The wire between the runner and gandrel-sim, on the host: DeviceServer driven through the
// runner's own encoder and decoder (call_codec.h) and its handling of a transfer's outcome
// (overlapped_outcome.h), on a simulated HID key. Every kind of argument travels; a transfer
// refused at once leaves the caller's OVERLAPPED alone; a message that is not exactly a call or
// a reply is refused, naming the call; an argument of another kind is refused at encoding. Every
// other message kind (messages.h) is refused one byte short or long, naming the kind, and so is
// a hello of another wire version; the prefix journal's codec reads back what it writes and
// refuses any other line.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "call_codec.h"
#include "device_server.h"
#include "machine_test.h"
#include "messages.h"
#include "overlapped_outcome.h"
#include "prefix_journal.h"
#include "win32_layouts.h"
#include "winsim.h"
#include "winsim_hid.h"
#include "winsim_key.h"
#include "winsim_scsi.h"

namespace {

using bridge::Fn;
using bridge::Value;
typedef std::vector<std::uint8_t> Bytes;

class EchoFirmware : public winsim::KeyFirmware {
public:
    Bytes Exchange(const Bytes& frame) override {
        Bytes reply = frame;
        if (!reply.empty()) reply[0] = 0x52;
        return reply;
    }
};

const char kPath[] = "\\\\?\\hid#vid_14d6&pid_0001#1";
const std::uint32_t kNoToken = 0xFFFFFFFFu;

std::uint32_t Le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// A framed message as the other end reads it: its length checked and taken off.
bridge::Reader Unframe(const Bytes& frame) {
    EXPECT_GE(frame.size(), 4u);
    EXPECT_EQ(bridge::FrameLength(frame.data()), frame.size() - 4);
    return bridge::Reader(Bytes(frame.begin() + 4, frame.end()));
}

class WireTest : public MachineTest {
protected:
    void TearDown() override {
        EXPECT_EQ(server.OpenTokens(), 0);
        EXPECT_EQ(server.PendingTransfers(), 0);
        MachineTest::TearDown();
    }
    // One call as the runner makes it, served, and its reply read as the runner reads it.
    bridge::Reply Call(Fn fn, std::vector<Value> v) {
        bridge::Writer w(bridge::Msg::Call);
        std::string refusal;
        EXPECT_TRUE(bridge::EncodeCall(fn, 0, v.data(), v.size(), &w, &refusal)) << refusal;
        bridge::Reader call = Unframe(w.Frame());
        Bytes reply;
        EXPECT_TRUE(server.Serve(call, &reply, &refusal)) << refusal;
        bridge::Reader r = Unframe(reply);
        bridge::Reply out;
        EXPECT_TRUE(bridge::DecodeReply(r, fn, v.data(), v.size(), &out, &refusal)) << refusal;
        words.assign(v.size(), 0);
        for (std::size_t i = 0; i < v.size(); ++i) words[i] = v[i].word;
        return out;
    }
    // CreateFileA of the device for reading and writing, shared both ways, as the providers open it.
    std::uint32_t Open(DWORD flags, const std::string& path = kPath, DWORD disposition = OPEN_EXISTING) {
        const bridge::Reply r =
            Call(Fn::CreateFileA, {bridge::Text(path.data(), path.size()), bridge::Dword(GENERIC_READ | GENERIC_WRITE),
                                   bridge::Dword(FILE_SHARE_READ | FILE_SHARE_WRITE), bridge::Dword(disposition),
                                   bridge::Dword(flags), bridge::Handle(0)});
        EXPECT_NE(r.result, kNoToken) << r.error;
        return r.result;
    }
    void Close(std::uint32_t token) { EXPECT_EQ(Call(Fn::CloseHandle, {bridge::Handle(token)}).result, 1u); }

    windows_side::DeviceServer server;
    std::vector<std::uint32_t> words;  // the Word values of the last reply
};

TEST_F(WireTest, SetupApiAndHidCallsCarryTheir32BitRecords) {
    winsim::AddHidDevice(kPath, winsim::FeatureReportKey(0x14D6, 65), std::make_shared<EchoFirmware>());
    const GUID hid = winsim::kHidInterfaceClass;
    const bridge::Reply set =
        Call(Fn::SetupDiGetClassDevsA, {bridge::In(&hid, sizeof hid), bridge::Text(nullptr, 0), bridge::Handle(0),
                                        bridge::Dword(DIGCF_PRESENT | DIGCF_DEVICEINTERFACE)});
    ASSERT_NE(set.result, kNoToken);
    // SP_DEVICE_INTERFACE_DATA as a 32-bit caller lays it out: cbSize 28.
    Bytes iface(bridge::win32::kInterfaceDataSize, 0xCC);
    iface[0] = 28, iface[1] = iface[2] = iface[3] = 0;
    bridge::Reply r = Call(Fn::SetupDiEnumDeviceInterfaces,
                           {bridge::Handle(set.result), bridge::In(nullptr, 0), bridge::In(&hid, sizeof hid),
                            bridge::Dword(0), bridge::InOut(iface.data(), iface.size())});
    ASSERT_EQ(r.result, 1u) << r.error;
    EXPECT_EQ(std::memcmp(iface.data() + 4, &hid, 16), 0);
    // The second interface is not there.
    Bytes second(iface);
    r = Call(Fn::SetupDiEnumDeviceInterfaces,
             {bridge::Handle(set.result), bridge::In(nullptr, 0), bridge::In(&hid, sizeof hid), bridge::Dword(1),
              bridge::InOut(second.data(), second.size())});
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(r.error, static_cast<std::uint32_t>(ERROR_NO_MORE_ITEMS));
    EXPECT_EQ(second, iface);
    // The size asked for first, then the detail with its 32-bit cbSize of 5.
    std::uint32_t required = 0;
    r = Call(Fn::SetupDiGetDeviceInterfaceDetailA,
             {bridge::Handle(set.result), bridge::In(iface.data(), iface.size()), bridge::InOut(nullptr, 0),
              bridge::Dword(0), bridge::InOut(&required, 4), bridge::InOut(nullptr, 0)});
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(r.error, static_cast<std::uint32_t>(ERROR_INSUFFICIENT_BUFFER));
    ASSERT_EQ(required, bridge::win32::kDetailPathOffset + sizeof kPath);
    Bytes detail(required, 0);
    detail[0] = 5;
    r = Call(Fn::SetupDiGetDeviceInterfaceDetailA,
             {bridge::Handle(set.result), bridge::In(iface.data(), iface.size()),
              bridge::InOut(detail.data(), detail.size()), bridge::Dword(required), bridge::InOut(nullptr, 0),
              bridge::InOut(nullptr, 0)});
    ASSERT_EQ(r.result, 1u) << r.error;
    EXPECT_EQ(Le32(detail.data()), 5u);
    EXPECT_STREQ(reinterpret_cast<const char*>(detail.data() + 4), kPath);
    EXPECT_EQ(Call(Fn::SetupDiDestroyDeviceInfoList, {bridge::Handle(set.result)}).result, 1u);

    const std::uint32_t h = Open(0);
    Bytes attributes(bridge::win32::kHidAttributesSize, 0);
    attributes[0] = 12;
    ASSERT_EQ(
        Call(Fn::HidD_GetAttributes, {bridge::Handle(h), bridge::InOut(attributes.data(), attributes.size())}).result,
        1u);
    EXPECT_EQ(attributes[4] | attributes[5] << 8, 0x14D6);
    // Out: the preparsed data's token comes back in the caller's 32-bit pointer.
    std::uint32_t preparsed = 0xAAAAAAAAu;
    ASSERT_EQ(Call(Fn::HidD_GetPreparsedData, {bridge::Handle(h), bridge::Out(&preparsed, 4)}).result, 1u);
    EXPECT_NE(preparsed, 0xAAAAAAAAu);
    Bytes caps(bridge::win32::kHidCapsSize, 0);
    EXPECT_EQ(Call(Fn::HidP_GetCaps, {bridge::Handle(preparsed), bridge::InOut(caps.data(), caps.size())}).result,
              static_cast<std::uint32_t>(HIDP_STATUS_SUCCESS));
    EXPECT_EQ(caps[8] | caps[9] << 8, 65);  // FeatureReportByteLength
    EXPECT_EQ(Call(Fn::HidD_FreePreparsedData, {bridge::Handle(preparsed)}).result, 1u);
    // A failed call leaves an Out buffer as it was.
    std::uint32_t untouched = 0x12345678u;
    const bridge::Reply failed = Call(Fn::HidD_GetPreparsedData, {bridge::Handle(0x1234), bridge::Out(&untouched, 4)});
    EXPECT_EQ(failed.result, 0u);
    EXPECT_EQ(untouched, 0x12345678u);

    Bytes report(65, 0);
    report[1] = 0x43;
    EXPECT_EQ(
        Call(Fn::HidD_SetFeature, {bridge::Handle(h), bridge::In(report.data(), report.size()), bridge::Dword(65)})
            .result,
        1u);
    Bytes in(65, 0);
    EXPECT_EQ(
        Call(Fn::HidD_GetFeature, {bridge::Handle(h), bridge::InOut(in.data(), in.size()), bridge::Dword(65)}).result,
        1u);
    EXPECT_EQ(in[1], 0x52);
    // A control code the device does not know: the out buffer and the count stay the caller's.
    Bytes out(8, 0x77);
    std::uint32_t returned = 9;
    const bridge::Reply ioctl =
        Call(Fn::DeviceIoControl, {bridge::Handle(h), bridge::Dword(0x22AAAA), bridge::In(nullptr, 0), bridge::Dword(0),
                                   bridge::InOut(out.data(), out.size()), bridge::Dword(8), bridge::InOut(&returned, 4),
                                   bridge::InOut(nullptr, 0)});
    EXPECT_EQ(ioctl.result, 0u);
    EXPECT_NE(ioctl.error, 0u);
    Close(h);
}

// A 32-bit caller's pass-through block: the fields the device reads arrive translated to this
// machine's layout, and the caller's own (length, data pointer, sense offset) come back as they
// went, the rest as the device left them.
TEST_F(WireTest, PassThroughBlockTravelsInThe32BitLayout) {
    namespace w32 = bridge::win32;
    const char path[] = "\\\\?\\usbstor#disk&ven_velkarn#1#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
    auto disk = winsim::AddDisk(path, std::make_shared<winsim::VirtualKey>());
    const std::uint32_t h = Open(FILE_ATTRIBUTE_NORMAL, path, CREATE_NEW);
    ASSERT_NE(h, kNoToken);
    const std::uint32_t senseAt = w32::kPassThroughSize + 4;
    auto block = [&](bool write, std::uint32_t length) {
        Bytes b(senseAt + 32, 0);
        b[w32::kPtLength] = static_cast<std::uint8_t>(w32::kPassThroughSize);
        b[w32::kPtTargetId] = 1;
        b[w32::kPtCdbLength] = 16;
        b[w32::kPtSenseInfoLength] = 16;
        b[w32::kPtDataIn] = write ? 0 : 1;
        std::memcpy(&b[w32::kPtDataTransferLength], &length, 4);
        b[w32::kPtTimeOutValue] = 6;
        const std::uint32_t pointer = 0x00401000u;
        std::memcpy(&b[w32::kPtDataBuffer], &pointer, 4);
        std::memcpy(&b[w32::kPtSenseInfoOffset], &senseAt, 4);
        b[w32::kPtCdb] = 0xFA;
        b[w32::kPtCdb + 1] = write ? 0x3A : 0x08;
        return b;
    };
    const Bytes frame = {'C', 0x00, 0x09, 0x00, 0xA4, 0x00, 0x00, 0x00, 0x00, 0x02, 0xDF, 0x01};
    Bytes in = block(true, static_cast<std::uint32_t>(frame.size()));
    Bytes out = in;
    std::uint32_t returned = 0;
    const auto n = static_cast<std::uint32_t>(in.size());
    bridge::Reply r = Call(Fn::DeviceIoControl,
                           {bridge::Handle(h), bridge::Dword(w32::kIoctlScsiPassThroughDirect),
                            bridge::In(in.data(), n), bridge::Dword(n), bridge::InOut(out.data(), n), bridge::Dword(n),
                            bridge::InOut(&returned, 4), bridge::InOut(frame.data(), frame.size(), nullptr)});
    ASSERT_EQ(r.result, 1u) << r.error;
    const winsim::PassThroughRecord seen = disk->PassThroughs().back();
    EXPECT_EQ(seen.length, sizeof(SCSI_PASS_THROUGH_DIRECT));
    EXPECT_EQ(seen.targetId, 1);
    EXPECT_EQ(seen.cdbLength, 16);
    EXPECT_EQ(seen.senseInfoLength, 16);
    EXPECT_EQ(seen.dataTransferLength, frame.size());
    EXPECT_EQ(seen.timeOutValue, 6u);
    EXPECT_EQ(seen.senseInfoOffset, senseAt - w32::kPassThroughSize + sizeof(SCSI_PASS_THROUGH_DIRECT));
    EXPECT_EQ(seen.cdb[0], 0xFA);
    EXPECT_EQ(seen.dataOut, frame);
    // The caller's own fields are its own; the block comes back in its layout and size.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 2), Bytes(in.begin(), in.begin() + 2));
    EXPECT_EQ(Bytes(out.begin() + w32::kPtDataBuffer, out.begin() + w32::kPtCdb),
              Bytes(in.begin() + w32::kPtDataBuffer, in.begin() + w32::kPtCdb));
    EXPECT_EQ(out[w32::kPtScsiStatus], 0);
    EXPECT_EQ(returned, w32::kPassThroughSize);  // the block, as the 32-bit caller counts it
    // The reply comes into the caller's data buffer.
    in = block(false, 512);
    out = in;
    Bytes data(512, 0xEE);
    r = Call(Fn::DeviceIoControl,
             {bridge::Handle(h), bridge::Dword(w32::kIoctlScsiPassThroughDirect), bridge::In(in.data(), n),
              bridge::Dword(n), bridge::InOut(out.data(), n), bridge::Dword(n), bridge::InOut(&returned, 4),
              bridge::InOut(data.data(), data.size())});
    ASSERT_EQ(r.result, 1u) << r.error;
    EXPECT_EQ(data[0], 'R');
    std::uint32_t delivered = 0;
    std::memcpy(&delivered, &out[w32::kPtDataTransferLength], 4);
    EXPECT_EQ(delivered, disk->PassThroughs().back().delivered);
    Close(h);
}

TEST_F(WireTest, OverlappedTransfersEndThroughTheirOutcome) {
    winsim::AddHidDevice(kPath, winsim::InputOutputReportKey(0x14D6, 16), std::make_shared<EchoFirmware>());
    const std::uint32_t h = Open(FILE_FLAG_OVERLAPPED);
    OVERLAPPED ov{};
    ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    Bytes in(17, 0xEE);
    DWORD count = 7;
    bridge::Reply r = Call(Fn::ReadFile, {bridge::Handle(h), bridge::InOut(in.data(), in.size()), bridge::Dword(17),
                                          bridge::InOut(&count, 4), bridge::Overlapped(1)});
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(r.error, static_cast<std::uint32_t>(ERROR_IO_PENDING));
    EXPECT_EQ(count, 0u);
    ASSERT_EQ(bridge::ApplyOutcome(r.outcome, &ov, in.data(), 17, true), bridge::Applied::Pending);
    EXPECT_EQ(ov.Internal, static_cast<ULONG_PTR>(STATUS_PENDING));
    // Waiting with nothing sent: still pending on the simulated clock.
    r = Call(Fn::WaitTransfer, {bridge::Overlapped(1), bridge::Dword(50)});
    EXPECT_EQ(r.result, static_cast<std::uint32_t>(WAIT_TIMEOUT));
    EXPECT_EQ(r.outcome.state, bridge::TransferOutcome::kPending);
    // A write, done at once, brings the reply to the read.
    Bytes frame(16, 0);
    frame[1] = 0x43;
    OVERLAPPED wov{};
    wov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    r = Call(Fn::WriteFile, {bridge::Handle(h), bridge::In(frame.data(), frame.size()), bridge::Dword(16),
                             bridge::InOut(nullptr, 0), bridge::Overlapped(2)});
    EXPECT_EQ(bridge::ApplyOutcome(r.outcome, &wov, nullptr, 0, true), bridge::Applied::Ended);
    EXPECT_EQ(wov.InternalHigh, 16u);
    EXPECT_EQ(WaitForSingleObject(wov.hEvent, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    r = Call(Fn::GetOverlappedResult, {bridge::Overlapped(1), bridge::Dword(1)});
    ASSERT_EQ(r.outcome.state, bridge::TransferOutcome::kDone);
    ASSERT_EQ(bridge::ApplyOutcome(r.outcome, &ov, in.data(), 17, false), bridge::Applied::Ended);
    EXPECT_EQ(ov.Internal, 0u);
    EXPECT_EQ(ov.InternalHigh, 16u);
    EXPECT_EQ(in[1], 0x52);
    EXPECT_EQ(WaitForSingleObject(ov.hEvent, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    // Asked about again, the transfer is no longer one of the runner's.
    r = Call(Fn::GetOverlappedResult, {bridge::Overlapped(1), bridge::Dword(0)});
    EXPECT_EQ(r.outcome.state, bridge::TransferOutcome::kDone);
    EXPECT_EQ(r.outcome.error, static_cast<std::uint32_t>(ERROR_INVALID_PARAMETER));
    // A cancel ends what is pending, and says so by id.
    r = Call(Fn::ReadFile, {bridge::Handle(h), bridge::InOut(in.data(), in.size()), bridge::Dword(17),
                            bridge::InOut(nullptr, 0), bridge::Overlapped(3)});
    ASSERT_EQ(r.outcome.state, bridge::TransferOutcome::kPending);
    r = Call(Fn::CancelIoEx, {bridge::Handle(h), bridge::Dword(3), bridge::ReplyEnded()});
    EXPECT_EQ(r.result, 1u);
    ASSERT_EQ(r.ended.size(), 1u);
    EXPECT_EQ(r.ended[0].first, 3u);
    EXPECT_EQ(r.ended[0].second.error, static_cast<std::uint32_t>(ERROR_OPERATION_ABORTED));
    r = Call(Fn::CancelIo, {bridge::Handle(h), bridge::ReplyEnded()});
    EXPECT_TRUE(r.ended.empty());
    Close(h);
    CloseHandle(ov.hEvent);
    CloseHandle(wov.hEvent);
}

// A read refused before it starts (a handle the runner was never given; a buffer that cannot
// hold the input report waiting for it): the call fails with the server's error, and the
// caller's OVERLAPPED is neither completed nor signalled.
TEST_F(WireTest, OverlappedReadRefusedAtOnceLeavesTheOverlappedAlone) {
    winsim::AddHidDevice(kPath, winsim::InputOutputReportKey(0x14D6, 16), std::make_shared<EchoFirmware>());
    const std::uint32_t h = Open(FILE_FLAG_OVERLAPPED);
    // A reply waits, so that a read does not pend.
    Bytes frame(16, 0);
    frame[1] = 0x43;
    ASSERT_EQ(Call(Fn::WriteFile, {bridge::Handle(h), bridge::In(frame.data(), frame.size()), bridge::Dword(16),
                                   bridge::InOut(nullptr, 0), bridge::Overlapped(1)})
                  .outcome.state,
              bridge::TransferOutcome::kDone);
    const struct {
        std::uint32_t handle;
        DWORD size;
        DWORD error;
    } cases[] = {{0x5E00F000u, 17, ERROR_INVALID_HANDLE}, {h, 15, ERROR_INVALID_USER_BUFFER}};
    std::uint32_t id = 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        OVERLAPPED ov{};
        ov.Internal = 0x1111;
        ov.InternalHigh = 0x2222;
        ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        Bytes in(c.size, 0xEE);
        const bridge::Reply r =
            Call(Fn::ReadFile, {bridge::Handle(c.handle), bridge::InOut(in.data(), in.size()), bridge::Dword(c.size),
                                bridge::InOut(nullptr, 0), bridge::Overlapped(id++)});
        EXPECT_EQ(r.result, 0u);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.outcome.state, bridge::TransferOutcome::kNotStarted);
        EXPECT_EQ(bridge::ApplyOutcome(r.outcome, &ov, in.data(), c.size, true), bridge::Applied::NotStarted);
        EXPECT_EQ(ov.Internal, 0x1111u);
        EXPECT_EQ(ov.InternalHigh, 0x2222u);
        EXPECT_EQ(WaitForSingleObject(ov.hEvent, 0), static_cast<DWORD>(WAIT_TIMEOUT));
        EXPECT_EQ(in, Bytes(c.size, 0xEE));
        EXPECT_EQ(server.PendingTransfers(), 0);
        CloseHandle(ov.hEvent);
    }
    Close(h);
}

TEST_F(WireTest, SleepAndTheClock) {
    const std::uint64_t before = winsim::ClockMs();
    Call(Fn::Sleep, {bridge::Dword(1500)});
    const bridge::Reply r = Call(Fn::ClockMs, {bridge::ReplyWord()});
    EXPECT_EQ(r.result | static_cast<std::uint64_t>(words[0]) << 32, before + 1500);
}

// A call and a reply one byte short or one byte long, for calls of each shape: refused, naming
// the call, with nothing done and nothing written.
TEST_F(WireTest, MessagesNotReadExactlyToTheirEndAreRefused) {
    const std::string path = kPath;
    std::uint32_t dword = 0;
    Bytes buffer(12, 0);
    const struct {
        Fn fn;
        std::vector<Value> args;
    } cases[] = {
        {Fn::CreateFileA,
         {bridge::Text(path.data(), path.size()), bridge::Dword(0), bridge::Dword(0), bridge::Dword(0),
          bridge::Dword(0), bridge::Handle(0)}},
        {Fn::HidD_GetAttributes, {bridge::Handle(1), bridge::InOut(buffer.data(), buffer.size())}},
        {Fn::HidD_GetPreparsedData, {bridge::Handle(1), bridge::Out(&dword, 4)}},
        {Fn::ReadFile,
         {bridge::Handle(1), bridge::InOut(buffer.data(), buffer.size()), bridge::Dword(12), bridge::InOut(&dword, 4),
          bridge::Overlapped(1)}},
        {Fn::CancelIo, {bridge::Handle(1), bridge::ReplyEnded()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(bridge::CallName(c.fn));
        std::vector<Value> v = c.args;
        bridge::Writer w(bridge::Msg::Call);
        std::string encoded;
        ASSERT_TRUE(bridge::EncodeCall(c.fn, 0, v.data(), v.size(), &w, &encoded)) << encoded;
        const Bytes frame = w.Frame();
        const Bytes body(frame.begin() + 4, frame.end());
        Bytes reply;
        for (const Bytes& bad : {Bytes(body.begin(), body.end() - 1), [&] {
                                     Bytes b = body;
                                     b.push_back(0);
                                     return b;
                                 }()}) {
            bridge::Reader r(bad);
            std::string refusal;
            EXPECT_FALSE(server.Serve(r, &reply, &refusal));
            EXPECT_NE(refusal.find(std::string("the runner's ") + bridge::CallName(c.fn) + " call"), std::string::npos)
                << refusal;
        }
        EXPECT_EQ(server.OpenTokens(), 0);
        // The reply the server gives, cut short or lengthened, is refused by the runner's end and
        // writes none of the caller's buffers.
        bridge::Reader r(body);
        std::string refusal;
        ASSERT_TRUE(server.Serve(r, &reply, &refusal)) << refusal;
        const Bytes replyBody(reply.begin() + 4, reply.end());
        Bytes longer = replyBody;
        longer.push_back(0);
        for (const Bytes& bad : {Bytes(replyBody.begin(), replyBody.end() - 1), longer}) {
            std::fill(buffer.begin(), buffer.end(), 0x5A);
            dword = 0x5A5A5A5Au;
            bridge::Reader rr(bad);
            bridge::Reply out;
            EXPECT_FALSE(bridge::DecodeReply(rr, c.fn, v.data(), v.size(), &out, &refusal));
            EXPECT_NE(refusal.find(std::string("the reply to ") + bridge::CallName(c.fn)), std::string::npos)
                << refusal;
            EXPECT_EQ(buffer, Bytes(12, 0x5A));
            EXPECT_EQ(dword, 0x5A5A5A5Au);
        }
        bridge::Reader good(replyBody);
        bridge::Reply out;
        EXPECT_TRUE(bridge::DecodeReply(good, c.fn, v.data(), v.size(), &out, &refusal)) << refusal;
        if (c.fn == Fn::CreateFileA && out.result != kNoToken) Close(out.result);
    }
    // A call the wire does not name, and values that are not a call's arguments.
    bridge::Writer unknown(bridge::Msg::Call);
    unknown.U16(999).U32(0);
    const Bytes frame = unknown.Frame();
    bridge::Reader r(Bytes(frame.begin() + 4, frame.end()));
    std::string refusal;
    Bytes reply;
    EXPECT_FALSE(server.Serve(r, &reply, &refusal));
    EXPECT_NE(refusal.find("call 999"), std::string::npos) << refusal;
    bridge::Writer w(bridge::Msg::Call);
    std::vector<Value> one = {bridge::Handle(1)};
    EXPECT_FALSE(bridge::EncodeCall(Fn::ReadFile, 0, one.data(), one.size(), &w, &refusal));
    EXPECT_NE(refusal.find("the runner's ReadFile call has 1 arguments, the wire names 5"), std::string::npos)
        << refusal;
}

// Every call the wire names has a name and arguments of known kinds.
TEST(WireTable, EveryCallIsDescribed) {
    for (std::uint16_t i = 1; i < static_cast<std::uint16_t>(Fn::Count); ++i) {
        const bridge::CallShape* shape = bridge::ShapeOf(static_cast<Fn>(i));
        ASSERT_NE(shape, nullptr) << i;
        EXPECT_EQ(static_cast<std::uint16_t>(shape->fn), i);
        EXPECT_GT(shape->Count(), 0u) << shape->name;
        int overlapped = 0;
        for (std::size_t a = 0; a < shape->Count(); ++a) overlapped += shape->args[a] == bridge::kind::Overlapped;
        EXPECT_LE(overlapped, 1) << shape->name;  // a reply carries one outcome
    }
    EXPECT_EQ(bridge::ShapeOf(Fn::None), nullptr);
    EXPECT_EQ(bridge::ShapeOf(Fn::Count), nullptr);
}

// --- Argument kinds -------------------------------------------------------------------------

// A value of the kind, as the runner's thunks make them.
Value OfKind(bridge::ArgKind k) {
    static std::uint8_t buffer[4];
    switch (k) {
    case bridge::kind::Handle:
        return bridge::Handle(1);
    case bridge::kind::Dword:
        return bridge::Dword(1);
    case bridge::kind::Overlapped:
        return bridge::Overlapped(1);
    case bridge::kind::In:
        return bridge::In(buffer, sizeof buffer);
    case bridge::kind::Text:
        return bridge::Text("x", 1);
    case bridge::kind::Out:
        return bridge::Out(buffer, sizeof buffer);
    case bridge::kind::InOut:
        return bridge::InOut(buffer, sizeof buffer);
    case bridge::kind::Word:
        return bridge::ReplyWord();
    case bridge::kind::Ended:
        return bridge::ReplyEnded();
    case bridge::kind::None:
        break;
    }
    return Value();
}

// For every call and every argument, each other kind in its place is refused when the call is
// encoded, naming the call, the argument and both kinds; with its own kind the call encodes.
TEST(WireTable, AnArgumentOfAnotherKindIsRefusedAtEncoding) {
    const bridge::ArgKind kinds[] = {bridge::kind::Handle, bridge::kind::Dword, bridge::kind::Overlapped,
                                     bridge::kind::In,     bridge::kind::Text,  bridge::kind::Out,
                                     bridge::kind::InOut,  bridge::kind::Word,  bridge::kind::Ended};
    int refused = 0;
    for (std::uint16_t f = 1; f < static_cast<std::uint16_t>(Fn::Count); ++f) {
        const bridge::CallShape* shape = bridge::ShapeOf(static_cast<Fn>(f));
        ASSERT_NE(shape, nullptr);
        SCOPED_TRACE(shape->name);
        std::vector<Value> right;
        for (std::size_t i = 0; i < shape->Count(); ++i) right.push_back(OfKind(shape->args[i]));
        bridge::Writer w(bridge::Msg::Call);
        std::string refusal;
        ASSERT_TRUE(bridge::EncodeCall(shape->fn, 0, right.data(), right.size(), &w, &refusal)) << refusal;
        for (std::size_t i = 0; i < shape->Count(); ++i) {
            for (bridge::ArgKind k : kinds) {
                if (k == shape->args[i]) continue;
                std::vector<Value> wrong = right;
                wrong[i] = OfKind(k);
                bridge::Writer untouched(bridge::Msg::Call);
                const std::vector<std::uint8_t> before = untouched.Frame();
                refusal.clear();
                EXPECT_FALSE(bridge::EncodeCall(shape->fn, 0, wrong.data(), wrong.size(), &untouched, &refusal));
                const std::string wanted = std::string("the runner's ") + shape->name + " call: its argument " +
                                           std::to_string(i + 1) + " (" + shape->argNames[i] + ") is " +
                                           bridge::KindName(k) + ", the wire names " + bridge::KindName(shape->args[i]);
                EXPECT_EQ(refusal, wanted);
                EXPECT_EQ(untouched.Frame(), before);
                ++refused;
            }
        }
    }
    EXPECT_GT(refused, 100);
}

// The names the handlers read are the arguments the call carries, in its order.
TEST(WireTable, ArgumentsAreReadByTheirNames) {
    bridge::ServedCall c;
    c.fn = Fn::DeviceIoControl;
    c.items.resize(bridge::ShapeOf(c.fn)->Count());
    bridge::args::DeviceIoControl a(c);
    EXPECT_EQ(&a.device, &c.items[0].word);
    EXPECT_EQ(&a.code, &c.items[1].word);
    EXPECT_EQ(&a.in, &c.items[2]);
    EXPECT_EQ(&a.outSize, &c.items[5].word);
    EXPECT_EQ(&a.data, &c.items[7]);
    EXPECT_EQ(bridge::ShapeOf(c.fn)->argNames[6], std::string("returned"));
    bridge::ServedCall cancel;
    cancel.items.resize(3);
    bridge::args::CancelIoEx x(cancel);
    EXPECT_EQ(&x.transfer, &cancel.items[1].word);
    EXPECT_EQ(&x.ended, &cancel.ended);
    for (std::uint16_t f = 1; f < static_cast<std::uint16_t>(Fn::Count); ++f) {
        const bridge::CallShape* shape = bridge::ShapeOf(static_cast<Fn>(f));
        std::set<std::string> names;
        for (std::size_t i = 0; i < shape->Count(); ++i) names.insert(shape->argNames[i]);
        EXPECT_EQ(names.size(), shape->Count()) << shape->name;
    }
}

// --- The other messages ----------------------------------------------------------------------

Bytes BodyOf(const bridge::Writer& w) {
    const Bytes frame = w.Frame();
    return Bytes(frame.begin() + 4, frame.end());
}

struct MessageCase {
    bridge::Msg type;
    const char* what;
    Bytes body;
    // Decodes as the receiving end does and, when it takes the message, writes it again.
    std::function<bool(bridge::Reader&, std::string*, Bytes*)> decode;
};

template <typename M>
MessageCase CaseOf(const M& sample) {
    return {M::kType, M::What(), BodyOf(bridge::Encode(sample)),
            [](bridge::Reader& r, std::string* refusal, Bytes* again) {
                M m;
                if (!bridge::Decode(r, &m, refusal)) return false;
                *again = BodyOf(bridge::Encode(m));
                return true;
            }};
}

// One of each kind, every field other than its default.
std::vector<MessageCase> EveryMessage() {
    bridge::ResultsMessage results;
    results.call = 3;
    results.answers = {{-1, 2}, {1, 7}};
    results.after = "9.9.9.9";
    std::vector<MessageCase> cases = {
        CaseOf(bridge::HelloMessage{bridge::kWireVersion, 0x1234}),
        CaseOf(bridge::GoMessage{}),
        CaseOf(bridge::ResultMessage{2, -1, "1.2.3.4"}),
        CaseOf(bridge::TraceMessage{"[Gandrel] a line\n"}),
        CaseOf(bridge::LockMessage{"CreateMutexA", "Global\\lock", 0x1F0001, "D:(A;;GA;;;WD)", 183}),
        CaseOf(bridge::DoneMessage{1, -3}),
        CaseOf(bridge::FatalMessage{bridge::AloneReason::PrefixValuesInWine, "stopped"}),
        CaseOf(bridge::ExplainMessage{true, "\\\\?\\hid#1"}),
        CaseOf(bridge::OutputMessage{std::string("out\0put", 7)}),
        CaseOf(results),
    };
    // The hello as gandrel-sim takes it: its version first.
    cases[0].decode = [](bridge::Reader& r, std::string* refusal, Bytes* again) {
        bridge::HelloMessage m;
        if (!bridge::DecodeHello(r, &m, refusal)) return false;
        *again = BodyOf(bridge::Encode(m));
        return true;
    };
    return cases;
}

TEST(WireMessages, EveryKindIsTested) {
    std::set<bridge::Msg> declared, tested;
#define WIRE_TEST_KIND(name, type, what, fields) declared.insert(bridge::Msg::name);
#define WIRE_TEST_NO_FIELD(type, name)
    BRIDGE_MESSAGES(WIRE_TEST_KIND, WIRE_TEST_NO_FIELD)
#undef WIRE_TEST_KIND
#undef WIRE_TEST_NO_FIELD
    for (const MessageCase& c : EveryMessage()) {
        EXPECT_TRUE(tested.insert(c.type).second) << c.what;
        EXPECT_EQ(bridge::MessageName(c.type), c.what);
    }
    EXPECT_EQ(tested, declared);
    EXPECT_EQ(declared.size(), 10u);
    EXPECT_EQ(declared.count(bridge::Msg::Call) + declared.count(bridge::Msg::Reply), 0u);  // call_codec.h's
}

// Each kind reads back what it wrote; one byte short or one byte long, it is refused, naming the
// kind, and so is a message of another kind.
TEST(WireMessages, EveryKindIsReadExactlyToItsEnd) {
    const std::vector<MessageCase> cases = EveryMessage();
    for (const MessageCase& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.body[0], static_cast<std::uint8_t>(c.type));
        std::string refusal;
        Bytes again;
        bridge::Reader whole(c.body);
        ASSERT_TRUE(c.decode(whole, &refusal, &again)) << refusal;
        EXPECT_EQ(again, c.body);
        Bytes longer = c.body;
        longer.push_back(0);
        const struct {
            Bytes body;
            std::string wanted;
        } bad[] = {
            {Bytes(c.body.begin(), c.body.end() - 1), c.body.size() == 1
                                                          ? std::string(c.what) + " is not one (message type 0)"
                                                          : std::string(c.what) + " ended before its last item"},
            {longer, std::string(c.what) + " has 1 bytes after its last item"},
        };
        for (const auto& b : bad) {
            bridge::Reader r(b.body);
            refusal.clear();
            EXPECT_FALSE(c.decode(r, &refusal, &again));
            EXPECT_EQ(refusal, b.wanted);
        }
        // A message of another kind is not this one.
        for (const MessageCase& other : cases) {
            if (other.type == c.type) continue;
            bridge::Reader r(other.body);
            refusal.clear();
            EXPECT_FALSE(c.decode(r, &refusal, &again));
            EXPECT_EQ(refusal, std::string(c.what) + " is not one (" + other.what + ")");
        }
    }
}

template <typename M>
bool DecodeAs(bridge::Reader& r, std::string* refusal) {
    M m;
    return bridge::Decode(r, &m, refusal);
}

// A field's value the reader does not know is refused, naming the kind: a flag that is not 0 or
// 1, a reason beyond the last, a null text, more answers than the message holds.
TEST(WireMessages, FieldValuesTheReaderDoesNotKnowAreRefused) {
    auto refusedAs = [](const Bytes& body, const std::function<bool(bridge::Reader&, std::string*)>& decode,
                        const std::string& what) {
        bridge::Reader r(body);
        std::string refusal;
        EXPECT_FALSE(decode(r, &refusal));
        EXPECT_EQ(refusal, what + " ended before its last item");
    };
    bridge::Writer flag(bridge::Msg::Explain);
    flag.U8(2).Text("line");
    refusedAs(BodyOf(flag), DecodeAs<bridge::ExplainMessage>, "the runner's explanation");
    bridge::Writer reason(bridge::Msg::Fatal);
    reason.U8(static_cast<std::uint8_t>(bridge::kLastAloneReason) + 1).Text("stopped");
    refusedAs(BodyOf(reason), DecodeAs<bridge::FatalMessage>, "the runner's stop");
    bridge::Writer null(bridge::Msg::Trace);
    null.Bytes(nullptr, 0);
    refusedAs(BodyOf(null), DecodeAs<bridge::TraceMessage>, "the runner's trace");
    bridge::Writer many(bridge::Msg::Results);
    many.U32(0).U32(3).U32(1).U32(1).Text("");  // three answers, one there
    refusedAs(BodyOf(many), DecodeAs<bridge::ResultsMessage>, "the runner's results");
    bridge::Writer huge(bridge::Msg::Results);
    huge.U32(0).U32(0xFFFFFFFFu);
    refusedAs(BodyOf(huge), DecodeAs<bridge::ResultsMessage>, "the runner's results");
    // The highest reason there is still reads.
    bridge::Writer last(bridge::Msg::Fatal);
    last.U8(static_cast<std::uint8_t>(bridge::kLastAloneReason)).Text("stopped");
    bridge::Reader r(BodyOf(last));
    bridge::FatalMessage m;
    std::string refusal;
    ASSERT_TRUE(bridge::Decode(r, &m, &refusal)) << refusal;
    EXPECT_EQ(m.alone, bridge::kLastAloneReason);
}

// A runner of another wire version is refused at its hello, both versions named, whatever the
// rest of its hello holds.
TEST(WireMessages, AHelloOfAnotherWireVersionIsRefused) {
    const std::string other = std::to_string(bridge::kWireVersion + 1);
    const std::string wanted = "the runner's hello of wire version " + other + " (gandrel-sim's is version " +
                               std::to_string(bridge::kWireVersion) + ")";
    bridge::Writer same(bridge::Msg::Hello);
    same.U32(bridge::kWireVersion + 1).U32(7);
    bridge::Writer shorter(bridge::Msg::Hello);
    shorter.U32(bridge::kWireVersion + 1);
    bridge::Writer longer(bridge::Msg::Hello);
    longer.U32(bridge::kWireVersion + 1).U32(7).Text("more");
    for (const bridge::Writer* w : {&same, &shorter, &longer}) {
        bridge::Reader r(BodyOf(*w));
        bridge::HelloMessage hello;
        std::string refusal;
        EXPECT_FALSE(bridge::DecodeHello(r, &hello, &refusal));
        EXPECT_EQ(refusal, wanted);
    }
    // Too short to say its version: refused as a short hello.
    bridge::Writer cut(bridge::Msg::Hello);
    cut.U16(1);
    bridge::Reader r(BodyOf(cut));
    bridge::HelloMessage hello;
    std::string refusal;
    EXPECT_FALSE(bridge::DecodeHello(r, &hello, &refusal));
    EXPECT_EQ(refusal, "the runner's hello ended before its last item");
}

// --- The prefix journal ----------------------------------------------------------------------

TEST(PrefixJournal, ReadsBackWhatItWrites) {
    namespace j = bridge::journal;
    std::string awkward;
    for (int c = 0; c < 256; ++c) awkward.push_back(static_cast<char>(c));  // tabs and newlines too
    const j::Step steps[] = {
        {j::kLocalMachine, "Software\\Quintavel", true, false, "", 0, ""},
        {j::kCurrentUser, "Software\\Wine\\AppDefaults\\r.exe", false, true, "Version", 1, std::string("win7\0", 5)},
        {j::kClassesRoot, awkward, false, false, awkward, 0xFFFFFFFFu, awkward},
        {j::kUsers, "", false, true, "at the hive", 4, "\x01\x00\x00\x00"},
    };
    std::string text;
    for (const j::Step& s : steps) text += j::StepLine(s);
    std::string folder;
    ASSERT_TRUE(j::FolderLine("/tmp/gandrel-sim-a\tb", &folder));
    text += folder + j::UndoneLine();
    const j::Contents c = j::ReadJournal(text);
    EXPECT_EQ(c.refused, 0u);
    ASSERT_EQ(c.steps.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(c.steps[i].hive, steps[i].hive);
        EXPECT_EQ(c.steps[i].key, steps[i].key);
        EXPECT_EQ(c.steps[i].deleteTree, steps[i].deleteTree);
        EXPECT_EQ(c.steps[i].hadValue, steps[i].hadValue);
        EXPECT_EQ(c.steps[i].name, steps[i].name);
        EXPECT_EQ(c.steps[i].type, steps[i].type);
        EXPECT_EQ(c.steps[i].data, steps[i].data);
    }
    EXPECT_EQ(c.folders, std::vector<std::string>{"/tmp/gandrel-sim-a\tb"});
    EXPECT_TRUE(c.undone);
    // The line as journals already in prefixes hold it.
    EXPECT_EQ(j::StepLine(steps[1]),
              "step\t2147483649\t536F6674776172655C57696E655C41707044656661756C74735C722E657865\t0\t1\t"
              "56657273696F6E\t1\t77696E3700\tend\n");
    EXPECT_FALSE(j::FolderLine("/tmp/a\nb", &folder));
    EXPECT_FALSE(j::FolderLine("", &folder));
}

// A line that is not exactly an entry is refused and changes nothing; the lines around it count.
TEST(PrefixJournal, RefusesMalformedEntries) {
    namespace j = bridge::journal;
    const std::string good = "step\t2147483650\t41\t0\t1\t42\t1\t43\tend";
    ASSERT_TRUE(j::ReadJournal(good + "\n").refused == 0);
    const char* const bad[] = {
        "",
        "undone ",
        "Undone",
        "folder\t",
        "folder",
        "step\t2147483650\t41\t0\t1\t42\t1\t43",         // no end
        "step\t2147483650\t41\t0\t1\t42\t1\t43\tend\t",  // a field too many
        "step\t2147483650\t41\t0\t1\t42\t1\t43\tEND",
        "stop\t2147483650\t41\t0\t1\t42\t1\t43\tend",
        "step\t2147483652\t41\t0\t1\t42\t1\t43\tend",  // not one of the four hives
        "step\t0\t41\t0\t1\t42\t1\t43\tend",
        "step\t4294967298\t41\t0\t1\t42\t1\t43\tend",  // beyond 32 bits
        "step\t+2147483650\t41\t0\t1\t42\t1\t43\tend",
        "step\t\t41\t0\t1\t42\t1\t43\tend",
        "step\t2147483650\t4\t0\t1\t42\t1\t43\tend",  // half a byte
        "step\t2147483650\t4g\t0\t1\t42\t1\t43\tend",
        "step\t2147483650\t6a\t0\t1\t42\t1\t43\tend",  // lower case
        "step\t2147483650\t41\t2\t1\t42\t1\t43\tend",  // flags
        "step\t2147483650\t41\t0\tyes\t42\t1\t43\tend",
        "step\t2147483650\t41\t0\t1\t42\t-1\t43\tend",  // type
        "step\t2147483650\t41\t0\t1\t42\t0x1\t43\tend",
        "step\t2147483650\t41\t0\t1\t42\t1\t4\tend",
        "step\t2147483650\t\t1\t0\t\t0\t\tend",  // removing the hive itself
    };
    for (const char* line : bad) {
        SCOPED_TRACE(line);
        j::Contents c;
        EXPECT_FALSE(j::ReadEntry(line, &c));
        EXPECT_TRUE(c.steps.empty() && c.folders.empty() && !c.undone);
        const j::Contents all = j::ReadJournal(good + "\n" + line + "\n" + good + "\n");
        EXPECT_EQ(all.steps.size(), 2u);
        EXPECT_EQ(all.refused, 1u);
        EXPECT_FALSE(all.undone);
    }
    // A last line cut short by a crash: its change was never made.
    const j::Contents cut = j::ReadJournal(good + "\n" + good.substr(0, 20));
    EXPECT_EQ(cut.steps.size(), 1u);
    EXPECT_EQ(cut.refused, 1u);
    const j::Contents notUndone = j::ReadJournal(good + "\nundone");
    EXPECT_FALSE(notUndone.undone);
}

TEST(PrefixJournal, ReasonsForThePrefixAloneAreCodesWithWords) {
    std::set<std::string> said;
    for (int r = 0; r <= static_cast<int>(bridge::kLastAloneReason); ++r)
        said.insert(bridge::AloneReasonText(static_cast<bridge::AloneReason>(r)));
    // The two ways of finding the prefix's own values say the same; every other reason its own.
    EXPECT_EQ(said.size(), static_cast<std::size_t>(bridge::kLastAloneReason));
    EXPECT_EQ(std::string(bridge::AloneReasonText(bridge::AloneReason::PrefixValuesInWine)),
              "the prefix holds values of its own under the keys the libraries read");
}

}  // namespace
