#include "run_setup.h"

#include <cstdlib>

#include "hex_text.h"
#include "tab_fields.h"

namespace bridge {
namespace {

std::uint32_t Number(const std::string& s) { return static_cast<std::uint32_t>(std::strtoul(s.c_str(), nullptr, 10)); }

std::string Flag(bool b) { return b ? "1" : "0"; }

}  // namespace

std::string SetupText(const RunSetup& s) {
    std::string t;
    auto line = [&t](const std::vector<std::string>& fields) {
        for (std::size_t i = 0; i < fields.size(); ++i) t += (i ? "\t" : "") + fields[i];
        t += "\n";
    };
    line({"wine-version", s.wineVersion});
    line({"expect", std::to_string(s.platform), std::to_string(s.queryMajor), std::to_string(s.queryMinor),
          std::to_string(s.ntMajor), std::to_string(s.ntMinor)});
    line({"elevated", Flag(s.elevated)});
    line({"trace", Flag(s.trace)});
    line({"break-lock", Flag(s.breakLock)});
    line({"explain", Flag(s.explain)});
    if (!s.probe.empty()) {
        std::vector<std::string> f = {"probe"};
        for (const std::string& a : s.probe) f.push_back(HexText(a));
        line(f);
    }
    line({"dlls", HexText(s.dllDir)});
    line({"journal", HexText(s.journal)});
    line({"prefix-alone", Flag(s.alone)});
    for (const SetupRegistryValue& r : s.registry)
        line({"registry", HexText(r.key), Flag(r.hasName), HexText(r.name), std::to_string(r.type), HexText(r.data)});
    for (const SetupCall& c : s.calls)
        line({"call", c.library, c.exportName, Flag(c.hasArgument), HexText(c.argument), std::to_string(c.threads),
              std::to_string(c.repeat)});
    return t;
}

bool ReadSetupText(const std::string& text, RunSetup* s, std::string* error) {
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        const std::vector<std::string> f = TabFields(line);
        const std::string& k = f[0];
        if (k == "wine-version" && f.size() == 2) {
            s->wineVersion = f[1];
        } else if (k == "expect" && f.size() == 6) {
            s->platform = Number(f[1]);
            s->queryMajor = Number(f[2]);
            s->queryMinor = Number(f[3]);
            s->ntMajor = Number(f[4]);
            s->ntMinor = Number(f[5]);
        } else if (k == "elevated" && f.size() == 2) {
            s->elevated = f[1] == "1";
        } else if (k == "trace" && f.size() == 2) {
            s->trace = f[1] == "1";
        } else if (k == "break-lock" && f.size() == 2) {
            s->breakLock = f[1] == "1";
        } else if (k == "explain" && f.size() == 2) {
            s->explain = f[1] == "1";
        } else if (k == "probe") {
            for (std::size_t i = 1; i < f.size(); ++i) s->probe.push_back(BytesOfHex(f[i]));
        } else if (k == "dlls" && f.size() == 2) {
            s->dllDir = BytesOfHex(f[1]);
        } else if (k == "journal" && f.size() == 2) {
            s->journal = BytesOfHex(f[1]);
        } else if (k == "prefix-alone" && f.size() == 2) {
            s->alone = f[1] == "1";
        } else if (k == "registry" && f.size() == 6) {
            SetupRegistryValue r;
            r.key = BytesOfHex(f[1]);
            r.hasName = f[2] == "1";
            r.name = BytesOfHex(f[3]);
            r.type = Number(f[4]);
            r.data = BytesOfHex(f[5]);
            s->registry.push_back(r);
        } else if (k == "call" && f.size() == 7) {
            SetupCall c;
            c.library = f[1];
            c.exportName = f[2];
            c.hasArgument = f[3] == "1";
            c.argument = BytesOfHex(f[4]);
            c.threads = static_cast<int>(Number(f[5]));
            c.repeat = static_cast<int>(Number(f[6]));
            if (c.threads > 64 || c.repeat < 1 || c.repeat > 100000) {
                *error = "malformed setup line: " + line;
                return false;
            }
            s->calls.push_back(c);
        } else {
            *error = "malformed setup line: " + line;
            return false;
        }
    }
    return true;
}

}  // namespace bridge
