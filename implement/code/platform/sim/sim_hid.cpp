// HID collections behind device paths: the HID class library calls and the reports that carry
// a key's frames.
#include <algorithm>
#include <cstring>
#include <set>

#include "sim_family_state.h"
#include "sim_internal.h"
#include "sim_locked_copy.h"
#include "winsim_hid.h"
#include "winsim_recorded.h"
#include "winsim_module.h"
#include "winsim_setupapi.h"

struct HidpPreparsedData {
    HIDP_CAPS caps;
    bool capsFail;
};

namespace {

using winsim::detail::MachineLock;

std::set<HidpPreparsedData*>& Preparsed() {
    static std::set<HidpPreparsedData*> p;
    return p;
}

void RegisterHidLibrary(bool loadable, const std::string& lacking = "") {
    winsim::ModuleSpec module = winsim::detail::SystemModule(winsim::kHidPath, loadable);
    module.exports["HidD_GetAttributes"] = winsim::Export(&HidD_GetAttributes);
    module.exports["HidD_GetPreparsedData"] = winsim::Export(&HidD_GetPreparsedData);
    module.exports["HidD_FreePreparsedData"] = winsim::Export(&HidD_FreePreparsedData);
    module.exports["HidP_GetCaps"] = winsim::Export(&HidP_GetCaps);
    module.exports["HidD_SetFeature"] = winsim::Export(&HidD_SetFeature);
    module.exports["HidD_GetFeature"] = winsim::Export(&HidD_GetFeature);
    module.exports.erase(lacking);
    winsim::RegisterModule(std::move(module));
}

const bool g_registered = [] {
    RegisterHidLibrary(true);
    winsim::detail::OnReset([] {
        winsim::detail::Guard guard(MachineLock());
        for (HidpPreparsedData* p : Preparsed()) delete p;
        Preparsed().clear();
        RegisterHidLibrary(true);
    });
    winsim::detail::OnLeakReport([](std::vector<std::string>& lines) {
        if (!Preparsed().empty())
            lines.push_back(std::to_string(Preparsed().size()) + " preparsed data not freed (HidD_FreePreparsedData)");
    });
    return true;
}();

winsim::RecordedCall Recorded(winsim::HidCall call) {
    switch (call) {
    case winsim::HidCall::SetFeature:
        return winsim::RecordedCall::SetFeature;
    case winsim::HidCall::GetFeature:
        return winsim::RecordedCall::GetFeature;
    case winsim::HidCall::WriteFile:
        return winsim::RecordedCall::HidWrite;
    case winsim::HidCall::ReadFile:
        break;
    }
    return winsim::RecordedCall::HidRead;
}

// The frame a report carries: its header and as many data bytes as the length field claims and
// the report holds.
std::vector<std::uint8_t> FrameOf(const BYTE* report, DWORD length) {
    std::vector<std::uint8_t> frame;
    if (length <= 1) return frame;
    const DWORD carried = length - 1;
    const DWORD header = std::min<DWORD>(3, carried);
    frame.assign(report + 1, report + 1 + header);
    if (header == 3) {
        const DWORD claimed = static_cast<DWORD>(report[2]) * 256 + report[3];
        const DWORD data = std::min<DWORD>(claimed, carried - 3);
        frame.insert(frame.end(), report + 4, report + 4 + data);
    }
    return frame;
}

// What the class driver answers any report call before it looks into the report: a failure the
// test scripted for these calls (using one up), a report kind the collection lacks, no buffer, or
// a buffer that cannot hold the report. ERROR_SUCCESS when none of them holds.
DWORD ReportBufferError(int& failures, DWORD failure, USHORT reportLength, const BYTE* report, DWORD length) {
    if (winsim::detail::UseUp(failures)) return failure;
    if (reportLength == 0) return ERROR_INVALID_FUNCTION;
    if (!report) return ERROR_NOACCESS;
    if (length < reportLength) return ERROR_INVALID_USER_BUFFER;
    return ERROR_SUCCESS;
}

// The HID device behind a handle and the reference that keeps it while the call runs.
struct HidRef {
    std::shared_ptr<winsim::Device> hold;
    winsim::HidDevice* hid = nullptr;
    winsim::HidDevice* operator->() const { return hid; }
    explicit operator bool() const { return hid != nullptr; }
};

HidRef HidOf(HANDLE handle, DWORD* error) {
    HidRef ref;
    ref.hold = winsim::DeviceOfHandle(handle);
    if (!ref.hold) {
        *error = ERROR_INVALID_HANDLE;
        return ref;
    }
    ref.hid = dynamic_cast<winsim::HidDevice*>(ref.hold.get());
    if (!ref.hid) *error = ERROR_INVALID_FUNCTION;
    return ref;
}

BOOLEAN Result(DWORD error) {
    if (error == ERROR_SUCCESS) return TRUE;
    SetLastError(error);
    return FALSE;
}

}  // namespace

