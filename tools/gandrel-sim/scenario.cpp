#include "scenario.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <stdexcept>

#include "device_paths.h"
#include "hex_text.h"
#include "hive_names.h"
#include "library_facts.h"
#include "scenario_module_model.h"
#include "winsim.h"
#include "winsim_hid.h"
#include "winsim_key.h"
#include "recorded_key.h"
#include "winsim_plugin.h"
#include "winsim_recorded.h"
#include "winsim_registry.h"
#include "winsim_scsi.h"
#include "winsim_security.h"
#include "winsim_version.h"

namespace scenario {

const int kMakerVendorId = GANDREL_VENDOR_ID;

namespace {

using nlohmann::json;

// Every problem is reported as the member it concerns.
struct Bad : std::runtime_error {
    explicit Bad(const std::string& what) : std::runtime_error(what) {}
};

void Members(const json& object, const std::string& where, const std::set<std::string>& allowed) {
    if (!object.is_object())
        throw Bad(where.empty() ? "the scenario must be an object" : "member " + where + " must be an object");
    for (auto it = object.begin(); it != object.end(); ++it)
        if (!allowed.count(it.key()))
            throw Bad("unknown member " + (where.empty() ? "" : where + ".") + Shown(it.key()));
}

std::string Where(const std::string& parent, const std::string& name) {
    return parent.empty() ? name : parent + "." + name;
}

// A whole number in [lo, hi] however large the number written: nlohmann-json reads integers
// beyond 64 bits as floats and 2^63..2^64-1 as unsigned, and neither may wrap into the range.
unsigned long long WholeIn(const json& v, const std::string& member, long long lo, unsigned long long hi) {
    bool negative = false;
    unsigned long long magnitude = 0;  // of a negative number: its absolute value
    if (v.is_number_unsigned()) {
        magnitude = v.get<unsigned long long>();
    } else if (v.is_number_integer()) {
        const long long n = v.get<long long>();
        negative = n < 0;
        magnitude = negative ? 0ull - static_cast<unsigned long long>(n) : static_cast<unsigned long long>(n);
    } else if (v.is_number_float()) {
        const double d = v.get<double>();
        if (std::isfinite(d) && std::trunc(d) != d) throw Bad("member " + member + " must be a whole number");
        if (!std::isfinite(d) || std::fabs(d) >= 18446744073709551616.0)  // 2^64
            throw Bad("member " + member + " is out of range");
        negative = d < 0;
        magnitude = static_cast<unsigned long long>(std::fabs(d));
    } else {
        throw Bad("member " + member + " must be a whole number");
    }
    const bool below = negative ? lo >= 0 || magnitude > 0ull - static_cast<unsigned long long>(lo)
                                : lo > 0 && magnitude < static_cast<unsigned long long>(lo);
    if (below || (!negative && magnitude > hi)) throw Bad("member " + member + " is out of range");
    return negative ? 0ull - magnitude : magnitude;
}

long long Number(const json& o, const std::string& where, const char* name, long long fallback, long long lo,
                 long long hi) {
    if (!o.contains(name)) return fallback;
    return static_cast<long long>(WholeIn(o[name], Where(where, name), lo, static_cast<unsigned long long>(hi)));
}

bool Flag(const json& o, const std::string& where, const char* name, bool fallback) {
    if (!o.contains(name)) return fallback;
    if (!o[name].is_boolean()) throw Bad("member " + Where(where, name) + " must be true or false");
    return o[name].get<bool>();
}

std::string Text(const json& o, const std::string& where, const char* name, const std::string& fallback) {
    if (!o.contains(name)) return fallback;
    if (!o[name].is_string()) throw Bad("member " + Where(where, name) + " must be a text");
    return o[name].get<std::string>();
}

// A name the scenario gives (a registry key or value, a path, a module or its devices) reaches the
// Windows side as a NUL-terminated text: a NUL inside would cut it there on one build only.
std::string Name(const json& o, const std::string& where, const char* name, const std::string& fallback) {
    const std::string text = Text(o, where, name, fallback);
    if (text.find('\0') != std::string::npos) throw Bad("member " + Where(where, name) + " holds a NUL character");
    return text;
}

std::vector<std::uint8_t> Hex(const std::string& text, const std::string& where) {
    std::vector<std::uint8_t> out;
    if (!bridge::ReadHex(text, &out, true)) throw Bad("member " + where + " must be hex digits in pairs");
    return out;
}

// --- The parts of a scenario, checked first and applied after. ---

struct KeyPart {
    std::string transport, path, deviceClass, reports;
    int vendorId = kMakerVendorId, reportLength = 513, busy = 0, disconnected = 0, badReads = 0;
    bool unopenable = false;
    winsim::VirtualKeyConfig config;
    bool recorded = false;
    std::vector<winsim::RecordedStep> recording;
};

WindowsSpec ParseWindows(const json& w) {
    Members(w, "windows", {"platform", "major", "minor", "build", "session", "elevated"});
    WindowsSpec p;
    p.present = true;
    p.platform = static_cast<DWORD>(Number(w, "windows", "platform", 2, 0, 0xFFFFFFFFll));
    p.major = static_cast<DWORD>(Number(w, "windows", "major", 10, 0, 0xFFFFFFFFll));
    p.minor = static_cast<DWORD>(Number(w, "windows", "minor", 0, 0, 0xFFFFFFFFll));
    p.build = static_cast<DWORD>(Number(w, "windows", "build", 19045, 0, 0xFFFFFFFFll));
    p.session = static_cast<DWORD>(Number(w, "windows", "session", 1, 0, 0xFFFFFFFFll));
    p.elevated = Flag(w, "windows", "elevated", true);
    return p;
}

void CheckKeyPath(const std::string& key, const std::string& member) {
    const std::size_t slash = key.find('\\');
    if (bridge::HiveOf(key) == bridge::Hive::None)
        throw Bad("member " + member +
                  " must start with a hive (HKLM, HKCU, HKCR, HKU or their long names): " + Shown(key));
    if (slash == std::string::npos || slash + 1 == key.size())
        throw Bad("member " + member + " names no key below the hive");
    if (key.find("\\\\") != std::string::npos || key.back() == '\\')
        throw Bad("member " + member + " has an empty part between backslashes");
    // Longer names the Windows side refuses, the simulated registry would take: a key name of more
    // than 255 characters, and (through the registry's A functions, which convert the path into a
    // buffer of MAX_PATH characters) a path below the hive of more than 260.
    if (key.size() - slash - 1 > kMostKeyPathBytes)
        throw Bad("member " + member + " is longer than " + std::to_string(kMostKeyPathBytes) +
                  " bytes below its hive, more than the registry's A functions take");
    for (std::size_t at = slash + 1; at < key.size();) {
        const std::size_t end = std::min(key.find('\\', at), key.size());
        if (end - at > kMostKeyPartBytes)
            throw Bad("member " + member + " has a part longer than " + std::to_string(kMostKeyPartBytes) +
                      " bytes, which Windows refuses as a key name");
        at = end + 1;
    }
}

RegistryValue ParseRegistry(const json& r, const std::string& where) {
    Members(r, where, {"key", "name", "type", "data"});
    RegistryValue e;
    e.key = Name(r, where, "key", "");
    if (e.key.empty()) throw Bad("member " + where + ".key is required");
    CheckKeyPath(e.key, where + ".key");
    e.name = Name(r, where, "name", "");
    if (e.name.empty()) throw Bad("member " + where + ".name is required (the value's name, not empty)");
    if (e.name.size() > kMostValueNameBytes)
        throw Bad("member " + where + ".name is longer than " + std::to_string(kMostValueNameBytes) +
                  " bytes, which Windows refuses as a value name");
    const std::string type = Text(r, where, "type", "REG_SZ");
    if (!r.contains("data")) throw Bad("member " + where + ".data is required");
    const json& d = r["data"];
    if (type == "REG_SZ") {
        if (!d.is_string()) throw Bad("member " + where + ".data must be a text for REG_SZ");
        const std::string s = d.get<std::string>();
        e.type = REG_SZ;
        e.data.assign(s.begin(), s.end());
        e.data.push_back(0);
    } else if (type == "REG_DWORD" || type == "REG_QWORD") {
        if (!d.is_number()) throw Bad("member " + where + ".data must be a whole number for " + type);
        const int size = type == "REG_DWORD" ? 4 : 8;
        const unsigned long long v = WholeIn(d, where + ".data", 0, size == 4 ? 0xFFFFFFFFull : ~0ull);
        e.type = size == 4 ? REG_DWORD : REG_QWORD;
        for (int i = 0; i < size; ++i) e.data.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    } else if (type == "REG_BINARY") {
        if (!d.is_string()) throw Bad("member " + where + ".data must be hex text for REG_BINARY");
        e.type = REG_BINARY;
        e.data = Hex(d.get<std::string>(), where + ".data");
    } else {
        throw Bad("member " + where + ".type must be REG_SZ, REG_DWORD, REG_QWORD or REG_BINARY, not " + Shown(type));
    }
    return e;
}

KeyPart ParseKey(const json& k, const std::string& where, int index) {
    Members(
        k, where,
        {"transport", "path", "vendor_id", "reports", "report_length", "class", "label", "label_hex", "label_length",
         "secure", "seed", "answers", "busy", "disconnected", "silent", "bad_reads", "unopenable", kRecordedMember});
    KeyPart p;
    p.transport = Text(k, where, "transport", "hid");
    if (p.transport != "hid" && p.transport != "mass-storage")
        throw Bad("member " + where + ".transport must be \"hid\" or \"mass-storage\"");
    const bool hid = p.transport == "hid";
    // Members of the other transport would silently do nothing: refuse them.
    for (const char* m : {"vendor_id", "reports", "report_length", "busy", "disconnected", "silent"})
        if (!hid && k.contains(m)) throw Bad("member " + where + "." + m + " is for hid keys only");
    for (const char* m : {"class", "bad_reads"})
        if (hid && k.contains(m)) throw Bad("member " + where + "." + m + " is for mass-storage keys only");
    p.deviceClass = Text(k, where, "class", "disk");
    if (p.deviceClass != "disk" && p.deviceClass != "cdrom")
        throw Bad("member " + where + ".class must be \"disk\" or \"cdrom\"");
    p.reports = Text(k, where, "reports", "feature");
    if (p.reports != "feature" && p.reports != "input-output")
        throw Bad("member " + where + ".reports must be \"feature\" or \"input-output\"");
    p.path = Name(k, where, "path", DefaultPath(p.transport, p.deviceClass, index));
    // SetupAPI lists every device interface as \\?\ and its name (never \\.\); any other path is a
    // file's to Windows (\\?\C:\... too), never a device's.
    if (!bridge::IsDevicePath(p.path.c_str()) || p.path.compare(0, 4, "\\\\?\\") != 0)
        throw Bad("member " + where + ".path must be a device interface path: \\\\?\\ and the device's name, not " +
                  Shown(p.path));
    p.vendorId = static_cast<int>(Number(k, where, "vendor_id", kMakerVendorId, 0, 0xFFFF));
    p.reportLength = static_cast<int>(Number(k, where, "report_length", 513, 0, 0xFFFF));
    p.busy = static_cast<int>(Number(k, where, "busy", 0, 0, 1000000));
    p.disconnected = static_cast<int>(Number(k, where, "disconnected", 0, 0, 1000000));
    p.config.silent = Flag(k, where, "silent", false);
    p.badReads = static_cast<int>(Number(k, where, "bad_reads", 0, 0, 1000000));
    p.unopenable = Flag(k, where, "unopenable", false);
    if (k.contains("label") && k.contains("label_hex"))
        throw Bad("member " + where + ".label_hex and .label are exclusive");
    const std::string label = Text(k, where, "label", "");
    p.config.label.assign(label.begin(), label.end());
    if (k.contains("label_hex")) p.config.label = Hex(Text(k, where, "label_hex", ""), where + ".label_hex");
    if (p.config.label.size() > 255) throw Bad("member " + where + ".label is longer than 255 bytes");
    if (k.contains("label_length"))
        p.config.label_length = static_cast<std::uint8_t>(Number(k, where, "label_length", 0, 0, 255));
    p.config.secure = Flag(k, where, "secure", false);
    if (k.contains("seed")) {
        const auto seed = Hex(Text(k, where, "seed", ""), where + ".seed");
        if (seed.size() != 4) throw Bad("member " + where + ".seed must be 4 bytes (8 hex digits)");
        for (int i = 0; i < 4; ++i) p.config.seed[i] = seed[i];
    }
    if (k.contains("answers")) {
        const json& a = k["answers"];
        if (!a.is_object()) throw Bad("member " + where + ".answers must be an object");
        for (auto it = a.begin(); it != a.end(); ++it) {
            const std::string w = where + ".answers." + Shown(it.key());
            if (!winsim::IsAnswerKind(it.key())) throw Bad("unknown member " + w);
            if (!it->is_string()) throw Bad("member " + w + " must be a status word in 4 hex digits");
            const auto sw = Hex(it->get<std::string>(), w);
            if (sw.size() != 2) throw Bad("member " + w + " must be a status word in 4 hex digits");
            p.config.answers[it.key()] = {sw[0], sw[1]};
        }
    }
    p.recorded = k.contains(kRecordedMember);
    if (p.recorded)
        p.recording = ParseRecordedKey(k, where, p.transport, p.reports, static_cast<std::size_t>(p.reportLength));
    return p;
}

Module ParseModule(const json& m, const std::string& where) {
    Members(m, where, {"file", "type", "devices"});
    Module p;
    p.file = Name(m, where, "file", "");
    if (p.file.empty() || p.file.find_first_of("\\/") != std::string::npos)
        throw Bad("member " + where + ".file must be a file name");
    // What Windows cannot name a file, or names otherwise (it drops a trailing dot or space).
    if (p.file == "." || p.file == "..") throw Bad("member " + where + ".file must be a file name, not . or ..");
    if (p.file.size() > kMostFileNameBytes)
        throw Bad("member " + where + ".file is longer than " + std::to_string(kMostFileNameBytes) +
                  " bytes, which Windows refuses as a file name");
    for (char c : p.file)
        if (static_cast<unsigned char>(c) < 0x20 || std::strchr("<>:\"|?*", c))
            throw Bad("member " + where + ".file holds a character Windows refuses in a file name: " + Shown(p.file));
    if (p.file.back() == '.' || p.file.back() == ' ')
        throw Bad("member " + where + ".file ends in a dot or a space, which Windows drops from a file name");
    p.hasType = m.contains("type");
    p.type = static_cast<int>(Number(m, where, "type", 0, -2147483647ll - 1, 2147483647ll));
    if (m.contains("devices")) {
        const json& d = m["devices"];
        if (!d.is_array()) throw Bad("member " + where + ".devices must be a list of texts");
        for (const json& name : d) {
            if (!name.is_string() || name.get<std::string>().empty())
                throw Bad("member " + where + ".devices must be a list of non-empty texts");
            if (name.get<std::string>().find('\0') != std::string::npos)
                throw Bad("member " + where + ".devices holds a NUL character");
            p.devices.push_back(name.get<std::string>());
        }
    }
    return p;
}

// How many threads or repeats a call asks for: the refusal names the range, whatever was wrong.
int Count(const json& c, const std::string& where, const char* name, int most) {
    try {
        return static_cast<int>(Number(c, where, name, 1, 1, most));
    } catch (const Bad&) {
        throw Bad("member " + Where(where, name) + " must be a whole number from 1 to " + std::to_string(most));
    }
}

Call ParseCall(const json& c, const std::string& where) {
    Members(c, where, {"library", "export", "argument", "threads", "repeat"});
    Call call;
    call.library = Text(c, where, "library", "");
    call.exportName = Text(c, where, "export", "");
    if (call.library != "Gandrel" && call.library != "Tessary")
        throw Bad("member " + where + ".library must be \"Gandrel\" or \"Tessary\"");
    if (call.exportName != "QOR_Gandrel" && !(call.library == "Gandrel" && call.exportName == "CheckKeyExist"))
        throw Bad("member " + where + ".export must be an export of " + call.library);
    call.hasArgument = c.contains("argument");
    if (call.hasArgument && !c["argument"].is_null()) call.argument = Text(c, where, "argument", "");
    if (c.contains("argument") && c["argument"].is_null()) call.hasArgument = false;
    // The export receives a NUL-terminated text: what a NUL inside ("\u0000") leaves of it.
    call.argument.resize(std::strlen(call.argument.c_str()));
    if (call.exportName == "CheckKeyExist" && call.hasArgument)
        throw Bad("member " + where + ".argument: CheckKeyExist takes none");
    call.concurrent = c.contains("threads") || c.contains("repeat");
    call.threads = Count(c, where, "threads", kMostThreads);
    call.repeat = Count(c, where, "repeat", kMostRepeats);
    return call;
}

const json& List(const json& s, const char* name) {
    static const json empty = json::array();
    if (!s.contains(name)) return empty;
    if (!s[name].is_array()) throw Bad(std::string("member ") + name + " must be a list");
    return s[name];
}

// The list member `name`, of at most `most` entries (`what`, in the refusal of more), each read
// by parse(entry, "name[i]", i).
template <typename T, typename Parse>
void ReadList(const json& s, const char* name, std::size_t most, const char* what, std::vector<T>* out, Parse parse) {
    const json& list = List(s, name);
    if (list.size() > most)
        throw Bad(std::string("member ") + name + " holds more than " + std::to_string(most) + " " + what);
    for (std::size_t i = 0; i < list.size(); ++i)
        out->push_back(parse(list[i], std::string(name) + "[" + std::to_string(i) + "]", i));
}

void ApplyWindows(const WindowsSpec& w) {
    if (!w.present) return;
    // A program without a compatibility manifest sees 6.2 from GetVersionExA on Windows 8 and
    // later; ntdll tells the truth.
    const bool above62 = w.platform == 2 && (w.major > 6 || (w.major == 6 && w.minor >= 2));
    if (above62) winsim::SetVersionQuery(2, 6, 2, 9200);
    else winsim::SetVersionQuery(w.platform, w.major, w.minor, w.build);
    winsim::SetNtVersion(w.major, w.minor, w.build);
    winsim::SetSessionId(w.session);
    winsim::SetElevated(w.elevated);
}

// The scenario's modules have no key behind them: each lists its devices, opens any of them as
// its own number from 1, and answers every command as an unknown instruction.
void AddModule(const Module& m, int number) {
    static_assert(winsim::kPluginListArea == scenario_module::kListArea, "one list area");
    winsim::PluginScript script;
    script.type = m.type;
    script.devices = m.devices;
    std::vector<char> area(scenario_module::kListArea, 0);
    const std::size_t used = std::min(scenario_module::kListArea, [&] {
        std::size_t n = 0;
        for (const std::string& d : m.devices) n += d.size() + 1;
        return n;
    }());
    script.enumResult = scenario_module::List(m.devices, area.data());
    script.listBytes = std::vector<std::uint8_t>(area.begin(), area.begin() + static_cast<std::ptrdiff_t>(used));
    script.openResult = scenario_module::OpenResult(number);
    script.replies = {winsim::PluginReply{{scenario_module::kReply[0], scenario_module::kReply[1]}, {}}};
    if (!m.hasType) script.exports &= ~winsim::kGetDeviceType;
    winsim::AddPluginModule(m.file, script);
}

}  // namespace

std::string DefaultPath(const std::string& transport, const std::string& deviceClass, int index) {
    char path[200];
    if (transport == "hid") {
        std::snprintf(path, sizeof path,
                      "\\\\?\\hid#vid_%04x&pid_0001#7&1a2b3c4d&0&%04d#{4d1e55b2-f16f-11cf-88cb-001111000030}",
                      static_cast<unsigned>(GANDREL_VENDOR_ID), index);
        return path;
    }
    // The maker's word as a mass-storage device's vendor field carries it.
    std::string maker = GANDREL_MAKER_WORD;
    for (char& c : maker) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool cdrom = deviceClass == "cdrom";
    std::snprintf(path, sizeof path, "\\\\?\\usbstor#%s&ven_%s&prod_vkey&rev_1.00#%04d&0#%s", cdrom ? "cdrom" : "disk",
                  maker.c_str(), index, cdrom ? GANDREL_CDROM_CLASS_TEXT : GANDREL_DISK_CLASS_TEXT);
    return path;
}

namespace {

// Builds the document from the parser's events, refusing a member given twice (nlohmann-json
// would keep the last silently) and nesting past kMostDepth. Each event costs the same whatever
// came before it: nlohmann-json's callback parser scans the whole enclosing list after every
// object or list it closes, which made a list of objects quadratic in its length.
class Reader : public nlohmann::json_sax<json> {
public:
    explicit Reader(json* root) : m_root(root) {}

