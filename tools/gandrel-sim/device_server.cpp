#include "device_server.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "win32_layouts.h"
#include "winsim.h"

namespace windows_side {
namespace {

using bridge::Fn;
using bridge::Item;
using bridge::Reader;
using bridge::ServedCall;
using bridge::TransferOutcome;
using bridge::Writer;
namespace w32 = bridge::win32;

static_assert(sizeof(GUID) == 16, "GUIDs travel as their 16 bytes");
static_assert(sizeof(HIDD_ATTRIBUTES) == w32::kHidAttributesSize, "HIDD_ATTRIBUTES has no pointer in it");
static_assert(sizeof(HIDP_CAPS) == w32::kHidCapsSize, "HIDP_CAPS has no pointer in it");

std::uint32_t Le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void Put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

GUID GuidOf(const std::uint8_t* p) {
    GUID g;
    std::memcpy(&g, p, sizeof g);
    return g;
}

// A cbSize is right for this machine exactly when it was right for the 32-bit caller.
DWORD NativeSize(std::uint32_t size32, std::uint32_t expected32, std::size_t native) {
    return size32 == expected32 ? static_cast<DWORD>(native) : 0;
}

// SP_DEVICE_INTERFACE_DATA and SP_DEVINFO_DATA share one 32-bit shape: cbSize, a GUID, a DWORD,
// and a pointer-sized word that the set gives out and takes back.
struct Record32 {
    bool null = true;
    std::vector<std::uint8_t> bytes;
};

Record32 RecordOf(const Item& item) {
    Record32 rec;
    rec.null = item.null;
    rec.bytes = item.bytes;
    if (!rec.null) rec.bytes.resize(w32::kInterfaceDataSize, 0);
    return rec;
}

// A record the runner did not pass reads as a zeroed one, and the call is told it is absent.
Record32 RecordOrZeros(const Record32& rec) {
    return rec.null ? Record32{false, std::vector<std::uint8_t>(w32::kInterfaceDataSize)} : rec;
}

// The native record of the 32-bit one, and back; Guid and Word name its two middle fields.
template <typename Native, GUID Native::*Guid, DWORD Native::*Word>
Native FromRecord(const Record32& rec) {
    Native d;
    std::memset(&d, 0, sizeof d);
    const std::uint8_t* p = rec.bytes.data();
    d.cbSize = NativeSize(Le32(p + w32::kRecordCbSize), w32::kInterfaceDataSize, sizeof d);
    d.*Guid = GuidOf(p + w32::kRecordGuid);
    d.*Word = Le32(p + w32::kRecordWord);
    d.Reserved = Le32(p + w32::kRecordReserved);
    return d;
}

template <typename Native, GUID Native::*Guid, DWORD Native::*Word>
void ToRecord(Record32* rec, const Native& d) {
    std::uint8_t* p = rec->bytes.data();
    std::memcpy(p + w32::kRecordGuid, &(d.*Guid), 16);
    Put32(p + w32::kRecordWord, d.*Word);
    Put32(p + w32::kRecordReserved, static_cast<std::uint32_t>(d.Reserved));
}

SP_DEVICE_INTERFACE_DATA InterfaceData(const Record32& rec) {
    return FromRecord<SP_DEVICE_INTERFACE_DATA, &SP_DEVICE_INTERFACE_DATA::InterfaceClassGuid,
                      &SP_DEVICE_INTERFACE_DATA::Flags>(rec);
}
void PutInterfaceData(Record32* rec, const SP_DEVICE_INTERFACE_DATA& d) {
    ToRecord<SP_DEVICE_INTERFACE_DATA, &SP_DEVICE_INTERFACE_DATA::InterfaceClassGuid, &SP_DEVICE_INTERFACE_DATA::Flags>(
        rec, d);
}
SP_DEVINFO_DATA DevInfoData(const Record32& rec) {
    return FromRecord<SP_DEVINFO_DATA, &SP_DEVINFO_DATA::ClassGuid, &SP_DEVINFO_DATA::DevInst>(rec);
}
void PutDevInfoData(Record32* rec, const SP_DEVINFO_DATA& d) {
    ToRecord<SP_DEVINFO_DATA, &SP_DEVINFO_DATA::ClassGuid, &SP_DEVINFO_DATA::DevInst>(rec, d);
}

// A DWORD the call wrote for a caller that passed one.
DWORD DwordIn(const Item& item) { return item.null || item.bytes.size() < 4 ? 0 : Le32(item.bytes.data()); }
void PutDword(Item* item, DWORD v) {
    if (item->null) return;
    item->bytes.assign(4, 0);
    Put32(item->bytes.data(), v);
}

// The caller's buffer as a pointer: null stays null, and an empty buffer is still a real address.
std::uint8_t* Data(std::vector<std::uint8_t>& v, bool isNull, std::size_t atLeast) {
    static std::uint8_t empty[1];
    if (isNull) return nullptr;
    if (v.size() < atLeast) v.resize(atLeast, 0);
    return v.empty() ? empty : v.data();
}

// The 44-byte pass-through block of a 32-bit caller, as this machine's SCSI_PASS_THROUGH_DIRECT
// followed by what came after the block (the sense area), and back.
const std::size_t kNativeSptd = sizeof(SCSI_PASS_THROUGH_DIRECT);

std::size_t NativeBlockSize(std::uint32_t size32) {
    return size32 >= w32::kPassThroughSize ? size32 - w32::kPassThroughSize + kNativeSptd : size32;
}

// The fields both layouts hold alike, copied as they are between the caller's block and this
// machine's, from the one table of the 32-bit layout.
struct PassThroughField {
    std::uint32_t offset32;
    std::size_t native;
    std::uint32_t size;
};
#define PT_NATIVE_SIZE(name, offset, size, use) \
    static_assert(w32::use == w32::kOwn || sizeof(SCSI_PASS_THROUGH_DIRECT::name) == (size), #name);
BRIDGE_PASS_THROUGH_FIELDS(PT_NATIVE_SIZE)
#undef PT_NATIVE_SIZE
std::vector<PassThroughField> CopiedFields() {
    std::vector<PassThroughField> fields;
#define PT_COPIED(name, offset, size, use) \
    if (w32::use == w32::kCopied) fields.push_back({offset, offsetof(SCSI_PASS_THROUGH_DIRECT, name), size});
    BRIDGE_PASS_THROUGH_FIELDS(PT_COPIED)
#undef PT_COPIED
    return fields;
}
const std::vector<PassThroughField>& Copied() {
    static const std::vector<PassThroughField> fields = CopiedFields();
    return fields;
}

std::vector<std::uint8_t> NativeBlock(const std::vector<std::uint8_t>& b32, std::uint32_t size32, void* dataBuffer) {
    std::vector<std::uint8_t> out(NativeBlockSize(size32), 0);
    SCSI_PASS_THROUGH_DIRECT s;
    std::memset(&s, 0, sizeof s);
    const std::uint8_t* p = b32.data();
    for (const PassThroughField& f : Copied())
        std::memcpy(reinterpret_cast<std::uint8_t*>(&s) + f.native, p + f.offset32, f.size);
    const USHORT length = static_cast<USHORT>(p[w32::kPtLength] | p[w32::kPtLength + 1] << 8);
    s.Length = length == w32::kPassThroughSize ? static_cast<USHORT>(kNativeSptd) : 0;
    s.DataBuffer = dataBuffer;
    const std::uint32_t sense32 = Le32(p + w32::kPtSenseInfoOffset);
    // An offset into the block itself stays inside this machine's block too, and is refused alike.
    s.SenseInfoOffset =
        sense32 >= w32::kPassThroughSize ? static_cast<ULONG>(sense32 - w32::kPassThroughSize + kNativeSptd) : sense32;
    std::memcpy(out.data(), &s, kNativeSptd);
    std::copy(b32.begin() + w32::kPassThroughSize, b32.begin() + size32, out.begin() + kNativeSptd);
    return out;
}

// The caller's own fields (length, buffer pointer, sense offset) come back unchanged.
void PutBlock32(std::vector<std::uint8_t>* b32, const std::vector<std::uint8_t>& native) {
    SCSI_PASS_THROUGH_DIRECT s;
    std::memcpy(&s, native.data(), kNativeSptd);
    std::uint8_t* p = b32->data();
    for (const PassThroughField& f : Copied())
        std::memcpy(p + f.offset32, reinterpret_cast<const std::uint8_t*>(&s) + f.native, f.size);
    std::copy(native.begin() + kNativeSptd, native.end(), b32->begin() + w32::kPassThroughSize);
}

}  // namespace

DeviceServer::~DeviceServer() {
    while (!m_transfers.empty()) Finish(m_transfers.begin()->first);
}

DeviceServer::Handler DeviceServer::HandlerOf(Fn fn) {
    static const Handler kHandlers[] = {
#define DEVICE_SERVER_ENTRY(name, arguments) &DeviceServer::Invoke<bridge::args::name, &DeviceServer::On##name>,
#define DEVICE_SERVER_NO_ARG(kind, name)
        BRIDGE_SERVED_CALLS(DEVICE_SERVER_ENTRY, DEVICE_SERVER_NO_ARG)
#undef DEVICE_SERVER_ENTRY
#undef DEVICE_SERVER_NO_ARG
    };
    const std::size_t i = static_cast<std::size_t>(fn);
    return i >= 1 && i <= sizeof kHandlers / sizeof kHandlers[0] ? kHandlers[i - 1] : nullptr;
}

bool DeviceServer::Serve(Reader& r, std::vector<std::uint8_t>* reply, std::string* refusal) {
    const RoundTrips::Clock::time_point begun = m_roundTrips.Begin();
    ServedCall c;
    if (!bridge::DecodeCall(r, &c, refusal)) return false;
    const Handler handler = HandlerOf(c.fn);
    SetLastError(c.lastError);
    (this->*handler)(c);
    *reply = bridge::EncodeReply(c).Frame();
    m_roundTrips.Served(begun, c.fn);
    return true;
}

void DeviceServer::Finish(std::uint32_t id) {
    auto it = m_transfers.find(id);
    if (it == m_transfers.end()) return;
    const DWORD error = GetLastError();
    ::CloseHandle(it->second->ov.hEvent);
    SetLastError(error);
    m_transfers.erase(it);
}

// Asked of the simulated machine rather than read from the record: another runner's wait on the
// machine may end the transfer while this one looks.
bool DeviceServer::Pending(const Transfer& t) {
    const DWORD lastError = GetLastError();
    DWORD bytes = 0;
    const bool pending =
        !::GetOverlappedResult(Object(Kind::File, t.file), const_cast<OVERLAPPED*>(&t.ov), &bytes, FALSE) &&
        GetLastError() == ERROR_IO_INCOMPLETE;
    SetLastError(lastError);
    return pending;
}

TransferOutcome DeviceServer::Outcome(std::uint32_t id) {
    TransferOutcome o;
    Transfer& t = *m_transfers.at(id);
    if (Pending(t)) {
        o.state = TransferOutcome::kPending;
        return o;
    }
    const DWORD lastError = GetLastError();
    DWORD bytes = 0;
    const BOOL ok = ::GetOverlappedResult(Object(Kind::File, t.file), &t.ov, &bytes, FALSE);
    o.state = TransferOutcome::kDone;
    o.error = ok ? 0 : GetLastError();
    o.bytes = bytes;
    o.dataNull = false;
    o.data = t.buffer;
    SetLastError(lastError);
    Finish(id);
    return o;
}

namespace {
// A transfer the runner asked about that is not (or no longer) one of its own.
TransferOutcome Unknown(DWORD error) {
    TransferOutcome o;
    o.state = TransferOutcome::kDone;
    o.error = error;
    return o;
}
}  // namespace

std::uint32_t DeviceServer::Token(Kind kind, void* object) {
    const std::uint32_t token = m_next;
    m_next += 4;
    m_objects[token] = Entry{kind, object};
    return token;
}

void* DeviceServer::Object(Kind kind, std::uint32_t token) const {
    if (token == 0) return nullptr;
    if (token == 0xFFFFFFFFu) return INVALID_HANDLE_VALUE;
    auto it = m_objects.find(token);
    if (it != m_objects.end() && it->second.kind == kind) return it->second.object;
    // Not one this runner was given: a value the simulated machine has never handed out.
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(token) | (static_cast<std::uintptr_t>(0xBADu) << 40));
}

namespace {
// The call's result, with the last error it left.
void Answer(ServedCall& c, std::uint32_t result) {
    c.result = result;
    c.error = GetLastError();
}
}  // namespace

// --- SetupAPI ------------------------------------------------------------------------------

void DeviceServer::OnSetupDiGetClassDevsA(bridge::args::SetupDiGetClassDevsA& a) {
    const Item& g = a.classGuid;
    const Item& enumerator = a.enumerator;
    GUID guid{};
    if (!g.null && g.bytes.size() >= 16) guid = GuidOf(g.bytes.data());
    const std::string text(enumerator.bytes.begin(), enumerator.bytes.end());
    HDEVINFO set = ::SetupDiGetClassDevsA(g.null ? nullptr : &guid, enumerator.null ? nullptr : text.c_str(),
                                          reinterpret_cast<HWND>(static_cast<std::uintptr_t>(a.parent)), a.flags);
    const DWORD error = GetLastError();
    std::uint32_t token = 0xFFFFFFFFu;
    if (set == nullptr) token = 0;
    else if (set != INVALID_HANDLE_VALUE) token = Token(Kind::InfoSet, set);
    a.c.result = token;
    a.c.error = error;
}

void DeviceServer::OnSetupDiEnumDeviceInterfaces(bridge::args::SetupDiEnumDeviceInterfaces& a) {
    const Record32 devInfo = RecordOf(a.devInfo);
    const Item& cls = a.interfaceClass;
    Record32 ifData = RecordOf(a.interfaceData);
    SP_DEVINFO_DATA di = DevInfoData(RecordOrZeros(devInfo));
    SP_DEVICE_INTERFACE_DATA id = InterfaceData(RecordOrZeros(ifData));
    GUID guid{};
    if (!cls.null && cls.bytes.size() >= 16) guid = GuidOf(cls.bytes.data());
    const BOOL ok = ::SetupDiEnumDeviceInterfaces(Object(Kind::InfoSet, a.set), devInfo.null ? nullptr : &di,
                                                  cls.null ? nullptr : &guid, a.index, ifData.null ? nullptr : &id);
    Answer(a.c, static_cast<std::uint32_t>(ok));
    if (!ifData.null) {
        PutInterfaceData(&ifData, id);
        a.interfaceData.bytes = ifData.bytes;
    }
}

void DeviceServer::OnSetupDiGetDeviceInterfaceDetailA(bridge::args::SetupDiGetDeviceInterfaceDetailA& a) {
    const Record32 ifData = RecordOf(a.interfaceData);
    Item& detail = a.detail;
    const std::uint32_t detailSize = a.detailSize;
    Item& required = a.required;
    Record32 devInfo = RecordOf(a.devInfo);

    SP_DEVICE_INTERFACE_DATA id = InterfaceData(RecordOrZeros(ifData));
    SP_DEVINFO_DATA di = DevInfoData(RecordOrZeros(devInfo));
    // The caller's buffer, at least as large as this machine's fixed part; the size it declared
    // is what the call is told.
    std::vector<std::uint8_t> native(std::max<std::size_t>(detailSize, sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)), 0);
    std::uint32_t declaredSize = 0;
    if (!detail.null) {
        const std::size_t n = std::min<std::size_t>(detail.bytes.size(), detailSize);
        std::copy(detail.bytes.begin(), detail.bytes.begin() + static_cast<std::ptrdiff_t>(n), native.begin());
        if (detailSize >= 4) declaredSize = Le32(native.data());
        Put32(native.data(),
              NativeSize(declaredSize, w32::kDetailFixedSize, sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)));
    }
    static_assert(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) == w32::kDetailPathOffset,
                  "the path starts at the same offset on both layouts");
    DWORD size = DwordIn(required);
    const BOOL ok = ::SetupDiGetDeviceInterfaceDetailA(
        Object(Kind::InfoSet, a.set), ifData.null ? nullptr : &id,
        detail.null ? nullptr : reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(native.data()), detailSize,
        required.null ? nullptr : &size, devInfo.null ? nullptr : &di);
    Answer(a.c, static_cast<std::uint32_t>(ok));
    if (!detail.null) {
        if (detailSize >= 4) Put32(native.data(), declaredSize);
        detail.bytes.assign(native.begin(), native.begin() + detailSize);
    }
    PutDword(&required, size);
    if (!devInfo.null) {
        PutDevInfoData(&devInfo, di);
        a.devInfo.bytes = devInfo.bytes;
    }
}

