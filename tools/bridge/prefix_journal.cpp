#include "prefix_journal.h"

#include "hex_text.h"
#include "tab_fields.h"

namespace bridge {

const char* AloneReasonText(AloneReason reason) {
    switch (reason) {
    case AloneReason::None:
        return "the run shares the prefix";
    case AloneReason::ScenarioRegistry:
        return "the scenario writes registry values";
    case AloneReason::PrefixValuesOnDisk:
    case AloneReason::PrefixValuesInWine:
        return "the prefix holds values of its own under the keys the libraries read";
    }
    return "an unknown reason";
}

namespace journal {
namespace {

const char kStep[] = "step";
const char kEnd[] = "end";
const char kUndone[] = "undone";
const char kFolder[] = "folder\t";

// Decimal digits only, as std::to_string writes them, within 32 bits.
bool ReadDecimal(const std::string& text, std::uint32_t* out) {
    if (text.empty() || text.size() > 10) return false;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (v > 0xFFFFFFFFu) return false;
    *out = static_cast<std::uint32_t>(v);
    return true;
}

bool ReadFlag(const std::string& text, bool* out) {
    if (text != "0" && text != "1") return false;
    *out = text == "1";
    return true;
}

bool IsHive(std::uint32_t hive) {
    return hive == kClassesRoot || hive == kCurrentUser || hive == kLocalMachine || hive == kUsers;
}

}  // namespace

std::string StepLine(const Step& s) {
    return std::string(kStep) + "\t" + std::to_string(s.hive) + "\t" + HexText(s.key) + "\t" +
           (s.deleteTree ? "1" : "0") + "\t" + (s.hadValue ? "1" : "0") + "\t" + HexText(s.name) + "\t" +
           std::to_string(s.type) + "\t" + HexText(s.data) + "\t" + kEnd + "\n";
}

std::string UndoneLine() { return std::string(kUndone) + "\n"; }

bool FolderLine(const std::string& path, std::string* line) {
    if (path.empty() || path.find('\n') != std::string::npos) return false;
    *line = kFolder + path + "\n";
    return true;
}

bool ReadEntry(const std::string& line, Contents* into) {
    if (line == kUndone) {
        into->undone = true;
        return true;
    }
    if (line.compare(0, sizeof kFolder - 1, kFolder) == 0) {
        if (line.size() == sizeof kFolder - 1) return false;
        into->folders.push_back(line.substr(sizeof kFolder - 1));
        return true;
    }
    const std::vector<std::string> f = TabFields(line);
    if (f.size() != 9 || f[0] != kStep || f[8] != kEnd) return false;
    Step s;
    if (!ReadDecimal(f[1], &s.hive) || !IsHive(s.hive) || !ReadHexText(f[2], &s.key) ||
        !ReadFlag(f[3], &s.deleteTree) || !ReadFlag(f[4], &s.hadValue) || !ReadHexText(f[5], &s.name) ||
        !ReadDecimal(f[6], &s.type) || !ReadHexText(f[7], &s.data))
        return false;
    // The launcher never removes a hive itself, whatever a journal says.
    if (s.deleteTree && s.key.empty()) return false;
    into->steps.push_back(s);
    return true;
}

Contents ReadJournal(const std::string& text) {
    Contents c;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            ++c.refused;  // cut short: its change was never made
            break;
        }
        if (!ReadEntry(text.substr(at, end - at), &c)) ++c.refused;
        at = end + 1;
    }
    return c;
}

}  // namespace journal
}  // namespace bridge
