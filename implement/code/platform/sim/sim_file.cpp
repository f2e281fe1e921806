// CreateFileA on device paths and the handle calls that go to the device behind them, with the
// overlapped transfers of handles opened with FILE_FLAG_OVERLAPPED.
#include <algorithm>
#include <map>
#include <utility>

#include "sim_internal.h"
#include "winsim_file.h"
#include "winsim_module.h"

namespace {

using winsim::detail::MachineLock;

// Device paths by their upper-case form, the way CreateFileA compares them: a lookup costs the
// same with eight devices or thousands.
std::map<std::string, std::shared_ptr<winsim::Device>>& Devices() {
    static std::map<std::string, std::shared_ptr<winsim::Device>> d;
    return d;
}

int g_openFiles = 0;

// A transfer's outcome as Windows leaves it in OVERLAPPED.Internal: 0, STATUS_CANCELLED, or
// (here) any other error as 0xE0000000 with the Windows error in the low half.
const ULONG_PTR kStatusCancelled = 0xC0000120u;
ULONG_PTR StatusOf(DWORD error) {
    if (error == ERROR_SUCCESS) return 0;
    if (error == ERROR_OPERATION_ABORTED) return kStatusCancelled;
    return 0xE0000000u | (error & 0xFFFF);
}
DWORD ErrorOf(ULONG_PTR status) {
    if (status == 0) return ERROR_SUCCESS;
    if (status == kStatusCancelled) return ERROR_OPERATION_ABORTED;
    return static_cast<DWORD>(status & 0xFFFF);
}

// Ends a transfer as the system does: status, byte count, then its event.
void Complete(OVERLAPPED* ov, DWORD error, DWORD bytes) {
    ov->Internal = StatusOf(error);
    ov->InternalHigh = bytes;
    const DWORD lastError = GetLastError();
    if (ov->hEvent) SetEvent(ov->hEvent);
    SetLastError(lastError);
}

struct PendingRead {
    BYTE* buffer;
    DWORD size;
    OVERLAPPED* ov;
};

struct FileHandle : winsim::detail::Object {
    std::string path;
    std::shared_ptr<winsim::Device> device;
    bool overlapped = false;
    std::vector<PendingRead> pending;  // guarded by MachineLock
    void OnClose() override;
    std::string Describe() const override { return "device " + path; }
};

// Handles with pending reads, for the completions a wait looks for.
std::vector<std::weak_ptr<FileHandle>>& WithPending() {
    static std::vector<std::weak_ptr<FileHandle>> v;
    return v;
}

// Cancels the handle's pending reads (all of them when ov is null); how many were cancelled.
int Cancel(FileHandle& f, const OVERLAPPED* ov) {
    winsim::detail::Guard guard(MachineLock());
    int n = 0;
    for (auto it = f.pending.begin(); it != f.pending.end();) {
        if (ov && it->ov != ov) {
            ++it;
            continue;
        }
        Complete(it->ov, ERROR_OPERATION_ABORTED, 0);
        it = f.pending.erase(it);
        ++n;
    }
    return n;
}

void FileHandle::OnClose() {
    // Closing a handle cancels what is still pending on it.
    Cancel(*this, nullptr);
    {
        winsim::detail::Guard guard(MachineLock());
        --g_openFiles;
    }
    device->Closed();
}

winsim::FileFaults g_faults;

void RegisterKernel32() {
    winsim::ModuleSpec module;
    module.path = winsim::kKernel32Path;
    module.system = true;
    if (!g_faults.cancelIoExMissing) module.exports["CancelIoEx"] = winsim::Export(&CancelIoEx);
    // Only looked up, to learn whether the search flags are known; never called.
    if (!g_faults.searchFlagsMissing) module.exports["AddDllDirectory"] = winsim::Export(&SetEvent);
    winsim::RegisterModule(std::move(module));
}

int Pending() {
    int n = 0;
    for (auto& weak : WithPending())
        if (auto f = weak.lock()) n += static_cast<int>(f->pending.size());
    return n;
}

const bool g_registered = [] {
    RegisterKernel32();
    winsim::detail::OnReset([] {
        winsim::detail::Guard guard(MachineLock());
        Devices().clear();
        WithPending().clear();
        g_openFiles = 0;
        g_faults = winsim::FileFaults();
        RegisterKernel32();
    });
    winsim::detail::OnLeakReport([](std::vector<std::string>& lines) {
        if (const int n = Pending()) lines.push_back(std::to_string(n) + " overlapped transfers still pending");
    });
    return true;
}();

// The open file behind a handle, or null with ERROR_INVALID_HANDLE.
std::shared_ptr<FileHandle> FileOf(HANDLE h) {
    auto f = winsim::detail::GetHandleAs<FileHandle>(h);
    if (!f) SetLastError(ERROR_INVALID_HANDLE);
    return f;
}

// The end of a transfer that completes at once: the byte count and, for an overlapped handle,
// its record; a failure as the call's result.
BOOL Finish(DWORD error, DWORD done, LPDWORD lpDone, LPOVERLAPPED lpOverlapped) {
    if (lpDone) *lpDone = done;
    if (lpOverlapped) Complete(lpOverlapped, error, error == ERROR_SUCCESS ? done : 0);
    return error == ERROR_SUCCESS ? TRUE : winsim::detail::Fail(error);
}

// One reference taken: a HID key is polled hundreds of times an exchange through this.
std::shared_ptr<winsim::Device> DeviceOf(HANDLE h) {
    winsim::detail::Guard guard(MachineLock());
    auto* f = dynamic_cast<FileHandle*>(winsim::detail::PeekHandle(h));
    return f ? f->device : nullptr;
}

}  // namespace

