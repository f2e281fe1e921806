#include "served.h"

#include <sddl.h>
#include <setupapi.h>
#include <winioctl.h>
#include <ntddscsi.h>
extern "C" {
#include <hidsdi.h>
#include <hidpi.h>
}

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "bridge_wire.h"
#include "imports.h"
#include "wire_client.h"

namespace w32 = bridge::win32;

// The layouts gandrel-sim decodes are the SDK's own.
static_assert(sizeof(SP_DEVICE_INTERFACE_DATA) == w32::kInterfaceDataSize, "SP_DEVICE_INTERFACE_DATA");
static_assert(sizeof(SP_DEVINFO_DATA) == w32::kInterfaceDataSize, "SP_DEVINFO_DATA");
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) == w32::kDetailFixedSize, "detail record");
static_assert(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) == w32::kDetailPathOffset, "detail path");
static_assert(sizeof(HIDD_ATTRIBUTES) == w32::kHidAttributesSize, "HIDD_ATTRIBUTES");
static_assert(sizeof(HIDP_CAPS) == w32::kHidCapsSize, "HIDP_CAPS");
static_assert(sizeof(SCSI_PASS_THROUGH_DIRECT) == w32::kPassThroughSize, "SCSI_PASS_THROUGH_DIRECT");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, Length) == w32::kPtLength, "Length");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, ScsiStatus) == w32::kPtScsiStatus, "ScsiStatus");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, PathId) == w32::kPtPathId, "PathId");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, TargetId) == w32::kPtTargetId, "TargetId");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, Lun) == w32::kPtLun, "Lun");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, CdbLength) == w32::kPtCdbLength, "CdbLength");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, SenseInfoLength) == w32::kPtSenseInfoLength, "SenseInfoLength");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, DataIn) == w32::kPtDataIn, "DataIn");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, DataTransferLength) == w32::kPtDataTransferLength, "DataTransferLength");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, TimeOutValue) == w32::kPtTimeOutValue, "TimeOutValue");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, DataBuffer) == w32::kPtDataBuffer, "DataBuffer");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, SenseInfoOffset) == w32::kPtSenseInfoOffset, "SenseInfoOffset");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, Cdb) == w32::kPtCdb, "Cdb");
static_assert(IOCTL_SCSI_PASS_THROUGH_DIRECT == w32::kIoctlScsiPassThroughDirect, "control code");

