#include "journal.h"

#include <io.h>

#include <cstdio>
#include <cstdlib>

#include "hex_text.h"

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

// The tab-separated fields of a line.
std::vector<std::string> Split(const std::string& line) {
    std::vector<std::string> fields(1);
    for (char c : line) {
        if (c == '\t') fields.emplace_back();
        else fields.back().push_back(c);
    }
    return fields;
}

}  // namespace

bool Open(const std::string& path, std::string* error) {
    if (path.empty()) return true;
    g_file = OpenFile(path, L"ab");
    if (!g_file) {
        *error = "cannot open the prefix journal " + path;
        return false;
    }
    return true;
}

// step HIVE KEY DELETE-TREE HAD-VALUE NAME TYPE DATA, texts in hex: a line that was cut short by
// a crash fails to parse and is left out, and its change was never made.
bool Record(const Step& s) {
    const std::string line = "step\t" + std::to_string(static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(s.hive))) +
                             "\t" + bridge::HexText(s.key) + "\t" + (s.deleteTree ? "1" : "0") + "\t" + (s.hadValue ? "1" : "0") +
                             "\t" + bridge::HexText(s.name) + "\t" + std::to_string(s.type) + "\t" +
                             bridge::HexText(s.data.data(), s.data.size()) + "\tend\n";
    return Append(line);
}

void Undone() { Append("undone\n"); }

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
    *undone = false;
    steps->clear();
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) break;  // cut short: its change was never made
        const std::vector<std::string> f = Split(text.substr(at, end - at));
        at = end + 1;
        if (f.size() == 1 && f[0] == "undone") *undone = true;
        if (f.size() != 9 || f[0] != "step" || f[8] != "end") continue;
        Step s;
        std::string data;
        s.hive = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(std::strtoul(f[1].c_str(), nullptr, 10)));
        s.deleteTree = f[3] == "1";
        s.hadValue = f[4] == "1";
        s.type = static_cast<DWORD>(std::strtoul(f[6].c_str(), nullptr, 10));
        if (!bridge::ReadHexText(f[2], &s.key) || !bridge::ReadHexText(f[5], &s.name) || !bridge::ReadHexText(f[7], &data))
            continue;
        if (s.hive != HKEY_LOCAL_MACHINE && s.hive != HKEY_CURRENT_USER && s.hive != HKEY_CLASSES_ROOT &&
            s.hive != HKEY_USERS)
            continue;
        s.data.assign(data.begin(), data.end());
        steps->push_back(s);
    }
    return true;
}

}  // namespace journal
}  // namespace runner
