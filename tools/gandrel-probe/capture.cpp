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
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "capture.h"
#include "capture_json.h"
#include "channel_fingerprint.h"
#include "dbm.h"
#include "device_paths.h"
#include "gandrel_version.h"
#include "import_table.h"
#include "key_explain.h"
#include "library_facts.h"
#include "new_file.h"
#include "recording_steps.h"

namespace probe {
namespace {

// --- What the recorders saw -------------------------------------------------------------------

using recording::Step;
using recording::StepKind;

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

// The driver calls the recorders stand in for, each named once, with where the probe finds it:
// kernel32's in its import table, the HID class library's as GetProcAddress hands them out. The
// list makes what they held (g_real) and the recorders' places (ForEachHook), whose recorder
// R_<name> must be of the very type of the function it stands in for, or the hook does not build.
#define CAPTURE_HOOKED_CALLS(X)        \
    X(Imported, CreateFileA)           \
    X(Imported, CloseHandle)           \
    X(Imported, ReadFile)              \
    X(Imported, WriteFile)             \
    X(Imported, GetOverlappedResult)   \
    X(Imported, WaitForSingleObject)   \
    X(Imported, DeviceIoControl)       \
    X(Imported, GetProcAddress)        \
    X(LookedUp, HidD_GetAttributes)    \
    X(LookedUp, HidD_GetPreparsedData) \
    X(LookedUp, HidP_GetCaps)          \
    X(LookedUp, HidD_SetFeature)       \
    X(LookedUp, HidD_GetFeature)

// What the import table held before the recorders: Windows' functions, or the runner's; and the
// clock the recorders read.
struct Originals {
#define CAPTURE_ORIGINAL(where, name) decltype(&::name) name;  // NOLINT(bugprone-macro-parentheses): a declarator
    CAPTURE_HOOKED_CALLS(CAPTURE_ORIGINAL)
#undef CAPTURE_ORIGINAL
    decltype(&::GetTickCount) GetTickCount;
};
Originals g_real;

DWORD Now() { return g_real.GetTickCount(); }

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

// --- The recorders ----------------------------------------------------------------------------
// Each passes the call on as it was made and leaves the last error as the call left it.

HANDLE WINAPI R_CreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD disposition,
                            DWORD flags, HANDLE templ) {
    const HANDLE h = g_real.CreateFileA(path, access, share, sa, disposition, flags, templ);
    const DWORD error = GetLastError();
    if (bridge::IsDevicePath(path)) {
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
    return g_real.CloseHandle(h);
}

BOOLEAN WINAPI R_HidD_GetAttributes(HANDLE h, PHIDD_ATTRIBUTES attributes) {
    const BOOLEAN ok = g_real.HidD_GetAttributes(h, attributes);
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

BOOLEAN WINAPI R_HidD_GetPreparsedData(HANDLE h, PHIDP_PREPARSED_DATA* data) {
    const BOOLEAN ok = g_real.HidD_GetPreparsedData(h, data);
    const DWORD error = GetLastError();
    Locked l;
    std::string path;
    if (ok && data && DeviceOf(h, &path)) g_recorder->preparsed[*data] = path;
    SetLastError(error);
    return ok;
}

NTSTATUS WINAPI R_HidP_GetCaps(PHIDP_PREPARSED_DATA data, PHIDP_CAPS caps) {
    const NTSTATUS status = g_real.HidP_GetCaps(data, caps);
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
        Step s;
        s.call = send ? StepKind::SetFeature : StepKind::GetFeature;
        s.bytes = send ? FrameIn(bytes, length, 1) : ok ? Trimmed(bytes, length, 1) : std::vector<BYTE>();
        s.error = error;
        s.ms = ms;
        Add(d, s);
    }
    SetLastError(error);
    return ok;
}

BOOLEAN WINAPI R_HidD_SetFeature(HANDLE h, PVOID report, ULONG length) {
    return Feature(g_real.HidD_SetFeature, true, h, report, length);
}

BOOLEAN WINAPI R_HidD_GetFeature(HANDLE h, PVOID report, ULONG length) {
    return Feature(g_real.HidD_GetFeature, false, h, report, length);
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
    Step s;
    s.call = write ? StepKind::HidWrite : StepKind::HidRead;
    if (write) s.bytes = FrameIn(buffer, size, 1);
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
    if (!IsRecorded(h)) return g_real.WriteFile(h, data, size, done, ov);
    const DWORD started = Now();
    const BOOL ok = g_real.WriteFile(h, data, size, done, ov);
    const DWORD error = ok ? 0 : GetLastError();
    Started(h, true, static_cast<BYTE*>(const_cast<void*>(data)), size, ok, error, started, done, ov);
    SetLastError(error);
    return ok;
}

BOOL WINAPI R_ReadFile(HANDLE h, LPVOID data, DWORD size, LPDWORD done, LPOVERLAPPED ov) {
    if (!IsRecorded(h)) return g_real.ReadFile(h, data, size, done, ov);
    const DWORD started = Now();
    const BOOL ok = g_real.ReadFile(h, data, size, done, ov);
    const DWORD error = ok ? 0 : GetLastError();
    Started(h, false, static_cast<BYTE*>(data), size, ok, error, started, done, ov);
    SetLastError(error);
    return ok;
}

// A wait on a transfer's event that gives up: the key did not answer in the time the library
// allows, whatever the transfer does while it is cancelled.
DWORD WINAPI R_WaitForSingleObject(HANDLE h, DWORD ms) {
    const DWORD result = g_real.WaitForSingleObject(h, ms);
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
    if (!IsRecorded(h)) return g_real.GetOverlappedResult(h, ov, done, wait);
    const BOOL ok = g_real.GetOverlappedResult(h, ov, done, wait);
    const DWORD error = ok ? 0 : GetLastError();
    const DWORD now = Now();
    Locked l;
    auto it = g_recorder->pending.find(ov);
    if (it != g_recorder->pending.end() && (ok || error != ERROR_IO_INCOMPLETE)) {
        const Pending p = it->second;
        g_recorder->pending.erase(it);
        Step& s = g_recorder->devices[p.path].steps[p.step];
        if (p.timedOut && !recording::IsSend(s.call)) {
            // Its time is the wait's, which the library's own wait spends again on replay.
            s.hangs = true;
        } else {
            s.error = error;
            s.ms = now - p.started;
            if (!recording::IsSend(s.call) && ok) {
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
    if (!IsRecorded(h)) return g_real.DeviceIoControl(h, code, in, inSize, out, outSize, returned, ov);
    const bool passThrough = code == IOCTL_SCSI_PASS_THROUGH_DIRECT && in && inSize >= sizeof sent;
    if (passThrough) std::memcpy(&sent, in, sizeof sent);
    const DWORD started = Now();
    const BOOL ok = g_real.DeviceIoControl(h, code, in, inSize, out, outSize, returned, ov);
    const DWORD error = ok ? 0 : GetLastError();
    const DWORD ms = Now() - started;
    const bool write = passThrough && sent.Cdb[0] == 0xFA && sent.Cdb[1] == 0x3A;
    const bool read = passThrough && sent.Cdb[0] == 0xFA && sent.Cdb[1] == 0x08;
    if (write || read) {
        Locked l;
        if (DeviceRecord* d = DeviceOf(h)) {
            BYTE* data = static_cast<BYTE*>(sent.DataBuffer);
            Step s;
            s.call = write ? StepKind::DiskWrite : StepKind::DiskRead;
            if (write) s.bytes.assign(data, data + (data ? sent.DataTransferLength : 0));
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

// --- Where the recorders stand -----------------------------------------------------------------

enum class Found { Imported, LookedUp };

struct Hook {
    Found where;
    const char* name;
    void** real;  // g_real's member, where what the recorder passes calls on to goes
    void* recorder;
};

// Both of F: a recorder of another type than its function's is refused here.
template <typename F>
Hook HookOf(Found where, const char* name, F* real, F recorder) {
    return Hook{where, name, reinterpret_cast<void**>(real),
                reinterpret_cast<void*>(reinterpret_cast<void (*)()>(recorder))};
}

FARPROC WINAPI R_GetProcAddress(HMODULE module, LPCSTR name);

template <typename Visit>
void ForEachHook(Visit visit) {
#define CAPTURE_HOOK(where, name) visit(HookOf(Found::where, #name, &g_real.name, &R_##name));
    CAPTURE_HOOKED_CALLS(CAPTURE_HOOK)
#undef CAPTURE_HOOK
}

// The HID class library is looked up at run time: its functions are recorded as they are handed out.
FARPROC WINAPI R_GetProcAddress(HMODULE module, LPCSTR name) {
    const FARPROC p = g_real.GetProcAddress(module, name);
    if (!p || reinterpret_cast<ULONG_PTR>(name) <= 0xFFFF) return p;
    FARPROC handedOut = p;
    ForEachHook([&](const Hook& hook) {
        if (hook.where != Found::LookedUp || std::strcmp(name, hook.name) != 0) return;
        *hook.real = reinterpret_cast<void*>(p);
        handedOut = reinterpret_cast<FARPROC>(hook.recorder);
    });
    return handedOut;
}

struct Patched {
    ULONG_PTR* slot;
    ULONG_PTR value;
};

// Points the probe's kernel32 imports of the hooked calls at the recorders; what was there goes to
// g_real and to `undo`.
void PatchImports(std::vector<Patched>* undo) {
    image::ForEachImport(GetModuleHandleA(nullptr), [&](const image::Import& import) {
        if (!import.name || lstrcmpiA(import.dll, "kernel32.dll") != 0) return;
        ForEachHook([&](const Hook& hook) {
            if (hook.where != Found::Imported || std::strcmp(import.name, hook.name) != 0) return;
            const ULONG_PTR was = *import.slot;
            // The function passed on to is in place before any thread can reach the recorder.
            *hook.real = reinterpret_cast<void*>(was);
            if (image::WriteSlot(import.slot, reinterpret_cast<ULONG_PTR>(hook.recorder)))
                undo->push_back(Patched{import.slot, was});
        });
    });
}

std::size_t ImportedHooks() {
    std::size_t n = 0;
    ForEachHook([&](const Hook& hook) { n += hook.where == Found::Imported ? 1 : 0; });
    return n;
}

// --- The scenario ---------------------------------------------------------------------------------

using capture_json::Joined;
using capture_json::Number;
using capture_json::RegistryValueJson;
using capture_json::Text;
using capture_json::WindowsJson;

bool Contains(const std::string& text, const char* part) {
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return lower.find(part) != std::string::npos;
}

// One key of the scenario, as its provider listed it and the recorders saw it.
std::string KeyJson(const std::string& name, std::vector<std::string>* notes, unsigned* steps) {
    const std::string path = key_explain::PathOf(name);
    const bool hid = name.size() >= 2 && name.compare(name.size() - 2, 2, GANDREL_TYPE_DIGITS_HID) == 0;
    const DeviceRecord& d = g_recorder->devices[path];
    std::string out = "    {\"transport\": " + Text(hid ? "hid" : "mass-storage") + ", \"path\": " + Text(path);
    if (hid) {
        if (d.hasVendor && d.vendorId != GANDREL_VENDOR_ID) out += ", \"vendor_id\": " + Number(d.vendorId);
        if (d.hasCaps) {
            const bool inputOutput = d.inputLength != 0;
            out += std::string(", \"reports\": \"") + (inputOutput ? "input-output" : "feature") +
                   "\", \"report_length\": " + Number(inputOutput ? d.inputLength : d.featureLength);
            if (inputOutput && d.outputLength != d.inputLength)
                notes->push_back(path + ": its output reports are " + Number(d.outputLength) +
                                 " bytes, its input reports " + Number(d.inputLength) +
                                 "; the replayed key has both of the input length");
        } else {
            notes->push_back(path + ": its report lengths could not be read; the replayed key has the default ones");
        }
    } else {
        if (Contains(path, GANDREL_CDROM_CLASS_TEXT)) out += ", \"class\": \"cdrom\"";
        if (d.openFailed && d.steps.empty()) {
            out += ", \"unopenable\": true";
            if (d.openError != ERROR_ACCESS_DENIED)
                notes->push_back(path + ": it did not open (Windows error " + Number(d.openError) +
                                 "); the replayed key refuses with error 5, access denied");
        }
    }
    out += ", \"recorded\": [";
    for (std::size_t i = 0; i < d.steps.size(); ++i)
        out += (i ? ",\n      " : "\n      ") + recording::WriteStep(d.steps[i]);
    *steps += static_cast<unsigned>(d.steps.size());
    return out + (d.steps.empty() ? "]}" : "\n    ]}");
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

bool CaptureMachine(const char* path, bool replace, const char* version, CaptureResult* result, std::string* error) {
    Recording recording;
    // The clock the library's own calls read: Windows', or the runner's virtual one.
    g_real = Originals();
    g_real.GetTickCount = &::GetTickCount;
    // Every recorder is in place before the first call, or none is.
    std::vector<Patched> undo;
    PatchImports(&undo);
    const bool complete = undo.size() == ImportedHooks();
    key_explain::Explanation e;
    if (complete) e = key_explain::Explain(&Milliseconds);
    for (auto it = undo.rbegin(); it != undo.rend(); ++it) image::WriteSlot(it->slot, it->value);
    if (!complete) {
        *error = "cannot record the key check: the probe's imports of the driver calls could not be redirected";
        return false;
    }
    result->lines = e.lines;
    result->accepted = e.accepted;

    std::vector<std::string> notes, keys, registry;
    for (const std::string& name : e.listed) {
        const std::string digits = name.size() >= 2 ? name.substr(name.size() - 2) : "";
        if (digits != GANDREL_TYPE_DIGITS_BOTU && digits != GANDREL_TYPE_DIGITS_HID) {
            notes.push_back(key_explain::PathOf(name) + ": a device of a plug-in module (provider type " + digits +
                            "), whose own code a capture cannot record; left out");
            continue;
        }
        keys.push_back(KeyJson(name, &notes, &result->steps));
    }
    result->keys = static_cast<unsigned>(keys.size());

    const std::string provider = std::string(GANDREL_PROVIDER_KEY) + g_szFilter;
    for (const char* name : {"Signature", "Image Path", "Version", "Type"})
        RegistryValueJson(HKEY_LOCAL_MACHINE, "HKLM", provider, name, &registry, &notes);
    RegistryValueJson(HKEY_LOCAL_MACHINE, "HKLM", GANDREL_TESSARY_KEY, "DisplayVersion", &registry, &notes);

    std::vector<std::string> calls = {"    {\"library\": \"Gandrel\", \"export\": \"CheckKeyExist\"}"};
    if (version) {
        for (const char* library : {"Gandrel", "Tessary"})
            calls.push_back(std::string("    {\"library\": \"") + library +
                            "\", \"export\": \"QOR_Gandrel\", \"argument\": " + Text(version) + "}");
    }
    std::vector<std::string> noteTexts;
    for (const std::string& n : notes) noteTexts.push_back("      " + Text(n));
    const std::string text = "{\n  \"capture\": {\"channel_fingerprint\": \"" GANDREL_CHANNEL_FINGERPRINT
                             "\", \"made_by\": \"gandrel-probe " GANDREL_VERSION_STRING "\", \"notes\": [" +
                             (noteTexts.empty() ? "" : "\n" + Joined(noteTexts, ",\n") + "\n    ") +
                             "]},\n  \"windows\": " + WindowsJson() + ",\n  \"registry\": [" +
                             (registry.empty() ? "" : "\n" + Joined(registry, ",\n") + "\n  ") + "],\n  \"keys\": [" +
                             (keys.empty() ? "" : "\n" + Joined(keys, ",\n") + "\n  ") + "],\n  \"calls\": [\n" +
                             Joined(calls, ",\n") + "\n  ]\n}\n";

    return WriteNewFile(path, text, replace, error);
}

}  // namespace probe
