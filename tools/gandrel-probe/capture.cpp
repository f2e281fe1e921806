// The capture: the probe's own copy of the library makes the key check while the driver calls it
// imports are pointed at recorders that pass each call on and note what it carried, what came
// back, the Windows error and the time it took. The probe's import table is the one place every
// such call goes through, here as under gandrel-sim's runner, whose served calls the recorders
// then pass the calls on to.
#include <windows.h>
#include <hidsdi.h>
#include <hidpi.h>
#include <winioctl.h>
#include <ntddscsi.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <type_traits>
#include <string>
#include <vector>

#include "capture.h"
#include "channel_fingerprint.h"
#include "dbm.h"
#include "dtm_machine.h"
#include "gandrel_version.h"
#include "hex_codec.h"
#include "key_explain.h"
#include "library_facts.h"
#include "new_file.h"

namespace probe {
namespace {

// --- What the recorders saw -------------------------------------------------------------------

struct Step {
    const char* call;
    bool send;
    std::vector<BYTE> bytes;
    bool hasCount = false;
    DWORD count = 0;
    DWORD error = 0;
    DWORD ms = 0;
    bool hangs = false;
};

struct DeviceRecord {
    bool hasVendor = false;
    USHORT vendorId = 0;
    bool hasCaps = false;
    USHORT inputLength = 0, outputLength = 0, featureLength = 0;
    bool openFailed = false;
    DWORD openError = 0;
    std::vector<Step> steps;
};

// An overlapped transfer started and not yet seen to end.
struct Pending {
    std::string path;
    std::size_t step;
    BYTE* buffer;
    DWORD size;
    DWORD started;
    HANDLE event;  // as the transfer was started with it
    bool timedOut;
};

struct Recorder {
    CRITICAL_SECTION lock;
    std::map<std::string, DeviceRecord> devices;
    std::map<HANDLE, std::string> handles;
    std::map<PHIDP_PREPARSED_DATA, std::string> preparsed;
    std::map<OVERLAPPED*, Pending> pending;
};
Recorder* g_recorder = nullptr;

struct Locked {
    Locked() { EnterCriticalSection(&g_recorder->lock); }
    ~Locked() { LeaveCriticalSection(&g_recorder->lock); }
};

// What the import table held before the recorders: Windows' functions, or the runner's.
struct Originals {
    decltype(&CreateFileA) createFile;
    decltype(&CloseHandle) closeHandle;
    decltype(&ReadFile) readFile;
    decltype(&WriteFile) writeFile;
    decltype(&GetOverlappedResult) overlappedResult;
    decltype(&WaitForSingleObject) waitForObject;
    decltype(&DeviceIoControl) ioControl;
    decltype(&GetProcAddress) procAddress;
    decltype(&GetTickCount) tickCount;
    decltype(&HidD_GetAttributes) getAttributes;
    decltype(&HidD_GetPreparsedData) getPreparsed;
    decltype(&HidP_GetCaps) getCaps;
    decltype(&HidD_SetFeature) setFeature;
    decltype(&HidD_GetFeature) getFeature;
};
Originals g_real;

DWORD Now() { return g_real.tickCount(); }

// The device a handle opened, or null.
DeviceRecord* DeviceOf(HANDLE h, std::string* path = nullptr) {
    auto it = g_recorder->handles.find(h);
    if (it == g_recorder->handles.end()) return nullptr;
    if (path) *path = it->second;
    return &g_recorder->devices[it->second];
}

// The frame a report or buffer carries from `at` on: tag and length, then as much data as the
// length claims and the bytes hold.
std::vector<BYTE> FrameIn(const BYTE* p, DWORD n, DWORD at) {
    if (!p || n <= at) return {};
    const DWORD carried = n - at;
    const DWORD header = carried < 3 ? carried : 3;
    std::vector<BYTE> frame(p + at, p + at + header);
    if (header == 3) {
        const DWORD claimed = static_cast<DWORD>(p[at + 1]) * 256 + p[at + 2];
        frame.insert(frame.end(), p + at + 3, p + at + 3 + (claimed < carried - 3 ? claimed : carried - 3));
    }
    return frame;
}

// Delivered bytes without the zeros after the last byte that is not one, which replay restores;
// a frame that starts at `at` (with a tag) is kept whole, as far as its length claims and the
// bytes reach.
std::vector<BYTE> Trimmed(const BYTE* p, DWORD n, DWORD at) {
    if (!p) return {};
    DWORD end = n;
    while (end > 0 && p[end - 1] == 0) --end;
    if (n >= at + 3 && p[at] != 0) {
        const DWORD frameEnd = at + 3 + static_cast<DWORD>(p[at + 1]) * 256 + p[at + 2];
        const DWORD kept = frameEnd < n ? frameEnd : n;
        if (kept > end) end = kept;
    }
    return std::vector<BYTE>(p, p + end);
}

std::size_t Add(DeviceRecord* d, Step step) {
    d->steps.push_back(std::move(step));
    return d->steps.size() - 1;
}

// Whether the handle is one of a device the check opened: only those calls are recorded, and
// only they read the clock, which under gandrel-sim's runner is itself a call over the files
// these recorders see.
bool IsRecorded(HANDLE h) {
    Locked l;
    return g_recorder->handles.count(h) != 0;
}

bool IsDevicePath(const char* p) {
    return p && p[0] == '\\' && p[1] == '\\' && (p[2] == '?' || p[2] == '.') && p[3] == '\\';
}

// --- The recorders ----------------------------------------------------------------------------
// Each passes the call on as it was made and leaves the last error as the call left it.

HANDLE WINAPI R_CreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD disposition,
                            DWORD flags, HANDLE templ) {
    const HANDLE h = g_real.createFile(path, access, share, sa, disposition, flags, templ);
    const DWORD error = GetLastError();
    if (IsDevicePath(path)) {
        Locked l;
        DeviceRecord& d = g_recorder->devices[path];
        if (h == INVALID_HANDLE_VALUE) {
            d.openFailed = true;
            d.openError = error;
        } else {
            g_recorder->handles[h] = path;
        }
    }
    SetLastError(error);
    return h;
}

BOOL WINAPI R_CloseHandle(HANDLE h) {
    {
        Locked l;
        g_recorder->handles.erase(h);
    }
    return g_real.closeHandle(h);
}

BOOLEAN WINAPI R_GetAttributes(HANDLE h, PHIDD_ATTRIBUTES attributes) {
    const BOOLEAN ok = g_real.getAttributes(h, attributes);
    const DWORD error = GetLastError();
    Locked l;
    if (DeviceRecord* d = DeviceOf(h)) {
        if (ok && attributes) {
            d->hasVendor = true;
            d->vendorId = attributes->VendorID;
        }
    }
    SetLastError(error);
    return ok;
}

BOOLEAN WINAPI R_GetPreparsed(HANDLE h, PHIDP_PREPARSED_DATA* data) {
    const BOOLEAN ok = g_real.getPreparsed(h, data);
    const DWORD error = GetLastError();
    Locked l;
    std::string path;
    if (ok && data && DeviceOf(h, &path)) g_recorder->preparsed[*data] = path;
    SetLastError(error);
    return ok;
}

NTSTATUS WINAPI R_GetCaps(PHIDP_PREPARSED_DATA data, PHIDP_CAPS caps) {
    const NTSTATUS status = g_real.getCaps(data, caps);
    const DWORD error = GetLastError();
    Locked l;
    auto it = g_recorder->preparsed.find(data);
    if (it != g_recorder->preparsed.end() && status == HIDP_STATUS_SUCCESS && caps) {
        DeviceRecord& d = g_recorder->devices[it->second];
        d.hasCaps = true;
        d.inputLength = caps->InputReportByteLength;
        d.outputLength = caps->OutputReportByteLength;
        d.featureLength = caps->FeatureReportByteLength;
    }
    SetLastError(error);
    return status;
}

// A feature report sent or fetched: the bytes sent, or those that came back when the call
// succeeded.
BOOLEAN Feature(BOOLEAN(WINAPI* real)(HANDLE, PVOID, ULONG), bool send, HANDLE h, PVOID report, ULONG length) {
    if (!IsRecorded(h)) return real(h, report, length);
    const DWORD started = Now();
    const BOOLEAN ok = real(h, report, length);
    const DWORD error = ok ? 0 : GetLastError();
    const DWORD ms = Now() - started;
    Locked l;
    if (DeviceRecord* d = DeviceOf(h)) {
        const BYTE* bytes = static_cast<const BYTE*>(report);
        Step s{send ? "set_feature" : "get_feature", send,
               send ? FrameIn(bytes, length, 1) : ok ? Trimmed(bytes, length, 1) : std::vector<BYTE>()};
        s.error = error;
        s.ms = ms;
        Add(d, s);
    }
    SetLastError(error);
    return ok;
}

BOOLEAN WINAPI R_SetFeature(HANDLE h, PVOID report, ULONG length) {
    return Feature(g_real.setFeature, true, h, report, length);
}

BOOLEAN WINAPI R_GetFeature(HANDLE h, PVOID report, ULONG length) {
    return Feature(g_real.getFeature, false, h, report, length);
}

// A transfer on an input/output key's handle: noted when it starts, completed when its end is
// seen (at once, or by GetOverlappedResult).
void Started(HANDLE h, bool write, BYTE* buffer, DWORD size, BOOL ok, DWORD error, DWORD started, LPDWORD done,
             LPOVERLAPPED ov) {
    // The clock is read before the lock is taken: under the runner it is a call over the pipe,
    // whose other users may be waiting for this lock in a recorder of their own.
    const DWORD now = Now();
    Locked l;
    std::string path;
    DeviceRecord* d = DeviceOf(h, &path);
    if (!d) return;
    Step s{write ? "write" : "read", write, write ? FrameIn(buffer, size, 1) : std::vector<BYTE>()};
    const bool inFlight = ov && (ok || error == ERROR_IO_PENDING);
    if (!inFlight) {
        s.error = ok ? 0 : error;
        s.ms = now - started;
        if (!write && ok) {
            s.bytes = Trimmed(buffer, done ? *done : size, 1);
            s.hasCount = true;
            s.count = done ? *done : size;
        }
    }
    const std::size_t at = Add(d, s);
    if (inFlight) g_recorder->pending[ov] = Pending{path, at, buffer, size, started, ov->hEvent, false};
}

BOOL WINAPI R_WriteFile(HANDLE h, LPCVOID data, DWORD size, LPDWORD done, LPOVERLAPPED ov) {
    if (!IsRecorded(h)) return g_real.writeFile(h, data, size, done, ov);
    const DWORD started = Now();
    const BOOL ok = g_real.writeFile(h, data, size, done, ov);
    const DWORD error = ok ? 0 : GetLastError();
    Started(h, true, static_cast<BYTE*>(const_cast<void*>(data)), size, ok, error, started, done, ov);
    SetLastError(error);
    return ok;
}

BOOL WINAPI R_ReadFile(HANDLE h, LPVOID data, DWORD size, LPDWORD done, LPOVERLAPPED ov) {
    if (!IsRecorded(h)) return g_real.readFile(h, data, size, done, ov);
    const DWORD started = Now();
    const BOOL ok = g_real.readFile(h, data, size, done, ov);
    const DWORD error = ok ? 0 : GetLastError();
    Started(h, false, static_cast<BYTE*>(data), size, ok, error, started, done, ov);
    SetLastError(error);
    return ok;
}

// A wait on a transfer's event that gives up: the key did not answer in the time the library
// allows, whatever the transfer does while it is cancelled.
DWORD WINAPI R_WaitForSingleObject(HANDLE h, DWORD ms) {
    const DWORD result = g_real.waitForObject(h, ms);
    const DWORD error = GetLastError();
    if (result != WAIT_OBJECT_0) {
        Locked l;
        for (auto& p : g_recorder->pending)
            if (p.second.event == h) p.second.timedOut = true;
    }
    SetLastError(error);
    return result;
}

BOOL WINAPI R_GetOverlappedResult(HANDLE h, LPOVERLAPPED ov, LPDWORD done, BOOL wait) {
    if (!IsRecorded(h)) return g_real.overlappedResult(h, ov, done, wait);
    const BOOL ok = g_real.overlappedResult(h, ov, done, wait);
    const DWORD error = ok ? 0 : GetLastError();
    const DWORD now = Now();
    Locked l;
    auto it = g_recorder->pending.find(ov);
    if (it != g_recorder->pending.end() && (ok || error != ERROR_IO_INCOMPLETE)) {
        const Pending p = it->second;
        g_recorder->pending.erase(it);
        Step& s = g_recorder->devices[p.path].steps[p.step];
        if (p.timedOut && !s.send) {
            // Its time is the wait's, which the library's own wait spends again on replay.
            s.hangs = true;
        } else {
            s.error = error;
            s.ms = now - p.started;
            if (!s.send && ok) {
                const DWORD n = done && *done < p.size ? *done : p.size;
                s.bytes = Trimmed(p.buffer, n, 1);
                s.hasCount = true;
                s.count = done ? *done : 0;
            }
        }
    }
    SetLastError(error);
    return ok;
}

BOOL WINAPI R_DeviceIoControl(HANDLE h, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                              LPDWORD returned, LPOVERLAPPED ov) {
    SCSI_PASS_THROUGH_DIRECT sent;
    if (!IsRecorded(h)) return g_real.ioControl(h, code, in, inSize, out, outSize, returned, ov);
    const bool passThrough = code == IOCTL_SCSI_PASS_THROUGH_DIRECT && in && inSize >= sizeof sent;
    if (passThrough) std::memcpy(&sent, in, sizeof sent);
    const DWORD started = Now();
    const BOOL ok = g_real.ioControl(h, code, in, inSize, out, outSize, returned, ov);
    const DWORD error = ok ? 0 : GetLastError();
    const DWORD ms = Now() - started;
    const bool write = passThrough && sent.Cdb[0] == 0xFA && sent.Cdb[1] == 0x3A;
    const bool read = passThrough && sent.Cdb[0] == 0xFA && sent.Cdb[1] == 0x08;
    if (write || read) {
        Locked l;
        if (DeviceRecord* d = DeviceOf(h)) {
            BYTE* data = static_cast<BYTE*>(sent.DataBuffer);
            Step s{write ? "write" : "read", write,
                   write ? std::vector<BYTE>(data, data + (data ? sent.DataTransferLength : 0)) : std::vector<BYTE>()};
            s.error = error;
            s.ms = ms;
            if (read && ok && out && outSize >= sizeof sent) {
                SCSI_PASS_THROUGH_DIRECT back;
                std::memcpy(&back, out, sizeof back);
                s.bytes = Trimmed(data, sent.DataTransferLength, 0);
                s.hasCount = true;
                s.count = back.DataTransferLength;
            }
            Add(d, s);
        }
    }
    SetLastError(error);
    return ok;
}

// A recorder stands in for the function only where their types agree exactly.
static_assert(std::is_same<decltype(&R_CreateFileA), decltype(&CreateFileA)>::value, "CreateFileA");
static_assert(std::is_same<decltype(&R_CloseHandle), decltype(&CloseHandle)>::value, "CloseHandle");
static_assert(std::is_same<decltype(&R_ReadFile), decltype(&ReadFile)>::value, "ReadFile");
static_assert(std::is_same<decltype(&R_WriteFile), decltype(&WriteFile)>::value, "WriteFile");
static_assert(std::is_same<decltype(&R_GetOverlappedResult), decltype(&GetOverlappedResult)>::value, "GetOverlappedResult");
static_assert(std::is_same<decltype(&R_WaitForSingleObject), decltype(&WaitForSingleObject)>::value, "WaitForSingleObject");
static_assert(std::is_same<decltype(&R_DeviceIoControl), decltype(&DeviceIoControl)>::value, "DeviceIoControl");
static_assert(std::is_same<decltype(&R_GetAttributes), decltype(&HidD_GetAttributes)>::value, "HidD_GetAttributes");
static_assert(std::is_same<decltype(&R_GetPreparsed), decltype(&HidD_GetPreparsedData)>::value, "HidD_GetPreparsedData");
static_assert(std::is_same<decltype(&R_GetCaps), decltype(&HidP_GetCaps)>::value, "HidP_GetCaps");
static_assert(std::is_same<decltype(&R_SetFeature), decltype(&HidD_SetFeature)>::value, "HidD_SetFeature");
static_assert(std::is_same<decltype(&R_GetFeature), decltype(&HidD_GetFeature)>::value, "HidD_GetFeature");

template <typename F>
FARPROC Far(F f) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(f));
}

