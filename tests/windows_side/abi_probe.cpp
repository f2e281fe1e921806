// A stand-in Gandrel.dll that makes, through its own imports, the device calls a 32-bit DLL can
// get wrong, so that gandrel-sim --windows shows how the Windows side judges them: each must be
// refused (or done) with the result and the error Windows gives. CheckKeyExist runs the checks
// against the keys of abi_probe.json and returns how many went otherwise, writing each to the
// debugger output; QOR_Gandrel returns how many checks the last run made.
#include <windows.h>
#include <setupapi.h>
#include <winioctl.h>
#include <ntddscsi.h>
extern "C" {
#include <hidsdi.h>
#include <hidpi.h>
}

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const GUID kHid = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
const GUID kDisk = {0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};

int g_checks = 0;
int g_failures = 0;

void Check(const char* what, bool ok, DWORD error = 0) {
    ++g_checks;
    if (ok) return;
    ++g_failures;
    char line[512];
    std::snprintf(line, sizeof line, "abi-probe: FAILED %s (last error %lu)\n", what,
                  static_cast<unsigned long>(error));
    OutputDebugStringA(line);
}

// The call failed with exactly this error.
void Refused(const char* what, BOOL result, DWORD expected) {
    const DWORD error = GetLastError();
    Check(what, !result && error == expected, error);
}

