// Both libraries loaded as the update tool loads them, answering from the simulated registry.
#include <gtest/gtest.h>

#include <string>

#include "dll_loader.h"
#include "machine_test.h"
#include "winsim.h"
#include "winsim_registry.h"

namespace {

typedef int (*GandrelQor)(const char*);
typedef int (*TessaryQor)(char*);

const char kEntry[] = "HKLM\\Software\\Microsoft\\Cryptography\\Defaults\\Provider\\QORCSP_19_73_2G";

TEST(VersionExports, GandrelExportsOnlyItsPlainNames) {
    winsim::Reset();
    LoadedLibrary gandrel("Gandrel");
    ASSERT_TRUE(gandrel.loaded()) << gandrel.error();
    EXPECT_TRUE(gandrel.HasExport("QOR_Gandrel"));
    // Internal functions stay inside the library, as the .def file lists only the exports.
    EXPECT_FALSE(gandrel.HasExport("DBM_GetInstalledVersion"));
    EXPECT_FALSE(gandrel.HasExport("GetErrorText"));
    EXPECT_FALSE(gandrel.HasExport("HexToBytes"));
}

TEST(VersionExports, GandrelComparesWithTheProviderEntry) {
    winsim::Reset();
    LoadedLibrary gandrel("Gandrel");
    ASSERT_TRUE(gandrel.loaded()) << gandrel.error();
    auto qor = gandrel.Export<GandrelQor>("QOR_Gandrel");
    ASSERT_NE(qor, nullptr);
    EXPECT_EQ(qor("1.2.3.4"), 1);  // nothing installed
    winsim::SetRegistryValue(kEntry, "Signature", REG_BINARY, {1, 2, 3, 4});
    winsim::SetRegistryString(kEntry, "Image Path", "C:\\Windows\\System32\\qorcsp.dll");
    winsim::SetRegistryString(kEntry, "Version", "1.2.3.4");
    winsim::SetRegistryDword(kEntry, "Type", 1);
    winsim::SetElevated(false);
    EXPECT_EQ(qor("1.2.3.4"), 0);
    EXPECT_EQ(qor("1.2.3.10"), 1);
    EXPECT_EQ(qor("1.2.3"), -1);
    ExpectNothingLeft();
}

TEST(VersionExports, TessaryComparesWithDisplayVersionAndRewritesItsArgument) {
    winsim::Reset();
    LoadedLibrary tessary("Tessary");
    ASSERT_TRUE(tessary.loaded()) << tessary.error();
    EXPECT_FALSE(tessary.HasExport("ReadDisplayVersion"));
    auto qor = tessary.Export<TessaryQor>("QOR_Gandrel");
    ASSERT_NE(qor, nullptr);
    winsim::SetRegistryDword("HKLM\\SOFTWARE\\Quintavel\\VEze_ORLA", "DisplayVersion", 1001);
    std::string text = "1.0.0.2";
    EXPECT_EQ(qor(&text[0]), 1);
    EXPECT_EQ(text.c_str(), std::string("1002"));
    EXPECT_EQ(qor(nullptr), -1);
}

}  // namespace
