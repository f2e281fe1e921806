// The main of a benchmark that checks, before it times anything, that the work it times comes
// out right: a smoke run then fails when the work breaks, whatever the figures.
#pragma once

#include <benchmark/benchmark.h>

// Runs the benchmarks once works() has found the work right (it says on stderr what is not);
// registered(), when given, then adds those made at run time.
inline int RunCheckedBenchmarks(int argc, char** argv, bool (*works)(), void (*registered)() = nullptr) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (!works()) return 1;
    if (registered) registered();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