void DeviceServer::OnSetupDiDestroyDeviceInfoList(bridge::args::SetupDiDestroyDeviceInfoList& a) {
    const BOOL ok = ::SetupDiDestroyDeviceInfoList(Object(Kind::InfoSet, a.set));
    if (ok) Forget(a.set);
    Answer(a.c, static_cast<std::uint32_t>(ok));
}

// --- The HID class library -----------------------------------------------------------------

namespace {
// A fixed record the call fills, as this machine's own (it has no pointer in it), and back.
template <typename Record>
Record RecordIn(const Item& item) {
    Record r;
    std::memset(&r, 0, sizeof r);
    if (!item.null) std::memcpy(&r, item.bytes.data(), std::min(item.bytes.size(), sizeof r));
    return r;
}
template <typename Record>
void PutRecord(Item* item, const Record& r) {
    if (item->null) return;
    const std::uint8_t* p = reinterpret_cast<const std::uint8_t*>(&r);
    item->bytes.assign(p, p + sizeof r);
}
}  // namespace

void DeviceServer::OnHidD_GetAttributes(bridge::args::HidD_GetAttributes& a) {
    HIDD_ATTRIBUTES attributes = RecordIn<HIDD_ATTRIBUTES>(a.attributes);
    const BOOLEAN ok = ::HidD_GetAttributes(Object(Kind::File, a.device), a.attributes.null ? nullptr : &attributes);
    Answer(a.c, ok);
    PutRecord(&a.attributes, attributes);
}