namespace runner {
namespace {

using bridge::Fn;

ServedOptions g_options;

// Wine's own functions behind the served ones, taken before any import table is bound: once the
// runner's own table is bound too (for --explain), a call by name would come back here.
typedef HANDLE(WINAPI* PFN_CreateFileA)(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
typedef BOOL(WINAPI* PFN_ReadFile)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
typedef BOOL(WINAPI* PFN_WriteFile)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
typedef BOOL(WINAPI* PFN_DeviceIoControl)(HANDLE, DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
typedef BOOL(WINAPI* PFN_CloseHandle)(HANDLE);
typedef HANDLE(WINAPI* PFN_OpenMutexA)(DWORD, BOOL, LPCSTR);
typedef HANDLE(WINAPI* PFN_CreateMutexA)(LPSECURITY_ATTRIBUTES, BOOL, LPCSTR);
typedef FARPROC(WINAPI* PFN_GetProcAddress)(HMODULE, LPCSTR);
typedef BOOL(WINAPI* PFN_GetOverlappedResult)(HANDLE, LPOVERLAPPED, LPDWORD, BOOL);
typedef BOOL(WINAPI* PFN_CancelIo)(HANDLE);
typedef BOOL(WINAPI* PFN_CancelIoEx)(HANDLE, LPOVERLAPPED);
typedef DWORD(WINAPI* PFN_WaitForSingleObject)(HANDLE, DWORD);
typedef HMODULE(WINAPI* PFN_LoadLibraryA)(LPCSTR);

struct Wine {
    Wine() {
        HMODULE k = GetModuleHandleA("kernel32.dll");
        Take(k, "CreateFileA", &CreateFileA);
        Take(k, "ReadFile", &ReadFile);
        Take(k, "WriteFile", &WriteFile);
        Take(k, "DeviceIoControl", &DeviceIoControl);
        Take(k, "CloseHandle", &CloseHandle);
        Take(k, "OpenMutexA", &OpenMutexA);
        Take(k, "CreateMutexA", &CreateMutexA);
        Take(k, "GetProcAddress", &GetProcAddress);
        Take(k, "GetOverlappedResult", &GetOverlappedResult);
        Take(k, "CancelIo", &CancelIo);
        Take(k, "CancelIoEx", &CancelIoEx);
        Take(k, "WaitForSingleObject", &WaitForSingleObject);
        Take(k, "LoadLibraryA", &LoadLibraryA);
        InitializeCriticalSection(&lock);
    }
    template <typename F>
    static void Take(HMODULE k, const char* name, F* f) {
        *f = reinterpret_cast<F>(reinterpret_cast<void (*)()>(::GetProcAddress(k, name)));
    }
    PFN_CreateFileA CreateFileA;
    PFN_ReadFile ReadFile;
    PFN_WriteFile WriteFile;
    PFN_DeviceIoControl DeviceIoControl;
    PFN_CloseHandle CloseHandle;
    PFN_OpenMutexA OpenMutexA;
    PFN_CreateMutexA CreateMutexA;
    PFN_GetProcAddress GetProcAddress;
    PFN_GetOverlappedResult GetOverlappedResult;
    PFN_CancelIo CancelIo;
    PFN_CancelIoEx CancelIoEx;  // null on Windows XP
    PFN_WaitForSingleObject WaitForSingleObject;
    PFN_LoadLibraryA LoadLibraryA;
    CRITICAL_SECTION lock;  // guards the two tables below
};
// Made while the process starts, before main and before any table is bound; so are the tables.
Wine g_wine;

CRITICAL_SECTION* HandleLock() { return &g_wine.lock; }

// Handles the runner gave out for simulated devices; every other handle is Wine's.
std::set<HANDLE> g_deviceHandles;
std::set<HANDLE>& DeviceHandles() { return g_deviceHandles; }
bool IsDeviceHandle(HANDLE h) {
    EnterCriticalSection(HandleLock());
    const bool mine = DeviceHandles().count(h) != 0;
    LeaveCriticalSection(HandleLock());
    return mine;
}

// --- Overlapped transfers on simulated devices ---------------------------------------------
// gandrel-sim runs each on the simulated device under an id of the runner's; here the caller's
// OVERLAPPED gets its status, byte count and event as the system would set them. Internal holds
// STATUS_PENDING while it runs, then 0 or, for a failed one, 0xE0000000 with its Windows error:
// only the runner's own GetOverlappedResult reads it back.
struct PendingTransfer {
    std::uint32_t id;
    HANDLE file;
    BYTE* buffer;  // a read's buffer, written when it ends; null for a write
    DWORD size;
};
std::map<OVERLAPPED*, PendingTransfer> g_transfers;
std::map<OVERLAPPED*, PendingTransfer>& Transfers() { return g_transfers; }
std::uint32_t g_nextTransfer = 1;

ULONG_PTR StatusOf(DWORD error) { return error == ERROR_SUCCESS ? 0 : (0xE0000000u | (error & 0xFFFF)); }

bool FindTransfer(OVERLAPPED* ov, PendingTransfer* out) {
    EnterCriticalSection(HandleLock());
    auto it = Transfers().find(ov);
    const bool found = it != Transfers().end();
    if (found) *out = it->second;
    LeaveCriticalSection(HandleLock());
    return found;
}

OVERLAPPED* TransferOfEvent(HANDLE hEvent) {
    EnterCriticalSection(HandleLock());
    OVERLAPPED* found = nullptr;
    for (auto& t : Transfers())
        if (t.first->hEvent == hEvent) found = t.first;
    LeaveCriticalSection(HandleLock());
    return found;
}

OVERLAPPED* TransferOfId(std::uint32_t id) {
    EnterCriticalSection(HandleLock());
    OVERLAPPED* found = nullptr;
    for (auto& t : Transfers())
        if (t.second.id == id) found = t.first;
    LeaveCriticalSection(HandleLock());
    return found;
}

// Reads where a transfer stands from a reply; when it has ended, sets the caller's OVERLAPPED
// and buffer and signals its event, as the system does at the end of a transfer. True if ended.
bool TakeTransfer(bridge::Reader& r, OVERLAPPED* ov, BYTE* buffer, DWORD size) {
    const bool done = r.U8() == bridge::kTransferDone;
    const DWORD error = r.U32();
    const DWORD bytes = r.U32();
    bool isNull;
    const std::vector<std::uint8_t> data = r.Bytes(&isNull);
    if (!done) return false;
    if (buffer && !isNull && error == ERROR_SUCCESS)
        std::memcpy(buffer, data.data(), data.size() < size ? data.size() : size);
    const DWORD lastError = GetLastError();
    ov->Internal = StatusOf(error);
    ov->InternalHigh = bytes;
    EnterCriticalSection(HandleLock());
    Transfers().erase(ov);
    LeaveCriticalSection(HandleLock());
    if (ov->hEvent) SetEvent(ov->hEvent);
    SetLastError(lastError);
    return true;
}

// Whether the caller's memory can be read (or written) for n bytes, as the system probes a
// buffer before it touches it.
bool Accessible(const void* p, std::size_t n, bool write) {
    if (n == 0) return true;
    std::uintptr_t at = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t end = at + n;
    if (end < at) return false;
    while (at < end) {
        MEMORY_BASIC_INFORMATION mbi;
        if (!VirtualQuery(reinterpret_cast<void*>(at), &mbi, sizeof mbi) || mbi.State != MEM_COMMIT) return false;
        const DWORD protect = mbi.Protect;
        if (protect & (PAGE_GUARD | PAGE_NOACCESS)) return false;
        const DWORD writable = PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
        const DWORD readable = writable | PAGE_READONLY | PAGE_EXECUTE_READ;
        if (!(protect & (write ? writable : readable))) return false;
        at = reinterpret_cast<std::uintptr_t>(mbi.BaseAddress) + mbi.RegionSize;
    }
    return true;
}

// The length of a text the caller passed, found without reading past readable memory; -1 when
// it does not end inside it.
long TextLength(const char* sz) {
    for (std::size_t n = 0;; ++n) {
        if (!Accessible(sz + n, 1, false)) return -1;
        if (sz[n] == '\0') return static_cast<long>(n);
    }
}

// One call on its way to gandrel-sim. A buffer the system could not probe fails the call with
// ERROR_NOACCESS before anything leaves the process, as the system fails it.
class Marshal {
public:
    explicit Marshal(Fn fn) : m_w(bridge::Msg::Call) { m_w.U16(static_cast<std::uint16_t>(fn)).U32(GetLastError()); }
    Marshal& U32(DWORD v) {
        m_w.U32(v);
        return *this;
    }
    Marshal& U8(bool v) {
        m_w.U8(v ? 1 : 0);
        return *this;
    }
    Marshal& Handle(const void* h) { return U32(static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(h))); }
    Marshal& Buffer(const void* p, std::size_t n, bool write = false) {
        if (p && !Accessible(p, n, write)) m_bad = true;
        m_w.Bytes(m_bad ? nullptr : p, n);
        return *this;
    }
    Marshal& Text(const char* sz) {
        if (!sz) {
            m_w.Bytes(nullptr, 0);
            return *this;
        }
        const long n = TextLength(sz);
        if (n < 0) m_bad = true;
        m_w.Bytes(n < 0 ? "" : sz, n < 0 ? 0 : static_cast<std::size_t>(n));
        return *this;
    }
    bool Bad() const { return m_bad; }
    bridge::Reader Go() { return Exchange(m_w); }

private:
    bridge::Writer m_w;
    bool m_bad = false;
};

// The reply's outputs go back into the caller's buffers, within the sizes the caller gave.
void Out(bridge::Reader& r, void* p, std::size_t n) {
    bool isNull;
    const std::vector<std::uint8_t> b = r.Bytes(&isNull);
    if (p && !isNull) std::memcpy(p, b.data(), b.size() < n ? b.size() : n);
}

void OutDword(bridge::Reader& r, DWORD* p) {
    const DWORD v = r.U32();
    if (p) *p = v;
}

DWORD Result(bridge::Reader& r, DWORD* lastError) {
    const DWORD v = r.U32();
    *lastError = r.U32();
    return v;
}

BOOL NoAccess() {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
}

// --- SetupAPI ------------------------------------------------------------------------------

HDEVINFO WINAPI S_SetupDiGetClassDevsA(const GUID* ClassGuid, PCSTR Enumerator, HWND hwndParent, DWORD Flags) {
    Marshal m(Fn::SetupDiGetClassDevsA);
    m.Buffer(ClassGuid, sizeof(GUID)).Text(Enumerator).Handle(hwndParent).U32(Flags);
    if (m.Bad()) {
        SetLastError(ERROR_NOACCESS);
        return INVALID_HANDLE_VALUE;
    }
    bridge::Reader r = m.Go();
    DWORD error;
    const DWORD set = Result(r, &error);
    SetLastError(error);
    return reinterpret_cast<HDEVINFO>(static_cast<std::uintptr_t>(set));
}

BOOL WINAPI S_SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                          const GUID* InterfaceClassGuid, DWORD MemberIndex,
                                          PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData) {
    Marshal m(Fn::SetupDiEnumDeviceInterfaces);
    m.Handle(DeviceInfoSet)
        .Buffer(DeviceInfoData, sizeof(SP_DEVINFO_DATA))
        .Buffer(InterfaceClassGuid, sizeof(GUID))
        .U32(MemberIndex)
        .Buffer(DeviceInterfaceData, sizeof(SP_DEVICE_INTERFACE_DATA), true);
    if (m.Bad()) return NoAccess();
    bridge::Reader r = m.Go();
    DWORD error;
    const BOOL ok = static_cast<BOOL>(Result(r, &error));
    Out(r, DeviceInterfaceData, sizeof(SP_DEVICE_INTERFACE_DATA));
    SetLastError(error);
    return ok;
}

BOOL WINAPI S_SetupDiGetDeviceInterfaceDetailA(HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                               PSP_DEVICE_INTERFACE_DETAIL_DATA_A DeviceInterfaceDetailData,
                                               DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize,
                                               PSP_DEVINFO_DATA DeviceInfoData) {
    Marshal m(Fn::SetupDiGetDeviceInterfaceDetailA);
    m.Handle(DeviceInfoSet)
        .Buffer(DeviceInterfaceData, sizeof(SP_DEVICE_INTERFACE_DATA))
        .Buffer(DeviceInterfaceDetailData, DeviceInterfaceDetailDataSize, true)
        .U32(DeviceInterfaceDetailDataSize)
        .Buffer(RequiredSize, sizeof(DWORD), true)
        .Buffer(DeviceInfoData, sizeof(SP_DEVINFO_DATA), true);
    if (m.Bad()) return NoAccess();
    bridge::Reader r = m.Go();
    DWORD error;
    const BOOL ok = static_cast<BOOL>(Result(r, &error));
    Out(r, DeviceInterfaceDetailData, DeviceInterfaceDetailDataSize);
    OutDword(r, RequiredSize);
    Out(r, DeviceInfoData, sizeof(SP_DEVINFO_DATA));
    SetLastError(error);
    return ok;
}

BOOL WINAPI S_SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) {
    Marshal m(Fn::SetupDiDestroyDeviceInfoList);
    m.Handle(DeviceInfoSet);
    bridge::Reader r = m.Go();
    DWORD error;
    const BOOL ok = static_cast<BOOL>(Result(r, &error));
    SetLastError(error);
    return ok;
}

// --- The HID class library -----------------------------------------------------------------

BOOLEAN WINAPI S_HidD_GetAttributes(HANDLE HidDeviceObject, PHIDD_ATTRIBUTES Attributes) {
    Marshal m(Fn::HidD_GetAttributes);
    m.Handle(HidDeviceObject).Buffer(Attributes, sizeof(HIDD_ATTRIBUTES), true);
    if (m.Bad()) return static_cast<BOOLEAN>(NoAccess());
    bridge::Reader r = m.Go();
    DWORD error;
    const BOOLEAN ok = static_cast<BOOLEAN>(Result(r, &error));
    Out(r, Attributes, sizeof(HIDD_ATTRIBUTES));
    SetLastError(error);
    return ok;
}

BOOLEAN WINAPI S_HidD_GetPreparsedData(HANDLE HidDeviceObject, PHIDP_PREPARSED_DATA* PreparsedData) {
    Marshal m(Fn::HidD_GetPreparsedData);
    m.Handle(HidDeviceObject).Buffer(PreparsedData, sizeof *PreparsedData, true);
    if (m.Bad()) return static_cast<BOOLEAN>(NoAccess());
    bridge::Reader r = m.Go();
    DWORD error;
    const BOOLEAN ok = static_cast<BOOLEAN>(Result(r, &error));
    const DWORD token = r.U32();
    if (PreparsedData) *PreparsedData = reinterpret_cast<PHIDP_PREPARSED_DATA>(static_cast<std::uintptr_t>(token));
    SetLastError(error);
    return ok;
}

BOOLEAN WINAPI S_HidD_FreePreparsedData(PHIDP_PREPARSED_DATA PreparsedData) {
    Marshal m(Fn::HidD_FreePreparsedData);
    m.Handle(PreparsedData);
    bridge::Reader r = m.Go();
    DWORD error;
    const BOOLEAN ok = static_cast<BOOLEAN>(Result(r, &error));
    SetLastError(error);
    return ok;
}

NTSTATUS WINAPI S_HidP_GetCaps(PHIDP_PREPARSED_DATA PreparsedData, PHIDP_CAPS Capabilities) {
    Marshal m(Fn::HidP_GetCaps);
    m.Handle(PreparsedData).Buffer(Capabilities, sizeof(HIDP_CAPS), true);
    // The class library reports a record it cannot write through its status, not the last error.
    if (m.Bad()) return HIDP_STATUS_INVALID_PREPARSED_DATA;
    bridge::Reader r = m.Go();
    DWORD error;
    const NTSTATUS status = static_cast<NTSTATUS>(Result(r, &error));
    Out(r, Capabilities, sizeof(HIDP_CAPS));
    SetLastError(error);
    return status;
}

BOOLEAN Feature(Fn fn, HANDLE HidDeviceObject, PVOID ReportBuffer, ULONG ReportBufferLength) {
    Marshal m(fn);
    m.Handle(HidDeviceObject)
        .Buffer(ReportBuffer, ReportBufferLength, fn == Fn::HidD_GetFeature)
        .U32(ReportBufferLength);
    if (m.Bad()) return static_cast<BOOLEAN>(NoAccess());
    bridge::Reader r = m.Go();
    DWORD error;
    const BOOLEAN ok = static_cast<BOOLEAN>(Result(r, &error));
    if (fn == Fn::HidD_GetFeature) Out(r, ReportBuffer, ReportBufferLength);
    SetLastError(error);
    return ok;
}

BOOLEAN WINAPI S_HidD_SetFeature(HANDLE HidDeviceObject, PVOID ReportBuffer, ULONG ReportBufferLength) {
    return Feature(Fn::HidD_SetFeature, HidDeviceObject, ReportBuffer, ReportBufferLength);
}

BOOLEAN WINAPI S_HidD_GetFeature(HANDLE HidDeviceObject, PVOID ReportBuffer, ULONG ReportBufferLength) {
    return Feature(Fn::HidD_GetFeature, HidDeviceObject, ReportBuffer, ReportBufferLength);
}

// --- Files and devices ---------------------------------------------------------------------

// Overlapped control calls are not served: stop rather than let one go wrong.
void RefuseOverlapped(LPOVERLAPPED lpOverlapped, const char* szCall) {
    if (lpOverlapped) Fatal(std::string("Gandrel.dll asked for overlapped ") + szCall + " on a device, which the runner does not serve");
}

HANDLE WINAPI S_CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                            LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                            DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
    if (!lpFileName || TextLength(lpFileName) < 0 || !IsDevicePath(lpFileName))
        return g_wine.CreateFileA(lpFileName, dwDesiredAccess, dwShareMode, lpSecurityAttributes, dwCreationDisposition,
                           dwFlagsAndAttributes, hTemplateFile);
    Marshal m(Fn::CreateFileA);
    m.Text(lpFileName).U32(dwDesiredAccess).U32(dwShareMode).U32(dwCreationDisposition).U32(dwFlagsAndAttributes).Handle(
        hTemplateFile);
    bridge::Reader r = m.Go();
    DWORD error;
    const DWORD token = Result(r, &error);
    HANDLE h = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(token));
    if (h != INVALID_HANDLE_VALUE) {
        EnterCriticalSection(HandleLock());
        DeviceHandles().insert(h);
        LeaveCriticalSection(HandleLock());
    }
    SetLastError(error);
    return h;
}