    bool null() override { return Put(json(nullptr)); }
    bool boolean(bool v) override { return Put(json(v)); }
    bool number_integer(number_integer_t v) override { return Put(json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return Put(json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return Put(json(v)); }
    bool string(string_t& v) override { return Put(json(std::move(v))); }
    bool binary(binary_t& v) override { return Put(json::binary(std::move(v))); }
    bool start_object(std::size_t) override { return Open(json::object()); }
    bool start_array(std::size_t) override { return Open(json::array()); }
    bool end_object() override { return Close(); }
    bool end_array() override { return Close(); }
    bool key(string_t& name) override {
        Level& top = m_levels.back();
        top.key = name;
        if (top.value->contains(name)) throw Bad("duplicate member " + Path());
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        // A number beyond what a double holds (1e400, or hundreds of digits): too large for any
        // member, however it is written.
        if (e.id == 406) throw Bad("member " + Path() + " is out of range");
        std::string what = e.what();
        const std::size_t bracket = what.find("] ");
        if (what.compare(0, 1, "[") == 0 && bracket != std::string::npos) what.erase(0, bracket + 2);
        throw Bad("malformed scenario: " + Escaped(what, 240));
    }

    // The member being read, e.g. keys[2].busy.
    std::string Path() const {
        std::string p;
        for (std::size_t i = 0; i < m_levels.size(); ++i) {
            const Level& l = m_levels[i];
            // A list below the innermost level holds the value being read as its last element.
            const std::size_t open = i + 1 < m_levels.size() ? 1 : 0;
            if (l.value->is_array()) p += "[" + std::to_string(l.value->size() - open) + "]";
            else p += (p.empty() ? "" : ".") + Shown(l.key);
        }
        return p;
    }

private:
    struct Level {
        json* value;
        std::string key;  // of an object: the member being read
    };
    // Where the next value goes: the root, the end of a list or the member just named.
    json* Place(json&& v) {
        if (m_levels.empty()) {
            *m_root = std::move(v);
            return m_root;
        }
        Level& top = m_levels.back();
        if (top.value->is_array()) {
            top.value->push_back(std::move(v));
            return &top.value->back();
        }
        return &((*top.value)[top.key] = std::move(v));
    }
    bool Put(json&& v) {
        Place(std::move(v));
        return true;
    }
    bool Open(json&& empty) {
        if (m_levels.size() >= kMostDepth)
            throw Bad("the scenario nests objects and lists deeper than " + std::to_string(kMostDepth) +
                      " levels, at " + Path().substr(0, 120) + "...");
        json* placed = Place(std::move(empty));
        m_levels.push_back(Level{placed, {}});
        return true;
    }
    bool Close() {
        m_levels.pop_back();
        return true;
    }

    json* const m_root;
    std::vector<Level> m_levels;
};

}  // namespace

bool Parse(const std::string& text, json* document, std::string* error) {
    // nlohmann-json ends its input at a NUL byte, so whatever followed one would pass unread; no
    // JSON text holds one (inside a text it must be written \u0000).
    const std::size_t nul = text.find('\0');
    if (nul != std::string::npos) {
        *error = "malformed scenario: a NUL byte at offset " + std::to_string(nul);
        return false;
    }
    json built;
    Reader reader(&built);
    try {
        json::sax_parse(text, &reader);
    } catch (const Bad& bad) {
        *error = bad.what();
        return false;
    }
    *document = std::move(built);
    return true;
}

bool Build(const json& s, Machine* machine, std::string* error, const ReplayChannel* channel) {
    WindowsSpec windows;
    std::vector<RegistryValue> registry;
    std::vector<KeyPart> keys;
    std::vector<Module> modules;
    Machine built;
    try {
        Members(s, "", {"windows", "registry", "keys", "modules", "calls", "capture"});
        if (!s.contains("calls")) throw Bad("member calls is required");
        if (s.contains("capture")) CheckCapture(s["capture"], channel);
        if (s.contains("windows")) windows = ParseWindows(s["windows"]);
        ReadList(s, "registry", kMostRegistryValues, "values", &registry,
                 [](const json& e, const std::string& where, std::size_t) { return ParseRegistry(e, where); });
        ReadList(s, "keys", kMostKeys, "keys", &keys, [](const json& e, const std::string& where, std::size_t i) {
            return ParseKey(e, where, static_cast<int>(i));
        });
        ReadList(s, "modules", kMostModules, "modules", &modules,
                 [](const json& e, const std::string& where, std::size_t) { return ParseModule(e, where); });
        ReadList(s, "calls", SIZE_MAX, "calls", &built.calls,
                 [](const json& e, const std::string& where, std::size_t) { return ParseCall(e, where); });
    } catch (const Bad& bad) {
        *error = bad.what();
        return false;
    } catch (const RecordingRefused& refused) {
        *error = refused.what();
        return false;
    }

    winsim::Reset();
    ApplyWindows(windows);
    for (const RegistryValue& e : registry) winsim::SetRegistryValue(e.key, e.name, e.type, e.data);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const KeyPart& k = keys[i];
        auto firmware = std::make_shared<winsim::VirtualKey>(k.config, static_cast<int>(i));
        built.keys.push_back(firmware);
        built.keyPaths.push_back(k.path);
        built.keyFacts.push_back(KeyFacts{k.transport, k.vendorId, k.unopenable});
        if (k.transport == "hid") {
            const auto desc =
                k.reports == "feature"
                    ? winsim::FeatureReportKey(static_cast<USHORT>(k.vendorId), static_cast<USHORT>(k.reportLength))
                    : winsim::InputOutputReportKey(static_cast<USHORT>(k.vendorId),
                                                   static_cast<USHORT>(k.reportLength));
            winsim::HidFaults faults;
            faults.busyPolls = k.busy;
            faults.failedSends = k.disconnected;
            if (k.unopenable) faults.openError = ERROR_ACCESS_DENIED;
            auto device = winsim::AddHidDevice(k.path, desc, firmware);
            device->SetFaults(faults);
            if (k.recorded)
                device->SetRecording(
                    winsim::AddRecordedConversation(static_cast<int>(i), k.path, k.recording, firmware));
        } else {
            auto device = winsim::AddDisk(k.path, firmware, k.deviceClass == "cdrom");
            winsim::DiskFaults faults;
            faults.unopenable = k.unopenable;
            faults.badTagReads = k.badReads;
            device->SetFaults(faults);
            if (k.recorded)
                device->SetRecording(
                    winsim::AddRecordedConversation(static_cast<int>(i), k.path, k.recording, firmware));
        }
    }
    for (std::size_t i = 0; i < modules.size(); ++i) AddModule(modules[i], static_cast<int>(i) + 1);
    built.windows = windows;
    built.registry = registry;
    built.modules = modules;
    *machine = std::move(built);
    return true;
}

}  // namespace scenario
