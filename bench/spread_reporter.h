#pragma once
// Round-trip benchmarks run interleaved over many repetitions (the machine is shared: a case run after
// another would measure the neighbours' load); this keeps each repetition's time per call and prints
// each case's median and spread, then ratios of the medians with the range their quartiles give.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace bench {

// Keeps every repetition's time per iteration; shows only the aggregates.
class SpreadReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> aggregates;
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Aggregate) {
                aggregates.push_back(run);
            } else if (!run.error_occurred) {
                m_times[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
            }
        }
        if (!aggregates.empty()) {
            ConsoleReporter::ReportRuns(aggregates);
        }
    }

    struct Spread {
        double q1 = 0;
        double median = 0;
        double q3 = 0;
        double min = 0;
        double max = 0;
        std::size_t count = 0;
    };
    Spread spread(const std::string& name) const {
        const auto it = m_times.find(name);
        if (it == m_times.end() || it->second.empty()) {
            return {};
        }
        std::vector<double> t = it->second;
        std::sort(t.begin(), t.end());
        const auto at = [&](double q) {
            const double position = q * static_cast<double>(t.size() - 1);
            const auto low = static_cast<std::size_t>(position);
            const std::size_t high = std::min(low + 1, t.size() - 1);
            return t[low] + (t[high] - t[low]) * (position - static_cast<double>(low));
        };
        return {at(0.25), at(0.5), at(0.75), t.front(), t.back(), t.size()};
    }

    // One line per case: median, quartiles, range and the number of repetitions.
    void printTable(std::initializer_list<const char*> names) const {
        std::printf("\n%-28s %10s %10s %10s %10s %10s %4s\n", "case (ns per call)", "median", "q1", "q3", "min", "max",
                    "n");
        for (const char* name : names) {
            const auto s = spread(name);
            std::printf("%-28s %10.0f %10.0f %10.0f %10.0f %10.0f %4zu\n", name, s.median, s.q1, s.q3, s.min, s.max,
                        s.count);
        }
        std::printf("\n");
    }

    // a's median over b's, with the range the quartiles give; nothing when either case did not run.
    void printRatio(const char* what, const char* a, const char* b, const char* goal = "") const {
        const auto x = spread(a);
        const auto y = spread(b);
        if (x.count == 0 || y.count == 0 || y.median <= 0 || y.q1 <= 0) {
            return;
        }
        std::printf("%-44s %6.2f  (quartiles %.2f .. %.2f)%s\n", what, x.median / y.median, x.q1 / y.q3, x.q3 / y.q1,
                    goal);
    }

private:
    std::map<std::string, std::vector<double>> m_times;
};

// Arguments with the interleaved defaults in front (20 repetitions, random interleaving, 0.05 s per
// run): the user's flags come later and win. `storage` owns the added texts.
inline std::vector<char*> withInterleavedDefaults(int argc, char** argv, std::vector<std::string>& storage) {
    storage = {"--benchmark_repetitions=20", "--benchmark_enable_random_interleaving=true",
               "--benchmark_min_time=0.05"};
    std::vector<char*> args{argv[0]};
    for (auto& s : storage) {
        args.push_back(s.data());
    }
    for (int i = 1; i < argc; ++i) {
        args.push_back(argv[i]);
    }
    return args;
}

} // namespace bench
