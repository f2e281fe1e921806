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

std::string TypeName(DWORD dwType) {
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
    if (dwType < sizeof names / sizeof names[0]) return names[dwType];
    return Format("type %lu", static_cast<unsigned long>(dwType));
}

std::string Size(DWORD cb) { return Format("%lu %s", static_cast<unsigned long>(cb), cb == 1 ? "byte" : "bytes"); }

bool IsTextType(DWORD dwType) { return dwType == REG_SZ || dwType == REG_EXPAND_SZ || dwType == REG_MULTI_SZ; }

std::string OpenFailure(const char* szWhat, LONG lStatus) {
    if (lStatus == ERROR_FILE_NOT_FOUND) return Format("%s is absent", szWhat);
    return Format("%s cannot be opened for reading (%s)", szWhat, WindowsError(static_cast<DWORD>(lStatus)).c_str());
}

// One value of the provider entry as Gandrel's query sees it: offered the whole value area.
struct ProviderValue {
    const char* szName = nullptr;
    LONG lStatus = ERROR_SUCCESS;
    DWORD dwType = 0;
    DWORD cbSize = 0;  // the bytes delivered, or those needed when the area is too small
    unsigned char abData[DBM_VALUE_AREA] = {};

    bool Read() const { return lStatus == ERROR_SUCCESS; }
    // The text the libraries take: the bytes delivered, up to the first NUL.
    std::string Text() const {
        const std::size_t n = cbSize < DBM_VALUE_AREA ? cbSize : DBM_VALUE_AREA;
        return std::string(reinterpret_cast<const char*>(abData), strnlen(reinterpret_cast<const char*>(abData), n));
    }
};

ProviderValue QueryProviderValue(HKEY hKey, const char* szName) {
    ProviderValue v;
    v.szName = szName;
    DWORD cbData = DBM_VALUE_AREA;
    v.lStatus = RegQueryValueExA(hKey, szName, nullptr, &v.dwType, v.abData, &cbData);
    v.cbSize = cbData;
    return v;
}

std::string ValueFailure(const ProviderValue& v) {
    if (v.lStatus == ERROR_FILE_NOT_FOUND) return Format("\"%s\" is missing", v.szName);
    if (v.lStatus == ERROR_MORE_DATA)
        return Format("\"%s\" holds %lu bytes, more than the %d-byte value area, so its query fails", v.szName,
                      static_cast<unsigned long>(v.cbSize), DBM_VALUE_AREA);
    return Format("\"%s\" cannot be read (%s)", v.szName, WindowsError(static_cast<DWORD>(v.lStatus)).c_str());
}

std::string DescribeProviderValue(const ProviderValue& v, bool bTakenAsText) {
    std::string s = Format("  \"%s\": ", v.szName);
    if (v.lStatus == ERROR_FILE_NOT_FOUND) return s + "missing";
    if (v.lStatus == ERROR_MORE_DATA)
        return s + TypeName(v.dwType) + ", " + Size(v.cbSize) +
               Format(": more than the %d-byte value area, so the query fails", DBM_VALUE_AREA);
    if (!v.Read()) return s + "cannot be read: " + WindowsError(static_cast<DWORD>(v.lStatus));
    s += TypeName(v.dwType) + ", " + Size(v.cbSize);
    if (v.cbSize == 0) return s;
    const std::string text = v.Text();
    if (IsTextType(v.dwType)) {
        s += ": \"" + Escaped(text, DBM_VALUE_AREA) + "\"";
        if (text.size() + 1 < v.cbSize) s += " (taken up to its first NUL)";
        return s;
    }
    s += ": hex " + Hex(v.abData, v.cbSize);
    if (bTakenAsText) s += ", taken as text \"" + Escaped(text, DBM_VALUE_AREA) + "\"";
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
std::string DisplayVersionContent(HKEY hKey, DWORD dwType, DWORD cbSize) {
    if (cbSize == 0 || cbSize > 65536) return "";
    std::vector<BYTE> data(cbSize + sizeof(wchar_t), 0);
    DWORD cbData = cbSize;
    DWORD dwReadType = 0;
    if (RegQueryValueExW(hKey, kDisplayVersionW, nullptr, &dwReadType, data.data(), &cbData) != ERROR_SUCCESS ||
        dwReadType != dwType)
        return "";
    if (IsTextType(dwType)) {
        std::vector<wchar_t> text(cbData / sizeof(wchar_t) + 1, 0);
        std::memcpy(text.data(), data.data(), cbData / sizeof(wchar_t) * sizeof(wchar_t));
        return ": \"" + WideShown(text.data(), text.size() - 1) + "\"";
    }
    return ": hex " + Hex(data.data(), cbData);
}

}  // namespace