BOOL Transfer(Fn fn, HANDLE hFile, void* lpBuffer, DWORD n, LPDWORD lpCount, LPOVERLAPPED lpOverlapped) {
    const bool read = fn == Fn::ReadFile;
    std::uint32_t id = 0;
    if (lpOverlapped) {
        if (!Accessible(lpOverlapped, sizeof *lpOverlapped, true)) return NoAccess();
        EnterCriticalSection(HandleLock());
        id = g_nextTransfer++;
        LeaveCriticalSection(HandleLock());
    }
    Marshal m(fn);
    m.Handle(hFile).Buffer(lpBuffer, n, read).U32(n).Buffer(lpCount, sizeof(DWORD), true).U8(lpOverlapped != nullptr).U32(id);
    if (m.Bad()) return NoAccess();
    bridge::Reader r = m.Go();
    DWORD error;
    const BOOL ok = static_cast<BOOL>(Result(r, &error));
    if (read) Out(r, lpBuffer, n);
    else r.Bytes();
    OutDword(r, lpCount);
    if (lpOverlapped) {
        if (r.U8() == bridge::kTransferPending) {
            // Started and not ended: the event is reset until the transfer ends.
            lpOverlapped->Internal = STATUS_PENDING;
            lpOverlapped->InternalHigh = 0;
            if (lpOverlapped->hEvent) ResetEvent(lpOverlapped->hEvent);
            EnterCriticalSection(HandleLock());
            Transfers()[lpOverlapped] = PendingTransfer{id, hFile, read ? static_cast<BYTE*>(lpBuffer) : nullptr, n};
            LeaveCriticalSection(HandleLock());
            r.U32();
            r.U32();
            r.Bytes();
        } else {
            // Its end comes with the reply; a refused one never started.
            const DWORD e = r.U32();
            const DWORD bytes = r.U32();
            bool isNull;
            const std::vector<std::uint8_t> data = r.Bytes(&isNull);
            if (!isNull) {
                if (read && e == ERROR_SUCCESS) std::memcpy(lpBuffer, data.data(), data.size() < n ? data.size() : n);
                lpOverlapped->Internal = StatusOf(e);
                lpOverlapped->InternalHigh = bytes;
                if (lpOverlapped->hEvent) SetEvent(lpOverlapped->hEvent);
            }
        }
    } else {
        r.U8();
    }
    SetLastError(error);
    return ok;
}