// The HID class library is looked up at run time: its functions are recorded as they are handed out.
FARPROC WINAPI R_GetProcAddress(HMODULE module, LPCSTR name) {
    const FARPROC p = g_real.procAddress(module, name);
    if (!p || reinterpret_cast<ULONG_PTR>(name) <= 0xFFFF) return p;
    struct Wrap {
        const char* name;
        FARPROC* real;
        FARPROC recorder;
    };
    const Wrap wraps[] = {
        {"HidD_GetAttributes", reinterpret_cast<FARPROC*>(&g_real.getAttributes), Far(&R_GetAttributes)},
        {"HidD_GetPreparsedData", reinterpret_cast<FARPROC*>(&g_real.getPreparsed), Far(&R_GetPreparsed)},
        {"HidP_GetCaps", reinterpret_cast<FARPROC*>(&g_real.getCaps), Far(&R_GetCaps)},
        {"HidD_SetFeature", reinterpret_cast<FARPROC*>(&g_real.setFeature), Far(&R_SetFeature)},
        {"HidD_GetFeature", reinterpret_cast<FARPROC*>(&g_real.getFeature), Far(&R_GetFeature)},
    };
    for (const Wrap& w : wraps) {
        if (std::strcmp(name, w.name) != 0) continue;
        *w.real = p;
        return w.recorder;
    }
    return p;
}

