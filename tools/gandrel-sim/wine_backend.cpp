#include "wine_backend.h"

namespace backend {

bool WineBackend::Explain(const scenario::Machine& machine, std::vector<std::string>* lines,
                          std::vector<std::string>* listed, std::string* error) {
    windows_side::Options options = m_options;
    options.explain = true;
    options.trace = false;
    windows_side::Events events;
    events.explain = [&](int, bool isListed, const std::string& text) { (isListed ? listed : lines)->push_back(text); };
    return windows_side::Run(machine, options, events, error);
}

bool WineBackend::Calls(const scenario::Machine& machine, const Report& report, std::string* error) {
    windows_side::Events events;
    // A runner's index is its own word: one outside the scenario's calls is not passed on.
    events.result = [&](int, std::size_t call, const std::map<int, std::uint64_t>& answers, const std::string& after,
                        std::uint64_t waitMs) {
        if (call < machine.calls.size()) report.result(call, answers, after, waitMs);
    };
    events.lock = [&](int, const bridge::LockRecord& lock) { report.lock(lock); };
    if (report.trace) events.trace = [&](int, const std::string& t) { report.trace(t); };
    return windows_side::Run(machine, m_options, events, error);
}

bool WineBackend::Probe(const scenario::Machine& machine, const std::vector<std::string>& arguments,
                        const std::function<void(const std::string&)>& output, const Report& report, int* exitCode,
                        std::string* error) {
    windows_side::Options options = m_options;
    options.probe = arguments;
    options.trace = false;
    windows_side::Events events;
    events.output = [&](int, const std::string& t) { output(t); };
    events.lock = [&](int, const bridge::LockRecord& lock) { report.lock(lock); };
    events.done = [&](int, int code) { *exitCode = code; };
    return windows_side::Run(machine, options, events, error);
}

}  // namespace backend