BOOL WINAPI S_ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                       LPOVERLAPPED lpOverlapped) {
    if (!IsDeviceHandle(hFile))
        return g_wine.ReadFile(hFile, lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead, lpOverlapped);
    return Transfer(Fn::ReadFile, hFile, lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead, lpOverlapped);
}

BOOL WINAPI S_WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
                        LPOVERLAPPED lpOverlapped) {
    if (!IsDeviceHandle(hFile))
        return g_wine.WriteFile(hFile, lpBuffer, nNumberOfBytesToWrite, lpNumberOfBytesWritten, lpOverlapped);
    return Transfer(Fn::WriteFile, hFile, const_cast<void*>(lpBuffer), nNumberOfBytesToWrite, lpNumberOfBytesWritten,
                    lpOverlapped);
}

BOOL WINAPI S_GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped, LPDWORD lpNumberOfBytesTransferred,
                                  BOOL bWait) {
    if (!IsDeviceHandle(hFile))
        return g_wine.GetOverlappedResult(hFile, lpOverlapped, lpNumberOfBytesTransferred, bWait);
    PendingTransfer t;
    if (lpOverlapped && FindTransfer(lpOverlapped, &t)) {
        Marshal m(Fn::GetOverlappedResult);
        m.U32(t.id).U8(bWait != FALSE);
        bridge::Reader r = m.Go();
        DWORD error;
        Result(r, &error);
        if (!TakeTransfer(r, lpOverlapped, t.buffer, t.size)) {
            SetLastError(ERROR_IO_INCOMPLETE);
            return FALSE;
        }
    }
    if (!lpOverlapped) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (lpNumberOfBytesTransferred) *lpNumberOfBytesTransferred = static_cast<DWORD>(lpOverlapped->InternalHigh);
    const DWORD error = static_cast<DWORD>(lpOverlapped->Internal & 0xFFFF);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

// The transfers a cancel ended come back with its reply.
BOOL Cancel(Fn fn, HANDLE hFile, LPOVERLAPPED lpOverlapped) {
    std::uint32_t id = 0;
    if (lpOverlapped) {
        PendingTransfer t;
        if (!FindTransfer(lpOverlapped, &t)) {
            SetLastError(ERROR_NOT_FOUND);
            return FALSE;
        }
        id = t.id;
    }
    Marshal m(fn);
    m.Handle(hFile);
    if (fn == Fn::CancelIoEx) m.U32(id);
    bridge::Reader r = m.Go();
    DWORD error;
    const BOOL ok = static_cast<BOOL>(Result(r, &error));
    const DWORD ended = r.U32();
    for (DWORD i = 0; i < ended; ++i) {
        OVERLAPPED* ov = TransferOfId(r.U32());
        PendingTransfer t{};
        if (ov && FindTransfer(ov, &t)) {
            TakeTransfer(r, ov, t.buffer, t.size);
        } else {
            r.U8();
            r.U32();
            r.U32();
            r.Bytes();
        }
    }
    SetLastError(error);
    return ok;
}

BOOL WINAPI S_CancelIo(HANDLE hFile) {
    if (!IsDeviceHandle(hFile)) return g_wine.CancelIo(hFile);
    return Cancel(Fn::CancelIo, hFile, nullptr);
}

BOOL WINAPI S_CancelIoEx(HANDLE hFile, LPOVERLAPPED lpOverlapped) {
    if (!IsDeviceHandle(hFile)) {
        if (!g_wine.CancelIoEx) {
            SetLastError(ERROR_PROC_NOT_FOUND);
            return FALSE;
        }
        return g_wine.CancelIoEx(hFile, lpOverlapped);
    }
    return Cancel(Fn::CancelIoEx, hFile, lpOverlapped);
}

// A wait on the event of a transfer on a simulated device runs on the simulated clock; every
// other wait is Wine's.
DWORD WINAPI S_WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    OVERLAPPED* ov = hHandle ? TransferOfEvent(hHandle) : nullptr;
    PendingTransfer t;
    if (!ov || !FindTransfer(ov, &t)) return g_wine.WaitForSingleObject(hHandle, dwMilliseconds);
    Marshal m(Fn::WaitTransfer);
    m.U32(t.id).U32(dwMilliseconds);
    bridge::Reader r = m.Go();
    DWORD error;
    const DWORD result = Result(r, &error);
    if (!TakeTransfer(r, ov, t.buffer, t.size)) {
        SetLastError(error);
        return result == WAIT_OBJECT_0 ? WAIT_TIMEOUT : result;
    }
    // Ended and signalled: the wait takes the signal as a wait on the event would.
    return g_wine.WaitForSingleObject(hHandle, 0);
}