void DeviceServer::OnHidD_GetPreparsedData(bridge::args::HidD_GetPreparsedData& a) {
    Item& out = a.preparsed;
    PHIDP_PREPARSED_DATA data = nullptr;
    const BOOLEAN ok = ::HidD_GetPreparsedData(Object(Kind::File, a.device), out.null ? nullptr : &data);
    Answer(a.c, ok);
    // The runner is given a token of its own size; a failed call leaves its pointer as it was.
    if (ok && !out.null) {
        out.bytes.assign(4, 0);
        Put32(out.bytes.data(), Token(Kind::Preparsed, data));
        out.answer = true;
    }
}

void DeviceServer::OnHidD_FreePreparsedData(bridge::args::HidD_FreePreparsedData& a) {
    const BOOLEAN ok =
        ::HidD_FreePreparsedData(static_cast<PHIDP_PREPARSED_DATA>(Object(Kind::Preparsed, a.preparsed)));
    if (ok) Forget(a.preparsed);
    Answer(a.c, ok);
}

void DeviceServer::OnHidP_GetCaps(bridge::args::HidP_GetCaps& a) {
    Item& out = a.caps;
    HIDP_CAPS caps = RecordIn<HIDP_CAPS>(out);
    const NTSTATUS status = ::HidP_GetCaps(static_cast<PHIDP_PREPARSED_DATA>(Object(Kind::Preparsed, a.preparsed)),
                                           out.null ? nullptr : &caps);
    Answer(a.c, static_cast<std::uint32_t>(status));
    PutRecord(&out, caps);
}

