// Selection through the R-tree against a scan of every entity, on generated drawings, and DXF reading and
// writing: of our own files, and of a file of 10^6 entities of mixed kinds written by ezdxf (an
// independent DXF library), with the peak memory of a read per entity. Ends with a summary of the ratios.
//
//   drawhost_model_bench [--benchmark_filter=...]
//   DRAWHOST_BENCH_DXF=FILE drawhost_model_bench   reads FILE instead of making the ezdxf file (~1 min)
#include "bench/read_peak.h"
#include "drawhost/io/dxf.h"
#include "drawhost/model/selection.h"
#include "drawhost/model/slot_order.h"

#include "tests/drawhost_model/generated_drawing.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <unistd.h>

namespace {

using namespace drawhost::model;

// Density stays the same at every size: 10^4 entities on a square of side 1000, entities about 10 across.
double extentFor(std::size_t n) { return 10 * std::sqrt(static_cast<double>(n)); }

const Drawing& drawingOf(std::size_t n) {
    static std::map<std::size_t, std::unique_ptr<Drawing>> cache;
    auto& slot = cache[n];
    if (!slot) {
        slot = std::make_unique<Drawing>(testing::generatedDrawing(n, 42, extentFor(n), 10));
    }
    return *slot;
}

// Every selection bench cycles through this many regions of the same area, placed at random (the same for
// every run) wholly inside the drawing, so no iteration finds the tree's path or the entities in the cache
// where the previous one left them (a fixed window made the figure at 10^5 look 6.4 times better).
constexpr std::size_t kRegions = 64;

// Centres of the regions: a region of side `side` around each lies inside the drawing.
std::vector<Point2> centres(std::size_t n, double side) {
    double e = extentFor(n);
    std::mt19937_64 rng(n);
    std::uniform_real_distribution<double> along(side / 2, e - side / 2);
    std::vector<Point2> out;
    for (std::size_t i = 0; i < kRegions; ++i) {
        double x = along(rng);
        out.push_back({x, along(rng)});
    }
    return out;
}

// Windows covering 1 % of the drawing's area.
std::vector<Box> windows(std::size_t n) {
    double side = extentFor(n) / 10;
    std::vector<Box> out;
    for (Point2 c : centres(n, side)) {
        out.push_back({c.x - side / 2, c.y - side / 2, c.x + side / 2, c.y + side / 2});
    }
    return out;
}

// Regular octagons of 1 % of the drawing's area.
std::vector<std::vector<Point2>> octagons(std::size_t n) {
    double e = extentFor(n);
    double area = e * e / 100;
    double r = std::sqrt(area / (2 * std::sqrt(2.0))); // area of a regular octagon is 2*sqrt(2)*r^2
    std::vector<std::vector<Point2>> out;
    for (Point2 c : centres(n, 2 * r)) {
        std::vector<Point2> octagon;
        for (int i = 0; i < 8; ++i) {
            double a = i * std::numbers::pi / 4 + std::numbers::pi / 8;
            octagon.push_back({c.x + r * std::cos(a), c.y + r * std::sin(a)});
        }
        out.push_back(std::move(octagon));
    }
    return out;
}

// The mean count selected per region, for the table.
void countSelected(benchmark::State& state, std::size_t selected) {
    state.counters["selected"] = static_cast<double>(selected) / static_cast<double>(state.iterations());
}

// The R-tree's own answer for the window, into a kept vector: what an indexed selection cannot beat.
void BM_WindowQuery(benchmark::State& state) {
    auto n = static_cast<std::size_t>(state.range(0));
    const Drawing& d = drawingOf(n);
    auto boxes = windows(n);
    std::vector<SpatialIndex::Entry> entries;
    std::size_t i = 0;
    std::size_t selected = 0;
    for (auto _ : state) {
        entries.clear();
        d.index().coveredBy(boxes[i++ % kRegions], entries);
        selected += entries.size();
        benchmark::DoNotOptimize(entries.data());
    }
    countSelected(state, selected);
}

void BM_Window(benchmark::State& state, Search search) {
    auto n = static_cast<std::size_t>(state.range(0));
    const Drawing& d = drawingOf(n);
    auto boxes = windows(n);
    std::size_t i = 0;
    std::size_t selected = 0;
    for (auto _ : state) {
        const Box& w = boxes[i++ % kRegions];
        auto result = selectWindow(d, {w.minX, w.minY}, {w.maxX, w.maxY}, Filter(), search);
        selected += result.size();
        benchmark::DoNotOptimize(result.data());
    }
    countSelected(state, selected);
}

// The bare query and the indexed window interleaved: in every iteration one of each, timed apart, on two
// windows half the list apart (so neither finds the other's path in the cache). Load on a shared machine
// then falls on both alike, and their ratio holds where the separate benches' ratio swings twofold.
void BM_WindowOverQuery(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    auto n = static_cast<std::size_t>(state.range(0));
    const Drawing& d = drawingOf(n);
    auto boxes = windows(n);
    std::vector<SpatialIndex::Entry> entries;
    std::size_t i = 0;
    Clock::duration query{};
    Clock::duration selection{};
    for (auto _ : state) {
        const Box& q = boxes[i % kRegions];
        const Box& w = boxes[(i + kRegions / 2) % kRegions];
        ++i;
        auto t0 = Clock::now();
        entries.clear();
        d.index().coveredBy(q, entries);
        benchmark::DoNotOptimize(entries.data());
        auto t1 = Clock::now();
        auto result = selectWindow(d, {w.minX, w.minY}, {w.maxX, w.maxY});
        benchmark::DoNotOptimize(result.data());
        auto t2 = Clock::now();
        query += t1 - t0;
        selection += t2 - t1;
    }
    auto perIteration = [&](Clock::duration t) {
        return std::chrono::duration<double, std::micro>(t).count() / static_cast<double>(state.iterations());
    };
    state.counters["query_us"] = perIteration(query);
    state.counters["indexed_us"] = perIteration(selection);
    state.counters["indexed_per_query"] = perIteration(selection) / perIteration(query);
}

void BM_CrossingPolygon(benchmark::State& state, Search search) {
    auto n = static_cast<std::size_t>(state.range(0));
    const Drawing& d = drawingOf(n);
    auto polygons = octagons(n);
    std::size_t i = 0;
    std::size_t selected = 0;
    for (auto _ : state) {
        auto result = selectCrossingPolygon(d, polygons[i++ % kRegions], Filter(), search);
        selected += result.size();
        benchmark::DoNotOptimize(result.data());
    }
    countSelected(state, selected);
}

// The sizes of the selection benches; the drawing of 10^7 entities takes about 4 GB.
void sizes(benchmark::internal::Benchmark* b) {
    for (int n : {10'000, 100'000, 1'000'000, 10'000'000}) {
        b->Arg(n);
    }
}

BENCHMARK(BM_WindowQuery)->Apply(sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WindowOverQuery)->Apply(sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Window, indexed, Search::Indexed)->Apply(sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Window, linear, Search::LinearScan)->Apply(sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CrossingPolygon, indexed, Search::Indexed)->Apply(sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CrossingPolygon, linear, Search::LinearScan)->Apply(sizes)->Unit(benchmark::kMicrosecond);

// Putting the 10^4 entries of a 1 % window over 10^6 slots into drawing order: the radix sort the
// selections use against the comparison sort they used before. The sets change between iterations (or
// the branch predictor learns one).
void BM_SortBySlot(benchmark::State& state, bool radix) {
    std::mt19937_64 rng(5);
    std::uniform_int_distribution<SpatialIndex::Slot> anywhere(0, 999'999);
    std::vector<std::vector<SpatialIndex::Entry>> sets(kRegions);
    for (auto& set : sets) {
        for (int i = 0; i < 10'000; ++i) {
            auto slot = anywhere(rng);
            set.push_back({slot, slot + Drawing::kFirstHandle});
        }
    }
    std::vector<SpatialIndex::Entry> entries;
    std::size_t i = 0;
    for (auto _ : state) {
        entries = sets[i++ % kRegions];
        if (radix) {
            sortBySlot(entries, 1'000'000);
        } else {
            std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.slot < b.slot; });
        }
        benchmark::DoNotOptimize(entries.data());
    }
}
BENCHMARK_CAPTURE(BM_SortBySlot, radix, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SortBySlot, std_sort, false)->Unit(benchmark::kMicrosecond);

