// The simulated SetupAPI keeps Windows's rules: the detail size protocol, cbSize checks, present
// interfaces only when asked, and information sets that must be destroyed.
#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "winsim.h"
#include "winsim_file.h"
#include "winsim_setupapi.h"

namespace {

const GUID kClass = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
const GUID kOther = {0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
const std::string kPath = "\\\\?\\hid#vid_14d6&pid_0001#1#{4d1e55b2-f16f-11cf-88cb-001111000030}";
const std::size_t kPathOffset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);

class SimSetupApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        winsim::Reset();
        winsim::AddDeviceInterface(kClass, kPath, std::make_shared<winsim::Device>());
        set = SetupDiGetClassDevsA(&kClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        ASSERT_NE(set, INVALID_HANDLE_VALUE);
        std::memset(&ifData, 0, sizeof ifData);
        ifData.cbSize = sizeof ifData;
        ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &kClass, 0, &ifData));
    }
    void TearDown() override {
        EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
        EXPECT_EQ(winsim::OpenDeviceInfoSets(), 0);
    }
    HDEVINFO set = nullptr;
    SP_DEVICE_INTERFACE_DATA ifData;
};

TEST_F(SimSetupApiTest, SizeQueryThenDetail) {
    DWORD required = 0;
    SetLastError(0);
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &ifData, nullptr, 0, &required, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(required, kPathOffset + kPath.size() + 1);

    std::vector<char> record(required);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(record.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &ifData, detail, required - 1, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_TRUE(SetupDiGetDeviceInterfaceDetailA(set, &ifData, detail, required, nullptr, nullptr));
    EXPECT_EQ(std::string(record.data() + kPathOffset), kPath);
}

TEST_F(SimSetupApiTest, WrongSizesAreRefusedAsWindowsDoes) {
    std::vector<char> record(512);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(record.data());
    struct Case {
        const char* what;
        DWORD cbSize;
        DWORD size;
        bool buffer;
        DWORD error;
    } cases[] = {
        // What a 32-bit build would set, given to a 64-bit SetupAPI, and the size of the path alone.
        {"cbSize of the packed 32-bit record", 5, 512, true, ERROR_INVALID_USER_BUFFER},
        {"cbSize of the offset", static_cast<DWORD>(kPathOffset), 512, true, ERROR_INVALID_USER_BUFFER},
        {"cbSize of the whole buffer", 512, 512, true, ERROR_INVALID_USER_BUFFER},
        {"buffer without room for a NUL", sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A), static_cast<DWORD>(kPathOffset),
         true, ERROR_INVALID_USER_BUFFER},
        {"size without a buffer", 0, 512, false, ERROR_INVALID_USER_BUFFER},
    };
    for (const Case& c : cases) {
        detail->cbSize = c.cbSize;
        SetLastError(0);
        EXPECT_FALSE(
            SetupDiGetDeviceInterfaceDetailA(set, &ifData, c.buffer ? detail : nullptr, c.size, nullptr, nullptr))
            << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    SP_DEVICE_INTERFACE_DATA wrong = ifData;
    wrong.cbSize = 28;
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &kClass, 0, &wrong));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_USER_BUFFER));
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &wrong, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(SimSetupApiTest, SetsListOnlyWhatTheirFlagsAskFor) {
    winsim::AddDeviceInterface(kClass, kPath + "-gone", std::make_shared<winsim::Device>());
    winsim::AddDeviceInterface(kOther, kPath + "-disk", std::make_shared<winsim::Device>());
    winsim::SetDeviceInterfacePresent(kPath + "-gone", false);
    auto count = [](DWORD flags) {
        HDEVINFO s = SetupDiGetClassDevsA(&kClass, nullptr, nullptr, flags);
        SP_DEVICE_INTERFACE_DATA d;
        std::memset(&d, 0, sizeof d);
        d.cbSize = sizeof d;
        DWORD n = 0;
        while (SetupDiEnumDeviceInterfaces(s, nullptr, &kClass, n, &d)) ++n;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
        SetupDiDestroyDeviceInfoList(s);
        return n;
    };
    EXPECT_EQ(count(DIGCF_PRESENT | DIGCF_DEVICEINTERFACE), 1u);
    EXPECT_EQ(count(DIGCF_DEVICEINTERFACE), 2u);
    EXPECT_EQ(count(DIGCF_PRESENT), 0u);
    EXPECT_EQ(CreateFileA((kPath + "-gone").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
}

TEST_F(SimSetupApiTest, DestroyedSetIsGoneAndFaultsApply) {
    winsim::SetupApiFaults f;
    f.destroyError = ERROR_GEN_FAILURE;
    f.enumFailIndex = 0;
    f.enumError = ERROR_NOT_ENOUGH_MEMORY;
    winsim::SetSetupApiFaults(f);
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &kClass, 0, &ifData));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_FALSE(SetupDiDestroyDeviceInfoList(set));
    EXPECT_EQ(winsim::OpenDeviceInfoSets(), 1);
    winsim::SetSetupApiFaults(winsim::SetupApiFaults());
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
    EXPECT_FALSE(SetupDiDestroyDeviceInfoList(set));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // A fresh set for TearDown to destroy.
    set = SetupDiGetClassDevsA(&kClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
}

// What the machine's bookkeeping of interfaces and paths must keep however many devices it holds:
// the order SetupAPI lists interfaces in, paths compared without case, a path added twice
// replacing the first, and presence coming and going.
class SimInterfaceBookTest : public ::testing::Test {
protected:
    void SetUp() override { winsim::Reset(); }
    void TearDown() override { EXPECT_EQ(winsim::OpenDeviceInfoSets(), 0); }
    std::shared_ptr<winsim::Device> Add(const GUID& cls, const std::string& path) {
        auto device = std::make_shared<winsim::Device>();
        winsim::AddDeviceInterface(cls, path, device);
        return device;
    }
    // The paths a set of the class lists, in its order; enumerated with enumClass.
    std::vector<std::string> Listed(const GUID& cls, DWORD flags = DIGCF_PRESENT | DIGCF_DEVICEINTERFACE,
                                    const GUID* enumClass = nullptr) {
        std::vector<std::string> out;
        HDEVINFO s = SetupDiGetClassDevsA(&cls, nullptr, nullptr, flags);
        SP_DEVICE_INTERFACE_DATA d;
        std::memset(&d, 0, sizeof d);
        d.cbSize = sizeof d;
        for (DWORD i = 0; SetupDiEnumDeviceInterfaces(s, nullptr, enumClass ? enumClass : &cls, i, &d); ++i) {
            char record[600];
            auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(record);
            detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
            EXPECT_TRUE(SetupDiGetDeviceInterfaceDetailA(s, &d, detail, sizeof record, nullptr, nullptr));
            out.push_back(detail->DevicePath);
        }
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
        EXPECT_TRUE(SetupDiDestroyDeviceInfoList(s));
        return out;
    }
    // The device CreateFileA on the path reaches (null: the open fails).
    std::shared_ptr<winsim::Device> Reached(const std::string& path) {
        HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
            return nullptr;
        }
        auto device = winsim::DeviceOfHandle(h);
        EXPECT_TRUE(CloseHandle(h));
        return device;
    }
};

