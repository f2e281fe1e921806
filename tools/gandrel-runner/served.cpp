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

#include "call_codec.h"
#include "overlapped_outcome.h"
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
// gandrel-sim runs each on the simulated device under an id of the runner's and tells where it
// stands (bridge::TransferOutcome); here each OVERLAPPED of the caller's is known by that id,
// with the buffer a read fills when it ends.
struct PendingTransfer {
    std::uint32_t id;
    HANDLE file;
    BYTE* buffer;  // a read's buffer, written when it ends; null for a write
    DWORD size;
};
std::map<OVERLAPPED*, PendingTransfer> g_transfers;
std::map<OVERLAPPED*, PendingTransfer>& Transfers() { return g_transfers; }
std::uint32_t g_nextTransfer = 1;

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

// Applies where a known transfer stands to the caller's OVERLAPPED; an ended one is forgotten.
// True if it ended.
bool TakeTransfer(const bridge::TransferOutcome& o, OVERLAPPED* ov, const PendingTransfer& t) {
    if (bridge::ApplyOutcome(o, ov, t.buffer, t.size, false) != bridge::Applied::Ended) return false;
    EnterCriticalSection(HandleLock());
    Transfers().erase(ov);
    LeaveCriticalSection(HandleLock());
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

// One call on its way to gandrel-sim, its arguments in the order and of the kinds the wire
// names (served_calls.h). A buffer the system could not probe fails the call with
// ERROR_NOACCESS before anything leaves the process, as the system fails it.
class Marshal {
public:
    explicit Marshal(Fn fn) : m_fn(fn), m_lastError(GetLastError()) {}
    Marshal& Word(DWORD v) { return Put(bridge::Word(v)); }
    Marshal& Handle(const void* h) { return Word(static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(h))); }
    Marshal& In(const void* p, std::size_t n) { return Put(bridge::In(Probe(p, n, false), n)); }
    Marshal& InOut(void* p, std::size_t n) {
        void* q = const_cast<void*>(Probe(p, n, true));
        return Put(bridge::InOut(q, n));
    }
    // A buffer the call reads, and writes only when write: what the call writes otherwise stays
    // with gandrel-sim.
    Marshal& InOut(void* p, std::size_t n, bool write) {
        if (write) return InOut(p, n);
        return Put(bridge::InOut(Probe(p, n, false), n, nullptr));
    }
    Marshal& Out(void* p, std::size_t n) { return Put(bridge::Out(const_cast<void*>(Probe(p, n, true)), n)); }
    Marshal& Text(const char* sz) {
        if (!sz) return Put(bridge::In(nullptr, 0));
        const long n = TextLength(sz);
        if (n < 0) m_bad = true;
        return Put(bridge::In(n < 0 ? "" : sz, n < 0 ? 0 : static_cast<std::size_t>(n)));
    }
    Marshal& FromReply() { return Put(bridge::FromReply()); }
    bool Bad() const { return m_bad; }
    // Makes the call; the reply's outputs are in the caller's buffers, its Word values in Got().
    bridge::Reply Go() {
        bridge::Writer w(bridge::Msg::Call);
        if (!bridge::EncodeCall(m_fn, m_lastError, m_values.data(), m_values.size(), &w))
            Fatal(std::string("the runner's ") + bridge::CallName(m_fn) + " call does not have the arguments the wire names");
        bridge::Reader r = Exchange(w);
        bridge::Reply reply;
        std::string refusal;
        if (!bridge::DecodeReply(r, m_fn, m_values.data(), m_values.size(), &reply, &refusal)) Fatal(refusal);
        return reply;
    }
    DWORD Got(std::size_t i) const { return m_values[i].word; }

private:
    Marshal& Put(const bridge::Value& v) {
        m_values.push_back(v);
        return *this;
    }
    const void* Probe(const void* p, std::size_t n, bool write) {
        if (p && !Accessible(p, n, write)) m_bad = true;
        return m_bad ? nullptr : p;
    }
    Fn m_fn;
    DWORD m_lastError;
    std::vector<bridge::Value> m_values;
    bool m_bad = false;
};

// The result of a call, with the last error it left.
template <typename T>
T Answer(const bridge::Reply& r) {
    SetLastError(r.error);
    return static_cast<T>(r.result);
}

BOOL NoAccess() {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
}

// --- SetupAPI ------------------------------------------------------------------------------