// The wildcard matcher's worst case: "*", then the rest of the pattern in `a`s (or `a?` pairs), then
// "b", against a name of a million `a`s, which a backtracking matcher tries at every position. The longest
// pattern a filter takes is 1024 bytes; 60,002 shows what the cost grows with.
void BM_WildcardWorstCase(benchmark::State& state, const char* unit) {
    const auto length = static_cast<std::size_t>(state.range(0));
    std::string pattern = "*";
    while (pattern.size() + 1 < length) {
        pattern += unit;
    }
    pattern.resize(length - 1);
    pattern += 'b';
    const WildcardPattern compiled(pattern);
    const std::string name(1'000'000, 'a');
    for (auto _ : state) {
        benchmark::DoNotOptimize(compiled.matches(name));
    }
}
BENCHMARK_CAPTURE(BM_WildcardWorstCase, letters, "a")
    ->Arg(64)
    ->Arg(static_cast<int>(kMaxPatternBytes))
    ->Arg(60'002)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WildcardWorstCase, question_marks, "a?")
    ->Arg(static_cast<int>(kMaxPatternBytes))
    ->Unit(benchmark::kMillisecond);

// One DXF file per size, written once into a private directory that is removed at exit.
class Files {
public:
    ~Files() {
        if (!m_dir.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_dir, ignored);
        }
    }
    const std::filesystem::path& dir() {
        if (m_dir.empty()) {
            std::string pattern = (std::filesystem::temp_directory_path() / "drawhost-bench-XXXXXX").string();
            if (!mkdtemp(pattern.data())) {
                std::perror("mkdtemp");
                std::exit(1);
            }
            m_dir = pattern;
        }
        return m_dir;
    }
    const std::filesystem::path& of(std::size_t n) {
        auto& path = m_files[n];
        if (path.empty()) {
            path = dir() / ("generated-" + std::to_string(n) + ".dxf");
            drawhost::io::writeDxf(drawingOf(n), path);
        }
        return path;
    }

private:
    std::filesystem::path m_dir;
    std::map<std::size_t, std::filesystem::path> m_files;
};
Files files;

