// Selection through the R-tree against a scan of every entity, on generated drawings, and DXF reading and
// writing: of our own files, and of a file of 10^6 entities of mixed kinds written by ezdxf (an
// independent DXF library), with the peak memory of a read per entity. Ends with a summary of the ratios,
// among them every selection mode over the bare R-tree query for the same region, and the machine's load.
//
//   drawhost_model_bench [--benchmark_filter=...]
//   DRAWHOST_BENCH_LARGEST=10000000 drawhost_model_bench   selections at 10^7 entities too (about 4 GB)
//   DRAWHOST_BENCH_DXF=FILE drawhost_model_bench   reads FILE instead of making the ezdxf file (~1 min)
#include "bench/read_peak.h"
#include "drawhost/io/dxf.h"
#include "drawhost/model/selection.h"
#include "drawhost/model/slot_order.h"

#include "tests/drawhost_model/generated_drawing.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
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
#include <span>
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

// Fences across the same squares as the windows: a zigzag of four legs from the left side to the right.
std::vector<std::vector<Point2>> fences(std::size_t n) {
    std::vector<std::vector<Point2>> out;
    for (const Box& w : windows(n)) {
        double quarter = (w.maxX - w.minX) / 4;
        out.push_back({{w.minX, w.maxY},
                       {w.minX + quarter, w.minY},
                       {w.minX + 2 * quarter, w.maxY},
                       {w.minX + 3 * quarter, w.minY},
                       {w.maxX, w.maxY}});
    }
    return out;
}

// The box the index is asked about for a region, as the selections grow it.
Box grownBox(const Box& b) {
    return {b.minX - kTolerance, b.minY - kTolerance, b.maxX + kTolerance, b.maxY + kTolerance};
}

Box boxAround(std::span<const Point2> points) {
    Box b{points[0].x, points[0].y, points[0].x, points[0].y};
    for (Point2 p : points) {
        b = {std::min(b.minX, p.x), std::min(b.minY, p.y), std::max(b.maxX, p.x), std::max(b.maxY, p.y)};
    }
    return b;
}

enum class Mode { Window, Crossing, Fence, WindowPolygon, CrossingPolygon, Point };

// A pick's aperture: a few pixels at a usual zoom, against entities about 10 across.
constexpr double kAperture = 2;

// One mode's regions at one size, each with the bare index query the selection makes for it: which box
// and whether covered or intersecting.
struct Regions {
    std::vector<Box> boxes;                  // window, crossing; the query box of the others
    std::vector<std::vector<Point2>> shapes; // fence or polygon
    std::vector<Point2> points;
    bool covered = false;

    Regions(Mode mode, std::size_t n) {
        covered = mode == Mode::Window || mode == Mode::WindowPolygon;
        if (mode == Mode::Fence) {
            shapes = fences(n);
        } else if (mode == Mode::WindowPolygon || mode == Mode::CrossingPolygon) {
            shapes = octagons(n);
        }
        if (mode == Mode::Point) {
            points = centres(n, 0);
            for (Point2 p : points) {
                boxes.push_back({p.x - kAperture, p.y - kAperture, p.x + kAperture, p.y + kAperture});
            }
        } else if (shapes.empty()) {
            boxes = windows(n);
        } else {
            for (const auto& shape : shapes) {
                boxes.push_back(boxAround(shape));
            }
        }
    }
};

std::size_t selectIn(const Drawing& d, Mode mode, const Regions& r, std::size_t i) {
    const Box& b = r.boxes[i];
    switch (mode) {
    case Mode::Window:
        return selectWindow(d, {b.minX, b.minY}, {b.maxX, b.maxY}).size();
    case Mode::Crossing:
        return selectCrossing(d, {b.minX, b.minY}, {b.maxX, b.maxY}).size();
    case Mode::Fence:
        return selectFence(d, r.shapes[i]).size();
    case Mode::WindowPolygon:
        return selectWindowPolygon(d, r.shapes[i]).size();
    case Mode::CrossingPolygon:
        return selectCrossingPolygon(d, r.shapes[i]).size();
    case Mode::Point:
        return pickAt(d, r.points[i], kAperture) ? 1 : 0;
    }
    return 0;
}

