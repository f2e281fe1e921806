#include "key_explain.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <set>

#include "dbm.h"
#include "library_facts.h"

namespace key_explain {
namespace {

// Room for every name every provider lists: each lists at most its own path list.
const std::size_t kEveryName = 1u << 20;

std::string Format(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

std::vector<std::string> Names(const char* list, std::size_t listSize, int n) {
    std::vector<std::string> out;
    std::size_t at = 0;
    for (int i = 0; i < n && at < listSize; ++i) {
        const std::size_t len = strnlen(list + at, listSize - at);
        if (len == listSize - at) break;
        out.emplace_back(list + at, len);
        at += len + 1;
    }
    return out;
}

std::string Transport(const std::string& name) {
    const std::string digits = name.size() >= 2 ? name.substr(name.size() - 2) : "";
    if (digits == GANDREL_TYPE_DIGITS_BOTU) return "mass-storage";
    if (digits == GANDREL_TYPE_DIGITS_HID) return "hid";
    return "provider type " + digits;
}

// A status code and the name its text in the status table starts with.
std::string Status(ULRESULT code) {
    const char* text = GetErrorText(code);
    std::string name;
    for (const char* p = text; *p && *p != ' ' && *p != '/'; ++p) name.push_back(*p);
    if (std::strncmp(text, "RT_", 3) != 0) name = "with no name in the status table";
    return Format("0x%08X %s", static_cast<unsigned>(code), name.c_str());
}

const char* CommandName(int command) {
    switch (command) {
    case DBM_COMMAND_SELECT_DF01:
        return "SELECT DF01";
    case DBM_COMMAND_SELECT_0001:
        return "SELECT 0001";
    case DBM_COMMAND_READ_BINARY:
        return "READ BINARY";
    default:
        return "a command";
    }
}

// What the open found.
std::string Opened(const TOpenReport& open) {
    switch (open.stage) {
    case DTM_OPEN_DONE:
        return open.bSecure ? "opened, secure channel" : "opened, plain channel";
    case DTM_OPEN_BAD_NAME:
        return "not opened: its path is too long for a device record";
    case DTM_OPEN_NO_PROVIDER:
        return Format("not opened: no provider of type %d", open.nType);
    case DTM_OPEN_PROVIDER_FAILED:
        return Format("not opened: the provider could not open it (Windows error %lu)",
                      static_cast<unsigned long>(open.dwError));
    case DTM_OPEN_NO_MEMORY:
        return "not opened: out of memory";
    case DTM_OPEN_NO_LOCK:
        return Format("not opened: no transaction on its lock (Windows error %lu)",
                      static_cast<unsigned long>(open.dwError));
    case DTM_OPEN_INFO_FAILED:
        return "not opened: the information request failed with " + Status(open.ulInfo);
    }
    return "not opened";
}

// The label as the check compares it: the bytes the length byte gives, up to the first zero
// byte, as text and as the bytes read.
std::string Label(const TProbeReport& report) {
    const BYTE length = report.abInfo[4];
    if (length == 0 || length == 0xFF) return Format("label length byte 0x%02X (blank)", length);
    const std::size_t read = sizeof report.abInfo - 5;
    const std::size_t n = length < read ? length : read;
    std::string text, hex;
    bool cut = false;
    for (std::size_t i = 0; i < n; ++i) {
        const BYTE b = report.abInfo[5 + i];
        hex += Format("%02X", b);
        if (b == 0) cut = true;
        if (cut) continue;
        if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') text.push_back(static_cast<char>(b));
        else text += Format("\\x%02X", b);
    }
    return Format("label \"%s\" (%s) length byte %u", text.c_str(), hex.c_str(), static_cast<unsigned>(length));
}

std::string Verdict(const TProbeReport& report, bool accepted, bool listed) {
    std::string v;
    switch (report.verdict) {
    case DBM_ACCEPTED_LABEL:
        v = Label(report) + "; accepted: the label is part of \"" + g_szFilter + "\"";
        break;
    case DBM_ACCEPTED_BLANK:
        v = Label(report) + "; accepted: a blank label";
        break;
    case DBM_REJECTED_NOT_OPENED:
        v = "rejected";
        break;
    case DBM_REJECTED_NO_TRANSACTION:
        v = Format("rejected: no transaction (Windows error %lu)", static_cast<unsigned long>(report.dwLockError));
        break;
    case DBM_REJECTED_COMMAND:
        v = std::string("rejected: ") + CommandName(report.nCommand) + " answered " + Status(report.ulStatus);
        break;
    case DBM_REJECTED_LABEL:
        v = Label(report) + "; rejected: the label is not part of \"" + g_szFilter + "\"";
        break;
    }
    if (accepted && !listed) v += " (counted, but its name did not fit the accepted-key list)";
    return v;
}

void Add(Explanation* out, void (*onLine)(const std::string&), const std::string& line) {
    out->lines.push_back(line);
    if (onLine) onLine(line);
}

class Observer : public TKeyCheckObserver {
public:
    Observer(Explanation* out, std::uint64_t (*nowMs)(), void (*onLine)(const std::string&))
        : m_out(out), m_now(nowMs), m_onLine(onLine) {}
    void BeforeProbe(const char* deviceName) override {
        m_out->examined.push_back(deviceName);
        m_started = m_now();
    }
    void AfterProbe(const char* deviceName, const TProbeReport& report, bool accepted, bool listed) override {
        const std::string name = deviceName;
        const std::uint64_t ms = m_now() - m_started;
        Add(m_out, m_onLine,
            Format("device %zu: %s %s", m_out->examined.size(), Transport(name).c_str(), PathOf(name).c_str()) + ": " +
                Opened(*report.pOpen) + "; " + Verdict(report, accepted, listed) +
                Format("; %llu ms", static_cast<unsigned long long>(ms)));
    }

private:
    Explanation* m_out;
    std::uint64_t (*m_now)();
    void (*m_onLine)(const std::string&);
    std::uint64_t m_started = 0;
};

}  // namespace

std::string PathOf(const std::string& deviceName) {
    return deviceName.size() > 2 ? deviceName.substr(0, deviceName.size() - 2) : deviceName;
}

Explanation Explain(std::uint64_t (*nowMs)(), void (*onLine)(const std::string& line)) {
    Explanation out;
    std::vector<char> every(kEveryName, 0);
    out.listed = Names(every.data(), every.size(), DTM_EnumDevices(every.data(), every.size()));

    Observer observer(&out, nowMs, onLine);
    std::vector<char> accepted(DBM_KEY_LIST_SIZE, 0);
    DWORD count = 0;
    DBM_EnumKeys(accepted.data(), accepted.size(), &count, &observer);
    out.accepted = count;

    // What the providers list beyond the device list the check works through is never examined.
    std::set<std::string> seen(out.examined.begin(), out.examined.end());
    std::size_t n = out.examined.size();
    for (const std::string& name : out.listed) {
        if (seen.count(name)) continue;
        Add(&out, onLine,
            Format("device %zu: %s %s: not examined: over the device list's capacity (%zu bytes)", ++n,
                   Transport(name).c_str(), PathOf(name).c_str(), DBM_DEVICE_LIST_SIZE));
    }
    Add(&out, onLine,
        Format("%zu devices examined, %lu accepted: CheckKeyExist answers %d", out.examined.size(),
               static_cast<unsigned long>(count), count != 0 ? 1 : 0));
    return out;
}

}  // namespace key_explain
