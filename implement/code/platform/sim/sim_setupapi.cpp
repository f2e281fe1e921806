// SetupAPI's interface enumeration over the interfaces the tests add, with the size protocol
// and the cbSize checks of Windows.
#include <algorithm>
#include <cstring>
#include <list>
#include <map>

#include "sim_internal.h"
#include "winsim_setupapi.h"

namespace {

using winsim::detail::Fail;
using winsim::detail::MachineLock;

struct Interface {
    GUID interfaceClass;
    std::string path;
    std::shared_ptr<winsim::Device> device;
    // A hidden interface stays in the list with this cleared, so it keeps its place when it comes
    // back.
    bool present = true;
    unsigned long long added = 0;  // when it was first added: the order SetupAPI lists it in
};

// An information set is a snapshot of the interfaces when it was made.
struct InfoSet {
    // These are copies, so a walk by index is not disturbed by interfaces added, hidden or removed
    // meanwhile. Each copy also shares ownership of its device.
    std::vector<Interface> interfaces;
    GUID interfaceClass = {};
};

// The interfaces in the order added, and each found by its path (upper case, as paths compare)
// and class: machines with thousands of keys are laid out and looked up without a scan.
using InterfaceList = std::list<Interface>;
using InterfaceKey = std::pair<std::string, std::string>;  // upper-case path, the class GUID's bytes

InterfaceKey KeyOf(const std::string& path, const GUID& interfaceClass) {
    // The length is given explicitly because the GUID's bytes may include zeros, which would
    // otherwise end the string early.
    return {winsim::detail::ToUpper(path), std::string(reinterpret_cast<const char*>(&interfaceClass), sizeof(GUID))};
}

struct SetupApiState {
    InterfaceList interfaces;
    // List iterators stay valid while other elements come and go, which a vector's would not. An
    // entry must leave this map whenever its list element is erased.
    std::map<InterfaceKey, InterfaceList::iterator> byPath;
    unsigned long long added = 0;
    std::map<ULONG_PTR, InfoSet> sets;
    // Handles are plain numbers counted up from here, not addresses.
    ULONG_PTR nextSet = 0x5E700000;
    winsim::SetupApiFaults faults;
};

SetupApiState& State() {
    static SetupApiState s;
    return s;
}

const bool g_registered = [] {
    winsim::detail::OnReset([] {
        winsim::detail::Guard guard(MachineLock());
        SetupApiState& s = State();
        // The map holds iterators into the list, so both are emptied together. The set counter is
        // not rewound, so a handle from before the reset does not match a newer set.
        s.interfaces.clear();
        s.byPath.clear();
        s.sets.clear();
        s.faults = winsim::SetupApiFaults();
    });
    winsim::detail::OnLeakReport([](std::vector<std::string>& lines) {
        if (!State().sets.empty())
            lines.push_back(std::to_string(State().sets.size()) +
                            " device information sets not destroyed (SetupDiDestroyDeviceInfoList)");
    });
    return true;
}();

// Returns null for an unknown or destroyed handle. The pointer leads into the map, so use it only
// while MachineLock is held.
InfoSet* SetOf(HDEVINFO h) {
    auto& sets = State().sets;
    auto it = sets.find(reinterpret_cast<ULONG_PTR>(h));
    return it == sets.end() ? nullptr : &it->second;
}

// Every interface of the path, whatever its class, in the order added.
std::vector<InterfaceList::iterator> InterfacesOf(const std::string& path) {
    auto& byPath = State().byPath;
    std::vector<InterfaceList::iterator> out;
    const std::string upper = winsim::detail::ToUpper(path);
    // An empty class sorts before any real one, so the search lands on the path's first entry, and
    // the walk ends where the path changes.
    for (auto it = byPath.lower_bound({upper, std::string()}); it != byPath.end() && it->first.first == upper; ++it)
        out.push_back(it->second);
    // The map orders by the class GUID's bytes, so the order of adding has to be restored.
    // Returning a separate list also lets callers erase entries while walking it.
    std::sort(out.begin(), out.end(),
              [](InterfaceList::iterator a, InterfaceList::iterator b) { return a->added < b->added; });
    return out;
}

}  // namespace

