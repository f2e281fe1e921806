#include "thunks.h"

#include "marshal.h"

namespace runner {

// --- SetupAPI ------------------------------------------------------------------------------

HDEVINFO WINAPI S_SetupDiGetClassDevsA(const GUID* ClassGuid, PCSTR Enumerator, HWND hwndParent, DWORD Flags) {
    Marshal m(Fn::SetupDiGetClassDevsA);
    m.In(ClassGuid, sizeof(GUID)).Text(Enumerator).Handle(hwndParent).Dword(Flags);
    if (m.Bad()) {
        SetLastError(ERROR_NOACCESS);
        return INVALID_HANDLE_VALUE;
    }
    const bridge::Reply r = m.Go();
    SetLastError(r.error);
    return reinterpret_cast<HDEVINFO>(static_cast<std::uintptr_t>(r.result));
}

BOOL WINAPI S_SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                          const GUID* InterfaceClassGuid, DWORD MemberIndex,
                                          PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData) {
    Marshal m(Fn::SetupDiEnumDeviceInterfaces);
    m.Handle(DeviceInfoSet)
        .In(DeviceInfoData, sizeof(SP_DEVINFO_DATA))
        .In(InterfaceClassGuid, sizeof(GUID))
        .Dword(MemberIndex)
        .InOut(DeviceInterfaceData, sizeof(SP_DEVICE_INTERFACE_DATA));
    if (m.Bad()) return NoAccess();
    return Answer<BOOL>(m.Go());
}

BOOL WINAPI S_SetupDiGetDeviceInterfaceDetailA(HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                               PSP_DEVICE_INTERFACE_DETAIL_DATA_A DeviceInterfaceDetailData,
                                               DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize,
                                               PSP_DEVINFO_DATA DeviceInfoData) {
    Marshal m(Fn::SetupDiGetDeviceInterfaceDetailA);
    m.Handle(DeviceInfoSet)
        .In(DeviceInterfaceData, sizeof(SP_DEVICE_INTERFACE_DATA))
        .InOut(DeviceInterfaceDetailData, DeviceInterfaceDetailDataSize)
        .Dword(DeviceInterfaceDetailDataSize)
        .InOut(RequiredSize, sizeof(DWORD))
        .InOut(DeviceInfoData, sizeof(SP_DEVINFO_DATA));
    if (m.Bad()) return NoAccess();
    return Answer<BOOL>(m.Go());
}

BOOL WINAPI S_SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) {
    Marshal m(Fn::SetupDiDestroyDeviceInfoList);
    m.Handle(DeviceInfoSet);
    return Answer<BOOL>(m.Go());
}

// --- The HID class library -----------------------------------------------------------------

BOOLEAN WINAPI S_HidD_GetAttributes(HANDLE HidDeviceObject, PHIDD_ATTRIBUTES Attributes) {
    Marshal m(Fn::HidD_GetAttributes);
    m.Handle(HidDeviceObject).InOut(Attributes, sizeof(HIDD_ATTRIBUTES));
    if (m.Bad()) return static_cast<BOOLEAN>(NoAccess());
    return Answer<BOOLEAN>(m.Go());
}

BOOLEAN WINAPI S_HidD_GetPreparsedData(HANDLE HidDeviceObject, PHIDP_PREPARSED_DATA* PreparsedData) {
    Marshal m(Fn::HidD_GetPreparsedData);
    // NOLINTNEXTLINE(bugprone-sizeof-expression): what comes back is the pointer itself
    m.Handle(HidDeviceObject).Out(PreparsedData, sizeof *PreparsedData);
    if (m.Bad()) return static_cast<BOOLEAN>(NoAccess());
    return Answer<BOOLEAN>(m.Go());
}

BOOLEAN WINAPI S_HidD_FreePreparsedData(PHIDP_PREPARSED_DATA PreparsedData) {
    Marshal m(Fn::HidD_FreePreparsedData);
    m.Handle(PreparsedData);
    return Answer<BOOLEAN>(m.Go());
}

NTSTATUS WINAPI S_HidP_GetCaps(PHIDP_PREPARSED_DATA PreparsedData, PHIDP_CAPS Capabilities) {
    Marshal m(Fn::HidP_GetCaps);
    m.Handle(PreparsedData).InOut(Capabilities, sizeof(HIDP_CAPS));
    // The class library reports a record it cannot write through its status, not the last error.
    if (m.Bad()) return HIDP_STATUS_INVALID_PREPARSED_DATA;
    return Answer<NTSTATUS>(m.Go());
}

BOOLEAN WINAPI S_HidD_SetFeature(HANDLE HidDeviceObject, PVOID ReportBuffer, ULONG ReportBufferLength) {
    Marshal m(Fn::HidD_SetFeature);
    m.Handle(HidDeviceObject).In(ReportBuffer, ReportBufferLength).Dword(ReportBufferLength);
    if (m.Bad()) return static_cast<BOOLEAN>(NoAccess());
    return Answer<BOOLEAN>(m.Go());
}

BOOLEAN WINAPI S_HidD_GetFeature(HANDLE HidDeviceObject, PVOID ReportBuffer, ULONG ReportBufferLength) {
    Marshal m(Fn::HidD_GetFeature);
    m.Handle(HidDeviceObject).InOut(ReportBuffer, ReportBufferLength).Dword(ReportBufferLength);
    if (m.Bad()) return static_cast<BOOLEAN>(NoAccess());
    return Answer<BOOLEAN>(m.Go());
}

}  // namespace runner
