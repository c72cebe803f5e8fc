// Selection through the R-tree against a scan of every entity, on generated drawings, and DXF reading and
// writing: of our own files, and of a file of 10^6 entities of mixed kinds written by ezdxf (an
// independent DXF library), with the peak memory of a read per entity. Ends with a summary of the ratios.
//
//   drawhost_model_bench [--benchmark_filter=...]
//   DRAWHOST_BENCH_DXF=FILE drawhost_model_bench   reads FILE instead of making the ezdxf file (~1 min)
#include "drawhost/io/dxf.h"
#include "drawhost/model/selection.h"

#include "tests/drawhost_model/generated_drawing.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <numbers>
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

// A window covering 1 % of the drawing's area, in its middle.
std::pair<Point2, Point2> window(std::size_t n) {
    double e = extentFor(n);
    double side = e / 10;
    return {{e / 2 - side / 2, e / 2 - side / 2}, {e / 2 + side / 2, e / 2 + side / 2}};
}

// A regular octagon of 1 % of the drawing's area, in its middle.
std::vector<Point2> octagon(std::size_t n) {
    double e = extentFor(n);
    double area = e * e / 100;
    double r = std::sqrt(area / (2 * std::sqrt(2.0))); // area of a regular octagon is 2*sqrt(2)*r^2
    std::vector<Point2> out;
    for (int i = 0; i < 8; ++i) {
        double a = i * std::numbers::pi / 4 + std::numbers::pi / 8;
        out.push_back({e / 2 + r * std::cos(a), e / 2 + r * std::sin(a)});
    }
    return out;
}

void BM_Window(benchmark::State& state, Search search) {
    auto n = static_cast<std::size_t>(state.range(0));
    const Drawing& d = drawingOf(n);
    auto [a, b] = window(n);
    std::size_t selected = 0;
    for (auto _ : state) {
        auto result = selectWindow(d, a, b, Filter(), search);
        selected = result.size();
        benchmark::DoNotOptimize(result.data());
    }
    state.counters["selected"] = static_cast<double>(selected);
}

void BM_CrossingPolygon(benchmark::State& state, Search search) {
    auto n = static_cast<std::size_t>(state.range(0));
    const Drawing& d = drawingOf(n);
    auto polygon = octagon(n);
    std::size_t selected = 0;
    for (auto _ : state) {
        auto result = selectCrossingPolygon(d, polygon, Filter(), search);
        selected = result.size();
        benchmark::DoNotOptimize(result.data());
    }
    state.counters["selected"] = static_cast<double>(selected);
}

BENCHMARK_CAPTURE(BM_Window, indexed, Search::Indexed)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Window, linear, Search::LinearScan)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CrossingPolygon, indexed, Search::Indexed)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CrossingPolygon, linear, Search::LinearScan)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMicrosecond);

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

long statusKilobytes(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) {
            return std::atol(line.c_str() + std::char_traits<char>::length(key));
        }
    }
    return -1;
}

// Peak memory per entity: the peak resident size is reset before each read (clear_refs 5), and the rise
// of the peak over the size before the read is divided by the entity count.
void BM_ReadEzdxfFile(benchmark::State& state) {
    const auto& path = ezdxfFile();
    std::size_t entities = 0;
    double peakPerEntity = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::ofstream("/proc/self/clear_refs") << "5";
        long before = statusKilobytes("VmRSS:");
        state.ResumeTiming();
        auto result = drawhost::io::readDxf(path);
        state.PauseTiming();
        entities = result.drawing.size();
        peakPerEntity = static_cast<double>(statusKilobytes("VmHWM:") - before) * 1024 / static_cast<double>(entities);
        state.ResumeTiming();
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

BENCHMARK(BM_ReadDxf)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadEzdxfFile)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadWriteEzdxfFile)->Unit(benchmark::kMillisecond)->Iterations(2);

// Keeps each run's time so the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (!run.error_occurred && run.run_type == Run::RT_Iteration) {
                m_seconds[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void printRatios() const {
        std::printf("\nRatios (time of the first over time of the second, same run):\n");
        for (const char* n : {"10000", "100000", "1000000"}) {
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