namespace winsim {

const char kHidPath[] = "C:\\Windows\\System32\\hid.dll";

void SetHidLibraryLoadable(bool loadable) { RegisterHidLibrary(loadable); }

void SetHidLibraryLacking(const std::string& function) { RegisterHidLibrary(true, function); }

HidDeviceSpec FeatureReportKey(USHORT vendorId, USHORT reportLength) {
    HidDeviceSpec desc;
    desc.vendorId = vendorId;
    desc.featureReportLength = reportLength;
    return desc;
}

HidDeviceSpec InputOutputReportKey(USHORT vendorId, USHORT reportLength, USHORT outputReportLength) {
    HidDeviceSpec desc;
    desc.vendorId = vendorId;
    desc.inputReportLength = reportLength;
    desc.outputReportLength = outputReportLength != 0 ? outputReportLength : reportLength;
    desc.featureReportLength = 0;
    return desc;
}

HidDevice::HidDevice(const HidDeviceSpec& desc, std::shared_ptr<KeyFirmware> firmware)
    : m_spec(desc), m_firmware(std::move(firmware)) {
    m_transfers.reserve(256);  // an exchange with a key that keeps the caller waiting, at once
}

void HidDevice::SetFaults(const HidFaults& faults) { detail::AssignUnder(m_lock, m_faults, faults); }

HidFaults HidDevice::Faults() const { return detail::CopyUnder(m_lock, m_faults); }

std::vector<HidTransfer> HidDevice::Transfers() const {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<HidTransfer> out;
    out.reserve(m_transfers.size());
    for (const LoggedTransfer& logged : m_transfers) {
        out.push_back(logged.transfer);
        if (logged.zeros) out.back().report.assign(logged.zeros, 0);
    }
    return out;
}

std::vector<std::vector<std::uint8_t>> HidDevice::RequestFrames() const {
    return detail::CopyUnder(m_lock, m_requests);
}

void HidDevice::ClearRecord() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_transfers.clear();
    m_requests.clear();
}

DWORD HidDevice::Open(DWORD, DWORD, DWORD) {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_faults.openError;
}

DWORD HidDevice::Write(const BYTE* data, DWORD size, DWORD* written) {
    const DWORD error = Send(HidCall::WriteFile, m_spec.outputReportLength, data, size);
    *written = error == ERROR_SUCCESS ? size : 0;
    return error;
}

DWORD HidDevice::Read(BYTE* data, DWORD size, DWORD* read) {
    return Poll(HidCall::ReadFile, m_spec.inputReportLength, data, size, read);
}

bool HidDevice::ReadWaits() const {
    if (m_recording) return m_recording->ReadWaits();
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_pendingReply.empty() && winsim::detail::UseUp(m_faults.delayedLooks)) return true;
    return m_faults.failedPolls == 0 && m_faults.rawReports.empty() && m_pendingReply.empty() &&
           m_spec.inputReportLength != 0;
}

DWORD HidDevice::SetFeature(const BYTE* report, DWORD length) {
    return Send(HidCall::SetFeature, m_spec.featureReportLength, report, length);
}

DWORD HidDevice::GetFeature(BYTE* report, DWORD length) {
    DWORD delivered = 0;
    return Poll(HidCall::GetFeature, m_spec.featureReportLength, report, length, &delivered);
}