void ReportGandrelRegistry() {
    const std::string keyPath = std::string(kProviderKey) + g_szFilter;
    Print("Gandrel reads HKLM\\" + keyPath);
    std::string reason;       // why nothing counts as installed, told by the first failing read
    std::string typeIssue;    // a failing "Type", which leaves the version in use
    std::string versionText;  // as the probe read it, before the libraries cut it to their area
    bool bVersionRead = false;
    HKEY hKey = nullptr;
    const LONG lOpen = RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_QUERY_VALUE, &hKey);
    if (lOpen != ERROR_SUCCESS) {
        Print(lOpen == ERROR_FILE_NOT_FOUND
                  ? "  absent"
                  : "  cannot be opened for reading: " + WindowsError(static_cast<DWORD>(lOpen)));
        reason = OpenFailure("the provider entry", lOpen);
    } else {
        // All four are shown, though the libraries stop at the first that cannot be read.
        const char* const names[] = {"Signature", "Image Path", "Version", "Type"};
        ProviderValue values[4];
        for (int i = 0; i < 4; ++i) {
            values[i] = QueryProviderValue(hKey, names[i]);
            Print(DescribeProviderValue(values[i], i == 1 || i == 2));
        }
        RegCloseKey(hKey);
        for (int i = 0; i < 3 && reason.empty(); ++i)
            if (!values[i].Read()) reason = ValueFailure(values[i]);
        if (reason.empty()) {
            bVersionRead = true;
            versionText = values[2].Text();
            if (!values[3].Read()) typeIssue = ValueFailure(values[3]);
        }
    }

    // What the libraries make of it comes from their own code.
    char szImageDir[DBM_IMAGE_DIR_AREA];
    std::memset(szImageDir, 0, sizeof szImageDir);
    char szDelivered[DBM_VERSION_AREA];
    std::memset(szDelivered, 0, sizeof szDelivered);
    const int nReader = DBM_GetProviderInfo(g_szFilter, szImageDir, szDelivered);
    char szInstalled[DBM_VERSION_AREA];
    std::memset(szInstalled, 0, sizeof szInstalled);
    int nLength = 0;
    DBM_GetInstalledVersion(szInstalled, &nLength);

    if (szInstalled[0] == '\0') {
        if (reason.empty())
            reason = bVersionRead && versionText.empty() ? "\"Version\" is empty" : "the entry could not be read";
        Print("Gandrel: nothing installed: " + reason + "; QOR_Gandrel answers 1 for every well-formed offer");
        return;
    }
    std::string line =
        "Gandrel: installed version \"" + Escaped(szInstalled, std::strlen(szInstalled), DBM_VERSION_AREA) + "\"";
    if (versionText.size() >= static_cast<std::size_t>(DBM_VERSION_AREA))
        line += Format(" (the first %d of its %u characters: the installed-version area holds %d bytes)",
                       DBM_VERSION_AREA - 1, static_cast<unsigned>(versionText.size()), DBM_VERSION_AREA);
    int anParts[4] = {0, 0, 0, 0};
    const int nParts = DBM_ScanVersion(szInstalled, anParts);
    if (nParts < 4) {
        line +=
            Format(": malformed, %d of four numbers read; QOR_Gandrel answers -1 for every well-formed offer", nParts);
    } else {
        char szNormalised[1024];
        const int nNormalised = DBM_NormaliseVersion(anParts, szNormalised, sizeof szNormalised);
        line += Format(", normalised %s", szNormalised);
        if (nNormalised != kUsualNormalisedLength)
            line += Format(" (%d characters: QOR_Gandrel answers -1 for an offer whose normalised form has another "
                           "length)",
                           nNormalised);
    }
    Print(line);
    if (!nReader)
        Print("Gandrel: the reader reports failure (" + (typeIssue.empty() ? std::string("\"Type\"") : typeIssue) +
              "), but the version it delivered counts");
}

