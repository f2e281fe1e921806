#include "registry_report.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dbm.h"
#include "library_facts.h"
#include "output.h"
#include "tessary.h"

namespace probe {
namespace {

const char kProviderKey[] = GANDREL_PROVIDER_KEY;
const char kTessaryKey[] = GANDREL_TESSARY_KEY;
const wchar_t kTessaryKeyW[] = L"" GANDREL_TESSARY_KEY;
const wchar_t kDisplayVersionW[] = L"DisplayVersion";
// The normalised form of versions whose parts lie in 0..9999.
const int kUsualNormalisedLength = 19;

std::string TypeName(DWORD type) {
    static const char* const names[] = {"REG_NONE",
                                        "REG_SZ",
                                        "REG_EXPAND_SZ",
                                        "REG_BINARY",
                                        "REG_DWORD",
                                        "REG_DWORD_BIG_ENDIAN",
                                        "REG_LINK",
                                        "REG_MULTI_SZ",
                                        "REG_RESOURCE_LIST",
                                        "REG_FULL_RESOURCE_DESCRIPTOR",
                                        "REG_RESOURCE_REQUIREMENTS_LIST",
                                        "REG_QWORD"};
    if (type < sizeof names / sizeof names[0]) return names[type];
    return Format("type %lu", static_cast<unsigned long>(type));
}

std::string Size(DWORD bytes) {
    return Format("%lu %s", static_cast<unsigned long>(bytes), bytes == 1 ? "byte" : "bytes");
}

bool IsTextType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

std::string OpenFailure(const char* what, LONG status) {
    if (status == ERROR_FILE_NOT_FOUND) return Format("%s is absent", what);
    return Format("%s cannot be opened for reading (%s)", what, WindowsError(static_cast<DWORD>(status)).c_str());
}

// One value of the provider entry as Gandrel's query sees it: offered the whole value area.
struct ProviderValue {
    const char* name = nullptr;
    LONG status = ERROR_SUCCESS;
    DWORD type = 0;
    DWORD size = 0;  // the bytes delivered, or those needed when the area is too small
    unsigned char data[DBM_VALUE_AREA] = {};

    bool Read() const { return status == ERROR_SUCCESS; }
    // The text the libraries take: the bytes delivered, up to the first NUL.
    std::string Text() const {
        const std::size_t n = size < DBM_VALUE_AREA ? size : DBM_VALUE_AREA;
        return std::string(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), n));
    }
};

ProviderValue QueryProviderValue(HKEY key, const char* name) {
    ProviderValue v;
    v.name = name;
    DWORD dataSize = DBM_VALUE_AREA;
    v.status = RegQueryValueExA(key, name, nullptr, &v.type, v.data, &dataSize);
    v.size = dataSize;
    return v;
}

std::string ValueFailure(const ProviderValue& v) {
    if (v.status == ERROR_FILE_NOT_FOUND) return Format("\"%s\" is missing", v.name);
    if (v.status == ERROR_MORE_DATA)
        return Format("\"%s\" holds %lu bytes, more than the %d-byte value area, so its query fails", v.name,
                      static_cast<unsigned long>(v.size), DBM_VALUE_AREA);
    return Format("\"%s\" cannot be read (%s)", v.name, WindowsError(static_cast<DWORD>(v.status)).c_str());
}

std::string DescribeProviderValue(const ProviderValue& v, bool takenAsText) {
    std::string s = Format("  \"%s\": ", v.name);
    if (v.status == ERROR_FILE_NOT_FOUND) return s + "missing";
    if (v.status == ERROR_MORE_DATA)
        return s + TypeName(v.type) + ", " + Size(v.size) +
               Format(": more than the %d-byte value area, so the query fails", DBM_VALUE_AREA);
    if (!v.Read()) return s + "cannot be read: " + WindowsError(static_cast<DWORD>(v.status));
    s += TypeName(v.type) + ", " + Size(v.size);
    if (v.size == 0) return s;
    const std::string text = v.Text();
    if (IsTextType(v.type)) {
        s += ": \"" + Escaped(text, DBM_VALUE_AREA) + "\"";
        if (text.size() + 1 < v.size) s += " (taken up to its first NUL)";
        return s;
    }
    s += ": hex " + Hex(v.data, v.size);
    if (takenAsText) s += ", taken as text \"" + Escaped(text, DBM_VALUE_AREA) + "\"";
    return s;
}

