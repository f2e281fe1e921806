#include "thunks.h"

#include "marshal.h"

namespace runner {

// --- SetupAPI ------------------------------------------------------------------------------

HDEVINFO WINAPI S_SetupDiGetClassDevsA(const GUID* classGuid, PCSTR enumerator, HWND parent, DWORD flags) {
    Marshal m(Fn::SetupDiGetClassDevsA);
    m.In(classGuid, sizeof(GUID)).Text(enumerator).Handle(parent).Dword(flags);
    if (m.Bad()) {
        SetLastError(ERROR_NOACCESS);
        return INVALID_HANDLE_VALUE;
    }
    const bridge::Reply r = m.Go();
    SetLastError(r.error);
    return reinterpret_cast<HDEVINFO>(static_cast<std::uintptr_t>(r.result));
}

BOOL WINAPI S_SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA devInfo, const GUID* interfaceClass,
                                          DWORD index, PSP_DEVICE_INTERFACE_DATA interfaceData) {
    Marshal m(Fn::SetupDiEnumDeviceInterfaces);
    m.Handle(set)
        .In(devInfo, sizeof(SP_DEVINFO_DATA))
        .In(interfaceClass, sizeof(GUID))
        .Dword(index)
        .InOut(interfaceData, sizeof(SP_DEVICE_INTERFACE_DATA));
    return m.Result<BOOL>();
}

BOOL WINAPI S_SetupDiGetDeviceInterfaceDetailA(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA interfaceData,
                                               PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD detailSize,
                                               PDWORD required, PSP_DEVINFO_DATA devInfo) {
    Marshal m(Fn::SetupDiGetDeviceInterfaceDetailA);
    m.Handle(set)
        .In(interfaceData, sizeof(SP_DEVICE_INTERFACE_DATA))
        .InOut(detail, detailSize)
        .Dword(detailSize)
        .InOut(required, sizeof(DWORD))
        .InOut(devInfo, sizeof(SP_DEVINFO_DATA));
    return m.Result<BOOL>();
}

BOOL WINAPI S_SetupDiDestroyDeviceInfoList(HDEVINFO set) {
    return Marshal(Fn::SetupDiDestroyDeviceInfoList).Handle(set).Result<BOOL>();
}

// --- The HID class library -----------------------------------------------------------------

BOOLEAN WINAPI S_HidD_GetAttributes(HANDLE device, PHIDD_ATTRIBUTES attributes) {
    return Marshal(Fn::HidD_GetAttributes).Handle(device).InOut(attributes, sizeof(HIDD_ATTRIBUTES)).Result<BOOLEAN>();
}

BOOLEAN WINAPI S_HidD_GetPreparsedData(HANDLE device, PHIDP_PREPARSED_DATA* preparsed) {
    // NOLINTNEXTLINE(bugprone-sizeof-expression): what comes back is the pointer itself
    return Marshal(Fn::HidD_GetPreparsedData).Handle(device).Out(preparsed, sizeof *preparsed).Result<BOOLEAN>();
}

BOOLEAN WINAPI S_HidD_FreePreparsedData(PHIDP_PREPARSED_DATA preparsed) {
    return Marshal(Fn::HidD_FreePreparsedData).Handle(preparsed).Result<BOOLEAN>();
}

NTSTATUS WINAPI S_HidP_GetCaps(PHIDP_PREPARSED_DATA preparsed, PHIDP_CAPS caps) {
    Marshal m(Fn::HidP_GetCaps);
    m.Handle(preparsed).InOut(caps, sizeof(HIDP_CAPS));
    // The class library reports a record it cannot write through its status, not the last error.
    if (m.Bad()) return HIDP_STATUS_INVALID_PREPARSED_DATA;
    return Answer<NTSTATUS>(m.Go());
}

BOOLEAN WINAPI S_HidD_SetFeature(HANDLE device, PVOID report, ULONG length) {
    return Marshal(Fn::HidD_SetFeature).Handle(device).In(report, length).Dword(length).Result<BOOLEAN>();
}

BOOLEAN WINAPI S_HidD_GetFeature(HANDLE device, PVOID report, ULONG length) {
    return Marshal(Fn::HidD_GetFeature).Handle(device).InOut(report, length).Dword(length).Result<BOOLEAN>();
}

}  // namespace runner