namespace winsim {

void AddDeviceInterface(const GUID& interfaceClass, const std::string& path, std::shared_ptr<Device> device) {
    winsim::detail::Guard guard(MachineLock());
    // This comes first because the device pointer is moved away further down.
    AddDevicePath(path, device);
    SetupApiState& s = State();
    const InterfaceKey key = KeyOf(path, interfaceClass);
    auto known = s.byPath.find(key);
    if (known != s.byPath.end()) {
        // Added again: the new device in the first one's place and spelling.
        known->second->device = std::move(device);
        // Adding a hidden interface again also brings it back into view.
        known->second->present = true;
        return;
    }
    Interface i;
    i.interfaceClass = interfaceClass;
    i.path = path;
    i.device = std::move(device);
    i.added = s.added++;
    // Inserting at the end keeps the list in the order added, so SetupDiGetClassDevsA can copy it
    // without sorting. The same path under another class gets its own entry.
    s.byPath[key] = s.interfaces.insert(s.interfaces.end(), std::move(i));
}

void SetDeviceInterfacePresent(const std::string& path, bool present) {
    winsim::detail::Guard guard(MachineLock());
    for (auto i : InterfacesOf(path)) {
        i->present = present;
        if (present) AddDevicePath(i->path, i->device);
        else RemoveDevicePath(i->path);
    }
}

void RemoveDeviceInterface(const std::string& path) {
    winsim::detail::Guard guard(MachineLock());
    SetupApiState& s = State();
    for (auto i : InterfacesOf(path)) {
        // The key is built from the entry, so the map must be cleared before the list element is
        // destroyed.
        s.byPath.erase(KeyOf(i->path, i->interfaceClass));
        s.interfaces.erase(i);
    }
    // Outside the loop, so the device path is removed even if no interface was listed for it.
    RemoveDevicePath(path);
}

void SetSetupApiFaults(const SetupApiFaults& faults) {
    winsim::detail::Guard guard(MachineLock());
    State().faults = faults;
}

int OpenDeviceInfoSets() {
    winsim::detail::Guard guard(MachineLock());
    return static_cast<int>(State().sets.size());
}

}  // namespace winsim

extern "C" {

HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID* ClassGuid, PCSTR, HWND, DWORD Flags) {
    winsim::detail::Guard guard(MachineLock());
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
            // Without DIGCF_PRESENT, hidden interfaces are listed as well.
            if ((Flags & DIGCF_PRESENT) && !i.present) continue;
            set.interfaces.push_back(i);
        }
    }
    // A set with no interfaces still gets a valid handle and must be destroyed; the caller finds
    // it empty when the first enumeration reports ERROR_NO_MORE_ITEMS.
    const ULONG_PTR value = s.nextSet;
    s.nextSet += 8;
    s.sets[value] = std::move(set);
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<HDEVINFO>(value);
}

BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                        const GUID* InterfaceClassGuid, DWORD MemberIndex,
                                        PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData) {
    WINSIM_NOTE_CALL_FRAME();
    winsim::detail::Guard guard(MachineLock());
    SetupApiState& s = State();
    InfoSet* set = SetOf(DeviceInfoSet);
    if (!set) return Fail(ERROR_INVALID_HANDLE);
    // Narrowing the walk to one device is not modelled; the providers walk the whole set.
    if (DeviceInfoData || !InterfaceClassGuid) return Fail(ERROR_INVALID_PARAMETER);
    if (!DeviceInterfaceData || DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA))
        return Fail(ERROR_INVALID_USER_BUFFER);
    if (s.faults.enumFailIndex >= 0 && MemberIndex == static_cast<DWORD>(s.faults.enumFailIndex))
        return Fail(s.faults.enumError);
    // A set holds interfaces of its own class only: the n-th interface of that class is the
    // set's n-th, and another class has none.
    if (!(set->interfaceClass == *InterfaceClassGuid) || MemberIndex >= set->interfaces.size())
        return Fail(ERROR_NO_MORE_ITEMS);
    const std::size_t k = MemberIndex;
    DeviceInterfaceData->InterfaceClassGuid = set->interfaces[k].interfaceClass;
    DeviceInterfaceData->Flags = SPINT_ACTIVE;
    DeviceInterfaceData->Reserved = static_cast<ULONG_PTR>(k + 1);
    return TRUE;
}

BOOL WINAPI SetupDiGetDeviceInterfaceDetailA(HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                             PSP_DEVICE_INTERFACE_DETAIL_DATA_A DeviceInterfaceDetailData,
                                             DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize,
                                             PSP_DEVINFO_DATA DeviceInfoData) {
    WINSIM_NOTE_CALL_FRAME();
    winsim::detail::Guard guard(MachineLock());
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
    winsim::detail::Guard guard(MachineLock());
    SetupApiState& s = State();
    const InfoSet* set = SetOf(DeviceInfoSet);
    if (!set) return Fail(ERROR_INVALID_HANDLE);
    // A destroyClass left at its default makes the error apply to sets of every class.
    const bool everyClass = s.faults.destroyClass == GUID{};
    // A refused destroy leaves the set in place, so it still counts in OpenDeviceInfoSets and in
    // the leak report.
    if (s.faults.destroyError != 0 && (everyClass || set->interfaceClass == s.faults.destroyClass))
        return Fail(s.faults.destroyError);
    s.sets.erase(reinterpret_cast<ULONG_PTR>(DeviceInfoSet));
    return TRUE;
}

}  // extern "C"