BOOL WINAPI S_DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                              LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                              LPOVERLAPPED lpOverlapped) {
    if (!IsDeviceHandle(hDevice))
        return g_wine.DeviceIoControl(hDevice, dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer, nOutBufferSize,
                               lpBytesReturned, lpOverlapped);
    RefuseOverlapped(lpOverlapped, "DeviceIoControl");
    Marshal m(Fn::DeviceIoControl);
    m.Handle(hDevice)
        .U32(dwIoControlCode)
        .Buffer(lpInBuffer, nInBufferSize)
        .U32(nInBufferSize)
        .Buffer(lpOutBuffer, nOutBufferSize, true)
        .U32(nOutBufferSize)
        .Buffer(lpBytesReturned, sizeof(DWORD), true);
    // A direct pass-through moves its data from and into the buffer the block points to.
    void* pData = nullptr;
    DWORD nData = 0;
    bool dataIn = false;
    if (!m.Bad() && dwIoControlCode == IOCTL_SCSI_PASS_THROUGH_DIRECT && lpInBuffer &&
        nInBufferSize >= sizeof(SCSI_PASS_THROUGH_DIRECT)) {
        const SCSI_PASS_THROUGH_DIRECT* pBlock = static_cast<const SCSI_PASS_THROUGH_DIRECT*>(lpInBuffer);
        pData = pBlock->DataBuffer;
        nData = pBlock->DataTransferLength;
        dataIn = pBlock->DataIn == SCSI_IOCTL_DATA_IN;
    }
    m.Buffer(pData, nData, dataIn);
    if (m.Bad()) return NoAccess();
    bridge::Reader r = m.Go();
    DWORD error;
    const BOOL ok = static_cast<BOOL>(Result(r, &error));
    Out(r, lpOutBuffer, nOutBufferSize);
    OutDword(r, lpBytesReturned);
    if (dataIn) Out(r, pData, nData);
    SetLastError(error);
    return ok;
}

