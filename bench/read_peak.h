#pragma once
// One timed read of a DXF file and the memory it took at its peak: the peak resident size is reset
// before the read (clear_refs 5), and its rise over the resident size before the read is the peak.

#include "drawhost/io/dxf.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace bench {

// A "Key:  N kB" line of /proc/self/status, in kilobytes; -1 when it is missing.
inline long statusKilobytes(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) {
            return std::atol(line.c_str() + std::char_traits<char>::length(key));
        }
    }
    return -1;
}

struct PeakRead {
    std::size_t entities = 0;
    double peakBytes = 0;
};

// Reads `path` once inside the benchmark's loop; only the read itself is timed.
inline PeakRead readMeasuringPeak(benchmark::State& state, const std::filesystem::path& path) {
    state.PauseTiming();
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = statusKilobytes("VmRSS:");
    state.ResumeTiming();
    auto result = drawhost::io::readDxf(path);
    state.PauseTiming();
    PeakRead read{result.drawing.size(), static_cast<double>(statusKilobytes("VmHWM:") - before) * 1024};
    state.ResumeTiming();
    return read;
}

} // namespace bench
