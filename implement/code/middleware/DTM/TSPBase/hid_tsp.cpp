#include "hid_tsp.h"

#include <cstring>
#include <memory>
#include <new>

#include "hid_library.h"
#include "scope_guard.h"
#include "setupapi_walk.h"
#include "trace.h"

namespace {

struct TPathList {
    char* szOut;
    std::size_t cbOut;
    std::size_t nUsed;
};

HANDLE OpenInterface(const char* szPath, DWORD dwAttributes) {
    return CreateFileA(szPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                       dwAttributes, NULL);
}

bool IsOpen(HANDLE hHandle) { return hHandle != INVALID_HANDLE_VALUE && hHandle != NULL; }

typedef BOOL(WINAPI* PFN_CancelIoEx)(HANDLE hFile, LPOVERLAPPED lpOverlapped);

// Windows XP has no CancelIoEx; its CancelIo cancels what this thread started on the handle,
// which is this one transfer.
void CancelTransfer(HANDLE hHandle, OVERLAPPED* pOverlapped) {
    HMODULE hKernel32 = LoadLibraryA("kernel32.dll");
    PFN_CancelIoEx pfnCancelIoEx =
        hKernel32
            ? reinterpret_cast<PFN_CancelIoEx>(reinterpret_cast<void (*)()>(GetProcAddress(hKernel32, "CancelIoEx")))
            : nullptr;
    if (!pfnCancelIoEx || !pfnCancelIoEx(hHandle, pOverlapped)) CancelIo(hHandle);
    if (hKernel32) FreeLibrary(hKernel32);
}

// One report on the overlapped handle of an input/output key. A write waits as long as it takes,
// as a plain write would; a read waits at most dwTimeOut for the key's input report, then is
// cancelled and its end awaited, so that the buffer is never written once this returns. A read
// that timed out fails with ERROR_TIMEOUT, also when it completed while being cancelled.
// The event is manual-reset, and the result is asked only once the transfer has ended.
BOOL Transfer(HANDLE hHandle, bool bWrite, BYTE* pReport, DWORD nLength, DWORD* pnDone, DWORD dwTimeOut) {
    OVERLAPPED ov;
    std::memset(&ov, 0, sizeof ov);
    ov.hEvent = CreateEventA(NULL, TRUE, FALSE, NULL);
    if (!ov.hEvent) return FALSE;
    BOOL bDone =
        bWrite ? WriteFile(hHandle, pReport, nLength, NULL, &ov) : ReadFile(hHandle, pReport, nLength, NULL, &ov);
    if (bDone) {
        bDone = GetOverlappedResult(hHandle, &ov, pnDone, FALSE);
    } else if (GetLastError() == ERROR_IO_PENDING) {
        if (WaitForSingleObject(ov.hEvent, dwTimeOut) == WAIT_OBJECT_0) {
            bDone = GetOverlappedResult(hHandle, &ov, pnDone, FALSE);
        } else {
            CancelTransfer(hHandle, &ov);
            DWORD nLate = 0;
            GetOverlappedResult(hHandle, &ov, &nLate, TRUE);
            SetLastError(ERROR_TIMEOUT);
        }
    }
    const DWORD dwError = GetLastError();
    CloseHandle(ov.hEvent);
    SetLastError(dwError);
    return bDone;
}

// Lists the path when the collection opens and carries the maker's vendor id.
bool KeepMakerKey(const char* szPath, void* pContext) {
    TPathList* pList = static_cast<TPathList*>(pContext);
    const THidLibrary* pHid = HidLibrary();
    if (!pHid) return false;
    HANDLE hHandle = OpenInterface(szPath, 0);
    if (!IsOpen(hHandle)) return false;
    HIDD_ATTRIBUTES attributes;
    std::memset(&attributes, 0, sizeof attributes);
    attributes.Size = sizeof attributes;
    bool bKept = false;
    if (pHid->pfnGetAttributes(hHandle, &attributes) && attributes.VendorID == THidTSP::VENDOR_ID)
        bKept = AppendDevicePath(pList->szOut, pList->cbOut, &pList->nUsed, szPath);
    CloseHandle(hHandle);
    return bKept;
}

}  // namespace

int THidTSP::EnumDevice(char* szOut, std::size_t cbOut) {
    SilentTrace(2, "[THidTSP::EnumDevice");
    // Without the HID class library no collection can be asked for its vendor id.
    if (!HidLibrary()) return 0;
    TPathList list = {szOut, cbOut, 0};
    const TInterfaceWalk walk = WalkPresentInterfaces(g_HidInterfaceClass, KeepMakerKey, &list);
    if (walk.bEnumFailed)
        SilentTrace(2, "* SetupDiEnumDeviceInterfaces dwReturn=0x%x", static_cast<unsigned>(walk.dwError));
    const int nCount = WalkCount(walk);
    if (walk.bHadSet && walk.bReleased) {
        SilentTrace(2, "return value=0x%08x", static_cast<unsigned>(nCount));
        SilentTrace(2, "THidTSP::EnumDevice]");
    }
    return nCount;
}