// --- The import table ---------------------------------------------------------------------------

struct Patch {
    const char* name;
    void** real;
    void* recorder;
};

struct Patched {
    ULONG_PTR* slot;
    ULONG_PTR value;
};

bool WriteSlot(ULONG_PTR* slot, ULONG_PTR value) {
    DWORD old = 0;
    if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old)) return false;
    *slot = value;
    DWORD ignored = 0;
    VirtualProtect(slot, sizeof *slot, old, &ignored);
    return true;
}

// Points the probe's kernel32 imports named in `patches` at the recorders; what was there goes
// to *real and to `undo`.
void PatchImports(const std::vector<Patch>& patches, std::vector<Patched>* undo) {
    BYTE* base = reinterpret_cast<BYTE*>(GetModuleHandleA(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!dir.VirtualAddress) return;
    for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name; ++d) {
        if (lstrcmpiA(reinterpret_cast<const char*>(base + d->Name), "kernel32.dll") != 0) continue;
        const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(
            base + (d->OriginalFirstThunk ? d->OriginalFirstThunk : d->FirstThunk));
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const char* name = reinterpret_cast<const char*>(
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData)->Name);
            for (const Patch& p : patches) {
                if (std::strcmp(name, p.name) != 0) continue;
                ULONG_PTR* slot = reinterpret_cast<ULONG_PTR*>(&slots->u1.Function);
                const ULONG_PTR was = *slot;
                // The function passed on to is in place before any thread can reach the recorder.
                *p.real = reinterpret_cast<void*>(was);
                if (!WriteSlot(slot, reinterpret_cast<ULONG_PTR>(p.recorder))) continue;
                undo->push_back(Patched{slot, was});
            }
        }
    }
}

