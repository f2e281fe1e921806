#include "setupapi_walk.h"

#include <cstring>
#include <memory>
#include <new>

#include "name_list.h"
#include "trace.h"

namespace {

// A failing call that left no error still has to end the walk.
DWORD ErrorOrFailure(DWORD dwError) { return dwError != 0 ? dwError : static_cast<DWORD>(ERROR_GEN_FAILURE); }

}  // namespace

TInterfaceWalk WalkPresentInterfaces(const GUID& guidClass, TInterfaceVisitor pfnVisit, void* pContext) {
    TInterfaceWalk walk = {0, false, false, false, 0};
    HDEVINFO hDevInfo = SetupDiGetClassDevsA(&guidClass, NULL, NULL, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    // Windows says "no set" with INVALID_HANDLE_VALUE; a null set is refused as well.
    if (hDevInfo == NULL || hDevInfo == INVALID_HANDLE_VALUE) return walk;
    walk.bHadSet = true;

    const DWORD dwFixedSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    const std::size_t nPathOffset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
    for (DWORD dwIndex = 0; walk.dwError == 0; ++dwIndex) {
        SP_DEVICE_INTERFACE_DATA ifData;
        std::memset(&ifData, 0, sizeof ifData);
        ifData.cbSize = sizeof ifData;
        if (!SetupDiEnumDeviceInterfaces(hDevInfo, NULL, &guidClass, dwIndex, &ifData)) {
            walk.dwError = ErrorOrFailure(GetLastError());
            walk.bEnumFailed = true;
            break;
        }

        DWORD dwRequired = 0;
        if (!SetupDiGetDeviceInterfaceDetailA(hDevInfo, &ifData, NULL, 0, &dwRequired, NULL)) {
            const DWORD dwError = GetLastError();
            if (dwError != ERROR_INSUFFICIENT_BUFFER) {
                walk.dwError = ErrorOrFailure(dwError);
                break;
            }
        }
        // The record always holds its fixed part, whatever size SetupAPI asked for.
        const DWORD dwSize = dwRequired < dwFixedSize ? dwFixedSize : dwRequired;
        std::unique_ptr<char[]> pRecord(new (std::nothrow) char[dwSize]);
        if (!pRecord) {
            SilentTrace(2, "WalkPresentInterfaces err,%s,%d,no memory for a detail record of %u bytes", __FILE__,
                        __LINE__, static_cast<unsigned>(dwSize));
            walk.dwError = ERROR_NOT_ENOUGH_MEMORY;
            break;
        }
        SP_DEVICE_INTERFACE_DETAIL_DATA_A* pDetail =
            reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(pRecord.get());
        // The size of the fixed part as this build declares it: 5 on 32-bit Windows, 8 on 64-bit.
        pDetail->cbSize = dwFixedSize;
        if (!SetupDiGetDeviceInterfaceDetailA(hDevInfo, &ifData, pDetail, dwSize, NULL, NULL)) {
            walk.dwError = ErrorOrFailure(GetLastError());
            break;
        }
        // The path must end inside the record and fit a device path buffer.
        const char* szPath = pRecord.get() + nPathOffset;
        const std::size_t nRoom = dwSize - nPathOffset;
        const void* pNul = std::memchr(szPath, 0, nRoom);
        if (pNul) {
            const std::size_t nLength = static_cast<std::size_t>(static_cast<const char*>(pNul) - szPath);
            if (nLength > 0 && nLength < TSP_PATH_SIZE && pfnVisit && pfnVisit(szPath, pContext)) ++walk.nKept;
        }
    }

    walk.bReleased = SetupDiDestroyDeviceInfoList(hDevInfo) != FALSE;
    return walk;
}

bool AppendDevicePath(char* szOut, std::size_t cbOut, std::size_t* pnUsed, const char* szPath) {
    if (!szOut || !pnUsed) return false;
    TNameListWriter list(szOut, cbOut, *pnUsed);
    if (!list.AppendText(szPath)) return false;
    *pnUsed = list.Used();
    return true;
}
