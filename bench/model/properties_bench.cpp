// What the Properties panel costs over a large selection: listing what n selected lines share (its
// refresh after every change), and giving all of them a colour (one edit), at 10^4 to 10^6 entities.
//
//   drawhost_properties_bench [--benchmark_filter=...]
#include "drawhost/model/history.h"
#include "drawhost/model/properties.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace drawhost::model;

struct Lines {
    Drawing drawing;
    std::vector<Handle> handles;
    explicit Lines(std::size_t n) {
        std::vector<Entity> entities;
        entities.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            const double x = static_cast<double>(i % 1000) * 10;
            const double y = static_cast<double>(i / 1000) * 10;
            entities.emplace_back(LineData{{x, y, 0}, {x + 5, y + 5, 0}});
        }
        drawing.addAll(std::move(entities));
        for (const Entity& e : drawing) {
            handles.push_back(e.handle);
        }
    }
};

void BM_SharedProperties(benchmark::State& state) {
    const Lines lines(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(sharedProperties(lines.drawing, lines.handles));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Each iteration one change of every line's colour, kept as an undo step the way the window keeps it.
void BM_SetColour(benchmark::State& state) {
    Lines lines(static_cast<std::size_t>(state.range(0)));
    History history(lines.drawing);
    int colour = 1;
    for (auto _ : state) {
        colour = colour == 1 ? 2 : 1;
        benchmark::DoNotOptimize(setProperty(lines.drawing, lines.handles, {Property::Colour}, colour));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

} // namespace

BENCHMARK(BM_SharedProperties)->RangeMultiplier(10)->Range(10'000, 1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetColour)->RangeMultiplier(10)->Range(10'000, 1'000'000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