template <typename F>
void** Slot(F* f) {
    return reinterpret_cast<void**>(f);
}
template <typename F>
void* Code(F f) {
    return reinterpret_cast<void*>(reinterpret_cast<void (*)()>(f));
}

// --- The scenario ---------------------------------------------------------------------------------

// A JSON text. Bytes outside ASCII are written as the Latin-1 characters they would be.
std::string Text(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char sz[8];
            std::snprintf(sz, sizeof sz, "\\u%04x", c);
            out += sz;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string HexText(const std::vector<BYTE>& bytes) {
    std::string hex(2 * bytes.size() + 1, '\0');
    BytesToHex(&hex[0], bytes.data(), static_cast<int>(bytes.size()));
    hex.resize(2 * bytes.size());
    return "\"" + hex + "\"";
}

std::string Number(unsigned long long n) { return std::to_string(n); }

std::string StepJson(const Step& s, bool hid) {
    std::string out = "{\"call\": " + Text(s.call);
    if (s.hangs) {
        out += ", \"hangs\": true";
    } else {
        const char* member = hid && !s.send ? "report" : "frame";
        if (s.send || !s.bytes.empty()) out += std::string(", \"") + member + "\": " + HexText(s.bytes);
        if (s.hasCount) out += ", \"count\": " + Number(s.count);
        if (s.error) out += ", \"error\": " + Number(s.error);
    }
    if (s.ms) out += ", \"ms\": " + Number(s.ms);
    return out + "}";
}

bool Contains(const std::string& text, const char* part) {
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return lower.find(part) != std::string::npos;
}

// One key of the scenario, as its provider listed it and the recorders saw it.
std::string KeyJson(const std::string& name, std::vector<std::string>* notes, unsigned* steps) {
    const std::string path = key_explain::PathOf(name);
    const bool hid = name.size() >= 2 && name.compare(name.size() - 2, 2, "02") == 0;
    const DeviceRecord& d = g_recorder->devices[path];
    std::string out = "    {\"transport\": " + Text(hid ? "hid" : "mass-storage") + ", \"path\": " + Text(path);
    if (hid) {
        if (d.hasVendor && d.vendorId != GANDREL_VENDOR_ID) out += ", \"vendor_id\": " + Number(d.vendorId);
        if (d.hasCaps) {
            const bool inputOutput = d.inputLength != 0;
            out += std::string(", \"reports\": \"") + (inputOutput ? "input-output" : "feature") + "\", \"report_length\": " +
                   Number(inputOutput ? d.inputLength : d.featureLength);
            if (inputOutput && d.outputLength != d.inputLength)
                notes->push_back(path + ": its output reports are " + Number(d.outputLength) +
                                 " bytes, its input reports " + Number(d.inputLength) +
                                 "; the replayed key has both of the input length");
        } else {
            notes->push_back(path + ": its report lengths could not be read; the replayed key has the default ones");
        }
    } else {
        if (Contains(path, "{53f56308-b6bf-11d0-94f2-00a0c91efb8b}")) out += ", \"class\": \"cdrom\"";
        if (d.openFailed && d.steps.empty()) {
            out += ", \"unopenable\": true";
            if (d.openError != ERROR_ACCESS_DENIED)
                notes->push_back(path + ": it did not open (Windows error " + Number(d.openError) +
                                 "); the replayed key refuses with error 5, access denied");
        }
    }
    out += ", \"recorded\": [";
    for (std::size_t i = 0; i < d.steps.size(); ++i) out += (i ? ",\n      " : "\n      ") + StepJson(d.steps[i], hid);
    *steps += static_cast<unsigned>(d.steps.size());
    return out + (d.steps.empty() ? "]}" : "\n    ]}");
}

// A registry value as the scenario holds it, or a note saying why it cannot.
void RegistryValueJson(HKEY root, const char* shownRoot, const std::string& key, const char* name,
                       std::vector<std::string>* entries, std::vector<std::string>* notes) {
    HKEY h = nullptr;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_QUERY_VALUE, &h) != ERROR_SUCCESS) return;
    DWORD type = 0, size = 0;
    std::vector<BYTE> data;
    LONG status = RegQueryValueExA(h, name, nullptr, &type, nullptr, &size);
    if (status == ERROR_SUCCESS) {
        data.assign(size, 0);
        status = RegQueryValueExA(h, name, nullptr, &type, data.data(), &size);
        data.resize(size < data.size() ? size : data.size());
    }
    RegCloseKey(h);
    if (status != ERROR_SUCCESS) return;
    const std::string where = std::string(shownRoot) + "\\" + key;
    std::string head = "    {\"key\": " + Text(where) + ", \"name\": " + Text(name) + ", ";
    const std::string full = where + " " + name;
    if (type == REG_SZ) {
        std::size_t n = 0;
        while (n < data.size() && data[n]) ++n;
        const std::string text(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
        if (n + 1 != data.size())
            notes->push_back(full + ": its " + Number(data.size()) +
                             " bytes are not one text and its end; the replay holds the text up to the first zero byte");
        for (unsigned char c : text)
            if (c >= 0x80) {
                notes->push_back(full + ": holds bytes outside ASCII, written as Latin-1 characters");
                break;
            }
        entries->push_back(head + "\"type\": \"REG_SZ\", \"data\": " + Text(text) + "}");
    } else if ((type == REG_DWORD && data.size() == 4) || (type == REG_QWORD && data.size() == 8)) {
        unsigned long long v = 0;
        for (std::size_t i = data.size(); i-- > 0;) v = v << 8 | data[i];
        entries->push_back(head + "\"type\": \"" + (type == REG_DWORD ? "REG_DWORD" : "REG_QWORD") + "\", \"data\": " + Number(v) + "}");
    } else if (type == REG_BINARY) {
        entries->push_back(head + "\"type\": \"REG_BINARY\", \"data\": " + HexText(data) + "}");
    } else {
        notes->push_back(full + ": of type " + Number(type) + " and " + Number(data.size()) +
                         " bytes, which a scenario cannot hold; left out");
    }
}

