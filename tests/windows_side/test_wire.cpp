// The wire between the runner and gandrel-sim, on the host: DeviceServer driven through the
// runner's own encoder and decoder (call_codec.h) and its handling of a transfer's outcome
// (overlapped_outcome.h), on a simulated HID key. Every kind of argument travels; a transfer
// refused at once leaves the caller's OVERLAPPED alone; a message that is not exactly a call or
// a reply is refused, naming the call.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "call_codec.h"
#include "device_server.h"
#include "machine_test.h"
#include "overlapped_outcome.h"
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
        EXPECT_TRUE(bridge::EncodeCall(fn, 0, v.data(), v.size(), &w)) << bridge::CallName(fn);
        bridge::Reader call = Unframe(w.Frame());
        Bytes reply;
        std::string refusal;
        EXPECT_TRUE(server.Serve(call, &reply, &refusal)) << refusal;
        bridge::Reader r = Unframe(reply);
        bridge::Reply out;
        EXPECT_TRUE(bridge::DecodeReply(r, fn, v.data(), v.size(), &out, &refusal)) << refusal;
        words.assign(v.size(), 0);
        for (std::size_t i = 0; i < v.size(); ++i) words[i] = v[i].word;
        return out;
    }
    std::uint32_t Open(DWORD flags) {
        const std::string path = kPath;
        const bridge::Reply r = Call(Fn::CreateFileA, {bridge::In(path.data(), path.size()),
                                                       bridge::Word(GENERIC_READ | GENERIC_WRITE),
                                                       bridge::Word(FILE_SHARE_READ | FILE_SHARE_WRITE),
                                                       bridge::Word(OPEN_EXISTING), bridge::Word(flags), bridge::Word(0)});
        EXPECT_NE(r.result, kNoToken) << r.error;
        return r.result;
    }
    void Close(std::uint32_t token) { EXPECT_EQ(Call(Fn::CloseHandle, {bridge::Word(token)}).result, 1u); }

    windows_side::DeviceServer server;
    std::vector<std::uint32_t> words;  // the Word values of the last reply
};