namespace winsim {

void AddDevicePath(const std::string& path, std::shared_ptr<Device> device) {
    winsim::detail::Guard guard(MachineLock());
    Devices()[detail::ToUpper(path)] = std::move(device);
}

void RemoveDevicePath(const std::string& path) {
    winsim::detail::Guard guard(MachineLock());
    Devices().erase(detail::ToUpper(path));
}

int OpenFileHandles() {
    winsim::detail::Guard guard(MachineLock());
    return g_openFiles;
}

int PendingTransfers() {
    detail::Guard guard(MachineLock());
    return Pending();
}

const char kKernel32Path[] = "C:\\Windows\\System32\\kernel32.dll";

void SetFileFaults(const FileFaults& faults) {
    detail::Guard guard(MachineLock());
    g_faults = faults;
    RegisterKernel32();
}

namespace detail {

bool SearchFlagsSupported() {
    Guard guard(MachineLock());
    return !g_faults.searchFlagsMissing;
}

void CompleteReadyTransfers() {
    winsim::detail::Guard guard(MachineLock());
    auto& handles = WithPending();
    for (auto it = handles.begin(); it != handles.end();) {
        auto f = it->lock();
        if (!f || f->pending.empty()) {
            it = handles.erase(it);
            continue;
        }
        for (auto p = f->pending.begin(); p != f->pending.end();) {
            if (f->device->ReadWaits()) break;
            DWORD done = 0;
            const DWORD error = f->device->Read(p->buffer, p->size, &done);
            Complete(p->ov, error, error == ERROR_SUCCESS ? done : 0);
            p = f->pending.erase(p);
        }
        ++it;
    }
}

}  // namespace detail

std::shared_ptr<Device> DeviceOfHandle(HANDLE handle) { return DeviceOf(handle); }

}  // namespace winsim

extern "C" {

HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, LPSECURITY_ATTRIBUTES,
                          DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE) {
    WINSIM_NOTE_CALL_FRAME();
    std::shared_ptr<winsim::Device> device;
    DWORD faultError = ERROR_SUCCESS;
    {
        winsim::detail::Guard guard(MachineLock());
        if (lpFileName) {
            auto it = Devices().find(winsim::detail::ToUpper(lpFileName));
            if (it != Devices().end()) device = it->second;
            if (g_faults.failingOpen > 0 && winsim::detail::IEquals(lpFileName, g_faults.failedOpenPath) &&
                --g_faults.failingOpen == 0)
                faultError = g_faults.failedOpenError;
        }
    }
    if (faultError != ERROR_SUCCESS) {
        SetLastError(faultError);
        return INVALID_HANDLE_VALUE;
    }
    if (!device) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    const DWORD err = device->Open(dwDesiredAccess, dwShareMode, dwCreationDisposition);
    if (err != ERROR_SUCCESS) {
        SetLastError(err);
        return INVALID_HANDLE_VALUE;
    }
    auto f = std::make_shared<FileHandle>();
    f->path = lpFileName;
    f->device = device;
    f->overlapped = (dwFlagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0;
    {
        winsim::detail::Guard guard(MachineLock());
        ++g_openFiles;
    }
    SetLastError(ERROR_SUCCESS);
    return winsim::detail::AddHandle(f);
}

BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                     LPOVERLAPPED lpOverlapped) {
    WINSIM_NOTE_CALL_FRAME();
    auto f = FileOf(hFile);
    if (!f) return FALSE;
    BYTE* buffer = static_cast<BYTE*>(lpBuffer);
    if (f->overlapped) {
        // An overlapped handle needs somewhere to report the transfer.
        if (!lpOverlapped) return winsim::detail::Fail(ERROR_INVALID_PARAMETER);
        winsim::detail::Guard guard(MachineLock());
        if (f->device->ReadWaits()) {
            lpOverlapped->Internal = STATUS_PENDING;
            lpOverlapped->InternalHigh = 0;
            if (lpOverlapped->hEvent) ResetEvent(lpOverlapped->hEvent);
            f->pending.push_back(PendingRead{buffer, nNumberOfBytesToRead, lpOverlapped});
            WithPending().push_back(f);
            SetLastError(ERROR_IO_PENDING);
            return FALSE;
        }
    }
    DWORD done = 0;
    const DWORD err = f->device->Read(buffer, nNumberOfBytesToRead, &done);
    return Finish(err, done, lpNumberOfBytesRead, lpOverlapped);
}

BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
                      LPOVERLAPPED lpOverlapped) {
    WINSIM_NOTE_CALL_FRAME();
    auto f = FileOf(hFile);
    if (!f) return FALSE;
    if (f->overlapped && !lpOverlapped) return winsim::detail::Fail(ERROR_INVALID_PARAMETER);
    // Writes complete at once, overlapped or not.
    DWORD done = 0;
    const DWORD err = f->device->Write(static_cast<const BYTE*>(lpBuffer), nNumberOfBytesToWrite, &done);
    return Finish(err, done, lpNumberOfBytesWritten, lpOverlapped);
}

BOOL WINAPI GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped, LPDWORD lpNumberOfBytesTransferred,
                                BOOL bWait) {
    WINSIM_NOTE_CALL_FRAME();
    if (!lpOverlapped) return winsim::detail::Fail(ERROR_INVALID_PARAMETER);
    if (!FileOf(hFile)) return FALSE;
    winsim::detail::CompleteReadyTransfers();
    // Another thread's wait may end this transfer at any moment: its record is read under the
    // machine's lock, which every completion holds.
    auto status = [lpOverlapped] {
        winsim::detail::Guard guard(MachineLock());
        return std::make_pair(lpOverlapped->Internal, lpOverlapped->InternalHigh);
    };
    std::pair<ULONG_PTR, ULONG_PTR> ended = status();
    if (ended.first == STATUS_PENDING) {
        if (!bWait) {
            SetLastError(ERROR_IO_INCOMPLETE);
            return FALSE;
        }
        // Only a device that gets data (or a cancellation) ends the wait, as on Windows.
        while ((ended = status()).first == STATUS_PENDING) {
            WaitForSingleObject(lpOverlapped->hEvent, INFINITE);
            winsim::detail::CompleteReadyTransfers();
        }
    }
    if (lpNumberOfBytesTransferred) *lpNumberOfBytesTransferred = static_cast<DWORD>(ended.second);
    const DWORD error = ErrorOf(ended.first);
    return error == ERROR_SUCCESS ? TRUE : winsim::detail::Fail(error);
}

BOOL WINAPI CancelIo(HANDLE hFile) {
    auto f = FileOf(hFile);
    if (!f) return FALSE;
    Cancel(*f, nullptr);
    return TRUE;
}

BOOL WINAPI CancelIoEx(HANDLE hFile, LPOVERLAPPED lpOverlapped) {
    auto f = FileOf(hFile);
    if (!f) return FALSE;
    return Cancel(*f, lpOverlapped) == 0 ? winsim::detail::Fail(ERROR_NOT_FOUND) : TRUE;
}

BOOL WINAPI DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                            LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned, LPOVERLAPPED) {
    WINSIM_NOTE_CALL_FRAME();
    auto device = DeviceOf(hDevice);
    if (!device) return winsim::detail::Fail(ERROR_INVALID_HANDLE);
    DWORD returned = 0;
    const DWORD err =
        device->IoControl(dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer, nOutBufferSize, &returned);
    return Finish(err, returned, lpBytesReturned, nullptr);
}

}  // extern "C"