HDEVINFO WINAPI S_SetupDiGetClassDevsA(const GUID* ClassGuid, PCSTR Enumerator, HWND hwndParent, DWORD Flags) {
    Marshal m(Fn::SetupDiGetClassDevsA);
    m.In(ClassGuid, sizeof(GUID)).Text(Enumerator).Handle(hwndParent).Word(Flags);
    if (m.Bad()) {
        SetLastError(ERROR_NOACCESS);
        return INVALID_HANDLE_VALUE;
    }
    const bridge::Reply r = m.Go();
    SetLastError(r.error);
    return reinterpret_cast<HDEVINFO>(static_cast<std::uintptr_t>(r.result));
}

BOOL WINAPI S_SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                          const GUID* InterfaceClassGuid, DWORD MemberIndex,
                                          PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData) {
    Marshal m(Fn::SetupDiEnumDeviceInterfaces);
    m.Handle(DeviceInfoSet)
        .In(DeviceInfoData, sizeof(SP_DEVINFO_DATA))
        .In(InterfaceClassGuid, sizeof(GUID))
        .Word(MemberIndex)
        .InOut(DeviceInterfaceData, sizeof(SP_DEVICE_INTERFACE_DATA));
    if (m.Bad()) return NoAccess();
    return Answer<BOOL>(m.Go());
}

BOOL WINAPI S_SetupDiGetDeviceInterfaceDetailA(HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                               PSP_DEVICE_INTERFACE_DETAIL_DATA_A DeviceInterfaceDetailData,
                                               DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize,
                                               PSP_DEVINFO_DATA DeviceInfoData) {
    Marshal m(Fn::SetupDiGetDeviceInterfaceDetailA);
    m.Handle(DeviceInfoSet)
        .In(DeviceInterfaceData, sizeof(SP_DEVICE_INTERFACE_DATA))
        .InOut(DeviceInterfaceDetailData, DeviceInterfaceDetailDataSize)
        .Word(DeviceInterfaceDetailDataSize)
        .InOut(RequiredSize, sizeof(DWORD))
        .InOut(DeviceInfoData, sizeof(SP_DEVINFO_DATA));
    if (m.Bad()) return NoAccess();
    return Answer<BOOL>(m.Go());
}

BOOL WINAPI S_SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) {
    Marshal m(Fn::SetupDiDestroyDeviceInfoList);
    m.Handle(DeviceInfoSet);
    return Answer<BOOL>(m.Go());
}

// --- The HID class library -----------------------------------------------------------------

BOOLEAN WINAPI S_HidD_GetAttributes(HANDLE HidDeviceObject, PHIDD_ATTRIBUTES Attributes) {
    Marshal m(Fn::HidD_GetAttributes);
    m.Handle(HidDeviceObject).InOut(Attributes, sizeof(HIDD_ATTRIBUTES));
    if (m.Bad()) return static_cast<BOOLEAN>(NoAccess());
    return Answer<BOOLEAN>(m.Go());
}

BOOLEAN WINAPI S_HidD_GetPreparsedData(HANDLE HidDeviceObject, PHIDP_PREPARSED_DATA* PreparsedData) {
    Marshal m(Fn::HidD_GetPreparsedData);
    m.Handle(HidDeviceObject).Out(PreparsedData, sizeof *PreparsedData);
    if (m.Bad()) return static_cast<BOOLEAN>(NoAccess());
    return Answer<BOOLEAN>(m.Go());
}

BOOLEAN WINAPI S_HidD_FreePreparsedData(PHIDP_PREPARSED_DATA PreparsedData) {
    Marshal m(Fn::HidD_FreePreparsedData);
    m.Handle(PreparsedData);
    return Answer<BOOLEAN>(m.Go());
}

NTSTATUS WINAPI S_HidP_GetCaps(PHIDP_PREPARSED_DATA PreparsedData, PHIDP_CAPS Capabilities) {
    Marshal m(Fn::HidP_GetCaps);
    m.Handle(PreparsedData).InOut(Capabilities, sizeof(HIDP_CAPS));
    // The class library reports a record it cannot write through its status, not the last error.
    if (m.Bad()) return HIDP_STATUS_INVALID_PREPARSED_DATA;
    return Answer<NTSTATUS>(m.Go());
}

BOOLEAN WINAPI S_HidD_SetFeature(HANDLE HidDeviceObject, PVOID ReportBuffer, ULONG ReportBufferLength) {
    Marshal m(Fn::HidD_SetFeature);
    m.Handle(HidDeviceObject).In(ReportBuffer, ReportBufferLength).Word(ReportBufferLength);
    if (m.Bad()) return static_cast<BOOLEAN>(NoAccess());
    return Answer<BOOLEAN>(m.Go());
}