void DeviceServer::OnHidD_SetFeature(bridge::args::HidD_SetFeature& a) {
    Item& report = a.report;
    Answer(a.c, ::HidD_SetFeature(Object(Kind::File, a.device), Data(report.bytes, report.null, a.length), a.length));
}

void DeviceServer::OnHidD_GetFeature(bridge::args::HidD_GetFeature& a) {
    Item& report = a.report;
    Answer(a.c, ::HidD_GetFeature(Object(Kind::File, a.device), Data(report.bytes, report.null, a.length), a.length));
    if (!report.null) report.bytes.resize(a.length);
}

// --- Files and devices ---------------------------------------------------------------------

void DeviceServer::OnCreateFileA(bridge::args::CreateFileA& a) {
    const Item& path = a.path;
    const std::string text(path.bytes.begin(), path.bytes.end());
    HANDLE h = ::CreateFileA(path.null ? nullptr : text.c_str(), a.access, a.share, nullptr, a.disposition, a.flags,
                             Object(Kind::File, a.templateFile));
    const DWORD error = GetLastError();
    a.c.result = h == INVALID_HANDLE_VALUE ? 0xFFFFFFFFu : Token(Kind::File, h);
    a.c.error = error;
}

void DeviceServer::OnReadFile(bridge::args::ReadFile& a) {
    Move(a.c, a.file, a.buffer, a.size, a.count, a.transfer, true);
}
void DeviceServer::OnWriteFile(bridge::args::WriteFile& a) {
    Move(a.c, a.file, a.buffer, a.size, a.count, a.transfer, false);
}

