// The simulated SetupAPI keeps Windows's rules: the detail size protocol, cbSize checks, present
// interfaces only when asked, and information sets that must be destroyed.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "winsim.h"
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
        EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &ifData, c.buffer ? detail : nullptr, c.size, nullptr,
                                                      nullptr))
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

}  // namespace
