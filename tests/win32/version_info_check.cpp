// The VERSIONINFO of the shipped files, read as an installer reads it (GetFileVersionInfo): the
// numbers and texts of the project version that CMake passes here on its own, the file type, and
// the original file name.
#include <windows.h>

#include <string>
#include <vector>

#include "wintest.h"

#ifndef EXPECTED_VERSION
#error EXPECTED_VERSION, EXPECTED_MAJOR, EXPECTED_MINOR, EXPECTED_PATCH, EXPECTED_TWEAK come from CMake
#endif

namespace {

using wintest::Beside;

std::string Text(const std::vector<char>& info, const char* name) {
    const std::string query = std::string("\\StringFileInfo\\040904B0\\") + name;
    char* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(info.data(), query.c_str(), reinterpret_cast<void**>(&value), &length) || !value)
        return "(none)";
    return std::string(value, strnlen(value, length));
}

struct Deliverable {
    const char* file;
    DWORD fileType;
};

}  // namespace

int main() {
    const Deliverable files[] = {{"Gandrel.dll", VFT_DLL}, {"Tessary.dll", VFT_DLL}, {"gandrel-probe.exe", VFT_APP}};
    const DWORD versionMs = (EXPECTED_MAJOR << 16) | EXPECTED_MINOR;
    const DWORD versionLs = (EXPECTED_PATCH << 16) | EXPECTED_TWEAK;
    for (const Deliverable& d : files) {
        std::printf("%s\n", d.file);
        const std::string path = Beside(d.file);
        DWORD handle = 0;
        const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
        CHECK(size > 0);
        if (size == 0) continue;
        std::vector<char> info(size);
        CHECK(GetFileVersionInfoA(path.c_str(), 0, size, info.data()));
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT fixedLength = 0;
        CHECK(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &fixedLength));
        CHECK(fixed != nullptr && fixedLength >= sizeof(VS_FIXEDFILEINFO));
        if (!fixed || fixedLength < sizeof(VS_FIXEDFILEINFO)) continue;
        CHECK_EQ(fixed->dwSignature, 0xFEEF04BDu);
        CHECK_EQ(fixed->dwFileVersionMS, versionMs);
        CHECK_EQ(fixed->dwFileVersionLS, versionLs);
        CHECK_EQ(fixed->dwProductVersionMS, versionMs);
        CHECK_EQ(fixed->dwProductVersionLS, versionLs);
        CHECK_EQ(fixed->dwFileType, d.fileType);
        CHECK_STR(Text(info, "FileVersion").c_str(), EXPECTED_VERSION);
        CHECK_STR(Text(info, "ProductVersion").c_str(), EXPECTED_VERSION);
        CHECK_STR(Text(info, "OriginalFilename").c_str(), d.file);
    }
    return wintest::Finish();
}