TEST_F(SimInterfaceBookTest, InterfacesAreListedInTheOrderAddedNotByPath) {
    // Paths added in an order unlike their sorted one, in both cases, with other classes between.
    std::vector<std::string> added;
    for (int i = 0; i < 40; ++i) {
        const int n = (i * 17) % 40;
        const std::string path = std::string(i % 2 ? "\\\\?\\HID#" : "\\\\?\\hid#") + std::to_string(n);
        Add(kClass, path);
        Add(kOther, path + "-disk");
        added.push_back(path);
    }
    EXPECT_EQ(Listed(kClass), added);
    EXPECT_EQ(Listed(kOther).size(), 40u);
    // A set is enumerated by its own class; another class finds nothing in it.
    EXPECT_TRUE(Listed(kClass, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE, &kOther).empty());
}

TEST_F(SimInterfaceBookTest, PathsCompareWithoutCaseAndASecondAddReplacesTheFirst) {
    Add(kClass, kPath + "-a");
    auto first = Add(kClass, kPath);
    Add(kClass, kPath + "-b");
    EXPECT_EQ(Reached(kPath), first);
    std::string upper = kPath;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(Reached(upper), first);
    // Added again in other case: the new device, in the first one's place and spelling.
    auto second = Add(kClass, upper);
    EXPECT_EQ(Listed(kClass), (std::vector<std::string>{kPath + "-a", kPath, kPath + "-b"}));
    EXPECT_EQ(Reached(kPath), second);
    // The same path under another class is an interface of its own, and the path reaches the
    // device added last.
    auto third = Add(kOther, kPath);
    EXPECT_EQ(Listed(kOther), std::vector<std::string>{kPath});
    EXPECT_EQ(Listed(kClass).size(), 3u);
    EXPECT_EQ(Reached(kPath), third);
    // A path of no interface reaches its device too; once more, the later one.
    auto plain = std::make_shared<winsim::Device>();
    auto later = std::make_shared<winsim::Device>();
    winsim::AddDevicePath("\\\\.\\plain", plain);
    EXPECT_EQ(Reached("\\\\.\\PLAIN"), plain);
    winsim::AddDevicePath("\\\\.\\Plain", later);
    EXPECT_EQ(Reached("\\\\.\\plain"), later);
    winsim::RemoveDevicePath("\\\\.\\PLAIN");
    EXPECT_EQ(Reached("\\\\.\\plain"), nullptr);
    EXPECT_EQ(Reached(kPath + "-c"), nullptr);
}

