// TSecurityAttributes per Windows version and per what advapi32 offers, judged by what the
// simulated system reads out of them when it creates a mutex.
#include <gtest/gtest.h>

#include <string>

#include "security_attributes.h"
#include "winsim.h"
#include "winsim_module.h"
#include "winsim_security.h"
#include "winsim_sync.h"
#include "winsim_version.h"

namespace {

class SecurityAttributesTest : public ::testing::Test {
protected:
    void SetUp() override { winsim::Reset(); }
};

enum class Expect { DefaultSecurity, NullDacl, NullDaclAndLabel };

struct AttributesCase {
    const char* machine;
    DWORD platformId;
    DWORD major;
    DWORD minor;
    void (*fault)();  // null: advapi32 converts the label string
    Expect expected;
};

void SecurityFault(bool winsim::SecurityFaults::*fault) {
    winsim::SecurityFaults faults;
    faults.*fault = true;
    winsim::SetSecurityFaults(faults);
}
void NoAdvapi32() { SecurityFault(&winsim::SecurityFaults::advapi32Missing); }
void NoConversion() { SecurityFault(&winsim::SecurityFaults::labelConversionMissing); }
void ConversionFails() { SecurityFault(&winsim::SecurityFaults::labelConversionFails); }
void VersionUnreadable() {
    winsim::VersionFaults faults;
    faults.bothRecordsFail = true;
    winsim::SetVersionFaults(faults);
}

TEST_F(SecurityAttributesTest, FollowTheWindowsVersion) {
    const AttributesCase cases[] = {
        {"Win32s (1)", 0, 3, 10, nullptr, Expect::DefaultSecurity},
        {"NT 4.0 (2)", 2, 4, 0, nullptr, Expect::DefaultSecurity},
        {"Windows 98 (5)", 1, 4, 10, nullptr, Expect::DefaultSecurity},
        {"unreadable (0)", 2, 6, 2, VersionUnreadable, Expect::DefaultSecurity},
        {"Windows XP (9), no label conversion", 2, 5, 1, NoConversion, Expect::NullDacl},
        {"Windows XP (9), conversion refuses the label", 2, 5, 1, ConversionFails, Expect::NullDacl},
        {"Vista (11)", 2, 6, 0, nullptr, Expect::NullDaclAndLabel},
        {"Windows 7 (12)", 2, 6, 1, nullptr, Expect::NullDaclAndLabel},
        {"Windows 10 (15)", 2, 6, 2, nullptr, Expect::NullDaclAndLabel},
        {"Windows 10, advapi32 missing", 2, 6, 2, NoAdvapi32, Expect::NullDacl},
        {"Windows 10, conversion missing", 2, 6, 2, NoConversion, Expect::NullDacl},
        {"Windows 10, conversion fails", 2, 6, 2, ConversionFails, Expect::NullDacl},
    };
    for (const AttributesCase& c : cases) {
        SCOPED_TRACE(c.machine);
        winsim::Reset();
        winsim::SetVersionQuery(c.platformId, c.major, c.minor, 0);
        if (c.fault) c.fault();
        TSecurityAttributes attributes;
        LPSECURITY_ATTRIBUTES sa = attributes.GetAttributes();
        if (c.expected == Expect::DefaultSecurity) {
            EXPECT_EQ(sa, nullptr);
        } else {
            ASSERT_NE(sa, nullptr);
            EXPECT_EQ(sa->nLength, sizeof(SECURITY_ATTRIBUTES));
            EXPECT_EQ(sa->bInheritHandle, FALSE);
        }
        HANDLE h = CreateMutexA(sa, FALSE, "lock");
        ASSERT_NE(h, nullptr);
        const winsim::SecuritySummary made = winsim::NamedMutex("lock").security;
        CloseHandle(h);
        if (c.expected == Expect::DefaultSecurity) {
            EXPECT_FALSE(made.attributes);
            continue;
        }
        EXPECT_TRUE(made.daclPresent);
        EXPECT_TRUE(made.daclNull);
        if (c.expected == Expect::NullDacl) {
            EXPECT_FALSE(made.labelPresent);
        } else {
            EXPECT_TRUE(made.labelPresent);
            EXPECT_EQ(made.labelLevel, winsim::kLowIntegrity);
            EXPECT_EQ(made.labelPolicy, winsim::kNoWriteUp);
        }
    }
}

// advapi32 is unloaded as soon as the descriptor is made, with or without the conversion, so
// that the library's unload has no module to free; the converted descriptor goes with the
// object (the sanitizer build reports a leak otherwise).
TEST_F(SecurityAttributesTest, Advapi32IsUnloadedOnceTheDescriptorIsMade) {
    for (const bool bConversion : {true, false}) {
        SCOPED_TRACE(bConversion ? "with the conversion" : "without the conversion");
        winsim::Reset();
        if (!bConversion) NoConversion();
        TSecurityAttributes attributes;
        EXPECT_EQ(winsim::ModuleLoads(winsim::kAdvapi32Path), 1);
        EXPECT_EQ(winsim::ModuleRefCount(winsim::kAdvapi32Path), 0);
        EXPECT_NE(attributes.GetAttributes(), nullptr);
    }
}

TEST_F(SecurityAttributesTest, DefaultSecurityLoadsNothing) {
    winsim::SetVersionQuery(1, 4, 10, 2222);
    TSecurityAttributes attributes;
    EXPECT_EQ(winsim::ModuleLoads(winsim::kAdvapi32Path), 0);
}

}  // namespace