DWORD HidDevice::GetAttributes(HIDD_ATTRIBUTES* attributes) const {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_faults.attributesFail) return ERROR_GEN_FAILURE;
    attributes->Size = sizeof(HIDD_ATTRIBUTES);
    attributes->VendorID = m_spec.vendorId;
    attributes->ProductID = m_spec.productId;
    attributes->VersionNumber = m_spec.versionNumber;
    return ERROR_SUCCESS;
}

DWORD HidDevice::Preparse(HIDP_CAPS* caps, bool* capsFail) const {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_faults.preparsedDataFails) return ERROR_GEN_FAILURE;
    std::memset(caps, 0, sizeof *caps);
    caps->UsagePage = 0xFF00;  // vendor-defined, as the keys declare
    caps->Usage = 0x0001;
    caps->InputReportByteLength = m_spec.inputReportLength;
    caps->OutputReportByteLength = m_spec.outputReportLength;
    caps->FeatureReportByteLength = m_spec.featureReportLength;
    caps->NumberLinkCollectionNodes = 1;
    *capsFail = m_faults.capsFail;
    return ERROR_SUCCESS;
}

DWORD HidDevice::Send(HidCall call, USHORT reportLength, const BYTE* report, DWORD length) {
    if (m_recording) return m_recording->HidSend(Recorded(call), report, length, reportLength);
    std::lock_guard<std::mutex> guard(m_lock);
    HidTransfer t{call, length, ERROR_SUCCESS, {}};
    // Read no more than a report of the collection, whatever length the caller claims.
    if (report) t.report.assign(report, report + std::min<DWORD>(length, reportLength));
    DWORD error = ReportBufferError(m_faults.failedSends, m_faults.sendError, reportLength, report, length);
    if (error == ERROR_SUCCESS) {
        // A write must be exactly the output report length; the collection has no report ids:
        // every report is report 0.
        if (call == HidCall::WriteFile && length != reportLength) error = ERROR_INVALID_USER_BUFFER;
        else if (report[0] != 0) error = ERROR_INVALID_PARAMETER;
    }
    t.error = error;
    detail::Record(m_transfers, LoggedTransfer{std::move(t), 0});
    if (error != ERROR_SUCCESS) return error;

    std::vector<std::uint8_t> frame = FrameOf(report, reportLength);
    detail::Record(m_requests, frame);
    std::vector<std::uint8_t> reply;
    if (m_firmware) reply = m_firmware->Exchange(frame);
    m_pendingReply.clear();
    if (!reply.empty()) {
        m_pendingReply.assign(reportLength, 0);
        const std::size_t n = std::min<std::size_t>(reply.size(), reportLength - 1u);
        std::copy(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(n), m_pendingReply.begin() + 1);
    }
    return ERROR_SUCCESS;
}

DWORD HidDevice::Poll(HidCall call, USHORT reportLength, BYTE* report, DWORD length, DWORD* delivered) {
    if (m_recording) return m_recording->HidPoll(Recorded(call), report, length, reportLength, delivered);
    std::lock_guard<std::mutex> guard(m_lock);
    HidTransfer t{call, length, ERROR_SUCCESS, {}};
    *delivered = 0;
    // A buffer larger than a report receives one report.
    DWORD error = ReportBufferError(m_faults.failedPolls, m_faults.pollError, reportLength, report, length);
    if (error == ERROR_SUCCESS && call == HidCall::GetFeature && report[0] != 0) error = ERROR_INVALID_PARAMETER;
    std::vector<std::uint8_t>& out = t.report;  // what the caller's buffer receives
    DWORD zeros = 0;                            // or a report of zeros this long
    if (error == ERROR_SUCCESS) {
        auto& raw = m_faults.rawReports;
        if (!raw.empty()) {
            out.swap(raw.front());
            raw.erase(raw.begin());
            out.resize(reportLength, 0);
        } else if (!m_pendingReply.empty() && winsim::detail::UseUp(m_faults.busyPolls)) {
            zeros = reportLength;
        } else if (!m_pendingReply.empty()) {
            out.swap(m_pendingReply);
        } else if (call == HidCall::GetFeature) {
            zeros = reportLength;
        } else {
            error = ERROR_SEM_TIMEOUT;
        }
    }
    if (error == ERROR_SUCCESS) {
        if (zeros) std::memset(report, 0, zeros);
        else std::copy(out.begin(), out.end(), report);
        *delivered = zeros ? zeros : static_cast<DWORD>(out.size());
    }
    t.error = error;
    detail::Record(m_transfers, LoggedTransfer{std::move(t), zeros});
    return error;
}

