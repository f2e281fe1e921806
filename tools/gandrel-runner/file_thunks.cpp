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
void RefuseOverlapped(LPOVERLAPPED lpOverlapped, const char* szCall) {
    if (lpOverlapped)
        Fatal(std::string("Gandrel.dll asked for overlapped ") + szCall +
              " on a device, which the runner does not serve");
}

HANDLE WINAPI S_CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                            LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                            DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
    if (!lpFileName || TextLength(lpFileName) < 0 || !IsDevicePath(lpFileName))
        return g_wine.CreateFileA(lpFileName, dwDesiredAccess, dwShareMode, lpSecurityAttributes, dwCreationDisposition,
                                  dwFlagsAndAttributes, hTemplateFile);
    Marshal m(Fn::CreateFileA);
    m.Text(lpFileName)
        .Dword(dwDesiredAccess)
        .Dword(dwShareMode)
        .Dword(dwCreationDisposition)
        .Dword(dwFlagsAndAttributes)
        .Handle(hTemplateFile);
    const bridge::Reply r = m.Go();
    HANDLE h = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(r.result));
    if (h != INVALID_HANDLE_VALUE) AddDeviceHandle(h);
    SetLastError(r.error);
    return h;
}

BOOL Transfer(Fn fn, HANDLE hFile, void* lpBuffer, DWORD n, LPDWORD lpCount, LPOVERLAPPED lpOverlapped) {
    const bool read = fn == Fn::ReadFile;
    std::uint32_t id = 0;
    if (lpOverlapped) {
        if (!Accessible(lpOverlapped, sizeof *lpOverlapped, true)) return NoAccess();
        id = NewTransferId();
    }
    Marshal m(fn);
    m.Handle(hFile);
    if (read) m.InOut(lpBuffer, n);
    else m.In(lpBuffer, n);
    m.Dword(n).InOut(lpCount, sizeof(DWORD)).Overlapped(id);
    if (m.Bad()) return NoAccess();
    const bridge::Reply r = m.Go();
    if (lpOverlapped) {
        BYTE* buffer = read ? static_cast<BYTE*>(lpBuffer) : nullptr;
        // A transfer refused at once never started: its OVERLAPPED is left as it was.
        if (bridge::ApplyOutcome(r.outcome, lpOverlapped, buffer, n, true) == bridge::Applied::Pending)
            RecordTransfer(lpOverlapped, PendingTransfer{id, hFile, buffer, n});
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
        m.Overlapped(t.id).Dword(bWait != FALSE);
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
    m.Overlapped(t.id).Dword(dwMilliseconds);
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
        .Dword(dwIoControlCode)
        .In(lpInBuffer, nInBufferSize)
        .Dword(nInBufferSize)
        .InOut(lpOutBuffer, nOutBufferSize)
        .Dword(nOutBufferSize)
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

BOOL WINAPI S_CloseHandle(HANDLE hObject) {
    if (!IsDeviceHandle(hObject)) return g_wine.CloseHandle(hObject);
    // Closing a handle cancels what is pending on it, and those transfers end.
    if (HasTransfers(hObject)) Cancel(Fn::CancelIo, hObject, nullptr);
    Marshal m(Fn::CloseHandle);
    m.Handle(hObject);
    const bridge::Reply r = m.Go();
    if (r.result) ForgetDeviceHandle(hObject);
    return Answer<BOOL>(r);
}

void WINAPI S_Sleep(DWORD dwMilliseconds) {
    Marshal m(Fn::Sleep);
    m.Dword(dwMilliseconds);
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
