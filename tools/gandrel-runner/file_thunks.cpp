#include "thunks.h"

#include <winioctl.h>
#include <ntddscsi.h>

#include "device_handles.h"
#include "marshal.h"
#include "overlapped_outcome.h"
#include "overlapped_transfers.h"
#include "wine_functions.h"

namespace runner {

// --- Files and devices ---------------------------------------------------------------------

// Overlapped control calls are not served: stop rather than let one go wrong.
void RefuseOverlapped(LPOVERLAPPED overlapped, const char* call) {
    if (overlapped)
        Fatal(std::string("Gandrel.dll asked for overlapped ") + call +
              " on a device, which the runner does not serve");
}

HANDLE WINAPI S_CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                            LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                            DWORD flagsAndAttributes, HANDLE templateFile) {
    if (!fileName || TextLength(fileName) < 0 || !IsDevicePath(fileName))
        return g_wine.CreateFileA(fileName, desiredAccess, shareMode, securityAttributes, creationDisposition,
                                  flagsAndAttributes, templateFile);
    Marshal m(Fn::CreateFileA);
    m.Text(fileName)
        .Dword(desiredAccess)
        .Dword(shareMode)
        .Dword(creationDisposition)
        .Dword(flagsAndAttributes)
        .Handle(templateFile);
    const bridge::Reply r = m.Go();
    HANDLE h = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(r.result));
    if (h != INVALID_HANDLE_VALUE) AddDeviceHandle(h);
    SetLastError(r.error);
    return h;
}

BOOL Transfer(Fn fn, HANDLE file, void* buffer, DWORD n, LPDWORD count, LPOVERLAPPED overlapped) {
    const bool read = fn == Fn::ReadFile;
    std::uint32_t id = 0;
    if (overlapped) {
        if (!Accessible(overlapped, sizeof *overlapped, true)) return NoAccess();
        id = NewTransferId();
    }
    Marshal m(fn);
    m.Handle(file);
    if (read) m.InOut(buffer, n);
    else m.In(buffer, n);
    m.Dword(n).InOut(count, sizeof(DWORD)).Overlapped(id);
    if (m.Bad()) return NoAccess();
    const bridge::Reply r = m.Go();
    if (overlapped) {
        BYTE* readInto = read ? static_cast<BYTE*>(buffer) : nullptr;
        // A transfer refused at once never started: its OVERLAPPED is left as it was.
        if (bridge::ApplyOutcome(r.outcome, overlapped, readInto, n, true) == bridge::Applied::Pending)
            RecordTransfer(overlapped, PendingTransfer{id, file, readInto, n});
    }
    return Answer<BOOL>(r);
}

BOOL WINAPI S_ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped) {
    if (!IsDeviceHandle(file)) return g_wine.ReadFile(file, buffer, bytesToRead, bytesRead, overlapped);
    return Transfer(Fn::ReadFile, file, buffer, bytesToRead, bytesRead, overlapped);
}

BOOL WINAPI S_WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
                        LPOVERLAPPED overlapped) {
    if (!IsDeviceHandle(file)) return g_wine.WriteFile(file, buffer, bytesToWrite, bytesWritten, overlapped);
    return Transfer(Fn::WriteFile, file, const_cast<void*>(buffer), bytesToWrite, bytesWritten, overlapped);
}

