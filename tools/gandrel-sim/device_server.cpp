#include "device_server.h"

#include <algorithm>
#include <cstring>

#include "winsim.h"

namespace windows_side {
namespace {

using bridge::Fn;
using bridge::Reader;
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

Record32 ReadRecord(Reader& r) {
    Record32 rec;
    rec.bytes = r.Bytes(&rec.null);
    if (!rec.null) rec.bytes.resize(w32::kInterfaceDataSize, 0);
    return rec;
}

// The native record of the 32-bit one, and back; Guid and Word name its two middle fields.
template <typename Native, GUID Native::*Guid, DWORD Native::*Word>
Native FromRecord(const Record32& rec) {
    Native d;
    std::memset(&d, 0, sizeof d);
    const std::uint8_t* p = rec.bytes.data();
    d.cbSize = NativeSize(Le32(p), w32::kInterfaceDataSize, sizeof d);
    d.*Guid = GuidOf(p + 4);
    d.*Word = Le32(p + 20);
    d.Reserved = Le32(p + 24);
    return d;
}

template <typename Native, GUID Native::*Guid, DWORD Native::*Word>
void ToRecord(Record32* rec, const Native& d) {
    std::uint8_t* p = rec->bytes.data();
    std::memcpy(p + 4, &(d.*Guid), 16);
    Put32(p + 20, d.*Word);
    Put32(p + 24, static_cast<std::uint32_t>(d.Reserved));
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

void WriteRecord(Writer& w, const Record32& rec) {
    if (rec.null) w.Bytes(nullptr, 0);
    else w.Bytes(rec.bytes);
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

std::vector<std::uint8_t> NativeBlock(const std::vector<std::uint8_t>& b32, std::uint32_t size32, void* dataBuffer) {
    std::vector<std::uint8_t> out(NativeBlockSize(size32), 0);
    SCSI_PASS_THROUGH_DIRECT s;
    std::memset(&s, 0, sizeof s);
    const std::uint8_t* p = b32.data();
    const USHORT length = static_cast<USHORT>(p[w32::kPtLength] | p[w32::kPtLength + 1] << 8);
    s.Length = length == w32::kPassThroughSize ? static_cast<USHORT>(kNativeSptd) : 0;
    s.ScsiStatus = p[w32::kPtScsiStatus];
    s.PathId = p[w32::kPtPathId];
    s.TargetId = p[w32::kPtTargetId];
    s.Lun = p[w32::kPtLun];
    s.CdbLength = p[w32::kPtCdbLength];
    s.SenseInfoLength = p[w32::kPtSenseInfoLength];
    s.DataIn = p[w32::kPtDataIn];
    s.DataTransferLength = Le32(p + w32::kPtDataTransferLength);
    s.TimeOutValue = Le32(p + w32::kPtTimeOutValue);
    s.DataBuffer = dataBuffer;
    const std::uint32_t sense32 = Le32(p + w32::kPtSenseInfoOffset);
    // An offset into the block itself stays inside this machine's block too, and is refused alike.
    s.SenseInfoOffset = sense32 >= w32::kPassThroughSize
                            ? static_cast<ULONG>(sense32 - w32::kPassThroughSize + kNativeSptd)
                            : sense32;
    std::memcpy(s.Cdb, p + w32::kPtCdb, sizeof s.Cdb);
    std::memcpy(out.data(), &s, kNativeSptd);
    std::copy(b32.begin() + w32::kPassThroughSize, b32.begin() + size32, out.begin() + kNativeSptd);
    return out;
}

void PutBlock32(std::vector<std::uint8_t>* b32, std::uint32_t size32, const std::vector<std::uint8_t>& native) {
    SCSI_PASS_THROUGH_DIRECT s;
    std::memcpy(&s, native.data(), kNativeSptd);
    std::uint8_t* p = b32->data();
    // Length, the buffer pointer and the sense offset are the caller's own and come back unchanged.
    p[w32::kPtScsiStatus] = s.ScsiStatus;
    p[w32::kPtPathId] = s.PathId;
    p[w32::kPtTargetId] = s.TargetId;
    p[w32::kPtLun] = s.Lun;
    p[w32::kPtCdbLength] = s.CdbLength;
    p[w32::kPtSenseInfoLength] = s.SenseInfoLength;
    p[w32::kPtDataIn] = s.DataIn;
    Put32(p + w32::kPtDataTransferLength, s.DataTransferLength);
    Put32(p + w32::kPtTimeOutValue, s.TimeOutValue);
    std::memcpy(p + w32::kPtCdb, s.Cdb, sizeof s.Cdb);
    std::copy(native.begin() + kNativeSptd, native.end(), b32->begin() + w32::kPassThroughSize);
    (void)size32;
}

}  // namespace

DeviceServer::~DeviceServer() {
    while (!m_transfers.empty()) Finish(m_transfers.begin()->first);
}

void DeviceServer::Finish(std::uint32_t id) {
    auto it = m_transfers.find(id);
    if (it == m_transfers.end()) return;
    const DWORD error = GetLastError();
    CloseHandle(it->second->ov.hEvent);
    SetLastError(error);
    m_transfers.erase(it);
}

// Asked of the simulated machine rather than read from the record: another runner's wait on the
// machine may end the transfer while this one looks.
bool DeviceServer::Pending(const Transfer& t) {
    const DWORD lastError = GetLastError();
    DWORD bytes = 0;
    const bool pending = !GetOverlappedResult(Object(Kind::File, t.file), const_cast<OVERLAPPED*>(&t.ov), &bytes, FALSE) &&
                         GetLastError() == ERROR_IO_INCOMPLETE;
    SetLastError(lastError);
    return pending;
}

void DeviceServer::PutTransfer(Writer& w, std::uint32_t id) {
    Transfer& t = *m_transfers.at(id);
    if (Pending(t)) {
        w.U8(bridge::kTransferPending).U32(0).U32(0).Bytes(nullptr, 0);
        return;
    }
    const DWORD lastError = GetLastError();
    DWORD bytes = 0;
    const BOOL ok = GetOverlappedResult(Object(Kind::File, t.file), &t.ov, &bytes, FALSE);
    w.U8(bridge::kTransferDone).U32(ok ? 0 : GetLastError()).U32(bytes).Bytes(t.buffer);
    SetLastError(lastError);
    Finish(id);
}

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

std::vector<std::uint8_t> DeviceServer::Serve(Reader& r) {
    const Fn fn = static_cast<Fn>(r.U16());
    SetLastError(r.U32());
    Writer w(bridge::Msg::Reply);
    auto reply = [&w](std::uint32_t result) -> Writer& { return w.U32(result).U32(GetLastError()); };

    switch (fn) {
    case Fn::SetupDiGetClassDevsA: {
        bool guidNull, enumNull;
        const std::vector<std::uint8_t> g = r.Bytes(&guidNull);
        const std::string enumerator = r.Text(&enumNull);
        const std::uint32_t hwnd = r.U32();
        const std::uint32_t flags = r.U32();
        GUID guid{};
        if (!guidNull && g.size() >= 16) guid = GuidOf(g.data());
        HDEVINFO set = SetupDiGetClassDevsA(guidNull ? nullptr : &guid, enumNull ? nullptr : enumerator.c_str(),
                                            reinterpret_cast<HWND>(static_cast<std::uintptr_t>(hwnd)), flags);
        const DWORD error = GetLastError();
        std::uint32_t token = 0xFFFFFFFFu;
        if (set == nullptr) token = 0;
        else if (set != INVALID_HANDLE_VALUE) token = Token(Kind::InfoSet, set);
        w.U32(token).U32(error);
        break;
    }
    case Fn::SetupDiEnumDeviceInterfaces: {
        const std::uint32_t set = r.U32();
        Record32 devInfo = ReadRecord(r);
        bool classNull;
        const std::vector<std::uint8_t> c = r.Bytes(&classNull);
        const std::uint32_t index = r.U32();
        Record32 ifData = ReadRecord(r);
        SP_DEVINFO_DATA di = DevInfoData(devInfo.null ? Record32{false, std::vector<std::uint8_t>(28)} : devInfo);
        SP_DEVICE_INTERFACE_DATA id = InterfaceData(ifData.null ? Record32{false, std::vector<std::uint8_t>(28)} : ifData);
        GUID cls{};
        if (!classNull && c.size() >= 16) cls = GuidOf(c.data());
        const BOOL ok = SetupDiEnumDeviceInterfaces(Object(Kind::InfoSet, set), devInfo.null ? nullptr : &di,
                                                    classNull ? nullptr : &cls, index, ifData.null ? nullptr : &id);
        reply(static_cast<std::uint32_t>(ok));
        if (!ifData.null) PutInterfaceData(&ifData, id);
        WriteRecord(w, ifData);
        break;
    }
    case Fn::SetupDiGetDeviceInterfaceDetailA: {
        const std::uint32_t set = r.U32();
        Record32 ifData = ReadRecord(r);
        bool detailNull;
        std::vector<std::uint8_t> detail = r.Bytes(&detailNull);
        const std::uint32_t detailSize = r.U32();
        bool requiredNull;
        const std::vector<std::uint8_t> requiredIn = r.Bytes(&requiredNull);
        Record32 devInfo = ReadRecord(r);

        SP_DEVICE_INTERFACE_DATA id = InterfaceData(ifData.null ? Record32{false, std::vector<std::uint8_t>(28)} : ifData);
        SP_DEVINFO_DATA di = DevInfoData(devInfo.null ? Record32{false, std::vector<std::uint8_t>(28)} : devInfo);
        // The caller's buffer, at least as large as this machine's fixed part; the size it
        // declared is what the call is told.
        std::vector<std::uint8_t> native(std::max<std::size_t>(detailSize, sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)), 0);
        std::uint32_t cbSize32 = 0;
        if (!detailNull) {
            std::copy(detail.begin(), detail.begin() + std::min<std::size_t>(detail.size(), detailSize), native.begin());
            if (detailSize >= 4) cbSize32 = Le32(native.data());
            Put32(native.data(), NativeSize(cbSize32, w32::kDetailFixedSize, sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)));
        }
        static_assert(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) == w32::kDetailPathOffset,
                      "the path starts at the same offset on both layouts");
        DWORD required = requiredNull || requiredIn.size() < 4 ? 0 : Le32(requiredIn.data());
        const BOOL ok = SetupDiGetDeviceInterfaceDetailA(
            Object(Kind::InfoSet, set), ifData.null ? nullptr : &id,
            detailNull ? nullptr : reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(native.data()), detailSize,
            requiredNull ? nullptr : &required, devInfo.null ? nullptr : &di);
        reply(static_cast<std::uint32_t>(ok));
        if (detailNull) {
            w.Bytes(nullptr, 0);
        } else {
            if (detailSize >= 4) Put32(native.data(), cbSize32);
            w.Bytes(native.data(), detailSize);
        }
        w.U32(required);
        if (!devInfo.null) PutDevInfoData(&devInfo, di);
        WriteRecord(w, devInfo);
        break;
    }
    case Fn::SetupDiDestroyDeviceInfoList: {
        const std::uint32_t set = r.U32();
        const BOOL ok = SetupDiDestroyDeviceInfoList(Object(Kind::InfoSet, set));
        if (ok) Forget(set);
        reply(static_cast<std::uint32_t>(ok));
        break;
    }
    case Fn::HidD_GetAttributes: {
        const std::uint32_t h = r.U32();
        bool null;
        std::vector<std::uint8_t> a = r.Bytes(&null);
        HIDD_ATTRIBUTES attributes;
        std::memset(&attributes, 0, sizeof attributes);
        if (!null) std::memcpy(&attributes, Data(a, false, sizeof attributes), sizeof attributes);
        const BOOLEAN ok = HidD_GetAttributes(Object(Kind::File, h), null ? nullptr : &attributes);
        reply(ok);
        w.Bytes(null ? nullptr : &attributes, sizeof attributes);
        break;
    }
    case Fn::HidD_GetPreparsedData: {
        const std::uint32_t h = r.U32();
        bool null;
        const std::vector<std::uint8_t> in = r.Bytes(&null);
        PHIDP_PREPARSED_DATA data = nullptr;
        const BOOLEAN ok = HidD_GetPreparsedData(Object(Kind::File, h), null ? nullptr : &data);
        const DWORD error = GetLastError();
        const std::uint32_t token = ok ? Token(Kind::Preparsed, data) : (in.size() >= 4 ? Le32(in.data()) : 0);
        w.U32(ok).U32(error).U32(token);
        break;
    }
    case Fn::HidD_FreePreparsedData: {
        const std::uint32_t token = r.U32();
        const BOOLEAN ok = HidD_FreePreparsedData(static_cast<PHIDP_PREPARSED_DATA>(Object(Kind::Preparsed, token)));
        if (ok) Forget(token);
        reply(ok);
        break;
    }
    case Fn::HidP_GetCaps: {
        const std::uint32_t token = r.U32();
        bool null;
        std::vector<std::uint8_t> c = r.Bytes(&null);
        HIDP_CAPS caps;
        std::memset(&caps, 0, sizeof caps);
        if (!null) std::memcpy(&caps, Data(c, false, sizeof caps), sizeof caps);
        const NTSTATUS status =
            HidP_GetCaps(static_cast<PHIDP_PREPARSED_DATA>(Object(Kind::Preparsed, token)), null ? nullptr : &caps);
        reply(static_cast<std::uint32_t>(status));
        w.Bytes(null ? nullptr : &caps, sizeof caps);
        break;
    }
    case Fn::HidD_SetFeature:
    case Fn::HidD_GetFeature: {
        const std::uint32_t h = r.U32();
        bool null;
        std::vector<std::uint8_t> report = r.Bytes(&null);
        const std::uint32_t length = r.U32();
        std::uint8_t* p = Data(report, null, length);
        const BOOLEAN ok = fn == Fn::HidD_SetFeature ? HidD_SetFeature(Object(Kind::File, h), p, length)
                                                     : HidD_GetFeature(Object(Kind::File, h), p, length);
        reply(ok);
        if (fn == Fn::HidD_GetFeature) w.Bytes(null ? nullptr : report.data(), length);
        break;
    }
    case Fn::CreateFileA: {
        bool pathNull;
        const std::string path = r.Text(&pathNull);
        const std::uint32_t access = r.U32();
        const std::uint32_t share = r.U32();
        const std::uint32_t disposition = r.U32();
        const std::uint32_t flags = r.U32();
        const std::uint32_t templateFile = r.U32();
        HANDLE h = CreateFileA(pathNull ? nullptr : path.c_str(), access, share, nullptr, disposition, flags,
                               Object(Kind::File, templateFile));
        const DWORD error = GetLastError();
        w.U32(h == INVALID_HANDLE_VALUE ? 0xFFFFFFFFu : Token(Kind::File, h)).U32(error);
        break;
    }
    case Fn::ReadFile:
    case Fn::WriteFile: {
        const std::uint32_t h = r.U32();
        bool null;
        std::vector<std::uint8_t> data = r.Bytes(&null);
        const std::uint32_t n = r.U32();
        bool countNull;
        const std::vector<std::uint8_t> countIn = r.Bytes(&countNull);
        const bool overlapped = r.U8() != 0;
        const std::uint32_t id = r.U32();
        DWORD count = countNull || countIn.size() < 4 ? 0 : Le32(countIn.data());
        if (!overlapped) {
            std::uint8_t* p = Data(data, null, n);
            const BOOL ok = fn == Fn::ReadFile
                                ? ReadFile(Object(Kind::File, h), p, n, countNull ? nullptr : &count, nullptr)
                                : WriteFile(Object(Kind::File, h), p, n, countNull ? nullptr : &count, nullptr);
            reply(static_cast<std::uint32_t>(ok));
            w.Bytes(fn == Fn::ReadFile && !null ? data.data() : nullptr, n).U32(count).U8(bridge::kTransferDone);
            break;
        }
        // The transfer runs into a buffer of its own, which a later wait or result may fill.
        auto t = std::make_unique<Transfer>();
        t->file = h;
        t->buffer = data;
        t->ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        std::uint8_t* p = Data(t->buffer, null, n);
        const BOOL ok = fn == Fn::ReadFile ? ReadFile(Object(Kind::File, h), p, n, nullptr, &t->ov)
                                           : WriteFile(Object(Kind::File, h), p, n, nullptr, &t->ov);
        const DWORD error = GetLastError();
        if (!ok && error != ERROR_IO_PENDING) {
            // Refused before it started: nothing to wait for.
            CloseHandle(t->ov.hEvent);
            SetLastError(error);
            reply(0);
            w.Bytes(nullptr, 0).U32(0).U8(bridge::kTransferDone);
            break;
        }
        m_transfers[id] = std::move(t);
        w.U32(static_cast<std::uint32_t>(ok)).U32(error).Bytes(nullptr, 0).U32(0);
        PutTransfer(w, id);
        break;
    }
    case Fn::WaitTransfer: {
        const std::uint32_t id = r.U32();
        const std::uint32_t ms = r.U32();
        auto it = m_transfers.find(id);
        if (it == m_transfers.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            reply(WAIT_FAILED).U8(bridge::kTransferDone).U32(ERROR_INVALID_HANDLE).U32(0).Bytes(nullptr, 0);
            break;
        }
        const DWORD result = WaitForSingleObject(it->second->ov.hEvent, ms);
        reply(result);
        PutTransfer(w, id);
        break;
    }
    case Fn::GetOverlappedResult: {
        const std::uint32_t id = r.U32();
        const bool wait = r.U8() != 0;
        auto it = m_transfers.find(id);
        if (it != m_transfers.end() && wait) {
            DWORD bytes = 0;
            GetOverlappedResult(Object(Kind::File, it->second->file), &it->second->ov, &bytes, TRUE);
        }
        reply(0);
        if (it == m_transfers.end()) w.U8(bridge::kTransferDone).U32(ERROR_INVALID_PARAMETER).U32(0).Bytes(nullptr, 0);
        else PutTransfer(w, id);
        break;
    }
    case Fn::CancelIo:
    case Fn::CancelIoEx: {
        const std::uint32_t h = r.U32();
        const std::uint32_t id = fn == Fn::CancelIoEx ? r.U32() : 0;
        auto it = m_transfers.find(id);
        if (id != 0 && it == m_transfers.end()) {
            SetLastError(ERROR_NOT_FOUND);
            reply(0).U32(0);
            break;
        }
        OVERLAPPED* ov = id != 0 ? &it->second->ov : nullptr;
        const BOOL ok = fn == Fn::CancelIo ? CancelIo(Object(Kind::File, h)) : CancelIoEx(Object(Kind::File, h), ov);
        reply(static_cast<std::uint32_t>(ok));
        // Every transfer of the handle the cancel ended, with where it stands.
        std::vector<std::uint32_t> ended;
        for (auto& entry : m_transfers)
            if (entry.second->file == h && !Pending(*entry.second)) ended.push_back(entry.first);
        w.U32(static_cast<std::uint32_t>(ended.size()));
        for (std::uint32_t e : ended) {
            w.U32(e);
            PutTransfer(w, e);
        }
        break;
    }
    case Fn::DeviceIoControl: {
        const std::uint32_t h = r.U32();
        const std::uint32_t code = r.U32();
        bool inNull, outNull, returnedNull, dataNull;
        std::vector<std::uint8_t> in = r.Bytes(&inNull);
        const std::uint32_t inSize = r.U32();
        std::vector<std::uint8_t> out = r.Bytes(&outNull);
        const std::uint32_t outSize = r.U32();
        const std::vector<std::uint8_t> returnedIn = r.Bytes(&returnedNull);
        std::vector<std::uint8_t> data = r.Bytes(&dataNull);
        DWORD returned = returnedNull || returnedIn.size() < 4 ? 0 : Le32(returnedIn.data());
        Data(in, inNull, inSize);
        Data(out, outNull, outSize);

        const bool passThrough = code == w32::kIoctlScsiPassThroughDirect;
        BOOL ok;
        if (passThrough && !inNull && inSize >= w32::kPassThroughSize) {
            void* buffer = dataNull ? nullptr : Data(data, false, Le32(in.data() + w32::kPtDataTransferLength));
            std::vector<std::uint8_t> nativeIn = NativeBlock(in, inSize, buffer);
            std::vector<std::uint8_t> nativeOut;
            if (!outNull) nativeOut = outSize >= w32::kPassThroughSize ? NativeBlock(out, outSize, buffer) : out;
            ok = DeviceIoControl(Object(Kind::File, h), code, nativeIn.data(), static_cast<DWORD>(nativeIn.size()),
                                 outNull ? nullptr : Data(nativeOut, false, 1), static_cast<DWORD>(NativeBlockSize(outSize)),
                                 returnedNull ? nullptr : &returned, nullptr);
            if (!outNull && outSize >= w32::kPassThroughSize) PutBlock32(&out, outSize, nativeOut);
            else if (!outNull) out = nativeOut;
            if (ok && returned >= kNativeSptd) returned = static_cast<DWORD>(returned - kNativeSptd + w32::kPassThroughSize);
        } else {
            ok = DeviceIoControl(Object(Kind::File, h), code, inNull ? nullptr : Data(in, false, 1), inSize,
                                 outNull ? nullptr : Data(out, false, 1), outSize, returnedNull ? nullptr : &returned,
                                 nullptr);
        }
        reply(static_cast<std::uint32_t>(ok));
        w.Bytes(outNull ? nullptr : out.data(), outSize).U32(returned);
        w.Bytes(dataNull ? nullptr : data.data(), data.size());
        break;
    }
    case Fn::CloseHandle: {
        const std::uint32_t h = r.U32();
        const BOOL ok = CloseHandle(Object(Kind::File, h));
        const DWORD error = GetLastError();
        if (ok) {
            Forget(h);
            // Closing cancelled what was pending; nobody can ask for those transfers now.
            std::vector<std::uint32_t> ended;
            for (auto& entry : m_transfers)
                if (entry.second->file == h) ended.push_back(entry.first);
            for (std::uint32_t e : ended) Finish(e);
        }
        SetLastError(error);
        reply(static_cast<std::uint32_t>(ok));
        break;
    }
    case Fn::Sleep: {
        Sleep(r.U32());
        reply(0);
        break;
    }
    case Fn::ClockMs: {
        const std::uint64_t ms = winsim::ClockMs();
        reply(static_cast<std::uint32_t>(ms)).U32(static_cast<std::uint32_t>(ms >> 32));
        break;
    }
    default: {
        SetLastError(ERROR_INVALID_FUNCTION);
        reply(0);
        break;
    }
    }
    return w.Frame();
}

}  // namespace windows_side
