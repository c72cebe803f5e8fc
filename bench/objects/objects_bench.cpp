// The object model in process: what one SelectionSet.Item costs as the set grows (a walk of the set
// calls it once per item), what the call log makes of a call with a large array argument, and what a
// client's layer adds cost as the layer table grows.

#include "automation/invoke.h"
#include "automation/value.h"
#include "host/call_sites.h"

#include "drawhost/input/session.h"
#include "drawhost/objects/host_model.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using automation::AutomationValue;
using automation::CallArgument;
using automation::InvokeByName;
namespace model = drawhost::model;

class NoWait : public drawhost::input::InputLoop {
public:
    void runUntil(const std::function<bool()>&) override {}
    void wake() override {}
};

model::Drawing linesDrawing(std::size_t n) {
    std::vector<model::Entity> entities(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double x = static_cast<double>(i % 1000);
        const double y = static_cast<double>(i / 1000);
        entities[i].geometry = model::LineData{{x, y, 0}, {x + 0.5, y + 0.5, 0}};
    }
    model::Drawing d;
    d.addAll(std::move(entities));
    return d;
}

struct Host {
    explicit Host(std::size_t lines) : model(linesDrawing(lines), session) {}
    AutomationValue read(const AutomationValue& target, const automation::CallDescriptor& descriptor) {
        AutomationValue out;
        InvokeByName(&out, target, descriptor);
        return out;
    }
    AutomationValue document() { return read(app, calls::kActiveDocument); }

    NoWait loop;
    drawhost::input::InputSession session{loop, drawhost::input::WhenInputRunsOut::Cancel};
    drawhost::objects::HostModel model;
    AutomationValue app = AutomationValue::fromObject(model.application().get());
};

constexpr automation::CallDescriptor kSelectAll{automation::CallKind::Method, "Select", calls::shape::kInt32};

// One Item call at a random index of a set holding every line of the drawing.
void BM_SetItem(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    Host host(n);
    AutomationValue sets = host.read(host.document(), calls::kSelectionSets);
    AutomationValue set;
    InvokeByName(&set, sets, calls::kSetsAdd, {"Walk"});
    InvokeByName(nullptr, set, kSelectAll, {5});
    std::mt19937 rng(3);
    std::uniform_int_distribution<std::int32_t> index(0, static_cast<std::int32_t>(n) - 1);
    for (auto _ : state) {
        AutomationValue entity;
        InvokeByName(&entity, set, calls::kSetItemByIndex, {index(rng)});
        benchmark::DoNotOptimize(entity.variant().dispatch);
    }
}
BENCHMARK(BM_SetItem)->Arg(100'000)->Arg(1'000'000)->Arg(4'000'000)->Unit(benchmark::kMicrosecond);

// A window-polygon selection with an outline of n numbers; the record's size is what the log keeps.
void BM_LogLargeArray(benchmark::State& state) {
    const auto n = static_cast<std::int32_t>(state.range(0));
    Host host(1);
    AutomationValue sets = host.read(host.document(), calls::kSelectionSets);
    AutomationValue set;
    InvokeByName(&set, sets, calls::kSetsAdd, {"Big"});
    AutomationValue outline = automation::createArray({0, n - 1}, ole::vt::kR8);
    for (std::int32_t i = 0; i < n; ++i) {
        automation::storeElement(outline, AutomationValue::fromDouble(1.0 / (i + 3)), i);
    }
    std::size_t bytes = 0;
    const drawhost::model::Subscription logged =
        host.model.callLog().subscribe([&](const drawhost::objects::CallRecord& r) { bytes = r.json.size(); });
    std::int32_t mode = 6;
    for (auto _ : state) {
        InvokeByName(nullptr, set, calls::kSelectByPolygon, {CallArgument::byRef(mode), CallArgument::byRef(outline)});
    }
    state.counters["record_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_LogLargeArray)->Arg(3'000)->Arg(4'000'002)->Iterations(3)->Unit(benchmark::kMillisecond);

// A client adding n layers by name, one Layers.Add each, as a script building a layer table does: each
// add looks its name up first, so the whole run shows whether a look-up scans the table.
void BM_ClientLayerAdds(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    static constexpr automation::CallDescriptor kLayers{automation::CallKind::Method, "Layers"};
    static constexpr automation::CallDescriptor kAdd{automation::CallKind::Method, "Add", calls::shape::kText};
    for (auto _ : state) {
        state.PauseTiming();
        auto host = std::make_unique<Host>(0);
        const AutomationValue layers = host->read(host->document(), kLayers);
        state.ResumeTiming();
        for (std::size_t i = 0; i < n; ++i) {
            InvokeByName(nullptr, layers, kAdd, {"L" + std::to_string(i)});
        }
        state.PauseTiming();
        host.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_ClientLayerAdds)->Arg(1'000)->Arg(8'000)->Arg(33'000)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
