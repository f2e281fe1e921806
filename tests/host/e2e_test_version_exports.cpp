// Both libraries loaded as the update tool loads them, answering from the simulated registry.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "dll_loader.h"
#include "machine_test.h"
#include "version_exports.h"
#include "winsim.h"
#include "winsim_registry.h"

namespace {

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
    QorLibrary<GandrelQor> gandrel("Gandrel");
    ASSERT_NE(gandrel.qor, nullptr) << gandrel.library.error();
    auto qor = gandrel.qor;
    EXPECT_EQ(qor("1.2.3.4"), 1);  // nothing installed
    InstallProvider({1, 2, 3, 4});
    winsim::SetElevated(false);
    EXPECT_EQ(qor("1.2.3.4"), 0);
    EXPECT_EQ(qor("1.2.3.10"), 1);
    EXPECT_EQ(qor("1.2.3"), -1);
    ExpectNothingLeft();
}

TEST(VersionExports, TessaryComparesWithDisplayVersionAndRewritesItsArgument) {
    winsim::Reset();
    QorLibrary<TessaryQor> tessary("Tessary");
    ASSERT_NE(tessary.qor, nullptr) << tessary.library.error();
    EXPECT_FALSE(tessary.library.HasExport("ReadDisplayVersion"));
    auto qor = tessary.qor;
    winsim::SetRegistryDword(kTessaryKey, "DisplayVersion", 1001);
    std::string text = "1.0.0.2";
    EXPECT_EQ(qor(&text[0]), 1);
    EXPECT_EQ(text.c_str(), std::string("1002"));
    EXPECT_EQ(qor(nullptr), -1);
}

// A text without dots is only read: in a page the caller cannot write to, the answer is the one
// a writable copy of the same text gets, and the text is left as it was.
TEST(VersionExports, TessaryOnlyReadsATextWithoutDots) {
    winsim::Reset();
    QorLibrary<TessaryQor> tessary("Tessary");
    ASSERT_NE(tessary.qor, nullptr) << tessary.library.error();
    auto qor = tessary.qor;
    winsim::SetRegistryDword(kTessaryKey, "DisplayVersion", 1234);
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* const area = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(area, MAP_FAILED);
    char* const text = static_cast<char*>(area);
    struct ReadOnlyCase {
        const char* text;
        int expected;
    };
    const ReadOnlyCase cases[] = {{"1235", 1},  {"1234", 0},  {"1233", -1}, {"", -1},
                                  {"0x4D2", 0}, {"02322", 0}, {"-1", 1},    {" +1235 and more", 1}};
    for (const ReadOnlyCase& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(mprotect(area, page, PROT_READ | PROT_WRITE), 0);
        // The text ends at the page's end, so that no byte past its NUL is in the page either.
        const std::size_t n = std::strlen(c.text) + 1;
        std::memset(text, 0x5A, page);
        char* const at = text + page - n;
        std::memcpy(at, c.text, n);
        ASSERT_EQ(mprotect(area, page, PROT_READ), 0);
        EXPECT_EQ(qor(at), c.expected);
        EXPECT_STREQ(at, c.text);
        std::string copy = c.text;
        EXPECT_EQ(qor(&copy[0]), c.expected) << "a writable copy";
    }
    // Dots are still removed where there are some.
    ASSERT_EQ(mprotect(area, page, PROT_READ | PROT_WRITE), 0);
    std::strcpy(text, "1.2.3.5");
    EXPECT_EQ(qor(text), 1);
    EXPECT_STREQ(text, "1235");
    std::strcpy(text, "12.34");
    EXPECT_EQ(qor(text), 0);
    EXPECT_STREQ(text, "1234");
    munmap(area, page);
}

}  // namespace
