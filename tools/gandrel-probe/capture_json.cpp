#include "capture_json.h"

#include <cstdio>
#include <cstring>

#include "dtm_machine.h"
#include "hex_text.h"

namespace probe {
namespace capture_json {

std::string Text(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

namespace {

// A JSON text of the bytes in hex.
std::string HexText(const std::vector<BYTE>& bytes) {
    return "\"" + bridge::HexText(bytes.data(), bytes.size()) + "\"";
}

}  // namespace

std::string Number(unsigned long long n) { return std::to_string(n); }

void RegistryValueJson(HKEY root, const char* shownRoot, const std::string& key, const char* name,
                       std::vector<std::string>* entries, std::vector<std::string>* notes) {
    HKEY h = nullptr;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_QUERY_VALUE, &h) != ERROR_SUCCESS) return;
    DWORD type = 0, size = 0;
    std::vector<BYTE> data;
    LONG status = RegQueryValueExA(h, name, nullptr, &type, nullptr, &size);
    if (status == ERROR_SUCCESS) {
        data.assign(size, 0);
        status = RegQueryValueExA(h, name, nullptr, &type, data.data(), &size);
        data.resize(size < data.size() ? size : data.size());
    }
    RegCloseKey(h);
    if (status != ERROR_SUCCESS) return;
    const std::string where = std::string(shownRoot) + "\\" + key;
    std::string head = "    {\"key\": " + Text(where) + ", \"name\": " + Text(name) + ", ";
    const std::string full = where + " " + name;
    if (type == REG_SZ) {
        std::size_t n = 0;
        while (n < data.size() && data[n]) ++n;
        const std::string text(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
        if (n + 1 != data.size())
            notes->push_back(
                full + ": its " + Number(data.size()) +
                " bytes are not one text and its end; the replay holds the text up to the first zero byte");
        for (unsigned char c : text)
            if (c >= 0x80) {
                notes->push_back(full + ": holds bytes outside ASCII, written as Latin-1 characters");
                break;
            }
        entries->push_back(head + "\"type\": \"REG_SZ\", \"data\": " + Text(text) + "}");
    } else if ((type == REG_DWORD && data.size() == 4) || (type == REG_QWORD && data.size() == 8)) {
        unsigned long long v = 0;
        for (std::size_t i = data.size(); i-- > 0;) v = v << 8 | data[i];
        entries->push_back(head + "\"type\": \"" + (type == REG_DWORD ? "REG_DWORD" : "REG_QWORD") +
                           "\", \"data\": " + Number(v) + "}");
    } else if (type == REG_BINARY) {
        entries->push_back(head + "\"type\": \"REG_BINARY\", \"data\": " + HexText(data) + "}");
    } else {
        notes->push_back(full + ": of type " + Number(type) + " and " + Number(data.size()) +
                         " bytes, which a scenario cannot hold; left out");
    }
}

std::string WindowsJson() {
    OSVERSIONINFOA info;
    std::memset(&info, 0, sizeof info);
    info.dwOSVersionInfoSize = sizeof info;
    const DWORD platform = GetVersionExA(&info) ? info.dwPlatformId : 2;
    DWORD major = info.dwMajorVersion, minor = info.dwMinorVersion, build = info.dwBuildNumber & 0xFFFF;
    QueryNtVersionNumbers(major, minor, build);
    DWORD session = 1;
    if (!GetTokenSessionId(session)) session = 0;
    bool elevated = true;
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        TOKEN_ELEVATION e;
        DWORD n = 0;
        // Before Vista there is no elevation: every administrator is elevated.
        if (GetTokenInformation(token, TokenElevation, &e, sizeof e, &n)) elevated = e.TokenIsElevated != 0;
        CloseHandle(token);
    }
    return "{\"platform\": " + Number(platform) + ", \"major\": " + Number(major) + ", \"minor\": " + Number(minor) +
           ", \"build\": " + Number(build) + ", \"session\": " + Number(session) +
           ", \"elevated\": " + (elevated ? "true" : "false") + "}";
}

std::string Joined(const std::vector<std::string>& items, const char* between) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? between : "") + items[i];
    return out;
}

}  // namespace capture_json
}  // namespace probe
