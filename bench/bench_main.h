// The main of a benchmark that checks, before it times anything, that the work it times comes
// out right, and whose exit code says whether every benchmark ran: a smoke run then fails when
// the work breaks or a benchmark stops with an error, whatever the figures.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// Takes --NAME=VALUE out of the command line before Google Benchmark reads it (which refuses
// what it does not know). Returns whether it was there.
inline bool TakeOption(int* argc, char** argv, const std::string& name, std::string* value) {
    const std::string prefix = "--" + name + "=";
    bool found = false;
    int out = 1;
    for (int i = 1; i < *argc; ++i) {
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0) {
            *value = argv[i] + prefix.size();
            found = true;
        } else {
            argv[out++] = argv[i];
        }
    }
    *argc = out;
    argv[out] = nullptr;
    return found;
}

// The display Google Benchmark would choose (--benchmark_format), which also notes every run
// that stopped with an error (SkipWithError): the JSON file records them, but the program's
// exit code would not.
class ErrorNotingReporter : public benchmark::BenchmarkReporter {
public:
    ErrorNotingReporter() : m_display(benchmark::CreateDefaultDisplayReporter()) {}
    bool ReportContext(const Context& context) override { return m_display->ReportContext(context); }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.error_occurred) m_failed.push_back(run.benchmark_name() + ": " + run.error_message);
        m_display->ReportRuns(runs);
    }
    void Finalize() override { m_display->Finalize(); }
    const std::vector<std::string>& Failed() const { return m_failed; }

private:
    std::unique_ptr<benchmark::BenchmarkReporter> m_display;
    std::vector<std::string> m_failed;
};

// Runs the benchmarks registered so far; 1 when any of them stopped with an error (each named
// on stderr), else 0.
inline int RunAndReport(const char* program) {
    ErrorNotingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (const std::string& f : reporter.Failed()) std::fprintf(stderr, "%s: failed: %s\n", program, f.c_str());
    return reporter.Failed().empty() ? 0 : 1;
}

// Runs the benchmarks once works() has found the work right (it says on stderr what is not);
// registered(), when given, then adds those made at run time.
inline int RunCheckedBenchmarks(int argc, char** argv, bool (*works)(), void (*registered)() = nullptr) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (!works()) return 1;
    if (registered) registered();
    return RunAndReport(argv[0]);
}
