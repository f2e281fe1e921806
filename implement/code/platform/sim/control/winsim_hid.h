// Control interface of the simulated HID keys: a HID collection with its attributes and report
// lengths, the HID class library calls on it, feature and input/output reports that carry the
// key's frames to a KeyFirmware and back, the faults a key or its driver shows, and a record of
// every report for byte-exact assertions.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "winsim.h"
#include "winsim_file.h"
#include "winsim_key.h"

namespace winsim {

class RecordedConversation;

// The HID device interface class, under which SetupAPI lists HID collections.
const GUID kHidInterfaceClass = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

// What a HID collection declares. Report lengths count the report id byte; 0: no such report.
struct HidDeviceSpec {
    USHORT vendorId = 0x14D6;
    USHORT productId = 0x0001;
    USHORT versionNumber = 0x0100;
    USHORT inputReportLength = 0;
    USHORT outputReportLength = 0;
    USHORT featureReportLength = 513;
};
// The two layouts of the keys ("feature" and "input-output" in a scenario).
HidDeviceSpec FeatureReportKey(USHORT vendorId = 0x14D6, USHORT reportLength = 513);
// outputReportLength 0: the same as the input report.
HidDeviceSpec InputOutputReportKey(USHORT vendorId = 0x14D6, USHORT reportLength = 513, USHORT outputReportLength = 0);

enum class HidCall { SetFeature, GetFeature, WriteFile, ReadFile };

// One report call as the device saw it.
struct HidTransfer {
    HidCall call;
    DWORD length;                      // the buffer length the caller gave
    DWORD error;                       // ERROR_SUCCESS or the error the call failed with
    std::vector<std::uint8_t> report;  // sends: the bytes given; polls: the bytes delivered (none on failure)
};

// What a key or its driver does wrong. Counts are used up one call at a time (kAlways: never).
struct HidFaults {
    DWORD openError = ERROR_SUCCESS;  // CreateFileA on the device fails with it
    bool attributesFail = false;      // HidD_GetAttributes fails
    bool preparsedDataFails = false;  // HidD_GetPreparsedData fails
    bool capsFail = false;            // HidP_GetCaps gives HIDP_STATUS_INVALID_PREPARSED_DATA
    int failedSends = 0;              // sends that fail with sendError and reach no firmware
    DWORD sendError = ERROR_DEVICE_NOT_CONNECTED;
    int failedPolls = 0;  // polls that fail with pollError
    DWORD pollError = ERROR_DEVICE_NOT_CONNECTED;
    // Polls while a reply waits that deliver a zeroed report (its frame does not start with
    // "R"); the reply comes after them.
    int busyPolls = 0;
    // Looks at the device before the reply to a send reaches an overlapped read: the read is
    // left pending, and a wait or result query later completes it.
    int delayedLooks = 0;
    // Reports the next polls deliver, one each, before anything the firmware answered: from the
    // report id on, cut or zero-padded to the report length.
    std::vector<std::vector<std::uint8_t>> rawReports;
};

// A HID collection, judging buffers as the HID class driver does: a feature report's buffer
// (HidD_SetFeature, HidD_GetFeature) and a read's buffer must hold at least a whole report, a
// write must be exactly the output report length (ERROR_INVALID_USER_BUFFER otherwise), and
// every report is report 0 (ERROR_INVALID_PARAMETER otherwise). The request frame a send carries
// ("C", length, data, cut to what the report carries) goes to the firmware, and its reply frame
// waits, zero-padded to the report length, for the next poll, which delivers one report. A poll
// with no reply waiting delivers a zeroed feature report; ReadFile waits for the next input
// report: on a handle opened with FILE_FLAG_OVERLAPPED it is left pending until a reply comes
// (or it is cancelled), on any other handle it fails with ERROR_SEM_TIMEOUT rather than wait
// for ever.
class HidDevice : public Device {
public:
    HidDevice(const HidDeviceSpec& desc, std::shared_ptr<KeyFirmware> firmware);

    void SetFaults(const HidFaults& faults);
    HidFaults Faults() const;  // with the counts and reports left
    // Every report call replays the recording instead (winsim_recorded.h); set before any call.
    void SetRecording(std::shared_ptr<RecordedConversation> recording) { m_recording = std::move(recording); }

    // --- Record ---
    std::vector<HidTransfer> Transfers() const;
    std::vector<std::vector<std::uint8_t>> RequestFrames() const;  // as handed to the firmware
    void ClearRecord();
    HidDeviceSpec Desc() const { return m_spec; }

    // --- The calls that reach it (sim_hid.cpp, sim_file.cpp) ---
    DWORD Open(DWORD desiredAccess, DWORD shareMode, DWORD creationDisposition) override;
    DWORD Write(const BYTE* data, DWORD size, DWORD* written) override;
    DWORD Read(BYTE* data, DWORD size, DWORD* read) override;
    bool ReadWaits() const override;
    DWORD SetFeature(const BYTE* report, DWORD length);
    DWORD GetFeature(BYTE* report, DWORD length);
    DWORD GetAttributes(HIDD_ATTRIBUTES* attributes) const;
    // What HidD_GetPreparsedData takes from the collection: its caps, and whether they are bad.
    DWORD Preparse(HIDP_CAPS* caps, bool* capsFail) const;

private:
    DWORD Send(HidCall call, USHORT reportLength, const BYTE* report, DWORD length);
    DWORD Poll(HidCall call, USHORT reportLength, BYTE* report, DWORD length, DWORD* delivered);

    mutable std::mutex m_lock;
    const HidDeviceSpec m_spec;
    std::shared_ptr<KeyFirmware> m_firmware;
    std::shared_ptr<RecordedConversation> m_recording;
    std::vector<std::uint8_t> m_pendingReply;  // a whole report, or empty
    mutable HidFaults m_faults;                // a look at the device (ReadWaits) uses up a delayed look
    // The transfers as Transfers() gives them, except that a report of zeros (what a key that
    // keeps the caller waiting answers, hundreds of times an exchange) is kept as its length.
    struct LoggedTransfer {
        HidTransfer transfer;
        DWORD zeros;
    };
    std::vector<LoggedTransfer> m_transfers;
    std::vector<std::vector<std::uint8_t>> m_requests;
};

// Makes a HID key present: an interface of the HID class at path, reaching a new device.
std::shared_ptr<HidDevice> AddHidDevice(const std::string& path, const HidDeviceSpec& desc,
                                        std::shared_ptr<KeyFirmware> firmware);

// Preparsed data given out by HidD_GetPreparsedData and not yet freed.
int OpenPreparsedData();

// hid.dll, a system module with the HID class library's functions; registered at start-up
// and kept through Reset, which makes it loadable again and whole.
extern const char kHidPath[];  // "C:\\Windows\\System32\\hid.dll"
void SetHidLibraryLoadable(bool loadable);
// hid.dll loads but does not export this function (a name of the six; "" exports them all).
void SetHidLibraryLacking(const std::string& function);

}  // namespace winsim
