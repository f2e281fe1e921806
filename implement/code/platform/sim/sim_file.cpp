// CreateFileA on device paths and the handle calls that go to the device behind them.
#include "winsim.h"

namespace {

using winsim::detail::MachineLock;

// Device paths by their upper-case form, the way CreateFileA compares them: a lookup costs the
// same with eight devices or thousands.
std::map<std::string, std::shared_ptr<winsim::Device>>& Devices() {
    static std::map<std::string, std::shared_ptr<winsim::Device>> d;
    return d;
}

int g_openFiles = 0;

struct FileHandle : winsim::detail::Object {
    std::shared_ptr<winsim::Device> device;
    void OnClose() override {
        {
            std::lock_guard<std::recursive_mutex> guard(MachineLock());
            --g_openFiles;
        }
        device->Closed();
    }
};

const bool g_registered = [] {
    winsim::detail::OnReset([] {
        std::lock_guard<std::recursive_mutex> guard(MachineLock());
        Devices().clear();
        g_openFiles = 0;
    });
    return true;
}();

std::shared_ptr<winsim::Device> DeviceOf(HANDLE h) {
    auto f = winsim::detail::GetHandleAs<FileHandle>(h);
    return f ? f->device : nullptr;
}

}  // namespace

namespace winsim {

void AddDevicePath(const std::string& path, std::shared_ptr<Device> device) {
    std::lock_guard<std::recursive_mutex> guard(MachineLock());
    Devices()[detail::ToUpper(path)] = std::move(device);
}

void RemoveDevicePath(const std::string& path) {
    std::lock_guard<std::recursive_mutex> guard(MachineLock());
    Devices().erase(detail::ToUpper(path));
}

int OpenFileHandles() {
    std::lock_guard<std::recursive_mutex> guard(MachineLock());
    return g_openFiles;
}

std::shared_ptr<Device> DeviceOfHandle(HANDLE handle) { return DeviceOf(handle); }

}  // namespace winsim

extern "C" {

HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, LPSECURITY_ATTRIBUTES,
                          DWORD dwCreationDisposition, DWORD, HANDLE) {
    std::shared_ptr<winsim::Device> device;
    {
        std::lock_guard<std::recursive_mutex> guard(MachineLock());
        if (lpFileName) {
            auto it = Devices().find(winsim::detail::ToUpper(lpFileName));
            if (it != Devices().end()) device = it->second;
        }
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
    f->device = device;
    {
        std::lock_guard<std::recursive_mutex> guard(MachineLock());
        ++g_openFiles;
    }
    SetLastError(ERROR_SUCCESS);
    return winsim::detail::AddHandle(f);
}

BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                     LPOVERLAPPED) {
    auto device = DeviceOf(hFile);
    if (!device) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    DWORD done = 0;
    const DWORD err = device->Read(static_cast<BYTE*>(lpBuffer), nNumberOfBytesToRead, &done);
    if (lpNumberOfBytesRead) *lpNumberOfBytesRead = done;
    if (err != ERROR_SUCCESS) {
        SetLastError(err);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
                      LPOVERLAPPED) {
    auto device = DeviceOf(hFile);
    if (!device) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    DWORD done = 0;
    const DWORD err = device->Write(static_cast<const BYTE*>(lpBuffer), nNumberOfBytesToWrite, &done);
    if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
    if (err != ERROR_SUCCESS) {
        SetLastError(err);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                            LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned, LPOVERLAPPED) {
    auto device = DeviceOf(hDevice);
    if (!device) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    DWORD returned = 0;
    const DWORD err =
        device->IoControl(dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer, nOutBufferSize, &returned);
    if (lpBytesReturned) *lpBytesReturned = returned;
    if (err != ERROR_SUCCESS) {
        SetLastError(err);
        return FALSE;
    }
    return TRUE;
}

}  // extern "C"