// A wide text value shown as ASCII with \uXXXX for everything else.
std::string WideShown(const wchar_t* p, std::size_t n) {
    std::string out;
    std::size_t i = 0;
    for (; i < n && i < 200 && p[i]; ++i) {
        const unsigned c = static_cast<unsigned>(p[i]);
        if (c == '"') out += "\\\"";
        else if (c >= 0x20 && c < 0x7F) out += static_cast<char>(c);
        else out += Format("\\u%04X", c);
    }
    if (i < n && p[i]) out += "...";
    return out;
}

// The whole of "DisplayVersion", for showing only: Tessary itself reads 4 bytes.
std::string DisplayVersionContent(HKEY key, DWORD type, DWORD size) {
    if (size == 0 || size > 65536) return "";
    std::vector<BYTE> data(size + sizeof(wchar_t), 0);
    DWORD dataSize = size;
    DWORD readType = 0;
    if (RegQueryValueExW(key, kDisplayVersionW, nullptr, &readType, data.data(), &dataSize) != ERROR_SUCCESS ||
        readType != type)
        return "";
    if (IsTextType(type)) {
        std::vector<wchar_t> text(dataSize / sizeof(wchar_t) + 1, 0);
        std::memcpy(text.data(), data.data(), dataSize / sizeof(wchar_t) * sizeof(wchar_t));
        return ": \"" + WideShown(text.data(), text.size() - 1) + "\"";
    }
    return ": hex " + Hex(data.data(), dataSize);
}

}  // namespace

void ReportGandrelRegistry() {
    const std::string keyPath = std::string(kProviderKey) + g_szFilter;
    Print("Gandrel reads HKLM\\" + keyPath);
    std::string reason;       // why nothing counts as installed, told by the first failing read
    std::string typeIssue;    // a failing "Type", which leaves the version in use
    std::string versionText;  // as the probe read it, before the libraries cut it to their area
    bool versionRead = false;
    HKEY key = nullptr;
    const LONG openStatus = RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_QUERY_VALUE, &key);
    if (openStatus != ERROR_SUCCESS) {
        Print(openStatus == ERROR_FILE_NOT_FOUND
                  ? "  absent"
                  : "  cannot be opened for reading: " + WindowsError(static_cast<DWORD>(openStatus)));
        reason = OpenFailure("the provider entry", openStatus);
    } else {
        // All four are shown, though the libraries stop at the first that cannot be read.
        const char* const names[] = {"Signature", "Image Path", "Version", "Type"};
        ProviderValue values[4];
        for (int i = 0; i < 4; ++i) {
            values[i] = QueryProviderValue(key, names[i]);
            Print(DescribeProviderValue(values[i], i == 1 || i == 2));
        }
        RegCloseKey(key);
        for (int i = 0; i < 3 && reason.empty(); ++i)
            if (!values[i].Read()) reason = ValueFailure(values[i]);
        if (reason.empty()) {
            versionRead = true;
            versionText = values[2].Text();
            if (!values[3].Read()) typeIssue = ValueFailure(values[3]);
        }
    }

    // What the libraries make of it comes from their own code.
    char imageDir[DBM_IMAGE_DIR_AREA];
    std::memset(imageDir, 0, sizeof imageDir);
    char delivered[DBM_VERSION_AREA];
    std::memset(delivered, 0, sizeof delivered);
    const int readerResult = DBM_GetProviderInfo(g_szFilter, imageDir, delivered);
    char installed[DBM_VERSION_AREA];
    std::memset(installed, 0, sizeof installed);
    int length = 0;
    DBM_GetInstalledVersion(installed, &length);

    if (installed[0] == '\0') {
        if (reason.empty())
            reason = versionRead && versionText.empty() ? "\"Version\" is empty" : "the entry could not be read";
        Print("Gandrel: nothing installed: " + reason + "; QOR_Gandrel answers 1 for every well-formed offer");
        return;
    }
    std::string line =
        "Gandrel: installed version \"" + Escaped(installed, std::strlen(installed), DBM_VERSION_AREA) + "\"";
    if (versionText.size() >= static_cast<std::size_t>(DBM_VERSION_AREA))
        line += Format(" (the first %d of its %u characters: the installed-version area holds %d bytes)",
                       DBM_VERSION_AREA - 1, static_cast<unsigned>(versionText.size()), DBM_VERSION_AREA);
    int parts[4] = {0, 0, 0, 0};
    const int partsRead = DBM_ScanVersion(installed, parts);
    if (partsRead < 4) {
        line += Format(": malformed, %d of four numbers read; QOR_Gandrel answers -1 for every well-formed offer",
                       partsRead);
    } else {
        char normalised[1024];
        const int normalisedLength = DBM_NormaliseVersion(parts, normalised, sizeof normalised);
        line += Format(", normalised %s", normalised);
        if (normalisedLength != kUsualNormalisedLength)
            line += Format(" (%d characters: QOR_Gandrel answers -1 for an offer whose normalised form has another "
                           "length)",
                           normalisedLength);
    }
    Print(line);
    if (!readerResult)
        Print("Gandrel: the reader reports failure (" + (typeIssue.empty() ? std::string("\"Type\"") : typeIssue) +
              "), but the version it delivered counts");
}