void ReportTessaryRegistry() {
    Print(std::string("Tessary reads HKLM\\") + kTessaryKey);
    std::string reason;
    HKEY hKey = nullptr;
    const LONG lOpen = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTessaryKeyW, 0, KEY_QUERY_VALUE, &hKey);
    if (lOpen != ERROR_SUCCESS || !hKey) {
        Print(lOpen == ERROR_FILE_NOT_FOUND
                  ? "  absent"
                  : "  cannot be opened for reading: " + WindowsError(static_cast<DWORD>(lOpen)));
        reason = OpenFailure("the key", lOpen);
    } else {
        // Queried as Tessary queries it: a cleared 4-byte area.
        BYTE abData[4] = {0, 0, 0, 0};
        DWORD cbData = sizeof abData;
        DWORD dwType = 0;
        const LONG lStatus = RegQueryValueExW(hKey, kDisplayVersionW, nullptr, &dwType, abData, &cbData);
        std::string s = "  \"DisplayVersion\": ";
        if (lStatus == ERROR_FILE_NOT_FOUND) {
            s += "missing";
            reason = "\"DisplayVersion\" is missing";
        } else if (lStatus == ERROR_MORE_DATA) {
            s += TypeName(dwType) + ", " + Size(cbData) + DisplayVersionContent(hKey, dwType, cbData) +
                 ": more than the 4 bytes of a number, so the query fails";
            // A value of another type counts as 0 whatever its size: the type says more.
            reason = dwType != REG_DWORD
                         ? "\"DisplayVersion\" is " + TypeName(dwType) + ", not REG_DWORD"
                         : Format("\"DisplayVersion\" holds %lu bytes, more than the 4 bytes of a number",
                                  static_cast<unsigned long>(cbData));
        } else if (lStatus != ERROR_SUCCESS) {
            s += "cannot be read: " + WindowsError(static_cast<DWORD>(lStatus));
            reason = "\"DisplayVersion\" cannot be read (" + WindowsError(static_cast<DWORD>(lStatus)) + ")";
        } else {
            s += TypeName(dwType) + ", " + Size(cbData);
            const std::uint32_t n = static_cast<std::uint32_t>(abData[0]) | static_cast<std::uint32_t>(abData[1]) << 8 |
                                    static_cast<std::uint32_t>(abData[2]) << 16 |
                                    static_cast<std::uint32_t>(abData[3]) << 24;
            if (dwType != REG_DWORD) {
                s += DisplayVersionContent(hKey, dwType, cbData);
                reason = "\"DisplayVersion\" is " + TypeName(dwType) + ", not REG_DWORD";
            } else if (cbData == sizeof abData) {
                s += Format(": %lu (0x%08lX)", static_cast<unsigned long>(n), static_cast<unsigned long>(n));
            } else {
                s += (cbData ? ": hex " + Hex(abData, cbData) : std::string()) +
                     Format(", read into a cleared 4-byte area: %lu", static_cast<unsigned long>(n));
            }
        }
        RegCloseKey(hKey);
        Print(s);
    }
    const std::uint32_t nInstalled = ReadDisplayVersion();
    if (!reason.empty() && nInstalled == 0)
        Print("Tessary: installed number 0, as for nothing installed: " + reason +
              "; QOR_Gandrel answers 1 for every offer above 0 and 0 for an offer of 0");
    else Print(Format("Tessary: installed number %lu", static_cast<unsigned long>(nInstalled)));
}

}  // namespace probe
