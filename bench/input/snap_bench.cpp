// The object snap search for one cursor position (what each mouse move over the canvas asks while a
// point is requested), with every mode on and a base point, in generated drawings of every kind up to
// 10^6 entities. The goal is under one frame (16.7 ms) at 10^6. Two pick boxes: the canvas's 5 pixels
// with the whole drawing in a 1000-pixel view (zoomed out: the box holds about a hundred entities at
// 10^6), and one a hundred times smaller (zoomed in).
//
//   build/normal/bench/input/drawhost_snap_bench

#include "drawhost/input/osnap.h"

#include "tests/drawhost_model/generated_drawing.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <random>
#include <vector>

namespace {

using namespace drawhost;

// Entities about 5 units across, ten units apart on average.
double extentOf(std::size_t n) { return 10 * std::sqrt(static_cast<double>(n)); }

const model::Drawing& drawingOf(std::size_t n) {
    static std::map<std::size_t, model::Drawing> made;
    auto it = made.find(n);
    if (it == made.end()) {
        it = made.emplace(n, model::testing::generatedDrawing(n, 29, extentOf(n), 5)).first;
    }
    return it->second;
}

void BM_SnapSearch(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const model::Drawing& d = drawingOf(n);
    const double extent = extentOf(n);
    // 5 pixels of a 1000-pixel view of the whole drawing, or a hundredth of that.
    const double aperture = 5 * extent / 1000 / static_cast<double>(state.range(1));
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> at(0, extent);
    std::vector<input::SnapQuery> queries(1024);
    for (input::SnapQuery& q : queries) {
        q.cursor = {at(rng), at(rng)};
        q.aperture = aperture;
        q.modes = input::kAllSnapModes;
        q.from = model::Point3{at(rng), at(rng), 0};
    }
    std::size_t i = 0;
    std::size_t found = 0;
    for (auto _ : state) {
        const auto hit = input::findSnap(d, queries[i++ % queries.size()]);
        found += hit.has_value() ? 1 : 0;
        benchmark::DoNotOptimize(hit);
    }
    state.counters["found_share"] = static_cast<double>(found) / static_cast<double>(state.iterations());
    state.counters["aperture"] = aperture;
}

BENCHMARK(BM_SnapSearch)
    ->ArgsProduct({{10'000, 100'000, 1'000'000}, {1, 100}})
    ->ArgNames({"entities", "zoom"})
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