void ReportTessaryRegistry() {
    Print(std::string("Tessary reads HKLM\\") + kTessaryKey);
    std::string reason;
    HKEY key = nullptr;
    const LONG openStatus = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTessaryKeyW, 0, KEY_QUERY_VALUE, &key);
    if (openStatus != ERROR_SUCCESS || !key) {
        Print(openStatus == ERROR_FILE_NOT_FOUND
                  ? "  absent"
                  : "  cannot be opened for reading: " + WindowsError(static_cast<DWORD>(openStatus)));
        reason = OpenFailure("the key", openStatus);
    } else {
        // Queried as Tessary queries it: a cleared 4-byte area.
        BYTE data[4] = {0, 0, 0, 0};
        DWORD dataSize = sizeof data;
        DWORD type = 0;
        const LONG status = RegQueryValueExW(key, kDisplayVersionW, nullptr, &type, data, &dataSize);
        std::string s = "  \"DisplayVersion\": ";
        if (status == ERROR_FILE_NOT_FOUND) {
            s += "missing";
            reason = "\"DisplayVersion\" is missing";
        } else if (status == ERROR_MORE_DATA) {
            s += TypeName(type) + ", " + Size(dataSize) + DisplayVersionContent(key, type, dataSize) +
                 ": more than the 4 bytes of a number, so the query fails";
            // A value of another type counts as 0 whatever its size: the type says more.
            reason = type != REG_DWORD ? "\"DisplayVersion\" is " + TypeName(type) + ", not REG_DWORD"
                                       : Format("\"DisplayVersion\" holds %lu bytes, more than the 4 bytes of a number",
                                                static_cast<unsigned long>(dataSize));
        } else if (status != ERROR_SUCCESS) {
            s += "cannot be read: " + WindowsError(static_cast<DWORD>(status));
            reason = "\"DisplayVersion\" cannot be read (" + WindowsError(static_cast<DWORD>(status)) + ")";
        } else {
            s += TypeName(type) + ", " + Size(dataSize);
            const std::uint32_t n = static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
                                    static_cast<std::uint32_t>(data[2]) << 16 |
                                    static_cast<std::uint32_t>(data[3]) << 24;
            if (type != REG_DWORD) {
                s += DisplayVersionContent(key, type, dataSize);
                reason = "\"DisplayVersion\" is " + TypeName(type) + ", not REG_DWORD";
            } else if (dataSize == sizeof data) {
                s += Format(": %lu (0x%08lX)", static_cast<unsigned long>(n), static_cast<unsigned long>(n));
            } else {
                s += (dataSize ? ": hex " + Hex(data, dataSize) : std::string()) +
                     Format(", read into a cleared 4-byte area: %lu", static_cast<unsigned long>(n));
            }
        }
        RegCloseKey(key);
        Print(s);
    }
    const std::uint32_t installed = ReadDisplayVersion();
    if (!reason.empty() && installed == 0)
        Print("Tessary: installed number 0, as for nothing installed: " + reason +
              "; QOR_Gandrel answers 1 for every offer above 0 and 0 for an offer of 0");
    else Print(Format("Tessary: installed number %lu", static_cast<unsigned long>(installed)));
}

}  // namespace probe
