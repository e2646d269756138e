// Benchmarks beside their baselines: after the run, each named benchmark's
// real time per iteration as a multiple of its baseline's, both measured in
// this same run (the fastest repetition of each with --benchmark_repetitions),
// with the figure it should reach.
#ifndef BENCH_RATIO_H
#define BENCH_RATIO_H

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bench {

struct Ratio {
    std::string name;      // as the console shows it ("BM_CopyPass/0/0/real_time")
    std::string baseline;  // likewise
    std::string goal;      // what the ratio should reach, for the reader
};

class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(std::vector<Ratio> ratios) : ratios_(std::move(ratios)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
            // With repetitions, the fastest: the one least disturbed by the rest of the machine.
            const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
            auto [entry, added] = seconds_.try_emplace(run.benchmark_name(), seconds);
            if (!added && seconds < entry->second) entry->second = seconds;
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const Ratio& ratio : ratios_) {
            auto measured = seconds_.find(ratio.name);
            auto baseline = seconds_.find(ratio.baseline);
            if (measured == seconds_.end() || baseline == seconds_.end() || baseline->second <= 0) continue;
            std::printf("ratio %s / %s = %.2fx (%s)\n", ratio.name.c_str(), ratio.baseline.c_str(),
                        measured->second / baseline->second, ratio.goal.c_str());
        }
        std::fflush(stdout);
    }

private:
    std::vector<Ratio> ratios_;
    std::map<std::string, double> seconds_;
};

inline int RunWithRatios(int argc, char** argv, std::vector<Ratio> ratios) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter(std::move(ratios));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

// A plain loop of `count` 16-bit loads from an array into a buffer: one load
// and one store per word, as a register read gives them. The empty asm
// keeps each word in a register of its own, so the loop is neither widened
// into vector loads nor turned into a memcpy.
inline void PlainLoads(const std::uint16_t* from, std::uint16_t* to, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        std::uint16_t word = from[i];
        asm volatile("" : "+r"(word));
        to[i] = word;
    }
}

}  // namespace bench

#endif