TEST_F(WireTest, SetupApiAndHidCallsCarryTheir32BitRecords) {
    winsim::AddHidDevice(kPath, winsim::FeatureReportKey(0x14D6, 65), std::make_shared<EchoFirmware>());
    const GUID hid = winsim::kHidInterfaceClass;
    const bridge::Reply set = Call(Fn::SetupDiGetClassDevsA, {bridge::In(&hid, sizeof hid), bridge::In(nullptr, 0),
                                                               bridge::Word(0),
                                                               bridge::Word(DIGCF_PRESENT | DIGCF_DEVICEINTERFACE)});
    ASSERT_NE(set.result, kNoToken);
    // SP_DEVICE_INTERFACE_DATA as a 32-bit caller lays it out: cbSize 28.
    Bytes iface(bridge::win32::kInterfaceDataSize, 0xCC);
    iface[0] = 28, iface[1] = iface[2] = iface[3] = 0;
    bridge::Reply r = Call(Fn::SetupDiEnumDeviceInterfaces, {bridge::Word(set.result), bridge::In(nullptr, 0),
                                                             bridge::In(&hid, sizeof hid), bridge::Word(0),
                                                             bridge::InOut(iface.data(), iface.size())});
    ASSERT_EQ(r.result, 1u) << r.error;
    EXPECT_EQ(std::memcmp(iface.data() + 4, &hid, 16), 0);
    // The second interface is not there.
    Bytes second(iface);
    r = Call(Fn::SetupDiEnumDeviceInterfaces, {bridge::Word(set.result), bridge::In(nullptr, 0),
                                               bridge::In(&hid, sizeof hid), bridge::Word(1),
                                               bridge::InOut(second.data(), second.size())});
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(r.error, static_cast<std::uint32_t>(ERROR_NO_MORE_ITEMS));
    EXPECT_EQ(second, iface);
    // The size asked for first, then the detail with its 32-bit cbSize of 5.
    std::uint32_t required = 0;
    r = Call(Fn::SetupDiGetDeviceInterfaceDetailA,
             {bridge::Word(set.result), bridge::In(iface.data(), iface.size()), bridge::InOut(nullptr, 0),
              bridge::Word(0), bridge::InOut(&required, 4), bridge::InOut(nullptr, 0)});
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(r.error, static_cast<std::uint32_t>(ERROR_INSUFFICIENT_BUFFER));
    ASSERT_EQ(required, bridge::win32::kDetailPathOffset + sizeof kPath);
    Bytes detail(required, 0);
    detail[0] = 5;
    r = Call(Fn::SetupDiGetDeviceInterfaceDetailA,
             {bridge::Word(set.result), bridge::In(iface.data(), iface.size()), bridge::InOut(detail.data(), detail.size()),
              bridge::Word(required), bridge::InOut(nullptr, 0), bridge::InOut(nullptr, 0)});
    ASSERT_EQ(r.result, 1u) << r.error;
    EXPECT_EQ(Le32(detail.data()), 5u);
    EXPECT_STREQ(reinterpret_cast<const char*>(detail.data() + 4), kPath);
    EXPECT_EQ(Call(Fn::SetupDiDestroyDeviceInfoList, {bridge::Word(set.result)}).result, 1u);

    const std::uint32_t h = Open(0);
    Bytes attributes(bridge::win32::kHidAttributesSize, 0);
    attributes[0] = 12;
    ASSERT_EQ(Call(Fn::HidD_GetAttributes, {bridge::Word(h), bridge::InOut(attributes.data(), attributes.size())}).result, 1u);
    EXPECT_EQ(attributes[4] | attributes[5] << 8, 0x14D6);
    // Out: the preparsed data's token comes back in the caller's 32-bit pointer.
    std::uint32_t preparsed = 0xAAAAAAAAu;
    ASSERT_EQ(Call(Fn::HidD_GetPreparsedData, {bridge::Word(h), bridge::Out(&preparsed, 4)}).result, 1u);
    EXPECT_NE(preparsed, 0xAAAAAAAAu);
    Bytes caps(bridge::win32::kHidCapsSize, 0);
    EXPECT_EQ(Call(Fn::HidP_GetCaps, {bridge::Word(preparsed), bridge::InOut(caps.data(), caps.size())}).result,
              static_cast<std::uint32_t>(HIDP_STATUS_SUCCESS));
    EXPECT_EQ(caps[8] | caps[9] << 8, 65);  // FeatureReportByteLength
    EXPECT_EQ(Call(Fn::HidD_FreePreparsedData, {bridge::Word(preparsed)}).result, 1u);
    // A failed call leaves an Out buffer as it was.
    std::uint32_t untouched = 0x12345678u;
    const bridge::Reply failed = Call(Fn::HidD_GetPreparsedData, {bridge::Word(0x1234), bridge::Out(&untouched, 4)});
    EXPECT_EQ(failed.result, 0u);
    EXPECT_EQ(untouched, 0x12345678u);

    Bytes report(65, 0);
    report[1] = 0x43;
    EXPECT_EQ(Call(Fn::HidD_SetFeature, {bridge::Word(h), bridge::In(report.data(), report.size()), bridge::Word(65)}).result, 1u);
    Bytes in(65, 0);
    EXPECT_EQ(Call(Fn::HidD_GetFeature, {bridge::Word(h), bridge::InOut(in.data(), in.size()), bridge::Word(65)}).result, 1u);
    EXPECT_EQ(in[1], 0x52);
    // A control code the device does not know: the out buffer and the count stay the caller's.
    Bytes out(8, 0x77);
    std::uint32_t returned = 9;
    const bridge::Reply ioctl = Call(Fn::DeviceIoControl,
                                     {bridge::Word(h), bridge::Word(0x22AAAA), bridge::In(nullptr, 0), bridge::Word(0),
                                      bridge::InOut(out.data(), out.size()), bridge::Word(8), bridge::InOut(&returned, 4),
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
    const std::string p = path;
    const bridge::Reply open = Call(Fn::CreateFileA, {bridge::In(p.data(), p.size()), bridge::Word(GENERIC_READ | GENERIC_WRITE),
                                                      bridge::Word(FILE_SHARE_READ | FILE_SHARE_WRITE), bridge::Word(CREATE_NEW),
                                                      bridge::Word(FILE_ATTRIBUTE_NORMAL), bridge::Word(0)});
    ASSERT_NE(open.result, kNoToken) << open.error;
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
                           {bridge::Word(open.result), bridge::Word(w32::kIoctlScsiPassThroughDirect), bridge::In(in.data(), n),
                            bridge::Word(n), bridge::InOut(out.data(), n), bridge::Word(n), bridge::InOut(&returned, 4),
                            bridge::InOut(frame.data(), frame.size(), nullptr)});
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
             {bridge::Word(open.result), bridge::Word(w32::kIoctlScsiPassThroughDirect), bridge::In(in.data(), n),
              bridge::Word(n), bridge::InOut(out.data(), n), bridge::Word(n), bridge::InOut(&returned, 4),
              bridge::InOut(data.data(), data.size())});
    ASSERT_EQ(r.result, 1u) << r.error;
    EXPECT_EQ(data[0], 'R');
    std::uint32_t delivered = 0;
    std::memcpy(&delivered, &out[w32::kPtDataTransferLength], 4);
    EXPECT_EQ(delivered, disk->PassThroughs().back().delivered);
    Close(open.result);
}

