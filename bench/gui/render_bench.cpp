// One repaint of drawhost's canvas image, at extents and zoomed to 1 % of the drawing's area, for 10^5
// and 10^6 entities, beside QPainter::drawLines of as many bare lines into an image of the same size.
// The bare lines are the entities' own screen boxes' diagonals at extents, so both draw the same number
// of marks over the same pixels. Prints the ratios at the end.
//
// Run offscreen: QT_QPA_PLATFORM=offscreen drawhost_gui_bench

#include "drawhost/gui/renderer.h"

#include <QGuiApplication>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

using namespace drawhost;

namespace {

const QSize kImageSize(1600, 1000);
constexpr double kCell = 10; // one entity per cell of a square grid

// A drawing as a plan might be: mostly lines, then polylines, circles, arcs, a few points and texts, in
// runs of one layer, most by layer and some with a colour of their own.
model::Drawing makeDrawing(std::size_t n) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(0, 1);
    const auto side = static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(n))));
    model::Drawing d;
    const std::vector<std::string> layers = {"L0", "L1", "L2", "L3", "L4", "L5", "L6", "L7"};
    for (std::size_t layer = 0; layer < layers.size(); ++layer) {
        d.setLayerColour(layers[layer], 1 + static_cast<int>(layer) * 30 % 255);
    }
    std::vector<model::Entity> entities;
    entities.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double x = static_cast<double>(i % side) * kCell + 1;
        const double y = static_cast<double>(i / side) * kCell + 1;
        const double size = kCell * (0.3 + 0.6 * unit(random));
        model::Entity e;
        e.layer = layers[i / 1000 % layers.size()];
        e.colour = i % 50 == 0 ? static_cast<int>(i % 255) + 1 : model::colour::kByLayer;
        const std::size_t kind = i % 100;
        if (kind < 60) {
            e.geometry = model::LineData{{x, y, 0}, {x + size, y + size * unit(random), 0}};
        } else if (kind < 75) {
            e.geometry = model::PolylineData{
                {{x, y, 0}, {x + size, y, 0.3}, {x + size, y + size, 0}, {x, y + size, 0}}, model::Closure::Closed, 0};
        } else if (kind < 85) {
            e.geometry = model::CircleData{{x + size / 2, y + size / 2, 0}, size / 2};
        } else if (kind < 95) {
            e.geometry = model::ArcData{{x + size / 2, y + size / 2, 0}, size / 2, 0, 1.5 * std::numbers::pi};
        } else if (kind < 98) {
            e.geometry = model::PointData{{x, y, 0}};
        } else {
            std::array<char, 16> label{};
            std::snprintf(label.data(), label.size(), "A-%zu", i % 1000);
            e.geometry = model::TextData{{x, y, 0}, size / 4, 0, label.data()};
        }
        entities.push_back(std::move(e));
    }
    d.addAll(std::move(entities));
    return d;
}

struct Fixture {
    model::Drawing drawing;
    gui::ViewTransform extents;
    gui::ViewTransform zoomed;
    std::vector<QLineF> bareLines;
};

const Fixture& fixture(std::size_t n) {
    static std::map<std::size_t, std::unique_ptr<Fixture>> made;
    auto& slot = made[n];
    if (!slot) {
        slot = std::make_unique<Fixture>();
        slot->drawing = makeDrawing(n);
        const model::Box box = gui::drawingExtents(slot->drawing);
        slot->extents = gui::ViewTransform(kImageSize, {0, 0}, 1);
        slot->extents.zoomToBox(box, 0);
        // A tenth of each side around the middle: 1 % of the area.
        const double w = (box.maxX - box.minX) / 10;
        const double h = (box.maxY - box.minY) / 10;
        const model::Point2 mid{(box.minX + box.maxX) / 2, (box.minY + box.maxY) / 2};
        slot->zoomed = slot->extents;
        slot->zoomed.zoomToBox(model::Box::of({mid.x - w / 2, mid.y - h / 2}, {mid.x + w / 2, mid.y + h / 2}), 0);
        slot->bareLines.reserve(n);
        for (const model::Entity& e : slot->drawing) {
            const model::Box b = model::boundingBox(e.geometry);
            slot->bareLines.emplace_back(slot->extents.toScreen({b.minX, b.minY}),
                                         slot->extents.toScreen({b.maxX, b.maxY}));
        }
    }
    return *slot;
}

void repaint(benchmark::State& state, const gui::ViewTransform Fixture::*view) {
    const Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
    QImage image(kImageSize, QImage::Format_RGB32);
    gui::Renderer renderer;
    gui::RenderStats stats;
    for (auto _ : state) {
        stats = renderer.render(image, f.drawing, f.*view, {});
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["visible"] = static_cast<double>(stats.candidates);
    state.counters["dots"] = static_cast<double>(stats.dots);
}

void BM_RepaintExtents(benchmark::State& state) { repaint(state, &Fixture::extents); }
void BM_RepaintZoomed1Percent(benchmark::State& state) { repaint(state, &Fixture::zoomed); }

void BM_BareDrawLines(benchmark::State& state) {
    const Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
    QImage image(kImageSize, QImage::Format_RGB32);
    for (auto _ : state) {
        image.fill(Qt::black);
        QPainter painter(&image);
        painter.setPen(QPen(Qt::white, 1));
        painter.drawLines(f.bareLines.data(), static_cast<int>(f.bareLines.size()));
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
    }
}

BENCHMARK(BM_RepaintExtents)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepaintZoomed1Percent)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareDrawLines)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// Keeps each run's time per iteration so the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
                seconds[run.benchmark_name()] = run.real_accumulated_time / static_cast<double>(run.iterations);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds;
};

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv); // text needs the font system
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nimage %dx%d\n", kImageSize.width(), kImageSize.height());
    for (const char* n : {"100000", "1000000"}) {
        const auto at = [&](const char* name) {
            const auto it = reporter.seconds.find(std::string(name) + "/" + n);
            return it != reporter.seconds.end() ? it->second : 0.0;
        };
        const double extents = at("BM_RepaintExtents");
        const double zoomed = at("BM_RepaintZoomed1Percent");
        const double bare = at("BM_BareDrawLines");
        if (bare <= 0) {
            continue;
        }
        std::printf("%8s entities: extents %.1f ms = %.2f x bare drawLines (%.1f ms); zoomed to 1%% %.2f ms = "
                    "%.2f of a 60 Hz frame\n",
                    n, extents * 1e3, extents / bare, bare * 1e3, zoomed * 1e3, zoomed * 60);
    }
    return 0;
}