std::string WindowsJson() {
    OSVERSIONINFOA info;
    std::memset(&info, 0, sizeof info);
    info.dwOSVersionInfoSize = sizeof info;
    const DWORD platform = GetVersionExA(&info) ? info.dwPlatformId : 2;
    DWORD major = info.dwMajorVersion, minor = info.dwMinorVersion, build = info.dwBuildNumber & 0xFFFF;
    QueryNtVersionNumbers(major, minor, build);
    DWORD session = 1;
    if (!GetTokenSessionId(session)) session = 0;
    bool elevated = true;
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        TOKEN_ELEVATION e;
        DWORD n = 0;
        // Before Vista there is no elevation: every administrator is elevated.
        if (GetTokenInformation(token, TokenElevation, &e, sizeof e, &n)) elevated = e.TokenIsElevated != 0;
        CloseHandle(token);
    }
    return "{\"platform\": " + Number(platform) + ", \"major\": " + Number(major) + ", \"minor\": " + Number(minor) +
           ", \"build\": " + Number(build) + ", \"session\": " + Number(session) +
           ", \"elevated\": " + (elevated ? "true" : "false") + "}";
}

std::string Joined(const std::vector<std::string>& items, const char* between) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? between : "") + items[i];
    return out;
}

std::uint64_t Milliseconds() { return Now(); }

