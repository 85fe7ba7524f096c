#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

// A console reporter that remembers each benchmark's items-per-second rate, so
// that a program can print the ratio of two benchmarks measured in one run.
namespace benchratios {

struct Ratio {
    std::string numerator;   // benchmark name, as Google Benchmark prints it
    std::string denominator;
    std::string label;
    double target;           // the least acceptable ratio
};

class RateReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            auto it = run.counters.find("items_per_second");
            if (it != run.counters.end() && run.run_type == Run::RT_Iteration)
                rates[run.benchmark_name()] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> rates; // items per second
};

// Runs the registered benchmarks, then prints each ratio and whether it meets
// its target. Returns 0 either way: the figures are for reading, not a gate.
inline int runWithRatios(int argc, char** argv, const std::vector<Ratio>& ratios)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("\n");
    for (const Ratio& r : ratios) {
        auto n = reporter.rates.find(r.numerator), d = reporter.rates.find(r.denominator);
        if (n == reporter.rates.end() || d == reporter.rates.end() || d->second <= 0)
            continue;
        const double ratio = n->second / d->second;
        std::printf("%-48s %10.4g / %10.4g items/s = %6.2f  (target >= %.2f: %s)\n", r.label.c_str(), n->second,
                    d->second, ratio, r.target, ratio >= r.target ? "met" : "MISSED");
    }
    for (const auto& [name, rate] : reporter.rates)
        std::printf("%-48s %12.4g items/s\n", name.c_str(), rate);
    return 0;
}

} // namespace benchratios