void DeviceServer::Move(ServedCall& c, std::uint32_t h, Item& data, std::uint32_t n, Item& count, std::uint32_t id,
                        bool read) {
    if (id == 0) {
        DWORD moved = DwordIn(count);
        std::uint8_t* p = Data(data.bytes, data.null, n);
        const BOOL ok = read ? ::ReadFile(Object(Kind::File, h), p, n, count.null ? nullptr : &moved, nullptr)
                             : ::WriteFile(Object(Kind::File, h), p, n, count.null ? nullptr : &moved, nullptr);
        Answer(c, static_cast<std::uint32_t>(ok));
        if (!data.null) data.bytes.resize(n);
        PutDword(&count, moved);
        return;
    }
    // The transfer runs into a buffer of its own, which a later wait or result may fill; the
    // caller's buffer is left as it is until then, and the count is 0.
    data.answer = false;
    PutDword(&count, 0);
    auto t = std::make_unique<Transfer>();
    t->file = h;
    t->buffer = data.bytes;
    t->ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::uint8_t* p = Data(t->buffer, data.null, n);
    const BOOL ok = read ? ::ReadFile(Object(Kind::File, h), p, n, nullptr, &t->ov)
                         : ::WriteFile(Object(Kind::File, h), p, n, nullptr, &t->ov);
    const DWORD error = GetLastError();
    if (!ok && error != ERROR_IO_PENDING) {
        // Refused before it started: nothing to wait for, and the call fails with its error.
        ::CloseHandle(t->ov.hEvent);
        c.result = 0;
        c.error = error;
        return;
    }
    m_transfers[id] = std::move(t);
    c.result = static_cast<std::uint32_t>(ok);
    c.error = error;
    c.outcome = Outcome(id);
}

