// Control interface of the simulated files and devices: what stands behind a device path that
// CreateFileA opens, the handles and overlapped transfers on it, and kernel32.dll's CancelIoEx.
// Reset() removes every device path and clears the faults.
#pragma once

#include <memory>
#include <string>

#include "winsim.h"

namespace winsim {

// What stands behind a device path: CreateFileA on the path opens it, and the handle calls on
// the open handle come to it. Each method returns ERROR_SUCCESS or the Windows error that the
// call fails with. HID and mass-storage devices derive from it; SetupAPI lists their paths.
class Device {
public:
    virtual ~Device() = default;
    virtual DWORD Open(DWORD desiredAccess, DWORD shareMode, DWORD creationDisposition) {
        (void)desiredAccess;
        (void)shareMode;
        (void)creationDisposition;
        return ERROR_SUCCESS;
    }
    virtual void Closed() {}
    virtual DWORD Write(const BYTE* data, DWORD size, DWORD* written) {
        (void)data;
        (void)size;
        (void)written;
        return ERROR_INVALID_FUNCTION;
    }
    virtual DWORD Read(BYTE* data, DWORD size, DWORD* read) {
        (void)data;
        (void)size;
        (void)read;
        return ERROR_INVALID_FUNCTION;
    }
    virtual DWORD IoControl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) {
        (void)code;
        (void)in;
        (void)inSize;
        (void)out;
        (void)outSize;
        (void)returned;
        return ERROR_INVALID_FUNCTION;
    }
    // Whether a read now would have to wait for data. On a handle opened with
    // FILE_FLAG_OVERLAPPED such a read is left pending until the device has data for it (or it
    // is cancelled); on any other handle Read is called and reports what it reports.
    virtual bool ReadWaits() const { return false; }
};
// Makes CreateFileA on the path (compared without case) reach the device.
void AddDevicePath(const std::string& path, std::shared_ptr<Device> device);
void RemoveDevicePath(const std::string& path);
std::shared_ptr<Device> DeviceOfHandle(HANDLE handle);
int OpenFileHandles();   // device handles opened by CreateFileA and not yet closed
int PendingTransfers();  // overlapped transfers neither completed nor cancelled

// kernel32.dll is a system module: registered at start-up and kept through Reset.
extern const char kKernel32Path[];  // "C:\\Windows\\System32\\kernel32.dll"

// Faults, until changed or Reset.
struct FileFaults {
    bool cancelIoExMissing = false;  // kernel32 has no CancelIoEx, as on Windows XP
    // kernel32 has no AddDllDirectory, and LoadLibraryExA refuses the search flags with
    // ERROR_INVALID_PARAMETER, as on Windows 7 without its update
    bool searchFlagsMissing = false;
    // The CreateFileA of failedOpenPath (compared without case) with this number from now fails
    // with failedOpenError (1: the next); the opens before and after it open as they would.
    std::string failedOpenPath;
    int failingOpen = 0;
    DWORD failedOpenError = ERROR_ACCESS_DENIED;
};
void SetFileFaults(const FileFaults& faults);

}  // namespace winsim
