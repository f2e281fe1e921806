#include "run_output.h"

#include <cerrno>
#include <cstring>

#include "exchange_limits.h"
#include "key_explain.h"
#include "library_facts.h"

namespace run_output {

bool Sink::Write(const std::string& text, bool flush) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_error || !m_file) return false;
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), m_file) != text.size() || (flush && std::fflush(m_file) != 0))
        m_error = errno ? errno : EIO;
    return m_error == 0;
}

bool Sink::Finish(bool close) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_file) return true;
    errno = 0;
    const bool flushed = close ? std::fclose(m_file) == 0 : std::fflush(m_file) == 0;
    if (!flushed && !m_error) m_error = errno ? errno : EIO;
    m_file = nullptr;
    return m_error == 0;
}

std::string Sink::Error() const { return "cannot write " + m_name + ": " + std::strerror(m_error); }

std::string ResultLine(const scenario::Call& call, const std::map<int, std::uint64_t>& answers,
                       const std::string& after, std::uint64_t waitMs) {
    nlohmann::ordered_json line = {{"library", call.library}, {"export", call.exportName}};
    if (call.hasArgument) line["argument"] = call.argument;
    if (call.concurrent) {
        line["threads"] = call.threads;
        line["repeat"] = call.repeat;
        nlohmann::ordered_json results = nlohmann::ordered_json::object();
        for (const auto& answer : answers) results[std::to_string(answer.first)] = answer.second;
        line["results"] = results;
    } else {
        line["result"] = answers.empty() ? 0 : answers.begin()->first;
    }
    if (call.library == "Tessary" && call.hasArgument) line["argument_after"] = after;
    line["wait_ms"] = waitMs;
    return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

void TranscriptLines::Hold(bool hold) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!hold) Flush();
    m_holding = hold;
}

void TranscriptLines::Frame(int key, const std::string& line) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_holding) m_sink->Write(line, false);
    else ++m_frames[{key, line}];
}

void TranscriptLines::Lock(int key, const std::string& line) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_holding) m_sink->Write(line, false);
    else m_locks.insert({key, line});
}

void TranscriptLines::Flush() {
    std::set<int> keys;
    for (const auto& l : m_locks) keys.insert(l.first);
    for (const auto& f : m_frames) keys.insert(f.first.first);
    for (int key : keys) {
        for (auto it = m_locks.lower_bound({key, std::string()}); it != m_locks.end() && it->first == key; ++it)
            m_sink->Write(it->second, false);
        for (auto it = m_frames.lower_bound({key, std::string()}); it != m_frames.end() && it->first.first == key; ++it)
            for (std::uint64_t n = 0; n < it->second; ++n) m_sink->Write(it->first.second, false);
    }
    m_locks.clear();
    m_frames.clear();
}

LockOwners::LockOwners(const scenario::Machine& m) {
    for (std::size_t i = 0; i < m.keyPaths.size(); ++i)
        if (m.keyPaths[i].size() > 4) m_keys.emplace(m.keyPaths[i].substr(4), static_cast<int>(i));
}

int LockOwners::KeyOf(const std::string& name) const {
    static const std::string kBase = GANDREL_LOCK_BASE_NAME;
    const std::size_t at = name.find(kBase);
    if (at == std::string::npos) return -1;
    auto it = m_keys.find(name.substr(at + kBase.size()));
    return it == m_keys.end() ? -1 : it->second;
}

void TraceLock(const std::string& api, const std::string& name, std::uint32_t access, const std::string& sddl,
               std::uint32_t error) {
    std::fprintf(stderr, "gandrel-sim: %s \"%s\" access 0x%08X%s%s error %u\n", api.c_str(), name.c_str(),
                 static_cast<unsigned>(access), sddl.empty() ? "" : " security ", sddl.c_str(),
                 static_cast<unsigned>(error));
}

namespace {

// Why the providers list no device for a key of the scenario, as far as the scenario tells.
std::string WhyNotListed(const scenario::KeyFacts& k, const std::string& path) {
    char why[128];
    if (path.size() >= TSP_PATH_SIZE) {
        std::snprintf(why, sizeof why, "its path is %u characters or more, longer than a device path can be",
                      static_cast<unsigned>(TSP_PATH_SIZE));
        return why;
    }
    if (k.transport == "hid") {
        if (k.vendorId != GANDREL_VENDOR_ID) {
            std::snprintf(why, sizeof why, "its vendor id 0x%04X is not the maker's 0x%04X",
                          static_cast<unsigned>(k.vendorId), static_cast<unsigned>(GANDREL_VENDOR_ID));
            return why;
        }
        if (k.unopenable) return "its interface does not open, so its vendor id cannot be read";
    } else {
        auto upper = [](std::string s) {
            for (char& c : s) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
            return s;
        };
        if (upper(path).find(upper(GANDREL_MAKER_WORD)) == std::string::npos)
            return "its path lacks the maker word \"" GANDREL_MAKER_WORD "\"";
    }
    std::snprintf(why, sizeof why, "not in its provider's list of paths, which holds %u bytes",
                  static_cast<unsigned>(TSP_PATH_LIST_SIZE));
    return why;
}

}  // namespace

std::vector<std::string> Explained(const scenario::Machine& machine, const std::vector<std::string>& lines,
                                   const std::vector<std::string>& listed) {
    std::vector<std::string> out = lines;
    std::set<std::string> paths;
    for (const std::string& name : listed) paths.insert(key_explain::PathOf(name));
    for (std::size_t i = 0; i < machine.keyPaths.size(); ++i) {
        if (paths.count(machine.keyPaths[i])) continue;
        out.push_back("key " + std::to_string(i) + " of the scenario: " + machine.keyFacts[i].transport + " " +
                      machine.keyPaths[i] + ": not listed: " + WhyNotListed(machine.keyFacts[i], machine.keyPaths[i]));
    }
    return out;
}

}  // namespace run_output
