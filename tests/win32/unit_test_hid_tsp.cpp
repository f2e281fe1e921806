// What the HID provider and the SetupAPI walk rely on in the 32-bit SDK layouts, and the provider
// on this machine's HID collections. `keys`: the keys attached here, listed and opened; a machine
// without one (Wine offers no HID collections) skips that.
#include <cstddef>
#include <cstring>
#include <string>

#include "hid_tsp.h"
#include "provider_main.h"
#include "setupapi_walk.h"
#include "wintest.h"

namespace {

void Layouts() {
    // The detail record's fixed part is what cbSize must say: 5 bytes when packed for 32 bits.
    CHECK_EQ(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A), 5u);
    CHECK_EQ(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath), 4u);
    CHECK_EQ(sizeof(SP_DEVICE_INTERFACE_DATA), 28u);
    CHECK_EQ(sizeof(HIDD_ATTRIBUTES), 12u);
    CHECK_EQ(offsetof(HIDD_ATTRIBUTES, VendorID), 4u);
    CHECK_EQ(sizeof(HIDP_CAPS), 64u);
    CHECK_EQ(offsetof(HIDP_CAPS, InputReportByteLength), 4u);
    CHECK_EQ(offsetof(HIDP_CAPS, OutputReportByteLength), 6u);
    CHECK_EQ(offsetof(HIDP_CAPS, FeatureReportByteLength), 8u);
    CHECK_EQ(static_cast<long>(HIDP_STATUS_SUCCESS), 0x00110000L);
    CHECK_EQ(sizeof(DEVHANDLE), 4u);
    CHECK_EQ(sizeof(HANDLE), 4u);

    // The fixed class GUID is the one the system reports for HID.
    GUID hid;
    HidD_GetHidGuid(&hid);
    CHECK(std::memcmp(&hid, &g_HidInterfaceClass, sizeof hid) == 0);
}

void Provider() {
    THidTSP tsp;
    CHECK_EQ(tsp.m_nType, 2);
    CHECK(tsp.Initialize());
    if (attached::HidKeys().empty()) {
        static char out[TSP_PATH_LIST_SIZE];
        CHECK_EQ(tsp.EnumDevice(out, sizeof out), 0);
        CHECK_EQ(out[0], '\0');
    } else {
        wintest::SkipPart(
            "a HID key is attached: the listing of a machine without one (unit_test_hid_tsp_keys lists it)");
    }
    CHECK_EQ(tsp.OpenDevice("\\\\?\\hid#vid_14d6&pid_0001#0&0&0&0#{4d1e55b2-f16f-11cf-88cb-001111000030}"), 0u);
    CHECK_EQ(tsp.OpenDevice("C:\\no\\such\\device"), 0u);

    // The walk itself on the real SetupAPI: a set was had and released, and ended at the list's end.
    const TInterfaceWalk walk = WalkPresentInterfaces(g_HidInterfaceClass, [](const char*) { return true; });
    CHECK(walk.bHadSet);
    CHECK(walk.bReleased);
    CHECK_EQ(walk.dwError, static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
}

void WithoutKeys() {
    Layouts();
    Provider();
}

}  // namespace

int main(int argc, char** argv) {
    return attached::ProviderTestMain<THidTSP>(
        argc, argv, attached::HidKeys,
        "no HID collection of vendor 14D6 on this machine: the provider's listing and opening of one", WithoutKeys);
}
