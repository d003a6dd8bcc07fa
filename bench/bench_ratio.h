// A console reporter that also prints "ratio A / B = x" for named pairs of
// benchmarks, so each measurement is read against its baseline of the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

class BenchRatioReporter : public benchmark::ConsoleReporter {
public:
    explicit BenchRatioReporter(std::vector<std::pair<std::string, std::string>> pairs)
        : ConsoleReporter(isatty(1) ? OO_ColorTabular : OO_Tabular), pairs_(std::move(pairs)) {}

    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            times_[r.benchmark_name()] = r.GetAdjustedRealTime();
            errors_ += r.error_occurred ? 1 : 0;
        }
    }

    // Benchmarks that stopped with an error (SkipWithError).
    int errors() const { return errors_; }

    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const auto &[a, b] : pairs_) {
            if (times_.count(a) && times_.count(b) && times_[b] > 0) {
                printf("ratio %s / %s = %.3g\n", a.c_str(), b.c_str(), times_[a] / times_[b]);
            }
        }
    }

private:
    std::vector<std::pair<std::string, std::string>> pairs_;
    std::map<std::string, double> times_;
    int errors_ = 0;
};

// main() for a benchmark program: runs everything, then prints the ratios;
// exits 1 when a benchmark stopped with an error.
inline int BenchMainWithRatios(int argc, char **argv,
                               std::vector<std::pair<std::string, std::string>> pairs) {
    benchmark::Initialize(&argc, argv);
    BenchRatioReporter reporter(std::move(pairs));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // A benchmark that could not run fails the program, so that a suite
    // running every program once notices.
    return reporter.errors() ? 1 : 0;
}