TEST_F(SimInterfaceBookTest, PresenceComesAndGoesInPlace) {
    auto a = Add(kClass, kPath + "-a");
    auto b = Add(kClass, kPath + "-b");
    Add(kClass, kPath + "-c");
    winsim::SetDeviceInterfacePresent(kPath + "-B", false);
    EXPECT_EQ(Listed(kClass), (std::vector<std::string>{kPath + "-a", kPath + "-c"}));
    EXPECT_EQ(Listed(kClass, DIGCF_DEVICEINTERFACE).size(), 3u);
    EXPECT_EQ(Reached(kPath + "-b"), nullptr);
    winsim::SetDeviceInterfacePresent(kPath + "-b", true);
    EXPECT_EQ(Listed(kClass), (std::vector<std::string>{kPath + "-a", kPath + "-b", kPath + "-c"}));
    EXPECT_EQ(Reached(kPath + "-b"), b);
    // Added again while not present: present again, with the new device.
    winsim::SetDeviceInterfacePresent(kPath + "-a", false);
    auto again = Add(kClass, kPath + "-a");
    EXPECT_EQ(Listed(kClass).front(), kPath + "-a");
    EXPECT_EQ(Reached(kPath + "-a"), again);
    EXPECT_NE(again, a);
    // Removed: gone from every class and from CreateFileA; added again, it comes last.
    Add(kOther, kPath + "-b");
    winsim::RemoveDeviceInterface(kPath + "-B");
    EXPECT_EQ(Listed(kClass), (std::vector<std::string>{kPath + "-a", kPath + "-c"}));
    EXPECT_TRUE(Listed(kOther).empty());
    EXPECT_EQ(Reached(kPath + "-b"), nullptr);
    Add(kClass, kPath + "-b");
    EXPECT_EQ(Listed(kClass), (std::vector<std::string>{kPath + "-a", kPath + "-c", kPath + "-b"}));
}

}  // namespace