BOOLEAN WINAPI S_HidD_GetFeature(HANDLE HidDeviceObject, PVOID ReportBuffer, ULONG ReportBufferLength) {
    Marshal m(Fn::HidD_GetFeature);
    m.Handle(HidDeviceObject).InOut(ReportBuffer, ReportBufferLength).Word(ReportBufferLength);
    if (m.Bad()) return static_cast<BOOLEAN>(NoAccess());
    return Answer<BOOLEAN>(m.Go());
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
    m.Text(lpFileName).Word(dwDesiredAccess).Word(dwShareMode).Word(dwCreationDisposition).Word(dwFlagsAndAttributes).Handle(
        hTemplateFile);
    const bridge::Reply r = m.Go();
    HANDLE h = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(r.result));
    if (h != INVALID_HANDLE_VALUE) {
        EnterCriticalSection(HandleLock());
        DeviceHandles().insert(h);
        LeaveCriticalSection(HandleLock());
    }
    SetLastError(r.error);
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
    m.Handle(hFile);
    if (read) m.InOut(lpBuffer, n);
    else m.In(lpBuffer, n);
    m.Word(n).InOut(lpCount, sizeof(DWORD)).Word(id);
    if (m.Bad()) return NoAccess();
    const bridge::Reply r = m.Go();
    if (lpOverlapped) {
        BYTE* buffer = read ? static_cast<BYTE*>(lpBuffer) : nullptr;
        // A transfer refused at once never started: its OVERLAPPED is left as it was.
        if (bridge::ApplyOutcome(r.outcome, lpOverlapped, buffer, n, true) == bridge::Applied::Pending) {
            EnterCriticalSection(HandleLock());
            Transfers()[lpOverlapped] = PendingTransfer{id, hFile, buffer, n};
            LeaveCriticalSection(HandleLock());
        }
    }
    return Answer<BOOL>(r);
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
        m.Word(t.id).Word(bWait != FALSE);
        if (!TakeTransfer(m.Go().outcome, lpOverlapped, t)) {
            SetLastError(ERROR_IO_INCOMPLETE);
            return FALSE;
        }
    }
    if (!lpOverlapped) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (lpNumberOfBytesTransferred) *lpNumberOfBytesTransferred = static_cast<DWORD>(lpOverlapped->InternalHigh);
    const DWORD error = bridge::ErrorOfStatus(lpOverlapped->Internal);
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
    if (fn == Fn::CancelIoEx) m.Word(id);
    m.FromReply();
    const bridge::Reply r = m.Go();
    for (const auto& ended : r.ended) {
        OVERLAPPED* ov = TransferOfId(ended.first);
        PendingTransfer t{};
        if (ov && FindTransfer(ov, &t)) TakeTransfer(ended.second, ov, t);
    }
    return Answer<BOOL>(r);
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
    m.Word(t.id).Word(dwMilliseconds);
    const bridge::Reply r = m.Go();
    if (!TakeTransfer(r.outcome, ov, t)) {
        SetLastError(r.error);
        return r.result == WAIT_OBJECT_0 ? WAIT_TIMEOUT : r.result;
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
        .Word(dwIoControlCode)
        .In(lpInBuffer, nInBufferSize)
        .Word(nInBufferSize)
        .InOut(lpOutBuffer, nOutBufferSize)
        .Word(nOutBufferSize)
        .InOut(lpBytesReturned, sizeof(DWORD));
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
    m.InOut(pData, nData, dataIn);
    if (m.Bad()) return NoAccess();
    return Answer<BOOL>(m.Go());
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
    const bridge::Reply r = m.Go();
    if (r.result) {
        EnterCriticalSection(HandleLock());
        DeviceHandles().erase(hObject);
        LeaveCriticalSection(HandleLock());
    }
    return Answer<BOOL>(r);
}

void WINAPI S_Sleep(DWORD dwMilliseconds) {
    Marshal m(Fn::Sleep);
    m.Word(dwMilliseconds);
    SetLastError(m.Go().error);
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
    m.FromReply();
    return Answer<DWORD>(m.Go());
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

std::uint64_t SimulatedClockMs() {
    Marshal m(Fn::ClockMs);
    m.FromReply();
    const bridge::Reply r = m.Go();
    return r.result | static_cast<std::uint64_t>(m.Got(0)) << 32;
}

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
