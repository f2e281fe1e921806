// The simulated machine's host program path, long path forms and directory searches, as the
// documentation describes the real calls.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "winsim.h"
#include "winsim_module.h"

namespace {

class FileSearchTest : public ::testing::Test {
protected:
    void SetUp() override { winsim::Reset(); }
};

std::vector<std::string> Search(const std::string& text, DWORD* pdwError = nullptr) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA(text.c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) {
        if (pdwError) *pdwError = GetLastError();
        return names;
    }
    do names.push_back(fd.cFileName);
    while (FindNextFileA(h, &fd));
    if (pdwError) *pdwError = GetLastError();
    EXPECT_TRUE(FindClose(h));
    return names;
}

TEST_F(FileSearchTest, GetModuleFileNameTruncatesToTheBuffer) {
    EXPECT_EQ(winsim::HostProgramPath(), winsim::kDefaultHostProgramPath);
    const std::string path = winsim::kDefaultHostProgramPath;
    char buf[64];
    EXPECT_EQ(GetModuleFileNameA(nullptr, buf, sizeof buf), path.size());
    EXPECT_EQ(std::string(buf), path);

    const DWORD small = static_cast<DWORD>(path.size());  // no room for the NUL
    std::memset(buf, 'x', sizeof buf);
    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameA(nullptr, buf, small), small);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(std::string(buf), path.substr(0, small - 1));
    EXPECT_EQ(buf[small], 'x');

    winsim::RegisterModule({"C:\\Lib\\TSP_A.dll", {}});
    HMODULE h = LoadLibraryA("C:\\Lib\\TSP_A.dll");
    EXPECT_EQ(GetModuleFileNameA(h, buf, sizeof buf), 16u);
    EXPECT_STREQ(buf, "C:\\Lib\\TSP_A.dll");
    FreeLibrary(h);
    EXPECT_EQ(GetModuleFileNameA(h, buf, sizeof buf), 0u);
}

TEST_F(FileSearchTest, GetLongPathNameMapsShortComponents) {
    winsim::SetLongPathName("C:\\PROGRA~1", "C:\\Program Files");
    winsim::SetLongPathName("C:\\Program Files\\VEze\\VEZEUP~1.EXE", "C:\\Program Files\\VEze\\VEzeUpdate.exe");
    char buf[MAX_PATH] = "c:\\progra~1\\VEze\\VEZEUP~1.EXE";
    const std::string expected = "C:\\Program Files\\VEze\\VEzeUpdate.exe";
    EXPECT_EQ(GetLongPathNameA(buf, buf, sizeof buf), expected.size());  // in place
    EXPECT_EQ(std::string(buf), expected);

    char other[MAX_PATH] = "C:\\PROGRA~10\\x";  // not a whole component
    EXPECT_EQ(GetLongPathNameA(other, other, sizeof other), 14u);
    EXPECT_STREQ(other, "C:\\PROGRA~10\\x");

    char small[8] = "C:\\A";
    winsim::SetLongPathName("C:\\A", "C:\\Alpha");
    EXPECT_EQ(GetLongPathNameA(small, small, 8), 9u);  // needed, with the NUL
    EXPECT_STREQ(small, "C:\\A");
}

TEST_F(FileSearchTest, WildcardsMatchWithoutCase) {
    for (const char* f : {"TSP_A.dll", "tsp_b.DLL", "TSP_.dll", "TSP_AB.dll.old", "XTSP_C.dll", "Sub\\TSP_D.dll"})
        winsim::AddFile(std::string("C:\\Dir\\") + f);
    struct Case {
        const char* pattern;
        std::vector<std::string> expected;
    } const cases[] = {
        {"TSP_*.dll", {"TSP_A.dll", "tsp_b.DLL", "TSP_.dll"}},
        {"TSP_?.dll", {"TSP_A.dll", "tsp_b.DLL"}},
        {"*", {"TSP_A.dll", "tsp_b.DLL", "TSP_.dll", "TSP_AB.dll.old", "XTSP_C.dll"}},
        {"*.old", {"TSP_AB.dll.old"}},
        {"*TSP*C*", {"XTSP_C.dll"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Search(std::string("C:\\Dir\\") + c.pattern), c.expected) << c.pattern;
    EXPECT_EQ(winsim::OpenFindHandles(), 0);
}

TEST_F(FileSearchTest, SearchErrorsAndHandles) {
    winsim::AddFile("C:\\Dir\\a.txt");
    DWORD err = 0;
    EXPECT_TRUE(Search("C:\\Dir\\*.dll", &err).empty());
    EXPECT_EQ(err, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(Search("C:\\None\\*.dll", &err).empty());
    EXPECT_EQ(err, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(Search("C:\\Dir\\*", &err).size(), 1u);
    EXPECT_EQ(err, static_cast<DWORD>(ERROR_NO_MORE_FILES));

    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA("C:\\Dir\\*", &fd);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(winsim::OpenFindHandles(), 1);
    EXPECT_TRUE(FindClose(h));
    EXPECT_EQ(winsim::OpenFindHandles(), 0);
    EXPECT_FALSE(FindClose(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
