// Loading a large drawing: how soon drawhost's window is up when it is started with a file of 10^6
// entities (--open), and how much memory reading such a file takes at its peak.
//
// WindowUpWithALargeFile starts drawhost on a private Xvfb and bus and times, from the start of the
// process: the window mapped on the display (seen from outside, with xdotool, polled back to back), and
// the "ready" line (the file's drawing is in place and served). ReadPeakMemory reads the same file in
// this process and reports the rise of the peak resident size over the size before the read, per entity
// and per byte of the file.
//
//   drawhost_loading_bench [--drawhost=PATH] [Google Benchmark flags]
//   DRAWHOST_BENCH_DXF=FILE reads that file instead of the generated one.

#include "bench/gui/scoped_env.h"
#include "bench/read_peak.h"
#include "drawhost/io/dxf.h"
#include "tests/drawhost_model/generated_drawing.h"
#include "testsupport/bus/private_session.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string g_drawhost = DRAWLINK_DRAWHOST;
constexpr std::size_t kEntities = 1'000'000;

// The file of 10^6 generated entities, written once into a private folder removed at exit.
class LargeFile {
public:
    ~LargeFile() {
        if (!m_dir.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_dir, ignored);
        }
    }
    const std::filesystem::path& path() {
        if (!m_path.empty()) {
            return m_path;
        }
        if (const char* given = std::getenv("DRAWHOST_BENCH_DXF")) {
            m_path = given;
            return m_path;
        }
        std::string pattern = (std::filesystem::temp_directory_path() / "drawhost-loading-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        m_dir = pattern;
        m_path = m_dir / "generated-1000000.dxf";
        const double extent = 10 * std::sqrt(static_cast<double>(kEntities));
        drawhost::io::writeDxf(drawhost::model::testing::generatedDrawing(kEntities, 42, extent, 10), m_path);
        return m_path;
    }

private:
    std::filesystem::path m_dir;
    std::filesystem::path m_path;
};
LargeFile g_file;

// Whether a window whose title ends in " - drawhost" is mapped on the display of DISPLAY.
bool windowMapped() {
    std::FILE* out = ::popen("xdotool search --onlyvisible --name ' - drawhost$' 2>/dev/null", "r");
    if (out == nullptr) {
        return false;
    }
    char line[64];
    const bool found = std::fgets(line, sizeof line, out) != nullptr;
    return ::pclose(out) == 0 && found;
}

void WindowUpWithALargeFile(benchmark::State& state) {
    const std::string file = g_file.path().string();
    testsupport::ChildProcess xvfb(
        "Xvfb", std::vector<std::string>{"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
    const auto display = xvfb.readLine(20s);
    if (!display) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    const ScopedEnv x("DISPLAY", ":" + *display);
    const ScopedEnv platform("QT_QPA_PLATFORM", "xcb");
    double windowMs = 0;
    double readyMs = 0;
    for (auto _ : state) {
        testsupport::PrivateSession session;
        const auto start = Clock::now();
        testsupport::ChildProcess host(g_drawhost, {"--open", file});
        while (!windowMapped()) {
            if (Clock::now() - start > 120s) {
                state.SkipWithError("no window in two minutes");
                return;
            }
        }
        windowMs += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        for (;;) {
            const auto line = host.readLine(120s);
            if (!line) {
                state.SkipWithError("drawhost did not start serving");
                return;
            }
            if (line->rfind("drawhost: ready", 0) == 0) {
                break;
            }
        }
        readyMs += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        host.kill(SIGTERM);
        host.wait(30s);
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["window_up_ms"] = windowMs / runs;
    state.counters["ready_ms"] = readyMs / runs;
    state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(file)) / 1e6;
    xvfb.kill(SIGTERM);
    xvfb.wait(10s);
}
BENCHMARK(WindowUpWithALargeFile)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peak resident size is reset before each read (clear_refs 5); its rise over the resident size
// before the read is what the read took at its peak.
void ReadPeakMemory(benchmark::State& state) {
    const auto& path = g_file.path();
    const auto fileBytes = static_cast<double>(std::filesystem::file_size(path));
    double peak = 0;
    std::size_t entities = 0;
    for (auto _ : state) {
        const bench::PeakRead read = bench::readMeasuringPeak(state, path);
        entities = read.entities;
        peak = read.peakBytes;
    }
    state.counters["entities"] = static_cast<double>(entities);
    state.counters["file_bytes_per_entity"] = fileBytes / static_cast<double>(entities);
    state.counters["peak_bytes_per_entity"] = peak / static_cast<double>(entities);
    state.counters["peak_per_file_size"] = peak / fileBytes;
}
BENCHMARK(ReadPeakMemory)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--drawhost=", 11) == 0) {
            g_drawhost = argv[i] + 11;
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