bool HasTransfers(HANDLE hFile) {
    EnterCriticalSection(HandleLock());
    bool any = false;
    for (auto& t : Transfers()) any = any || t.second.file == hFile;
    LeaveCriticalSection(HandleLock());
    return any;
}

BOOL WINAPI S_CloseHandle(HANDLE hObject) {
    if (!IsDeviceHandle(hObject)) return g_wine.CloseHandle(hObject);
    // Closing a handle cancels what is pending on it, and those transfers end.
    if (HasTransfers(hObject)) Cancel(Fn::CancelIo, hObject, nullptr);
    Marshal m(Fn::CloseHandle);
    m.Handle(hObject);
    bridge::Reader r = m.Go();
    DWORD error;
    const BOOL ok = static_cast<BOOL>(Result(r, &error));
    if (ok) {
        EnterCriticalSection(HandleLock());
        DeviceHandles().erase(hObject);
        LeaveCriticalSection(HandleLock());
    }
    SetLastError(error);
    return ok;
}

void WINAPI S_Sleep(DWORD dwMilliseconds) {
    Marshal m(Fn::Sleep);
    m.U32(dwMilliseconds);
    bridge::Reader r = m.Go();
    DWORD error;
    Result(r, &error);
    SetLastError(error);
}

// --- The transaction lock: Wine's own mutexes, reported ------------------------------------

// The descriptor CreateMutexA was given, in SDDL. Written here rather than by Wine's converter,
// which writes a null DACL as "D:" and a mandatory label as "(;;CC;;;LW)".
std::string SidText(PSID sid) {
    static const struct {
        DWORD rid;
        const char* text;
    } kLabels[] = {{0x1000, "LW"}, {0x2000, "ME"}, {0x3000, "HI"}, {0x4000, "SI"}};
    const SID_IDENTIFIER_AUTHORITY* authority = GetSidIdentifierAuthority(sid);
    if (authority->Value[5] == 16 && *GetSidSubAuthorityCount(sid) == 1)
        for (const auto& l : kLabels)
            if (*GetSidSubAuthority(sid, 0) == l.rid) return l.text;
    LPSTR text = nullptr;
    if (!ConvertSidToStringSidA(sid, &text)) return "?";
    std::string s = text;
    LocalFree(text);
    return s;
}

std::string AceText(const ACE_HEADER* ace) {
    const char* type = ace->AceType == ACCESS_ALLOWED_ACE_TYPE   ? "A"
                       : ace->AceType == ACCESS_DENIED_ACE_TYPE  ? "D"
                       : ace->AceType == SYSTEM_MANDATORY_LABEL_ACE_TYPE ? "ML"
                                                                  : nullptr;
    if (!type) return "(?)";
    // These three ACE types share one layout: header, mask, SID.
    const ACCESS_ALLOWED_ACE* a = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(ace);
    std::string rights;
    char hex[16];
    if (ace->AceType == SYSTEM_MANDATORY_LABEL_ACE_TYPE && (a->Mask & ~7u) == 0) {
        if (a->Mask & SYSTEM_MANDATORY_LABEL_NO_WRITE_UP) rights += "NW";
        if (a->Mask & SYSTEM_MANDATORY_LABEL_NO_READ_UP) rights += "NR";
        if (a->Mask & SYSTEM_MANDATORY_LABEL_NO_EXECUTE_UP) rights += "NX";
    } else {
        std::snprintf(hex, sizeof hex, "0x%lx", static_cast<unsigned long>(a->Mask));
        rights = hex;
    }
    return std::string("(") + type + ";;" + rights + ";;;" + SidText(const_cast<DWORD*>(&a->SidStart)) + ")";
}

