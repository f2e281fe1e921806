// The keys attached to this machine, found with the system's own calls rather than the
// library's: HID collections of the maker's vendor id, and disk and CD-ROM interfaces whose path
// holds the maker word. Wine offers neither, so under Wine both lists are empty and the tests of
// attached keys skip.
#pragma once

#include <windows.h>
#include <setupapi.h>
extern "C" {
#include <hidsdi.h>
}

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "wintest.h"

namespace attached {

// The present interfaces of a class, in the system's order.
inline std::vector<std::string> InterfacePaths(const GUID& interfaceClass) {
    std::vector<std::string> paths;
    HDEVINFO set = SetupDiGetClassDevsA(&interfaceClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return paths;
    SP_DEVICE_INTERFACE_DATA data = {};
    data.cbSize = sizeof data;
    for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &interfaceClass, i, &data); ++i) {
        DWORD size = 0;
        SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &size, nullptr);
        if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) continue;
        std::vector<char> record(size);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(record.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        if (SetupDiGetDeviceInterfaceDetailA(set, &data, detail, size, nullptr, nullptr))
            paths.push_back(detail->DevicePath);
    }
    SetupDiDestroyDeviceInfoList(set);
    return paths;
}

// HID collections of vendor 0x14D6 that open to tell their vendor id.
inline std::vector<std::string> HidKeys() {
    GUID hid;
    HidD_GetHidGuid(&hid);
    std::vector<std::string> keys;
    for (const std::string& path : InterfacePaths(hid)) {
        HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) continue;
        HIDD_ATTRIBUTES attributes = {};
        attributes.Size = sizeof attributes;
        if (HidD_GetAttributes(h, &attributes) && attributes.VendorID == 0x14D6) keys.push_back(path);
        CloseHandle(h);
    }
    return keys;
}

// Disk and then CD-ROM interfaces whose path holds "velkarn" in any case.
inline std::vector<std::string> MassStorageKeys() {
    const GUID classes[] = {{0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}},
                            {0x53F56308, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}}};
    std::vector<std::string> keys;
    for (const GUID& c : classes) {
        for (const std::string& path : InterfacePaths(c)) {
            std::string lower = path;
            for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            if (lower.find("velkarn") != std::string::npos) keys.push_back(path);
        }
    }
    return keys;
}

inline bool AnyKey() { return !HidKeys().empty() || !MassStorageKeys().empty(); }

// A provider lists every attached key of its kind, and opens it; with none here the test skips.
template <typename Provider>
void CheckProviderOnKeys(const std::vector<std::string>& keys, std::size_t listSize, const char* whyNone) {
    if (keys.empty()) {
        wintest::Skip(whyNone);
        return;
    }
    Provider tsp;
    CHECK(tsp.Initialize());
    std::vector<char> out(listSize, '\0');
    CHECK(tsp.EnumDevice(out.data(), out.size()) >= 1);
    std::string listed;
    for (const char* p = out.data(); *p; p += std::strlen(p) + 1) listed += std::string(p) + '\n';
    for (const std::string& key : keys) {
        CHECK(listed.find(key + '\n') != std::string::npos);
        const auto h = tsp.OpenDevice(key.c_str());
        CHECK(h != 0);
        tsp.CloseDevice(h);
    }
}

}  // namespace attached
