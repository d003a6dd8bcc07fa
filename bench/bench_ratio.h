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
            errors_ += r.error_occurred ? 1 : 0;
            // With --benchmark_repetitions the median of the repetitions
            // stands for the benchmark; the single runs count only until it
            // arrives (and alone when there are no repetitions).
            const std::string name = r.run_name.str();
            if (r.run_type == Run::RT_Aggregate) {
                if (r.aggregate_name == "median") {
                    times_[name] = r.GetAdjustedRealTime();
                    medians_[name] = true;
                }
            } else if (!medians_[name]) {
                times_[name] = r.GetAdjustedRealTime();
            }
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
    std::map<std::string, bool> medians_;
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
