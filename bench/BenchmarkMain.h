// The end of every benchmark program's main: after its own checks, the registered benchmarks
// run as Google Benchmark's main would run them.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

// The option --steps=KIND:N, which makes a program take N steps of one kind and exit, for an
// instruction count taken from outside (valgrind --tool=callgrind, N steps less 0). True when
// the command line holds one; without a count the kind is empty, which no program knows.
inline bool stepsOption(int argc, char** argv, std::string& kind, unsigned long long& steps) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--steps=", 0) != 0) {
            continue;
        }
        const size_t colon = arg.find(':');
        kind = arg.substr(8, colon == std::string::npos ? 0 : colon - 8);
        steps =
            colon == std::string::npos ? 0 : std::strtoull(arg.c_str() + colon + 1, nullptr, 10);
        return true;
    }
    return false;
}

inline int runBenchmarks(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