std::string AclText(const char* tag, BOOL present, PACL acl) {
    if (!present) return "";
    if (!acl) return std::string(tag) + "NO_ACCESS_CONTROL";
    std::string s = tag;
    for (DWORD i = 0; i < acl->AceCount; ++i) {
        LPVOID ace = nullptr;
        if (GetAce(acl, i, &ace)) s += AceText(static_cast<const ACE_HEADER*>(ace));
    }
    return s;
}

std::string Sddl(LPSECURITY_ATTRIBUTES sa) {
    if (!sa || !sa->lpSecurityDescriptor) return "";
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr, sacl = nullptr;
    std::string s;
    if (GetSecurityDescriptorDacl(sa->lpSecurityDescriptor, &present, &dacl, &defaulted)) s += AclText("D:", present, dacl);
    present = FALSE;
    if (GetSecurityDescriptorSacl(sa->lpSecurityDescriptor, &present, &sacl, &defaulted) && sacl)
        s += AclText("S:", present, sacl);
    return s;
}

std::string LockName(LPCSTR lpName) {
    if (!lpName) return "";
    std::string name = lpName;
    if (g_options.breakLock) name += "-" + std::to_string(GetCurrentProcessId());
    return name;
}

void ReportLock(const char* szApi, const std::string& name, DWORD access, const std::string& sddl, HANDLE h) {
    const DWORD error = GetLastError();
    bridge::Writer w(bridge::Msg::Lock);
    w.Text(szApi).Text(name).U32(access).Text(sddl).U32(h ? error : (error ? error : ERROR_GEN_FAILURE));
    Send(w);
    SetLastError(error);
}

HANDLE WINAPI S_OpenMutexA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName) {
    const std::string name = LockName(lpName);
    HANDLE h = g_wine.OpenMutexA(dwDesiredAccess, bInheritHandle, lpName ? name.c_str() : nullptr);
    ReportLock("OpenMutexA", name, dwDesiredAccess, "", h);
    return h;
}

HANDLE WINAPI S_CreateMutexA(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCSTR lpName) {
    const std::string name = LockName(lpName);
    const std::string sddl = Sddl(lpMutexAttributes);
    HANDLE h = g_wine.CreateMutexA(lpMutexAttributes, bInitialOwner, lpName ? name.c_str() : nullptr);
    ReportLock("CreateMutexA", name, MUTEX_ALL_ACCESS, sddl, h);
    return h;
}

// The simulated machine's clock, which its device calls run on: a program that times them (the
// probe's commands) sees the time they took there.
DWORD WINAPI S_GetTickCount() {
    Marshal m(Fn::ClockMs);
    bridge::Reader r = m.Go();
    DWORD error;
    const DWORD low = Result(r, &error);
    SetLastError(error);
    return low;
}

// --- Loading the DLLs ------------------------------------------------------------------------

HMODULE WINAPI S_LoadLibraryA(LPCSTR lpLibFileName) {
    std::string file = lpLibFileName && TextLength(lpLibFileName) >= 0 ? lpLibFileName : "";
    const std::size_t slash = file.find_last_of("\\/");
    if (slash != std::string::npos) file = file.substr(slash + 1);
    if (!g_options.bindLoadedDlls || (lstrcmpiA(file.c_str(), "Gandrel.dll") != 0 && lstrcmpiA(file.c_str(), "Tessary.dll") != 0))
        return g_wine.LoadLibraryA(lpLibFileName);
    if (GetModuleHandleA(lpLibFileName)) return g_wine.LoadLibraryA(lpLibFileName);  // bound already
    HMODULE h;
    {
        LoadGuard guard(file);
        h = g_wine.LoadLibraryA(lpLibFileName);
    }
    const DWORD error = GetLastError();
    std::string refused;
    if (h && !BindImports(h, nullptr, &refused)) Fatal(file + ": " + refused);
    SetLastError(error);
    return h;
}

// --- Run-time lookups ----------------------------------------------------------------------

std::string BaseName(HMODULE hModule) {
    char sz[MAX_PATH + 1] = {0};
    const DWORD n = GetModuleFileNameA(hModule, sz, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return "";
    const char* p = std::strrchr(sz, '\\');
    return p ? p + 1 : sz;
}

FARPROC WINAPI S_GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    const bool byOrdinal = (reinterpret_cast<std::uintptr_t>(lpProcName) >> 16) == 0;
    const std::string dll = BaseName(hModule);
    if (byOrdinal) {
        if (IsDeviceDll(dll.c_str()))
            Fatal("Gandrel.dll looked up a function of " + dll + " by ordinal, which the runner cannot serve");
        return g_wine.GetProcAddress(hModule, lpProcName);
    }
    if (void* served = ServedFunction(dll.c_str(), lpProcName))
        return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(served));
    if (IsDeviceFacing(dll.c_str(), lpProcName))
        Fatal("Gandrel.dll looked up " + dll + "!" + lpProcName + ", a device call the runner does not serve");
    return g_wine.GetProcAddress(hModule, lpProcName);
}

template <typename F>
void* Fp(F* f) {
    return reinterpret_cast<void*>(f);
}

struct Served {
    const char* dll;
    const char* name;
    void* fn;
};

