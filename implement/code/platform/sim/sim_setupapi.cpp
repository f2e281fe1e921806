// SetupAPI's interface enumeration over the interfaces the tests add, with the size protocol
// and the cbSize checks of Windows.
#include <cstring>

#include "winsim_setupapi.h"

namespace {

using winsim::detail::MachineLock;

struct Interface {
    GUID interfaceClass;
    std::string path;
    std::shared_ptr<winsim::Device> device;
    bool present = true;
};

// An information set is a snapshot of the interfaces when it was made.
struct InfoSet {
    std::vector<Interface> interfaces;
    GUID interfaceClass = {};
};

struct SetupApiState {
    std::vector<Interface> interfaces;
    std::map<ULONG_PTR, InfoSet> sets;
    ULONG_PTR nextSet = 0x5E700000;
    winsim::SetupApiFaults faults;
};

SetupApiState& State() {
    static SetupApiState s;
    return s;
}

const bool g_registered = [] {
    winsim::detail::OnReset([] {
        std::lock_guard<std::recursive_mutex> guard(MachineLock());
        SetupApiState& s = State();
        s.interfaces.clear();
        s.sets.clear();
        s.faults = winsim::SetupApiFaults();
    });
    return true;
}();

InfoSet* SetOf(HDEVINFO h) {
    auto& sets = State().sets;
    auto it = sets.find(reinterpret_cast<ULONG_PTR>(h));
    return it == sets.end() ? nullptr : &it->second;
}

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

}  // namespace

namespace winsim {

void AddDeviceInterface(const GUID& interfaceClass, const std::string& path, std::shared_ptr<Device> device) {
    std::lock_guard<std::recursive_mutex> guard(MachineLock());
    AddDevicePath(path, device);
    for (auto& i : State().interfaces) {
        if (detail::IEquals(i.path, path) && i.interfaceClass == interfaceClass) {
            i.device = std::move(device);
            i.present = true;
            return;
        }
    }
    Interface i;
    i.interfaceClass = interfaceClass;
    i.path = path;
    i.device = std::move(device);
    State().interfaces.push_back(std::move(i));
}

void SetDeviceInterfacePresent(const std::string& path, bool present) {
    std::lock_guard<std::recursive_mutex> guard(MachineLock());
    for (auto& i : State().interfaces) {
        if (!detail::IEquals(i.path, path)) continue;
        i.present = present;
        if (present)
            AddDevicePath(i.path, i.device);
        else
            RemoveDevicePath(i.path);
    }
}

void RemoveDeviceInterface(const std::string& path) {
    std::lock_guard<std::recursive_mutex> guard(MachineLock());
    auto& v = State().interfaces;
    for (auto it = v.begin(); it != v.end();) {
        if (detail::IEquals(it->path, path))
            it = v.erase(it);
        else
            ++it;
    }
    RemoveDevicePath(path);
}

void SetSetupApiFaults(const SetupApiFaults& faults) {
    std::lock_guard<std::recursive_mutex> guard(MachineLock());
    State().faults = faults;
}

int OpenDeviceInfoSets() {
    std::lock_guard<std::recursive_mutex> guard(MachineLock());
    return static_cast<int>(State().sets.size());
}

}  // namespace winsim

extern "C" {

HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID* ClassGuid, PCSTR, HWND, DWORD Flags) {
    std::lock_guard<std::recursive_mutex> guard(MachineLock());
    SetupApiState& s = State();
    if (s.faults.classDevsError != 0) {
        SetLastError(s.faults.classDevsError);
        return INVALID_HANDLE_VALUE;
    }
    if (!ClassGuid) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    InfoSet set;
    set.interfaceClass = *ClassGuid;
    // Without DIGCF_DEVICEINTERFACE the GUID names a setup class, which lists no interfaces here.
    if (Flags & DIGCF_DEVICEINTERFACE) {
        for (const auto& i : s.interfaces) {
            if (!(i.interfaceClass == *ClassGuid)) continue;
            if ((Flags & DIGCF_PRESENT) && !i.present) continue;
            set.interfaces.push_back(i);
        }
    }
    const ULONG_PTR value = s.nextSet;
    s.nextSet += 8;
    s.sets[value] = std::move(set);
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<HDEVINFO>(value);
}

BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                        const GUID* InterfaceClassGuid, DWORD MemberIndex,
                                        PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData) {
    std::lock_guard<std::recursive_mutex> guard(MachineLock());
    SetupApiState& s = State();
    InfoSet* set = SetOf(DeviceInfoSet);
    if (!set) return Fail(ERROR_INVALID_HANDLE);
    // Narrowing the walk to one device is not modelled; the providers walk the whole set.
    if (DeviceInfoData || !InterfaceClassGuid) return Fail(ERROR_INVALID_PARAMETER);
    if (!DeviceInterfaceData || DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA))
        return Fail(ERROR_INVALID_USER_BUFFER);
    if (s.faults.enumFailIndex >= 0 && MemberIndex == static_cast<DWORD>(s.faults.enumFailIndex))
        return Fail(s.faults.enumError);
    DWORD seen = 0;
    for (std::size_t k = 0; k < set->interfaces.size(); ++k) {
        if (!(set->interfaces[k].interfaceClass == *InterfaceClassGuid)) continue;
        if (seen++ != MemberIndex) continue;
        DeviceInterfaceData->InterfaceClassGuid = set->interfaces[k].interfaceClass;
        DeviceInterfaceData->Flags = SPINT_ACTIVE;
        DeviceInterfaceData->Reserved = static_cast<ULONG_PTR>(k + 1);
        return TRUE;
    }
    return Fail(ERROR_NO_MORE_ITEMS);
}

BOOL WINAPI SetupDiGetDeviceInterfaceDetailA(HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                             PSP_DEVICE_INTERFACE_DETAIL_DATA_A DeviceInterfaceDetailData,
                                             DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize,
                                             PSP_DEVINFO_DATA DeviceInfoData) {
    std::lock_guard<std::recursive_mutex> guard(MachineLock());
    SetupApiState& s = State();
    InfoSet* set = SetOf(DeviceInfoSet);
    if (!set) return Fail(ERROR_INVALID_HANDLE);
    // A wrong cbSize on an input structure is ERROR_INVALID_PARAMETER, on an output one
    // ERROR_INVALID_USER_BUFFER.
    if (!DeviceInterfaceData || DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA))
        return Fail(ERROR_INVALID_PARAMETER);
    const ULONG_PTR slot = DeviceInterfaceData->Reserved;
    if (slot == 0 || slot > set->interfaces.size()) return Fail(ERROR_INVALID_PARAMETER);
    if (DeviceInfoData && DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
    const DWORD index = static_cast<DWORD>(slot - 1);
    const std::string& path = set->interfaces[index].path;
    const std::size_t pathOffset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
    const DWORD required = static_cast<DWORD>(pathOffset + path.size() + 1);

    if (!DeviceInterfaceDetailData) {
        if (DeviceInterfaceDetailDataSize != 0) return Fail(ERROR_INVALID_USER_BUFFER);
        if (s.faults.detailSizeFailIndex >= 0 && index == static_cast<DWORD>(s.faults.detailSizeFailIndex))
            return Fail(s.faults.detailSizeError);
        if (RequiredSize) *RequiredSize = required;
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    if (DeviceInterfaceDetailData->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) ||
        DeviceInterfaceDetailDataSize < pathOffset + 1)
        return Fail(ERROR_INVALID_USER_BUFFER);
    if (s.faults.detailFailIndex >= 0 && index == static_cast<DWORD>(s.faults.detailFailIndex))
        return Fail(s.faults.detailError);
    if (RequiredSize) *RequiredSize = required;
    if (DeviceInterfaceDetailDataSize < required) return Fail(ERROR_INSUFFICIENT_BUFFER);
    char* out = reinterpret_cast<char*>(DeviceInterfaceDetailData) + pathOffset;
    std::memcpy(out, path.c_str(), path.size() + 1);
    if (DeviceInfoData) {
        DeviceInfoData->ClassGuid = set->interfaces[index].interfaceClass;
        DeviceInfoData->DevInst = index + 1;
        DeviceInfoData->Reserved = 0;
    }
    return TRUE;
}

BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) {
    std::lock_guard<std::recursive_mutex> guard(MachineLock());
    SetupApiState& s = State();
    const InfoSet* set = SetOf(DeviceInfoSet);
    if (!set) return Fail(ERROR_INVALID_HANDLE);
    const bool everyClass = s.faults.destroyClass == GUID{};
    if (s.faults.destroyError != 0 && (everyClass || set->interfaceClass == s.faults.destroyClass))
        return Fail(s.faults.destroyError);
    s.sets.erase(reinterpret_cast<ULONG_PTR>(DeviceInfoSet));
    return TRUE;
}

}  // extern "C"