DEVHANDLE THidTSP::OpenDevice(const char* szPath) {
    SilentTrace(2, "[THidTSP::OpenDevice");
    HANDLE hHandle = szPath ? OpenInterface(szPath, FILE_ATTRIBUTE_NORMAL) : INVALID_HANDLE_VALUE;
    if (!IsOpen(hHandle)) {
        SilentTrace(2, "CreateFile==false");
        return 0;
    }
    // One way out hands the handle and its record on; every other closes the handle (whichever
    // hHandle holds by then) and frees the record.
    auto closeHandle = OnScopeExit([&hHandle] {
        if (IsOpen(hHandle)) CloseHandle(hHandle);
    });
    std::unique_ptr<THidHandle> pHandle(new (std::nothrow) THidHandle);
    if (!pHandle) {
        SilentTrace(2, "THidTSP::OpenDevice err,%s,%d,no memory for the handle record", __FILE__, __LINE__);
        return 0;
    }

    HIDP_CAPS hidp_cap;
    std::memset(&hidp_cap, 0, sizeof hidp_cap);
    if (!GetHidCap(hHandle, &hidp_cap)) {
        SilentTrace(2, "GetHidCap(hHandle,hidp_cap)=false");
        return 0;
    }
    // Input and output reports go by the input length in both directions.
    const bool bInputOutput = hidp_cap.InputReportByteLength != 0;
    pHandle->nMode = bInputOutput ? MODE_INPUT_OUTPUT : MODE_FEATURE;
    pHandle->wReportLength = bInputOutput ? hidp_cap.InputReportByteLength : hidp_cap.FeatureReportByteLength;
    // A report must hold the report id and a frame header, and fit the report buffers: no frame
    // could travel in any other.
    if (pHandle->wReportLength < MIN_REPORT_LENGTH || pHandle->wReportLength > BUFFER_SIZE) return 0;
    // A read of an input report must be able to give up on a key that never sends one: that
    // takes an overlapped handle, opened before the first one closes. Feature reports keep the
    // handle they have.
    if (bInputOutput) {
        const HANDLE hOverlapped = OpenInterface(szPath, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED);
        CloseHandle(hHandle);
        hHandle = hOverlapped;
        if (!IsOpen(hHandle)) {
            SilentTrace(2, "CreateFile==false");
            return 0;
        }
    }
    pHandle->hHandle = hHandle;
    closeHandle.Dismiss();
    SilentTrace(2, "THidTSP::OpenDevice]");
    return reinterpret_cast<DEVHANDLE>(pHandle.release());
}

void THidTSP::CloseDevice(DEVHANDLE hDevice) {
    SilentTrace(2, "[THidTSP::CloseDevice");
    THidHandle* pHandle = reinterpret_cast<THidHandle*>(hDevice);
    if (pHandle) {
        if (pHandle->hHandle) CloseHandle(pHandle->hHandle);
        pHandle->hHandle = 0;
        delete pHandle;
    }
    SilentTrace(2, "THidTSP::CloseDevice]");
}

int THidTSP::SendData(DEVHANDLE hDevice, const BYTE* pData, DWORD nLength, BYTE* pReply, std::size_t cbReply) {
    SilentTrace(2, "[THidTSP::SendData");
    const THidHandle* pHandle = reinterpret_cast<const THidHandle*>(hDevice);
    if (!pHandle || (!pData && nLength != 0) || !pReply) return -1;

    // The request's frame, then the reply's: one area, so that the exchange takes little stack.
    BYTE frame[BUFFER_SIZE];
    std::memset(frame, 0, sizeof frame);

    const DWORD n = nLength > MAX_REQUEST_DATA ? MAX_REQUEST_DATA : nLength;
    // One report is the whole request: a frame it cannot carry is not sent at all, rather than
    // let the key run a cut command.
    if (pHandle->wReportLength < MIN_REPORT_LENGTH || pHandle->wReportLength > BUFFER_SIZE ||
        n + FRAME_HEADER > pHandle->wReportLength - 1u) {
        SilentTrace(2, "SenCmd_Hid WRITEBUF_FLG ==false");
        return -1;
    }
    DWORD nFrame = PutRequest(frame, pData, n);
    if (!SenCmd_Hid(pHandle->hHandle, pHandle->nMode, WRITEBUF_FLG, frame, &nFrame, pHandle->wReportLength,
                    sizeof frame)) {
        SilentTrace(2, "SenCmd_Hid WRITEBUF_FLG ==false");
        return -1;
    }

    DWORD nReplyFrame = 0;
    std::memset(frame, 0, sizeof frame);
    if (!SenCmd_Hid(pHandle->hHandle, pHandle->nMode, READBUF_FLG, frame, &nReplyFrame, pHandle->wReportLength,
                    sizeof frame) ||
        nReplyFrame - FRAME_HEADER > cbReply) {
        SilentTrace(2, "SenCmd_Hid READBUF_FLG ==false");
        return -1;
    }
    const DWORD nData = nReplyFrame - FRAME_HEADER;
    if (nData) std::memcpy(pReply, frame + FRAME_HEADER, nData);
    SilentTrace(2, "THidTSP::SendData]");
    return static_cast<int>(nData);
}