void DeviceServer::OnWaitTransfer(bridge::args::WaitTransfer& a) {
    const std::uint32_t id = a.transfer;
    auto it = m_transfers.find(id);
    if (it == m_transfers.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        Answer(a.c, WAIT_FAILED);
        a.c.outcome = Unknown(ERROR_INVALID_HANDLE);
        return;
    }
    Answer(a.c, ::WaitForSingleObject(it->second->ov.hEvent, a.ms));
    a.c.outcome = Outcome(id);
}

void DeviceServer::OnGetOverlappedResult(bridge::args::GetOverlappedResult& a) {
    const std::uint32_t id = a.transfer;
    auto it = m_transfers.find(id);
    if (it != m_transfers.end() && a.wait != 0) {
        DWORD bytes = 0;
        ::GetOverlappedResult(Object(Kind::File, it->second->file), &it->second->ov, &bytes, TRUE);
    }
    Answer(a.c, 0);
    a.c.outcome = it == m_transfers.end() ? Unknown(ERROR_INVALID_PARAMETER) : Outcome(id);
}

void DeviceServer::OnCancelIo(bridge::args::CancelIo& a) { Cancel(a.c, a.file, 0, false); }
void DeviceServer::OnCancelIoEx(bridge::args::CancelIoEx& a) { Cancel(a.c, a.file, a.transfer, true); }

