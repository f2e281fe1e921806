// The real DLLs of a win32 build under Wine (windows_side.h does the work): the runner makes the
// calls there, and this process's machine serves their device calls.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "backend.h"
#include "windows_side.h"

namespace backend {

class WineBackend : public Backend {
public:
    // options: those of every run; the explanation and the probe's commands are never traced.
    explicit WineBackend(const windows_side::Options& options) : m_options(options) {}
    bool Explain(const scenario::Machine& machine, std::vector<std::string>* lines, std::vector<std::string>* listed,
                 std::string* error) override;
    bool Calls(const scenario::Machine& machine, const Report& report, std::string* error) override;

    // Under Wine alone: gandrel-probe's commands with these arguments in place of the calls.
    // `output` gets what the probe wrote to its standard output, as it wrote it; report.lock its
    // lock calls (its result and trace are not called); *exitCode the probe's exit code, left as
    // it was when the probe did not end. False with one line in *error as Calls.
    bool Probe(const scenario::Machine& machine, const std::vector<std::string>& arguments,
               const std::function<void(const std::string&)>& output, const Report& report, int* exitCode,
               std::string* error);

private:
    const windows_side::Options m_options;
};

}  // namespace backend