// Each selection mode against the bare R-tree query it makes (the same box, covered or intersecting,
// into a kept vector: what an indexed selection cannot beat), interleaved: in every iteration one of
// each, timed apart, on two regions half the list apart (so neither finds the other's path in the
// cache). Load on a shared machine then falls on both alike, and their ratio holds where the separate
// benches' ratio swings twofold.
void BM_SelectionOverQuery(benchmark::State& state, Mode mode) {
    using Clock = std::chrono::steady_clock;
    auto n = static_cast<std::size_t>(state.range(0));
    const Drawing& d = drawingOf(n);
    const Regions regions(mode, n);
    std::vector<SpatialIndex::Entry> entries;
    std::size_t i = 0;
    std::size_t selected = 0;
    Clock::duration query{};
    Clock::duration selection{};
    for (auto _ : state) {
        const std::size_t q = i % kRegions;
        const std::size_t s = (i + kRegions / 2) % kRegions;
        ++i;
        auto t0 = Clock::now();
        entries.clear();
        if (regions.covered) {
            d.index().coveredBy(grownBox(regions.boxes[q]), entries);
        } else {
            d.index().intersecting(grownBox(regions.boxes[q]), entries);
        }
        benchmark::DoNotOptimize(entries.data());
        auto t1 = Clock::now();
        selected += selectIn(d, mode, regions, s);
        auto t2 = Clock::now();
        query += t1 - t0;
        selection += t2 - t1;
    }
    auto perIteration = [&](Clock::duration t) {
        return std::chrono::duration<double, std::micro>(t).count() / static_cast<double>(state.iterations());
    };
    countSelected(state, selected);
    state.counters["query_us"] = perIteration(query);
    state.counters["selection_us"] = perIteration(selection);
    state.counters["selection_per_query"] = perIteration(selection) / perIteration(query);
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

// The sizes of the selection benches: 10^4 to 10^6, and up to DRAWHOST_BENCH_LARGEST when it is set larger
// (the drawing of 10^7 entities takes about 4 GB and a minute to make).
void sizes(benchmark::internal::Benchmark* b) {
    std::size_t largest = 1'000'000;
    if (const char* given = std::getenv("DRAWHOST_BENCH_LARGEST")) {
        largest = std::max<std::size_t>(largest, std::strtoull(given, nullptr, 10));
    }
    for (std::size_t n = 10'000; n <= largest && n <= 100'000'000; n *= 10) {
        b->Arg(static_cast<std::int64_t>(n));
    }
}

BENCHMARK(BM_WindowQuery)->Apply(sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SelectionOverQuery, window, Mode::Window)->Apply(sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SelectionOverQuery, crossing, Mode::Crossing)->Apply(sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SelectionOverQuery, fence, Mode::Fence)->Apply(sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SelectionOverQuery, window_polygon, Mode::WindowPolygon)
    ->Apply(sizes)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SelectionOverQuery, crossing_polygon, Mode::CrossingPolygon)
    ->Apply(sizes)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SelectionOverQuery, point, Mode::Point)->Apply(sizes)->Unit(benchmark::kMicrosecond);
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
                if (auto it = run.counters.find("selection_per_query"); it != run.counters.end()) {
                    m_interleaved[run.benchmark_name()] = it->second.value;
                }
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void printRatios() const {
        std::printf("\nRatios (time of the first over time of the second, same run):\n");
        for (const char* n : {"10000", "100000", "1000000", "10000000", "100000000"}) {
            for (const char* mode : {"window", "crossing", "fence", "window_polygon", "crossing_polygon", "point"}) {
                auto it = m_interleaved.find(std::string("BM_SelectionOverQuery/") + mode + "/" + n);
                if (it != m_interleaved.end()) {
                    std::printf("  %-46s n=%-9s %9.2f%s\n", (std::string(mode) + ": selection / bare query").c_str(), n,
                                it->second, it->second <= 3 ? "" : "  (over 3)");
                }
            }
            ratio("BM_Window/indexed/", "BM_WindowQuery/", n, "window 1 %: indexed / bare R-tree query");
            ratio("BM_Window/linear/", "BM_Window/indexed/", n, "window 1 %: linear scan / indexed");
            ratio("BM_CrossingPolygon/linear/", "BM_CrossingPolygon/indexed/", n,
                  "crossing polygon 1 %: linear scan / indexed");
        }
        std::printf("(selection / bare query: interleaved, regions of 1 %% of the drawing, a pick %g around a point)\n",
                    kAperture);
    }

private:
    void ratio(const std::string& a, const std::string& b, const std::string& n, const char* what) const {
        auto ia = m_seconds.find(a + n);
        auto ib = m_seconds.find(b + n);
        if (ia != m_seconds.end() && ib != m_seconds.end() && ib->second > 0) {
            std::printf("  %-46s n=%-9s %9.2f\n", what, n.c_str(), ia->second / ib->second);
        }
    }
    std::map<std::string, double> m_seconds;
    std::map<std::string, double> m_interleaved;
};

void printLoad(const char* when) {
    std::array<double, 3> load{};
    if (getloadavg(load.data(), 3) == 3) {
        std::printf("load average %s the run: %.2f %.2f %.2f (%ld processors online)\n", when, load[0], load[1],
                    load[2], sysconf(_SC_NPROCESSORS_ONLN));
    }
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    // Other work on a shared machine slows both sides of a ratio, but not always alike: the load goes
    // with the figures.
    printLoad("before");
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    printLoad("after");
    benchmark::Shutdown();
    return 0;
}