std::shared_ptr<HidDevice> AddHidDevice(const std::string& path, const HidDeviceSpec& desc,
                                        std::shared_ptr<KeyFirmware> firmware) {
    auto device = std::make_shared<HidDevice>(desc, std::move(firmware));
    AddDeviceInterface(kHidInterfaceClass, path, device);
    return device;
}

int OpenPreparsedData() {
    detail::Guard guard(MachineLock());
    return static_cast<int>(Preparsed().size());
}

}  // namespace winsim

extern "C" {

BOOLEAN WINAPI HidD_GetAttributes(HANDLE HidDeviceObject, PHIDD_ATTRIBUTES Attributes) {
    WINSIM_NOTE_CALL_FRAME();
    DWORD error = ERROR_SUCCESS;
    auto hid = HidOf(HidDeviceObject, &error);
    if (!hid) return Result(error);
    if (!Attributes) return Result(ERROR_NOACCESS);
    return Result(hid->GetAttributes(Attributes));
}

BOOLEAN WINAPI HidD_GetPreparsedData(HANDLE HidDeviceObject, PHIDP_PREPARSED_DATA* PreparsedData) {
    WINSIM_NOTE_CALL_FRAME();
    DWORD error = ERROR_SUCCESS;
    auto hid = HidOf(HidDeviceObject, &error);
    if (!hid) return Result(error);
    if (!PreparsedData) return Result(ERROR_NOACCESS);
    auto* data = new HidpPreparsedData();
    error = hid->Preparse(&data->caps, &data->capsFail);
    if (error != ERROR_SUCCESS) {
        delete data;
        return Result(error);
    }
    {
        winsim::detail::Guard guard(MachineLock());
        Preparsed().insert(data);
    }
    *PreparsedData = data;
    return TRUE;
}

BOOLEAN WINAPI HidD_FreePreparsedData(PHIDP_PREPARSED_DATA PreparsedData) {
    winsim::detail::Guard guard(MachineLock());
    if (Preparsed().erase(PreparsedData) == 0) return Result(ERROR_INVALID_PARAMETER);
    delete PreparsedData;
    return TRUE;
}

NTSTATUS WINAPI HidP_GetCaps(PHIDP_PREPARSED_DATA PreparsedData, PHIDP_CAPS Capabilities) {
    WINSIM_NOTE_CALL_FRAME();
    winsim::detail::Guard guard(MachineLock());
    if (Preparsed().count(PreparsedData) == 0 || PreparsedData->capsFail || !Capabilities)
        return HIDP_STATUS_INVALID_PREPARSED_DATA;
    *Capabilities = PreparsedData->caps;
    return HIDP_STATUS_SUCCESS;
}

BOOLEAN WINAPI HidD_SetFeature(HANDLE HidDeviceObject, PVOID ReportBuffer, ULONG ReportBufferLength) {
    WINSIM_NOTE_CALL_FRAME();
    DWORD error = ERROR_SUCCESS;
    auto hid = HidOf(HidDeviceObject, &error);
    if (!hid) return Result(error);
    return Result(hid->SetFeature(static_cast<const BYTE*>(ReportBuffer), ReportBufferLength));
}

BOOLEAN WINAPI HidD_GetFeature(HANDLE HidDeviceObject, PVOID ReportBuffer, ULONG ReportBufferLength) {
    WINSIM_NOTE_CALL_FRAME();
    DWORD error = ERROR_SUCCESS;
    auto hid = HidOf(HidDeviceObject, &error);
    if (!hid) return Result(error);
    return Result(hid->GetFeature(static_cast<BYTE*>(ReportBuffer), ReportBufferLength));
}

}  // extern "C"
