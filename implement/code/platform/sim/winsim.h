// Control interface of the simulated Windows machine: what tests, fuzz targets, benchmarks and
// gandrel-sim use to lay out a machine (registry, versions, devices, modules, faults) and to
// observe what the code under test did to it. One machine per process.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "win32.h"

namespace winsim {

// A fresh machine: every subsystem back to its defaults (elevated caller, empty registry,
// no devices, no modules beyond the system ones, clock at 0, no debugger output).
void Reset();

// --- Process and threads -------------------------------------------------------------------
void SetProcessId(DWORD pid);
void SetCurrentThreadId(DWORD tid);  // for the calling thread only

// --- Debugger output -----------------------------------------------------------------------
std::vector<std::string> DebugOutput();
void ClearDebugOutput();
// Called with every OutputDebugStringA text as it arrives (null to stop).
void SetDebugOutputEcho(std::function<void(const std::string&)> echo);

// --- Virtual clock -------------------------------------------------------------------------
// Sleep returns at once and records its duration here.
std::vector<DWORD> Sleeps();
void ClearSleeps();
// A wait with a time-out on an event nothing will signal returns WAIT_TIMEOUT at once and
// records its time-out here; both move the clock on.
std::vector<DWORD> TimedOutWaits();
std::uint64_t ClockMs();

// --- Registry ------------------------------------------------------------------------------
// Key paths are written "HKLM\\Software\\..." (HKLM, HKCU, HKCR, HKU or the long root names);
// key and value names compare without case, as on Windows.
void SetElevated(bool elevated);  // unelevated: opening HKLM keys for write access is refused
void CreateRegistryKey(const std::string& key);
void DeleteRegistryKey(const std::string& key);
void SetRegistryValue(const std::string& key, const std::string& name, DWORD type,
                      const std::vector<std::uint8_t>& data);
void SetRegistryString(const std::string& key, const std::string& name, const std::string& text);
void SetRegistryDword(const std::string& key, const std::string& name, DWORD value);
void DeleteRegistryValue(const std::string& key, const std::string& name);
int OpenRegistryHandles();  // keys opened and not yet closed

// --- Modules -------------------------------------------------------------------------------
struct ModuleSpec {
    std::string path;                         // full path, e.g. "C:\\Program Files\\Tool\\TSP_A.dll"
    std::map<std::string, FARPROC> exports;   // by name
    bool loadable = true;                     // false: LoadLibraryA fails with ERROR_MOD_NOT_FOUND
    bool system = false;                      // survives Reset (its counts start again)
};
// Registers a module file; it also exists as a file for directory searches.
void RegisterModule(ModuleSpec desc);
void UnregisterModule(const std::string& path);
int ModuleLoads(const std::string& path);     // successful LoadLibrary calls so far
int ModuleRefCount(const std::string& path);  // current references (0: not loaded)
std::vector<std::string> ModuleFiles();       // every registered module file, in registration order

// --- Devices -------------------------------------------------------------------------------
// What stands behind a device path: CreateFileA on the path opens it, and the handle calls on
// the open handle come to it. Each method returns ERROR_SUCCESS or the Windows error that the
// call fails with. HID and mass-storage devices derive from it; SetupAPI lists their paths.
class Device {
public:
    virtual ~Device() = default;
    virtual DWORD Open(DWORD desiredAccess, DWORD shareMode, DWORD creationDisposition) {
        (void)desiredAccess; (void)shareMode; (void)creationDisposition;
        return ERROR_SUCCESS;
    }
    virtual void Closed() {}
    virtual DWORD Write(const BYTE* data, DWORD size, DWORD* written) {
        (void)data; (void)size; (void)written;
        return ERROR_INVALID_FUNCTION;
    }
    virtual DWORD Read(BYTE* data, DWORD size, DWORD* read) {
        (void)data; (void)size; (void)read;
        return ERROR_INVALID_FUNCTION;
    }
    virtual DWORD IoControl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) {
        (void)code; (void)in; (void)inSize; (void)out; (void)outSize; (void)returned;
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
int OpenFileHandles();  // device handles opened by CreateFileA and not yet closed
int PendingTransfers();  // overlapped transfers neither completed nor cancelled
// kernel32.dll is a system module whose export CancelIoEx Windows XP lacks.
extern const char kKernel32Path[];  // "C:\\Windows\\System32\\kernel32.dll"
void SetCancelIoExPresent(bool present);  // until Reset
std::shared_ptr<Device> DeviceOfHandle(HANDLE handle);

// Lists the device path under a device interface class, for SetupAPI's enumeration of
// present interfaces (in the order added), and makes CreateFileA on the path reach the device.
// Implemented with SetupAPI in sim_setupapi.cpp.
void AddDeviceInterface(const GUID& interfaceClass, const std::string& path, std::shared_ptr<Device> device);

// --- Keys ----------------------------------------------------------------------------------
// The firmware of an attached key, behind a HID or mass-storage device: it takes one request
// frame ("C", 16-bit big-endian length, data), exactly as the transport delivered it (no report
// id, no padding; the length field may lie), and returns the reply frame the key sends back
// ("R", length, data), or nothing when it has no answer. The virtual key (winsim_key.h)
// implements it; tests may script their own.
class KeyFirmware {
public:
    virtual ~KeyFirmware() = default;
    virtual std::vector<std::uint8_t> Exchange(const std::vector<std::uint8_t>& requestFrame) = 0;
};

// Firmware that answers each request frame with the next reply frame a test queued, and with
// nothing once they run out. last is the reply it gave most recently (empty: none).
class QueuedFirmware : public KeyFirmware {
public:
    std::vector<std::uint8_t> Exchange(const std::vector<std::uint8_t>&) override {
        if (replies.empty()) {
            last.clear();
        } else {
            last = replies.front();
            replies.erase(replies.begin());
        }
        return last;
    }
    std::vector<std::vector<std::uint8_t>> replies;
    std::vector<std::uint8_t> last;
};

template <typename F>
FARPROC Export(F* fn) {
    // Through the generic function type, as GetProcAddress's callers cast back.
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(fn));
}

// --- For the simulator's own subsystems ----------------------------------------------------
namespace detail {

struct Object {
    virtual ~Object() = default;
    // Called once when the last handle to it is closed through CloseHandle.
    virtual void OnClose() {}
};

std::recursive_mutex& MachineLock();
HANDLE AddHandle(std::shared_ptr<Object> object);
std::shared_ptr<Object> GetHandle(HANDLE handle);
// The object behind a handle, or nullptr; only while the caller holds MachineLock().
Object* PeekHandle(HANDLE handle);
template <typename T>
std::shared_ptr<T> GetHandleAs(HANDLE handle) {
    return std::dynamic_pointer_cast<T>(GetHandle(handle));
}
bool RemoveHandle(HANDLE handle);
int OpenHandles();
// A wait that timed out on the virtual clock.
void WaitTimedOut(DWORD ms);
// Completes the overlapped transfers whose device can complete them now (sim_file.cpp); waits
// and result queries call it first.
void CompleteReadyTransfers();
// Registers a subsystem's part of Reset(); runs in registration order.
void OnReset(std::function<void()> reset);
bool IEquals(const std::string& a, const std::string& b);
std::string ToUpper(std::string s);
std::string Narrow(const WCHAR* text);

}  // namespace detail
}  // namespace winsim