void BM_ReadDxf(benchmark::State& state) {
    const auto& path = files.of(static_cast<std::size_t>(state.range(0)));
    std::size_t entities = 0;
    for (auto _ : state) {
        auto result = drawhost::io::readDxf(path);
        entities = result.drawing.size();
    }
    state.counters["entities"] = static_cast<double>(entities);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * std::filesystem::file_size(path)));
}

// The ezdxf-made file of 10^6 entities (LINE, CIRCLE, ARC, LWPOLYLINE, POINT, TEXT in turn).
const std::filesystem::path& ezdxfFile() {
    static std::filesystem::path path = [] {
        if (const char* given = std::getenv("DRAWHOST_BENCH_DXF")) {
            return std::filesystem::path(given);
        }
        auto made = files.dir() / "ezdxf-1000000.dxf";
        std::string command = "/usr/bin/python3 '" DRAWHOST_MAKE_EZDXF_FILES "' big '" + made.string() + "' 1000000";
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "cannot make the ezdxf file: %s\n", command.c_str());
            std::exit(1);
        }
        return made;
    }();
    return path;
}

// Peak memory per entity: the peak resident size is reset before each read (clear_refs 5), and the rise
// of the peak over the size before the read is divided by the entity count.
void BM_ReadEzdxfFile(benchmark::State& state) {
    const auto& path = ezdxfFile();
    std::size_t entities = 0;
    double peakPerEntity = 0;
    for (auto _ : state) {
        const bench::PeakRead read = bench::readMeasuringPeak(state, path);
        entities = read.entities;
        peakPerEntity = read.peakBytes / static_cast<double>(entities);
    }
    state.counters["entities"] = static_cast<double>(entities);
    state.counters["peak_bytes_per_entity"] = peakPerEntity;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * std::filesystem::file_size(path)));
}

// Open + save of the same file (unchanged: everything is written back from the kept text).
void BM_ReadWriteEzdxfFile(benchmark::State& state) {
    const auto& path = ezdxfFile();
    auto out = files.dir() / "written.dxf";
    for (auto _ : state) {
        auto result = drawhost::io::readDxf(path);
        drawhost::io::writeDxf(result.drawing, out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * std::filesystem::file_size(path)));
}

// A read of 10^6 takes about 1.5 s: ten seconds give it several iterations, so one slow one does not
// make the figure.
BENCHMARK(BM_ReadDxf)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadDxf)->Arg(1'000'000)->MinTime(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadEzdxfFile)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadWriteEzdxfFile)->Unit(benchmark::kMillisecond)->Iterations(2);

// Keeps each run's time so the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (!run.error_occurred && run.run_type == Run::RT_Iteration) {
                m_seconds[run.benchmark_name()] = run.GetAdjustedRealTime();
                if (auto it = run.counters.find("indexed_per_query"); it != run.counters.end()) {
                    m_interleaved[run.benchmark_name()] = it->second.value;
                }
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void printRatios() const {
        std::printf("\nRatios (time of the first over time of the second, same run):\n");
        for (const char* n : {"10000", "100000", "1000000", "10000000"}) {
            if (auto it = m_interleaved.find(std::string("BM_WindowOverQuery/") + n); it != m_interleaved.end()) {
                std::printf("  %-46s n=%-8s %10.2f\n", "window 1 %: indexed / bare query, interleaved", n, it->second);
            }
            ratio("BM_Window/indexed/", "BM_WindowQuery/", n, "window 1 %: indexed / bare R-tree query");
            ratio("BM_Window/linear/", "BM_Window/indexed/", n, "window 1 %: linear scan / indexed");
            ratio("BM_CrossingPolygon/linear/", "BM_CrossingPolygon/indexed/", n,
                  "crossing polygon 1 %: linear scan / indexed");
        }
    }

private:
    void ratio(const std::string& a, const std::string& b, const std::string& n, const char* what) const {
        auto ia = m_seconds.find(a + n);
        auto ib = m_seconds.find(b + n);
        if (ia != m_seconds.end() && ib != m_seconds.end() && ib->second > 0) {
            std::printf("  %-46s n=%-8s %10.2f\n", what, n.c_str(), ia->second / ib->second);
        }
    }
    std::map<std::string, double> m_seconds;
    std::map<std::string, double> m_interleaved;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