const Served* ServedTable(std::size_t* count) {
    static const Served table[] = {
        {"setupapi.dll", "SetupDiGetClassDevsA", Fp(&S_SetupDiGetClassDevsA)},
        {"setupapi.dll", "SetupDiEnumDeviceInterfaces", Fp(&S_SetupDiEnumDeviceInterfaces)},
        {"setupapi.dll", "SetupDiGetDeviceInterfaceDetailA", Fp(&S_SetupDiGetDeviceInterfaceDetailA)},
        {"setupapi.dll", "SetupDiDestroyDeviceInfoList", Fp(&S_SetupDiDestroyDeviceInfoList)},
        {"hid.dll", "HidD_GetAttributes", Fp(&S_HidD_GetAttributes)},
        {"hid.dll", "HidD_GetPreparsedData", Fp(&S_HidD_GetPreparsedData)},
        {"hid.dll", "HidD_FreePreparsedData", Fp(&S_HidD_FreePreparsedData)},
        {"hid.dll", "HidP_GetCaps", Fp(&S_HidP_GetCaps)},
        {"hid.dll", "HidD_SetFeature", Fp(&S_HidD_SetFeature)},
        {"hid.dll", "HidD_GetFeature", Fp(&S_HidD_GetFeature)},
        {"kernel32.dll", "CreateFileA", Fp(&S_CreateFileA)},
        {"kernel32.dll", "ReadFile", Fp(&S_ReadFile)},
        {"kernel32.dll", "WriteFile", Fp(&S_WriteFile)},
        {"kernel32.dll", "DeviceIoControl", Fp(&S_DeviceIoControl)},
        {"kernel32.dll", "CloseHandle", Fp(&S_CloseHandle)},
        {"kernel32.dll", "Sleep", Fp(&S_Sleep)},
        {"kernel32.dll", "GetOverlappedResult", Fp(&S_GetOverlappedResult)},
        {"kernel32.dll", "CancelIo", Fp(&S_CancelIo)},
        {"kernel32.dll", "CancelIoEx", Fp(&S_CancelIoEx)},
        {"kernel32.dll", "WaitForSingleObject", Fp(&S_WaitForSingleObject)},
        {"kernel32.dll", "OpenMutexA", Fp(&S_OpenMutexA)},
        {"kernel32.dll", "CreateMutexA", Fp(&S_CreateMutexA)},
        {"kernel32.dll", "GetProcAddress", Fp(&S_GetProcAddress)},
        {"kernel32.dll", "LoadLibraryA", Fp(&S_LoadLibraryA)},
        {"kernel32.dll", "GetTickCount", Fp(&S_GetTickCount)},
    };
    *count = sizeof table / sizeof table[0];
    return table;
}

// "KERNEL32.dll", "kernel32" and "KernelBase.dll" name the same functions here.
std::string DllKey(const char* szDll) {
    std::string s;
    for (const char* p = szDll; *p; ++p) s.push_back(static_cast<char>(*p >= 'A' && *p <= 'Z' ? *p - 'A' + 'a' : *p));
    if (s.size() < 4 || s.compare(s.size() - 4, 4, ".dll") != 0) s += ".dll";
    if (s == "kernelbase.dll") s = "kernel32.dll";
    return s;
}

}  // namespace

void SetServedOptions(const ServedOptions& options) { g_options = options; }

void* ServedFunction(const char* szDll, const char* szName) {
    std::size_t n;
    const Served* table = ServedTable(&n);
    const std::string dll = DllKey(szDll);
    for (std::size_t i = 0; i < n; ++i)
        if (dll == table[i].dll && std::strcmp(szName, table[i].name) == 0) return table[i].fn;
    return nullptr;
}

bool IsDeviceDll(const char* szDll) {
    const std::string dll = DllKey(szDll);
    for (const char* d : {"setupapi.dll", "hid.dll", "cfgmgr32.dll", "winusb.dll", "newdev.dll", "hidclass.dll"})
        if (dll == d) return true;
    return false;
}

bool IsDeviceFacing(const char* szDll, const char* szName) {
    if (IsDeviceDll(szDll)) return true;
    const std::string dll = DllKey(szDll);
    static const char* const kKernel[] = {
        "CreateFileA", "CreateFileW", "CreateFile2", "ReadFile", "ReadFileEx", "ReadFileScatter", "WriteFile",
        "WriteFileEx", "WriteFileGather", "DeviceIoControl", "CloseHandle", "Sleep", "SleepEx",
        "GetOverlappedResult", "GetOverlappedResultEx", "CancelIo", "CancelIoEx", "CancelSynchronousIo",
        "FlushFileBuffers", "CreateIoCompletionPort", "GetQueuedCompletionStatus", "GetQueuedCompletionStatusEx",
        "BindIoCompletionCallback", "SetFileCompletionNotificationModes"};
    static const char* const kNtdll[] = {
        "NtCreateFile", "NtOpenFile", "NtReadFile", "NtWriteFile", "NtDeviceIoControlFile", "NtFsControlFile",
        "NtCancelIoFile", "NtCancelIoFileEx", "NtDelayExecution", "ZwCreateFile", "ZwOpenFile", "ZwReadFile",
        "ZwWriteFile", "ZwDeviceIoControlFile", "ZwFsControlFile", "ZwDelayExecution"};
    if (dll == "kernel32.dll") {
        for (const char* f : kKernel)
            if (std::strcmp(szName, f) == 0) return true;
    } else if (dll == "ntdll.dll") {
        for (const char* f : kNtdll)
            if (std::strcmp(szName, f) == 0) return true;
    }
    return false;
}

bool IsDevicePath(const char* szPath) {
    if (!szPath) return false;
    const bool deviceNamespace =
        szPath[0] == '\\' && szPath[1] == '\\' && (szPath[2] == '?' || szPath[2] == '.') && szPath[3] == '\\';
    if (!deviceNamespace) return false;
    // "\\?\C:\..." is a long file path, not a device.
    const char c = szPath[4];
    const bool drive = ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && szPath[5] == ':';
    return !drive;
}

int OpenDeviceHandles() {
    EnterCriticalSection(HandleLock());
    const int n = static_cast<int>(DeviceHandles().size());
    LeaveCriticalSection(HandleLock());
    return n;
}

}  // namespace runner
