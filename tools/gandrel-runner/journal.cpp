#include "journal.h"

#include <io.h>

#include <cstdio>

namespace runner {
namespace journal {
namespace {

FILE* g_file = nullptr;

// The journal lies in the prefix, whose folder may hold any character: its UTF-8 name is
// opened as Unicode, not in the ANSI code page. Through the C library: the runner itself imports
// no file calls, which it serves to the DLLs.
FILE* OpenFile(const std::string& path, const wchar_t* mode) {
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.c_str(), -1, nullptr, 0);
    if (n <= 0) return nullptr;
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.c_str(), -1, &wide[0], n);
    return _wfopen(wide.c_str(), mode);
}

bool Append(const std::string& line) {
    if (!g_file) return true;
    return std::fwrite(line.data(), 1, line.size(), g_file) == line.size() && std::fflush(g_file) == 0 &&
           _commit(_fileno(g_file)) == 0;
}

}  // namespace

std::uint32_t HiveOf(HKEY hive) { return static_cast<std::uint32_t>(reinterpret_cast<ULONG_PTR>(hive)); }

// The predefined keys' values are sign-extended LONGs, as the SDK writes them.
HKEY KeyOf(std::uint32_t hive) {
    return reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG_PTR>(static_cast<LONG>(hive))));
}

bool Open(const std::string& path, std::string* error) {
    if (path.empty()) return true;
    g_file = OpenFile(path, L"ab");
    if (!g_file) {
        *error = "cannot open the prefix journal " + path;
        return false;
    }
    return true;
}

// A line cut short by a crash is no entry, and its change was never made.
bool Record(const Step& s) { return Append(bridge::journal::StepLine(s)); }

void Undone() { Append(bridge::journal::UndoneLine()); }

bool HoldsValues(HKEY hive, const char* key) {
    HKEY h;
    if (RegOpenKeyExA(hive, key, 0, KEY_QUERY_VALUE, &h) != ERROR_SUCCESS) return false;
    DWORD values = 0;
    const bool read = RegQueryInfoKeyA(h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                                       nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    RegCloseKey(h);
    return read && values != 0;
}

bool Read(const std::string& path, std::vector<Step>* steps, bool* undone, std::string* error) {
    FILE* f = OpenFile(path, L"rb");
    if (!f) {
        *error = "cannot read the prefix journal " + path;
        return false;
    }
    std::string text;
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
    const bridge::journal::Contents c = bridge::journal::ReadJournal(text);
    *steps = c.steps;
    *undone = c.undone;
    return true;
}

}  // namespace journal
}  // namespace runner