// The recorder of one capture. It outlives the capture: a thread that entered a recorder just
// before the imports were given back may still be reading it.
struct Recording {
    Recording() {
        static Recorder* recorder = [] {
            Recorder* r = new Recorder;
            InitializeCriticalSection(&r->lock);
            return r;
        }();
        g_recorder = recorder;
        Locked l;
        recorder->devices.clear();
        recorder->handles.clear();
        recorder->preparsed.clear();
        recorder->pending.clear();
    }
};

}  // namespace

bool CaptureMachine(const char* szFile, bool replace, const char* szVersion, CaptureResult* pResult, std::string* pError) {
    Recording recording;
    const std::vector<Patch> patches = {
        {"CreateFileA", Slot(&g_real.createFile), Code(&R_CreateFileA)},
        {"CloseHandle", Slot(&g_real.closeHandle), Code(&R_CloseHandle)},
        {"ReadFile", Slot(&g_real.readFile), Code(&R_ReadFile)},
        {"WriteFile", Slot(&g_real.writeFile), Code(&R_WriteFile)},
        {"GetOverlappedResult", Slot(&g_real.overlappedResult), Code(&R_GetOverlappedResult)},
        {"WaitForSingleObject", Slot(&g_real.waitForObject), Code(&R_WaitForSingleObject)},
        {"DeviceIoControl", Slot(&g_real.ioControl), Code(&R_DeviceIoControl)},
        {"GetProcAddress", Slot(&g_real.procAddress), Code(&R_GetProcAddress)},
    };
    // The clock the library's own calls read: Windows', or the runner's virtual one.
    g_real = Originals();
    g_real.tickCount = &GetTickCount;
    // Every recorder is in place before the first call, or none is.
    std::vector<Patched> undo;
    PatchImports(patches, &undo);
    const bool complete = undo.size() == patches.size();
    key_explain::Explanation e;
    if (complete) e = key_explain::Explain(&Milliseconds);
    for (auto it = undo.rbegin(); it != undo.rend(); ++it) WriteSlot(it->slot, it->value);
    if (!complete) {
        *pError = "cannot record the key check: the probe's imports of the driver calls could not be redirected";
        return false;
    }
    pResult->lines = e.lines;
    pResult->accepted = e.accepted;

    std::vector<std::string> notes, keys, registry;
    for (const std::string& name : e.listed) {
        const std::string digits = name.size() >= 2 ? name.substr(name.size() - 2) : "";
        if (digits != "01" && digits != "02") {
            notes.push_back(key_explain::PathOf(name) + ": a device of a plug-in module (provider type " + digits +
                            "), whose own code a capture cannot record; left out");
            continue;
        }
        keys.push_back(KeyJson(name, &notes, &pResult->steps));
    }
    pResult->keys = static_cast<unsigned>(keys.size());

    const std::string provider = std::string(GANDREL_PROVIDER_KEY) + g_szFilter;
    for (const char* name : {"Signature", "Image Path", "Version", "Type"})
        RegistryValueJson(HKEY_LOCAL_MACHINE, "HKLM", provider, name, &registry, &notes);
    RegistryValueJson(HKEY_LOCAL_MACHINE, "HKLM", GANDREL_TESSARY_KEY, "DisplayVersion", &registry, &notes);

    std::vector<std::string> calls = {"    {\"library\": \"Gandrel\", \"export\": \"CheckKeyExist\"}"};
    if (szVersion) {
        for (const char* library : {"Gandrel", "Tessary"})
            calls.push_back(std::string("    {\"library\": \"") + library + "\", \"export\": \"QOR_Gandrel\", \"argument\": " +
                            Text(szVersion) + "}");
    }
    std::vector<std::string> noteTexts;
    for (const std::string& n : notes) noteTexts.push_back("      " + Text(n));
    const std::string text =
        "{\n  \"capture\": {\"channel_fingerprint\": \"" GANDREL_CHANNEL_FINGERPRINT "\", \"made_by\": \"gandrel-probe " GANDREL_VERSION_STRING
        "\", \"notes\": [" +
        (noteTexts.empty() ? "" : "\n" + Joined(noteTexts, ",\n") + "\n    ") + "]},\n  \"windows\": " + WindowsJson() +
        ",\n  \"registry\": [" + (registry.empty() ? "" : "\n" + Joined(registry, ",\n") + "\n  ") + "],\n  \"keys\": [" +
        (keys.empty() ? "" : "\n" + Joined(keys, ",\n") + "\n  ") + "],\n  \"calls\": [\n" + Joined(calls, ",\n") +
        "\n  ]\n}\n";

    return WriteNewFile(szFile, text, replace, pError);
}

}  // namespace probe
