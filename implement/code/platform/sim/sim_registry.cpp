// The registry: keys by path, values with their type and bytes, access rights per open handle.
#include <cstring>
#include <map>

#include "sim_family_state.h"
#include "sim_internal.h"
#include "winsim_registry.h"

namespace {

using winsim::detail::MachineLock;

// One named value. Text is kept as single bytes whichever form asks for it; QueryValue widens it
// for the W calls.
struct Value {
    std::string name;
    DWORD type = REG_NONE;
    std::vector<std::uint8_t> data;
};

struct Key {
    std::string path;                     // canonical: root name, backslash, subkey path; original case
    std::map<std::string, Value> values;  // by name in capitals: names match whatever their case
};

struct Registry {
    // By canonical path in capitals: a scenario of many keys is laid out in n log n.
    std::map<std::string, Key> keys;
    bool elevated = true;
    int openHandles = 0;
};

Registry& Reg() { return winsim::detail::FamilyState<Registry>(); }

// An open key, kept by path and not by pointer: the key list moves its elements as it grows, and
// the key may be deleted while open. Each query looks the path up again.
struct KeyHandle : winsim::detail::Object {
    std::string path;
    REGSAM granted = 0;
    std::string Describe() const override { return "registry key " + path; }
};

const bool g_registered = winsim::detail::ResetToNew<Registry>();

// An empty result tells OpenKey that the handle is not one of these roots and must be looked up as
// an opened key.
std::string RootName(HKEY root) {
    if (root == HKEY_LOCAL_MACHINE) return "HKLM";
    if (root == HKEY_CURRENT_USER) return "HKCU";
    if (root == HKEY_CLASSES_ROOT) return "HKCR";
    if (root == HKEY_USERS) return "HKU";
    return "";
}

std::string TrimSlashes(std::string s) {
    while (!s.empty() && s.back() == '\\') s.pop_back();
    std::size_t start = 0;
    while (start < s.size() && s[start] == '\\') ++start;
    return s.substr(start);
}

// "HKEY_LOCAL_MACHINE\\X" and "HKLM\\X" name the same key.
std::string Canonical(const std::string& path) {
    std::string p = TrimSlashes(path);
    const std::size_t slash = p.find('\\');
    // Without a separator, slash is npos and the whole path is taken as the root. Roots are
    // upper-cased, which the HKLM comparison in OpenKey relies on.
    std::string root = winsim::detail::ToUpper(p.substr(0, slash));
    std::string rest = slash == std::string::npos ? "" : p.substr(slash + 1);
    if (root == "HKEY_LOCAL_MACHINE") root = "HKLM";
    else if (root == "HKEY_CURRENT_USER") root = "HKCU";
    else if (root == "HKEY_CLASSES_ROOT") root = "HKCR";
    else if (root == "HKEY_USERS") root = "HKU";
    // Collapse doubled separators, which Windows rejects but test input may contain.
    std::string tidy;
    for (char ch : rest) {
        if (ch == '\\' && !tidy.empty() && tidy.back() == '\\') continue;
        tidy.push_back(ch);
    }
    return rest.empty() ? root : root + "\\" + TrimSlashes(tidy);
}

Key* FindKey(const std::string& canonical) {
    auto it = Reg().keys.find(winsim::detail::ToUpper(canonical));
    return it == Reg().keys.end() ? nullptr : &it->second;
}

Key& EnsureKey(const std::string& canonical) {
    return Reg().keys.emplace(winsim::detail::ToUpper(canonical), Key{canonical, {}}).first->second;
}

Value* FindValue(Key& key, const std::string& name) {
    auto it = key.values.find(winsim::detail::ToUpper(name));
    return it == key.values.end() ? nullptr : &it->second;
}

bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// Asking for even one of these rights under HKLM makes an unelevated open fail.
const REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC | WRITE_OWNER;

// Resolves the parent from a root or an open handle, checks existence and then access, and only
// then creates a handle. On failure *result is not written.
LONG OpenKey(HKEY hKey, const std::string& subKey, REGSAM sam, PHKEY result) {
    if (!result) return ERROR_INVALID_PARAMETER;
    winsim::detail::Guard guard(MachineLock());
    std::string base = RootName(hKey);
    if (base.empty()) {
        auto h = winsim::detail::GetHandleAs<KeyHandle>(reinterpret_cast<HANDLE>(hKey));
        if (!h) return ERROR_INVALID_HANDLE;
        base = h->path;
    }
    // An empty subkey opens the parent key again under a new handle, with the rights asked for
    // this time.
    const std::string canonical = subKey.empty() ? base : Canonical(base + "\\" + subKey);
    if (!FindKey(canonical)) return ERROR_FILE_NOT_FOUND;
    // The WOW64 flags choose a registry view and are not rights. There is one view here, so they
    // are dropped.
    const REGSAM rights = sam & ~static_cast<REGSAM>(KEY_WOW64_32KEY | KEY_WOW64_64KEY);
    // An unelevated caller may read HKLM but not write it; Windows refuses the open outright.
    if (!Reg().elevated && canonical.compare(0, 4, "HKLM") == 0 && (rights & kWriteRights)) return ERROR_ACCESS_DENIED;
    auto handle = std::make_shared<KeyHandle>();
    handle->path = canonical;
    // Rights are settled at open time. QueryValue checks these and not the current elevation.
    handle->granted = rights;
    *result = reinterpret_cast<HKEY>(winsim::detail::AddHandle(handle));
    ++Reg().openHandles;
    return ERROR_SUCCESS;
}

// Stores what a query returns, keeping the Windows contract on sizes: the size is always
// reported, the data is written only when it fits.
LONG QueryValue(HKEY hKey, const std::string& name, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData, bool wide) {
    winsim::detail::Guard guard(MachineLock());
    auto h = winsim::detail::GetHandleAs<KeyHandle>(reinterpret_cast<HANDLE>(hKey));
    if (!h) return ERROR_INVALID_HANDLE;
    if (!(h->granted & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
    Key* key = FindKey(h->path);
    if (!key) return ERROR_FILE_NOT_FOUND;  // deleted while open
    Value* v = FindValue(*key, name);
    if (!v) return ERROR_FILE_NOT_FOUND;
    std::vector<std::uint8_t> bytes;
    if (wide && IsStringType(v->type)) {
        // The W form hands out the same text as WCHARs.
        bytes.resize(v->data.size() * sizeof(WCHAR));
        for (std::size_t i = 0; i < v->data.size(); ++i) {
            // Each stored byte becomes one WCHAR, the terminating NUL included, so the 3 bytes of
            // "AB" are reported as 6.
            const WCHAR wc = static_cast<WCHAR>(v->data[i]);
            std::memcpy(&bytes[i * sizeof(WCHAR)], &wc, sizeof(WCHAR));
        }
    } else {
        bytes = v->data;
    }
    // Written before the size checks, so the caller learns the type even when the call ends in
    // ERROR_MORE_DATA.
    if (lpType) *lpType = v->type;
    const DWORD size = static_cast<DWORD>(bytes.size());
    // With neither buffer nor size, the call serves to test that the value exists or to read its
    // type.
    if (!lpcbData) return ERROR_SUCCESS;
    if (!lpData) {
        *lpcbData = size;
        return ERROR_SUCCESS;
    }
    if (*lpcbData < size) {
        *lpcbData = size;
        return ERROR_MORE_DATA;
    }
    if (size) std::memcpy(lpData, bytes.data(), size);
    *lpcbData = size;
    return ERROR_SUCCESS;
}

}  // namespace

namespace winsim {

// Affects later opens only; handles already open keep the rights they were granted.
void SetElevated(bool elevated) {
    winsim::detail::Guard guard(MachineLock());
    Reg().elevated = elevated;
}

void CreateRegistryKey(const std::string& key) {
    winsim::detail::Guard guard(MachineLock());
    // Parents exist whenever a child does, as on Windows.
    const std::string canonical = Canonical(key);
    // Cuts the path at each separator in turn: for HKLM\A\B it ensures HKLM, then HKLM\A, and the
    // line after the loop adds HKLM\A\B.
    for (std::size_t pos = canonical.find('\\'); pos != std::string::npos; pos = canonical.find('\\', pos + 1))
        EnsureKey(canonical.substr(0, pos));
    EnsureKey(canonical);
}

void DeleteRegistryKey(const std::string& key) {
    winsim::detail::Guard guard(MachineLock());
    const std::string canonical = Canonical(key);
    auto& keys = Reg().keys;
    for (auto it = keys.begin(); it != keys.end();) {
        const std::string& path = it->second.path;
        const bool below = path.size() > canonical.size() && path[canonical.size()] == '\\' &&
                           detail::IEquals(path.substr(0, canonical.size()), canonical);
        if (detail::IEquals(path, canonical) || below) it = keys.erase(it);
        else ++it;
    }
}

void SetRegistryValue(const std::string& key, const std::string& name, DWORD type,
                      const std::vector<std::uint8_t>& data) {
    winsim::detail::Guard guard(MachineLock());
    CreateRegistryKey(key);
    Key& k = EnsureKey(Canonical(key));
    if (Value* v = FindValue(k, name)) {
        v->type = type;
        v->data = data;
    } else {
        k.values.emplace(detail::ToUpper(name), Value{name, type, data});
    }
}

void SetRegistryString(const std::string& key, const std::string& name, const std::string& text) {
    std::vector<std::uint8_t> data(text.begin(), text.end());
    // The terminating NUL is part of the stored data and counts in the size that a query reports.
    data.push_back(0);
    SetRegistryValue(key, name, REG_SZ, data);
}

void SetRegistryDword(const std::string& key, const std::string& name, DWORD value) {
    std::vector<std::uint8_t> data(4);
    // Stores the low byte first, as Windows does: 0x12345678 becomes 78 56 34 12.
    for (int i = 0; i < 4; ++i) data[i] = static_cast<std::uint8_t>(value >> (8 * i));
    SetRegistryValue(key, name, REG_DWORD, data);
}

void DeleteRegistryValue(const std::string& key, const std::string& name) {
    winsim::detail::Guard guard(MachineLock());
    Key* k = FindKey(Canonical(key));
    if (!k) return;
    k->values.erase(detail::ToUpper(name));
}

int OpenRegistryHandles() {
    winsim::detail::Guard guard(MachineLock());
    return Reg().openHandles;
}

}  // namespace winsim

extern "C" {

LONG WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
    // A null subkey is treated as an empty one and opens hKey itself again.
    return OpenKey(hKey, lpSubKey ? lpSubKey : "", samDesired, phkResult);
}

LONG WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
    return OpenKey(hKey, winsim::detail::Narrow(lpSubKey), samDesired, phkResult);
}

LONG WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    // A null name reads the value stored under the empty name, which is how Windows addresses a
    // key's default value.
    return QueryValue(hKey, lpValueName ? lpValueName : "", lpType, lpData, lpcbData, false);
}

LONG WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    return QueryValue(hKey, winsim::detail::Narrow(lpValueName), lpType, lpData, lpcbData, true);
}

// Lowers the open count only for a valid key handle, which keeps it in step with the increment in
// OpenKey.
LONG WINAPI RegCloseKey(HKEY hKey) {
    winsim::detail::Guard guard(MachineLock());
    if (!winsim::detail::GetHandleAs<KeyHandle>(reinterpret_cast<HANDLE>(hKey))) return ERROR_INVALID_HANDLE;
    winsim::detail::RemoveHandle(reinterpret_cast<HANDLE>(hKey));
    --Reg().openHandles;
    return ERROR_SUCCESS;
}

}  // extern "C"