TEST_F(WireTest, OverlappedTransfersEndThroughTheirOutcome) {
    winsim::AddHidDevice(kPath, winsim::InputOutputReportKey(0x14D6, 16), std::make_shared<EchoFirmware>());
    const std::uint32_t h = Open(FILE_FLAG_OVERLAPPED);
    OVERLAPPED ov{};
    ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    Bytes in(17, 0xEE);
    DWORD count = 7;
    bridge::Reply r = Call(Fn::ReadFile, {bridge::Word(h), bridge::InOut(in.data(), in.size()), bridge::Word(17),
                                          bridge::InOut(&count, 4), bridge::Word(1)});
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(r.error, static_cast<std::uint32_t>(ERROR_IO_PENDING));
    EXPECT_EQ(count, 0u);
    ASSERT_EQ(bridge::ApplyOutcome(r.outcome, &ov, in.data(), 17, true), bridge::Applied::Pending);
    EXPECT_EQ(ov.Internal, static_cast<ULONG_PTR>(STATUS_PENDING));
    // Waiting with nothing sent: still pending on the simulated clock.
    r = Call(Fn::WaitTransfer, {bridge::Word(1), bridge::Word(50)});
    EXPECT_EQ(r.result, static_cast<std::uint32_t>(WAIT_TIMEOUT));
    EXPECT_EQ(r.outcome.state, bridge::TransferOutcome::kPending);
    // A write, done at once, brings the reply to the read.
    Bytes frame(16, 0);
    frame[1] = 0x43;
    OVERLAPPED wov{};
    wov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    r = Call(Fn::WriteFile, {bridge::Word(h), bridge::In(frame.data(), frame.size()), bridge::Word(16),
                             bridge::InOut(nullptr, 0), bridge::Word(2)});
    EXPECT_EQ(bridge::ApplyOutcome(r.outcome, &wov, nullptr, 0, true), bridge::Applied::Ended);
    EXPECT_EQ(wov.InternalHigh, 16u);
    EXPECT_EQ(WaitForSingleObject(wov.hEvent, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    r = Call(Fn::GetOverlappedResult, {bridge::Word(1), bridge::Word(1)});
    ASSERT_EQ(r.outcome.state, bridge::TransferOutcome::kDone);
    ASSERT_EQ(bridge::ApplyOutcome(r.outcome, &ov, in.data(), 17, false), bridge::Applied::Ended);
    EXPECT_EQ(ov.Internal, 0u);
    EXPECT_EQ(ov.InternalHigh, 16u);
    EXPECT_EQ(in[1], 0x52);
    EXPECT_EQ(WaitForSingleObject(ov.hEvent, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    // Asked about again, the transfer is no longer one of the runner's.
    r = Call(Fn::GetOverlappedResult, {bridge::Word(1), bridge::Word(0)});
    EXPECT_EQ(r.outcome.state, bridge::TransferOutcome::kDone);
    EXPECT_EQ(r.outcome.error, static_cast<std::uint32_t>(ERROR_INVALID_PARAMETER));
    // A cancel ends what is pending, and says so by id.
    r = Call(Fn::ReadFile, {bridge::Word(h), bridge::InOut(in.data(), in.size()), bridge::Word(17),
                            bridge::InOut(nullptr, 0), bridge::Word(3)});
    ASSERT_EQ(r.outcome.state, bridge::TransferOutcome::kPending);
    r = Call(Fn::CancelIoEx, {bridge::Word(h), bridge::Word(3), bridge::FromReply()});
    EXPECT_EQ(r.result, 1u);
    ASSERT_EQ(r.ended.size(), 1u);
    EXPECT_EQ(r.ended[0].first, 3u);
    EXPECT_EQ(r.ended[0].second.error, static_cast<std::uint32_t>(ERROR_OPERATION_ABORTED));
    r = Call(Fn::CancelIo, {bridge::Word(h), bridge::FromReply()});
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
    ASSERT_EQ(Call(Fn::WriteFile, {bridge::Word(h), bridge::In(frame.data(), frame.size()), bridge::Word(16),
                                   bridge::InOut(nullptr, 0), bridge::Word(1)})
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
        const bridge::Reply r = Call(Fn::ReadFile, {bridge::Word(c.handle), bridge::InOut(in.data(), in.size()),
                                                    bridge::Word(c.size), bridge::InOut(nullptr, 0), bridge::Word(id++)});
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
    Call(Fn::Sleep, {bridge::Word(1500)});
    const bridge::Reply r = Call(Fn::ClockMs, {bridge::FromReply()});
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
        {Fn::CreateFileA, {bridge::In(path.data(), path.size()), bridge::Word(0), bridge::Word(0), bridge::Word(0),
                           bridge::Word(0), bridge::Word(0)}},
        {Fn::HidD_GetAttributes, {bridge::Word(1), bridge::InOut(buffer.data(), buffer.size())}},
        {Fn::HidD_GetPreparsedData, {bridge::Word(1), bridge::Out(&dword, 4)}},
        {Fn::ReadFile, {bridge::Word(1), bridge::InOut(buffer.data(), buffer.size()), bridge::Word(12),
                        bridge::InOut(&dword, 4), bridge::Word(1)}},
        {Fn::CancelIo, {bridge::Word(1), bridge::FromReply()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(bridge::CallName(c.fn));
        std::vector<Value> v = c.args;
        bridge::Writer w(bridge::Msg::Call);
        ASSERT_TRUE(bridge::EncodeCall(c.fn, 0, v.data(), v.size(), &w));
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
            EXPECT_NE(refusal.find(std::string("the reply to ") + bridge::CallName(c.fn)), std::string::npos) << refusal;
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
    std::vector<Value> one = {bridge::Word(1)};
    EXPECT_FALSE(bridge::EncodeCall(Fn::ReadFile, 0, one.data(), one.size(), &w));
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

}  // namespace