void DeviceServer::Cancel(ServedCall& c, std::uint32_t h, std::uint32_t id, bool ex) {
    auto it = m_transfers.find(id);
    if (id != 0 && it == m_transfers.end()) {
        SetLastError(ERROR_NOT_FOUND);
        Answer(c, 0);
        return;
    }
    OVERLAPPED* ov = id != 0 ? &it->second->ov : nullptr;
    const BOOL ok = ex ? ::CancelIoEx(Object(Kind::File, h), ov) : ::CancelIo(Object(Kind::File, h));
    Answer(c, static_cast<std::uint32_t>(ok));
    // Every transfer of the handle the cancel ended, with where it stands.
    std::vector<std::uint32_t> ended;
    for (auto& entry : m_transfers)
        if (entry.second->file == h && !Pending(*entry.second)) ended.push_back(entry.first);
    for (std::uint32_t e : ended) c.ended.emplace_back(e, Outcome(e));
}

void DeviceServer::OnDeviceIoControl(bridge::args::DeviceIoControl& a) {
    const std::uint32_t h = a.device;
    const std::uint32_t code = a.code;
    Item& inItem = a.in;
    const std::uint32_t inSize = a.inSize;
    Item& outItem = a.out;
    const std::uint32_t outSize = a.outSize;
    Item& returnedItem = a.returned;
    Item& dataItem = a.data;
    std::vector<std::uint8_t>& in = inItem.bytes;
    std::vector<std::uint8_t>& out = outItem.bytes;
    const bool inNull = inItem.null, outNull = outItem.null, returnedNull = returnedItem.null;
    DWORD returned = DwordIn(returnedItem);
    Data(in, inNull, inSize);
    Data(out, outNull, outSize);

    const bool passThrough = code == w32::kIoctlScsiPassThroughDirect;
    BOOL ok;
    if (passThrough && !inNull && inSize >= w32::kPassThroughSize) {
        void* buffer =
            dataItem.null ? nullptr : Data(dataItem.bytes, false, Le32(in.data() + w32::kPtDataTransferLength));
        std::vector<std::uint8_t> nativeIn = NativeBlock(in, inSize, buffer);
        std::vector<std::uint8_t> nativeOut;
        if (!outNull) nativeOut = outSize >= w32::kPassThroughSize ? NativeBlock(out, outSize, buffer) : out;
        ok = ::DeviceIoControl(Object(Kind::File, h), code, nativeIn.data(), static_cast<DWORD>(nativeIn.size()),
                               outNull ? nullptr : Data(nativeOut, false, 1),
                               static_cast<DWORD>(NativeBlockSize(outSize)), returnedNull ? nullptr : &returned,
                               nullptr);
        if (!outNull && outSize >= w32::kPassThroughSize) PutBlock32(&out, nativeOut);
        else if (!outNull) out = nativeOut;
        if (ok && returned >= kNativeSptd)
            returned = static_cast<DWORD>(returned - kNativeSptd + w32::kPassThroughSize);
    } else {
        ok = ::DeviceIoControl(Object(Kind::File, h), code, inNull ? nullptr : Data(in, false, 1), inSize,
                               outNull ? nullptr : Data(out, false, 1), outSize, returnedNull ? nullptr : &returned,
                               nullptr);
    }
    Answer(a.c, static_cast<std::uint32_t>(ok));
    if (!outNull) out.resize(outSize);
    PutDword(&returnedItem, returned);
}

void DeviceServer::OnCloseHandle(bridge::args::CloseHandle& a) {
    const std::uint32_t h = a.handle;
    const BOOL ok = ::CloseHandle(Object(Kind::File, h));
    const DWORD error = GetLastError();
    if (ok) {
        Forget(h);
        // Closing cancelled what was pending; nobody can ask for those transfers now.
        std::vector<std::uint32_t> ended;
        for (auto& entry : m_transfers)
            if (entry.second->file == h) ended.push_back(entry.first);
        for (std::uint32_t e : ended) Finish(e);
    }
    a.c.result = static_cast<std::uint32_t>(ok);
    a.c.error = error;
}

void DeviceServer::OnSleep(bridge::args::Sleep& a) {
    ::Sleep(a.ms);
    Answer(a.c, 0);
}

void DeviceServer::OnClockMs(bridge::args::ClockMs& a) {
    const std::uint64_t ms = winsim::ClockMs();
    Answer(a.c, static_cast<std::uint32_t>(ms));
    a.high = static_cast<std::uint32_t>(ms >> 32);
}

}  // namespace windows_side