BOOL WINAPI S_GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytesTransferred, BOOL wait) {
    if (!IsDeviceHandle(file)) return g_wine.GetOverlappedResult(file, overlapped, bytesTransferred, wait);
    PendingTransfer t;
    if (overlapped && FindTransfer(overlapped, &t)) {
        Marshal m(Fn::GetOverlappedResult);
        m.Overlapped(t.id).Dword(wait != FALSE);
        if (!TakeTransfer(m.Go().outcome, overlapped, t)) {
            SetLastError(ERROR_IO_INCOMPLETE);
            return FALSE;
        }
    }
    if (!overlapped) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (bytesTransferred) *bytesTransferred = static_cast<DWORD>(overlapped->InternalHigh);
    const DWORD error = bridge::ErrorOfStatus(overlapped->Internal);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

// The transfers a cancel ended come back with its reply.
BOOL Cancel(Fn fn, HANDLE file, LPOVERLAPPED overlapped) {
    std::uint32_t id = 0;
    if (overlapped) {
        PendingTransfer t;
        if (!FindTransfer(overlapped, &t)) {
            SetLastError(ERROR_NOT_FOUND);
            return FALSE;
        }
        id = t.id;
    }
    Marshal m(fn);
    m.Handle(file);
    if (fn == Fn::CancelIoEx) m.Dword(id);
    m.ReplyEnded();
    const bridge::Reply r = m.Go();
    for (const auto& ended : r.ended) {
        OVERLAPPED* ov = TransferOfId(ended.first);
        PendingTransfer t{};
        if (ov && FindTransfer(ov, &t)) TakeTransfer(ended.second, ov, t);
    }
    return Answer<BOOL>(r);
}

BOOL WINAPI S_CancelIo(HANDLE file) {
    if (!IsDeviceHandle(file)) return g_wine.CancelIo(file);
    return Cancel(Fn::CancelIo, file, nullptr);
}

BOOL WINAPI S_CancelIoEx(HANDLE file, LPOVERLAPPED overlapped) {
    if (!IsDeviceHandle(file)) {
        if (!g_wine.CancelIoEx) {
            SetLastError(ERROR_PROC_NOT_FOUND);
            return FALSE;
        }
        return g_wine.CancelIoEx(file, overlapped);
    }
    return Cancel(Fn::CancelIoEx, file, overlapped);
}

// A wait on the event of a transfer on a simulated device runs on the simulated clock; every
// other wait is Wine's.
DWORD WINAPI S_WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    OVERLAPPED* ov = handle ? TransferOfEvent(handle) : nullptr;
    PendingTransfer t;
    if (!ov || !FindTransfer(ov, &t)) return g_wine.WaitForSingleObject(handle, milliseconds);
    Marshal m(Fn::WaitTransfer);
    m.Overlapped(t.id).Dword(milliseconds);
    const bridge::Reply r = m.Go();
    if (!TakeTransfer(r.outcome, ov, t)) {
        SetLastError(r.error);
        return r.result == WAIT_OBJECT_0 ? WAIT_TIMEOUT : r.result;
    }
    // Ended and signalled: the wait takes the signal as a wait on the event would.
    return g_wine.WaitForSingleObject(handle, 0);
}

BOOL WINAPI S_DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize, LPVOID outBuffer,
                              DWORD outBufferSize, LPDWORD bytesReturned, LPOVERLAPPED overlapped) {
    if (!IsDeviceHandle(device))
        return g_wine.DeviceIoControl(device, ioControlCode, inBuffer, inBufferSize, outBuffer, outBufferSize,
                                      bytesReturned, overlapped);
    RefuseOverlapped(overlapped, "DeviceIoControl");
    Marshal m(Fn::DeviceIoControl);
    m.Handle(device)
        .Dword(ioControlCode)
        .In(inBuffer, inBufferSize)
        .Dword(inBufferSize)
        .InOut(outBuffer, outBufferSize)
        .Dword(outBufferSize)
        .InOut(bytesReturned, sizeof(DWORD));
    // A direct pass-through moves its data from and into the buffer the block points to.
    void* data = nullptr;
    DWORD dataLength = 0;
    bool dataIn = false;
    if (!m.Bad() && ioControlCode == IOCTL_SCSI_PASS_THROUGH_DIRECT && inBuffer &&
        inBufferSize >= sizeof(SCSI_PASS_THROUGH_DIRECT)) {
        const SCSI_PASS_THROUGH_DIRECT* block = static_cast<const SCSI_PASS_THROUGH_DIRECT*>(inBuffer);
        data = block->DataBuffer;
        dataLength = block->DataTransferLength;
        dataIn = block->DataIn == SCSI_IOCTL_DATA_IN;
    }
    m.InOut(data, dataLength, dataIn);
    return m.Result<BOOL>();
}

BOOL WINAPI S_CloseHandle(HANDLE object) {
    if (!IsDeviceHandle(object)) return g_wine.CloseHandle(object);
    // Closing a handle cancels what is pending on it, and those transfers end.
    if (HasTransfers(object)) Cancel(Fn::CancelIo, object, nullptr);
    Marshal m(Fn::CloseHandle);
    m.Handle(object);
    const bridge::Reply r = m.Go();
    if (r.result) ForgetDeviceHandle(object);
    return Answer<BOOL>(r);
}

void WINAPI S_Sleep(DWORD milliseconds) {
    Marshal m(Fn::Sleep);
    m.Dword(milliseconds);
    SetLastError(m.Go().error);
}

// The simulated machine's clock, which its device calls run on: a program that times them (the
// probe's commands) sees the time they took there.
DWORD WINAPI S_GetTickCount() {
    Marshal m(Fn::ClockMs);
    m.ReplyWord();
    return Answer<DWORD>(m.Go());
}

std::uint64_t SimulatedClockMs() {
    Marshal m(Fn::ClockMs);
    m.ReplyWord();
    const bridge::Reply r = m.Go();
    return r.result | static_cast<std::uint64_t>(m.Got(0)) << 32;
}

}  // namespace runner