std::string InterfacePath(const GUID& cls, DWORD index) {
    HDEVINFO set = SetupDiGetClassDevsA(&cls, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    std::string path;
    SP_DEVICE_INTERFACE_DATA d;
    std::memset(&d, 0, sizeof d);
    d.cbSize = sizeof d;
    char buffer[512];
    PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer);
    detail->cbSize = sizeof *detail;
    if (set != INVALID_HANDLE_VALUE && SetupDiEnumDeviceInterfaces(set, nullptr, &cls, index, &d) &&
        SetupDiGetDeviceInterfaceDetailA(set, &d, detail, sizeof buffer, nullptr, nullptr))
        path = detail->DevicePath;
    if (set != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(set);
    return path;
}

void SetupApiChecks() {
    HDEVINFO set = SetupDiGetClassDevsA(&kHid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    Check("SetupDiGetClassDevsA gives a set", set != INVALID_HANDLE_VALUE && set != nullptr, GetLastError());
    SP_DEVICE_INTERFACE_DATA d;
    std::memset(&d, 0, sizeof d);
    d.cbSize = sizeof d + 4;  // what a 64-bit caller would set
    Refused("interface data with the 64-bit cbSize", SetupDiEnumDeviceInterfaces(set, nullptr, &kHid, 0, &d),
            ERROR_INVALID_USER_BUFFER);
    d.cbSize = sizeof d;
    Check("interface data with cbSize 28", sizeof d == 28 && SetupDiEnumDeviceInterfaces(set, nullptr, &kHid, 0, &d));
    Check("the interface carries its class", std::memcmp(&d.InterfaceClassGuid, &kHid, sizeof kHid) == 0);

    DWORD required = 0;
    Refused("detail size query", SetupDiGetDeviceInterfaceDetailA(set, &d, nullptr, 0, &required, nullptr),
            ERROR_INSUFFICIENT_BUFFER);
    const std::string path = InterfacePath(kHid, 0);
    Check("required size is the fixed part and the path", required == 4 + path.size() + 1);
    char buffer[600];
    std::memset(buffer, 0x5A, sizeof buffer);
    PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer);
    detail->cbSize = 8;  // the 64-bit fixed part
    Refused("detail record with the 64-bit cbSize",
            SetupDiGetDeviceInterfaceDetailA(set, &d, detail, sizeof buffer, nullptr, nullptr),
            ERROR_INVALID_USER_BUFFER);
    detail->cbSize = sizeof *detail;
    Check("detail record cbSize is 5", sizeof *detail == 5);
    Refused("detail record one byte short",
            SetupDiGetDeviceInterfaceDetailA(set, &d, detail, required - 1, nullptr, nullptr),
            ERROR_INSUFFICIENT_BUFFER);
    Check("detail record of the required size",
          SetupDiGetDeviceInterfaceDetailA(set, &d, detail, required, nullptr, nullptr) != FALSE, GetLastError());
    Check("the path is written whole", path == detail->DevicePath && !path.empty());
    Check("nothing is written past the record", static_cast<unsigned char>(buffer[required]) == 0x5A);

    Refused("past the last interface", SetupDiEnumDeviceInterfaces(set, nullptr, &kHid, 2, &d), ERROR_NO_MORE_ITEMS);
    Check("the set is released", SetupDiDestroyDeviceInfoList(set) != FALSE, GetLastError());
    Refused("a released set", SetupDiDestroyDeviceInfoList(set), ERROR_INVALID_HANDLE);
}

HANDLE OpenHid(DWORD index) {
    return CreateFileA(InterfacePath(kHid, index).c_str(), GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

void HidChecks() {
    HANDLE h = OpenHid(0);  // feature reports of 65 bytes
    Check("the HID key opens", h != INVALID_HANDLE_VALUE, GetLastError());
    HIDD_ATTRIBUTES a;
    std::memset(&a, 0, sizeof a);
    a.Size = sizeof a;
    Check("attributes", HidD_GetAttributes(h, &a) && a.VendorID == 0x14D6, GetLastError());
    PHIDP_PREPARSED_DATA p = nullptr;
    Check("preparsed data", HidD_GetPreparsedData(h, &p) != FALSE, GetLastError());
    HIDP_CAPS caps;
    std::memset(&caps, 0, sizeof caps);
    Check("caps", HidP_GetCaps(p, &caps) == HIDP_STATUS_SUCCESS && caps.FeatureReportByteLength == 65 &&
                      caps.InputReportByteLength == 0);
    Check("preparsed data freed", HidD_FreePreparsedData(p) != FALSE);
    Check("caps of freed data", HidP_GetCaps(p, &caps) == HIDP_STATUS_INVALID_PREPARSED_DATA);

    BYTE report[80];
    std::memset(report, 0, sizeof report);
    Refused("feature report shorter than the report", HidD_SetFeature(h, report, 64), ERROR_INVALID_USER_BUFFER);
    Refused("feature poll shorter than the report", HidD_GetFeature(h, report, 64), ERROR_INVALID_USER_BUFFER);
    report[0] = 1;
    Refused("feature report with a report id", HidD_SetFeature(h, report, 65), ERROR_INVALID_PARAMETER);
    report[0] = 0;
    Check("feature poll of a whole report", HidD_GetFeature(h, report, 65) != FALSE, GetLastError());
    DWORD n = 0;
    Refused("read from a collection without input reports", ReadFile(h, report, 65, &n, nullptr),
            ERROR_INVALID_FUNCTION);
    Refused("read into memory that is not there", ReadFile(h, reinterpret_cast<void*>(16), 65, &n, nullptr),
            ERROR_NOACCESS);
    Check("the handle closes", CloseHandle(h) != FALSE, GetLastError());
    Refused("a closed handle", CloseHandle(h), ERROR_INVALID_HANDLE);

    h = OpenHid(1);  // input and output reports of 33 bytes
    Check("the input/output key opens", h != INVALID_HANDLE_VALUE, GetLastError());
    Refused("write shorter than the output report", WriteFile(h, report, 32, &n, nullptr), ERROR_INVALID_USER_BUFFER);
    Refused("write longer than the output report", WriteFile(h, report, 34, &n, nullptr), ERROR_INVALID_USER_BUFFER);
    Refused("read shorter than the input report", ReadFile(h, report, 32, &n, nullptr), ERROR_INVALID_USER_BUFFER);
    Check("write of one output report", WriteFile(h, report, 33, &n, nullptr) && n == 33, GetLastError());
    CloseHandle(h);
}

struct Block {
    SCSI_PASS_THROUGH_DIRECT sptd;
    ULONG filler;
    UCHAR sense[32];
};

Block PassThrough(UCHAR sub, UCHAR dataIn, void* data, ULONG length) {
    Block b;
    std::memset(&b, 0, sizeof b);
    b.sptd.Length = sizeof b.sptd;
    b.sptd.TargetId = 1;
    b.sptd.CdbLength = 16;
    b.sptd.SenseInfoLength = 16;
    b.sptd.DataIn = dataIn;
    b.sptd.DataTransferLength = length;
    b.sptd.TimeOutValue = 6;
    b.sptd.DataBuffer = data;
    b.sptd.SenseInfoOffset = offsetof(Block, sense);
    b.sptd.Cdb[0] = 0xFA;
    b.sptd.Cdb[1] = sub;
    return b;
}

BOOL Send(HANDLE h, Block* b, DWORD outSize = sizeof(Block)) {
    DWORD returned = 0;
    return DeviceIoControl(h, IOCTL_SCSI_PASS_THROUGH_DIRECT, b, sizeof *b, b, outSize, &returned, nullptr);
}

void PassThroughChecks() {
    const std::string path = InterfacePath(kDisk, 0);
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    Check("the disk opens, also with CREATE_NEW", h != INVALID_HANDLE_VALUE, GetLastError());
    Check("the block is 44 bytes and its sense area at 48",
          sizeof(SCSI_PASS_THROUGH_DIRECT) == 44 && offsetof(Block, sense) == 48 && sizeof(Block) == 80);
    BYTE frame[1024];
    std::memset(frame, 0, sizeof frame);
    Block b = PassThrough(0x08, SCSI_IOCTL_DATA_IN, frame, 512);
    b.sptd.Length = 56;  // the 64-bit size
    Refused("block Length of the 64-bit layout", Send(h, &b), ERROR_INVALID_PARAMETER);
    b = PassThrough(0x08, SCSI_IOCTL_DATA_IN, frame, 512);
    b.sptd.SenseInfoOffset = 40;
    Refused("sense area inside the block", Send(h, &b), ERROR_INVALID_PARAMETER);
    b = PassThrough(0x08, SCSI_IOCTL_DATA_IN, frame, 512);
    Refused("sense area past the output buffer", Send(h, &b, 60), ERROR_INVALID_PARAMETER);
    b = PassThrough(0x08, SCSI_IOCTL_DATA_IN, frame, 512);
    b.sptd.CdbLength = 0;
    Refused("no CDB", Send(h, &b), ERROR_INVALID_PARAMETER);
    b = PassThrough(0x08, 3, frame, 512);
    Refused("an unknown direction", Send(h, &b), ERROR_INVALID_PARAMETER);
    b = PassThrough(0x08, SCSI_IOCTL_DATA_IN, nullptr, 512);
    Refused("a transfer without a buffer", Send(h, &b), ERROR_INVALID_PARAMETER);
    DWORD returned = 0;
    Refused("another control code",
            DeviceIoControl(h, IOCTL_STORAGE_QUERY_PROPERTY, &b, sizeof b, &b, sizeof b, &returned, nullptr),
            ERROR_INVALID_FUNCTION);

    // The information request in a "C" frame out, its "R" frame back.
    const BYTE request[] = {0x43, 0x00, 0x07, 0x80, 0x32, 0x00, 0x02, 0x00, 0x00, 0xFF};
    std::memcpy(frame, request, sizeof request);
    b = PassThrough(0x3A, SCSI_IOCTL_DATA_OUT, frame, sizeof request);
    Check("the request frame goes out", Send(h, &b) && b.sptd.ScsiStatus == 0, GetLastError());
    std::memset(frame, 0, sizeof frame);
    b = PassThrough(0x08, SCSI_IOCTL_DATA_IN, frame, 512);
    Check("the reply frame comes back", Send(h, &b) != FALSE, GetLastError());
    Check("its count is the frame's", frame[0] == 0x52 &&
                                          b.sptd.DataTransferLength == 3u + (frame[1] << 8 | frame[2]) &&
                                          b.sptd.DataTransferLength == 3 + 32 + 2);
    Check("the block keeps the caller's buffer", b.sptd.DataBuffer == frame && b.sptd.Length == 44);
    b = PassThrough(0x3A, SCSI_IOCTL_DATA_IN, frame, 16);
    Check("a command in the wrong direction reaches the device", Send(h, &b) != FALSE, GetLastError());
    Check("and ends in a check condition", b.sptd.ScsiStatus == 2 && b.sense[2] == 0x05 && b.sense[12] == 0x24);
    Check("the disk closes", CloseHandle(h) != FALSE, GetLastError());
}

}  // namespace

extern "C" __declspec(dllexport) int __cdecl CheckKeyExist() {
    g_checks = 0;
    g_failures = 0;
    SetupApiChecks();
    HidChecks();
    PassThroughChecks();
    return g_failures;
}

extern "C" __declspec(dllexport) int __cdecl QOR_Gandrel(const char*) { return g_checks; }