bool THidTSP::GetHidCap(HANDLE hHandle, HIDP_CAPS* pCaps) {
    const THidLibrary* pHid = HidLibrary();
    if (!pCaps || !pHid) return false;
    PHIDP_PREPARSED_DATA pPreparsed = NULL;
    if (!pHid->pfnGetPreparsedData(hHandle, &pPreparsed)) return false;
    const bool bRead = pHid->pfnGetCaps(pPreparsed, pCaps) == HIDP_STATUS_SUCCESS;
    pHid->pfnFreePreparsedData(pPreparsed);
    return bRead;
}

bool THidTSP::SenCmd_Hid(HANDLE hHandle, int nMode, int nDirection, BYTE* pFrame, DWORD* pnLength, WORD wReportLength,
                         std::size_t cbFrame) {
    if (!hHandle || !pFrame || !pnLength) return false;
    if (nMode != MODE_FEATURE && nMode != MODE_INPUT_OUTPUT) return false;
    if (wReportLength < MIN_REPORT_LENGTH || wReportLength > BUFFER_SIZE) return false;
    // The report written or read; one direction a call.
    BYTE report[BUFFER_SIZE];
    std::memset(report, 0, sizeof report);
    // Frame bytes one report carries after its report id.
    const DWORD nCarried = wReportLength - 1u;

    if (nDirection == WRITEBUF_FLG) {
        if (*pnLength > nCarried || *pnLength > cbFrame) return false;
        report[0] = 0;  // report id
        std::memcpy(report + 1, pFrame, *pnLength);
        if (nMode == MODE_FEATURE) {
            const THidLibrary* pHid = HidLibrary();
            if (!pHid) return false;
            // A key that is briefly gone (re-enumerating, powering up) comes back within seconds.
            for (int i = 0; i < SEND_ATTEMPTS; ++i) {
                if (pHid->pfnSetFeature(hHandle, report, wReportLength)) return true;
                const DWORD dwReturn = GetLastError();
                SilentTrace(2, "* HidD_SetFeature dwReturn=0x%x", static_cast<unsigned>(dwReturn));
                if (dwReturn != ERROR_DEVICE_NOT_CONNECTED) return false;
                Sleep(DISCONNECTED_PAUSE_MS);
            }
            return false;
        }
        DWORD nWritten = 0;
        if (!Transfer(hHandle, true, report, wReportLength, &nWritten, INFINITE)) {
            SilentTrace(2, " * WriteFile dwReturn=0x%x", static_cast<unsigned>(GetLastError()));
            return false;
        }
        return true;
    }
    if (nDirection != READBUF_FLG || cbFrame < nCarried) return false;

    DWORD nReceived = wReportLength;
    if (nMode == MODE_FEATURE) {
        const THidLibrary* pHid = HidLibrary();
        if (!pHid) return false;
        // The key answers a feature poll at once, with its reply frame or, while it still works
        // on the command, with a report that is not one.
        bool bLast = false;
        for (int i = 0; i < POLL_ATTEMPTS; ++i) {
            std::memset(report, 0, wReportLength);  // report id 0 on every poll
            bLast = pHid->pfnGetFeature(hHandle, report, wReportLength) != FALSE;
            if (bLast && report[1] == REPLY_TAG) break;
            // Only a failed poll has an error of its own; a busy answer waits the short pause.
            const DWORD dwReturn = bLast ? 0 : GetLastError();
            SilentTrace(2, "  * HidD_GetFeature dwReturn=0x%x", static_cast<unsigned>(dwReturn));
            SilentTrace(2, " * HidD_GetFeature i=0x%x", static_cast<unsigned>(i));
            Sleep(dwReturn == ERROR_DEVICE_NOT_CONNECTED ? DISCONNECTED_PAUSE_MS : BUSY_PAUSE_MS);
        }
        if (!bLast) {
            SilentTrace(2, "* HidD_SetFeature dwReturn=0x%x", static_cast<unsigned>(GetLastError()));
            return false;
        }
    } else {
        DWORD nRead = 0;
        const BOOL bRead = Transfer(hHandle, false, report, wReportLength, &nRead, READ_TIMEOUT_MS);
        if (!bRead || report[1] != REPLY_TAG)
            SilentTrace(2, " * ReadFile dwReturn=0x%x", static_cast<unsigned>(bRead ? 0 : GetLastError()));
        SilentTrace(2, " * ReadFile i=0x%x", 0u);
        if (!bRead) {
            SilentTrace(2, " * HidD_SetFeature dwReturn=0x%x", static_cast<unsigned>(GetLastError()));
            return false;
        }
        nReceived = nRead < wReportLength ? nRead : wReportLength;
    }

    // Whatever its first byte, the frame is taken as the report carried it; its length field
    // must stay within the data bytes that actually arrived.
    if (nReceived < MIN_REPORT_LENGTH) return false;
    std::memcpy(pFrame, report + 1, nCarried);
    const DWORD nClaimed = ClaimedLength(pFrame);
    if (nClaimed > nReceived - MIN_REPORT_LENGTH) return false;
    *pnLength = nClaimed + FRAME_HEADER;
    return true;
}
