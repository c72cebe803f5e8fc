// What one cursor move costs while MOVE asks for its second point: the ghost of a selection placed with
// the edit's transform (commands::ghostShapes), and that ghost drawn over a canvas-sized image as the
// canvas draws it (Renderer::drawShapes, translucent). Selections of 100 objects and of kGhostLimit, the
// most a ghost shows, of a plan's mix of lines, polylines, circles, arcs and texts, spread over the view.
//
// Run offscreen: QT_QPA_PLATFORM=offscreen drawhost_preview_bench

#include "drawhost/commands/preview.h"
#include "drawhost/gui/renderer.h"
#include "drawhost/model/transform.h"

#include <QGuiApplication>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

using namespace drawhost;

namespace {

const QSize kImageSize(1600, 1000);

std::vector<model::Geometry> selection(std::size_t n) {
    const auto side = static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(n))));
    const double cell = 900.0 / static_cast<double>(side);
    std::vector<model::Geometry> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double x = static_cast<double>(i % side) * cell;
        const double y = static_cast<double>(i / side) * cell;
        const double s = cell * 0.8;
        switch (i % 10) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4:
            out.emplace_back(model::LineData{{x, y, 0}, {x + s, y + s / 2, 0}});
            break;
        case 5:
        case 6:
            out.emplace_back(model::PolylineData{
                {{x, y, 0}, {x + s, y, 0.3}, {x + s, y + s, 0}, {x, y + s, 0}}, model::Closure::Closed, 0});
            break;
        case 7:
            out.emplace_back(model::CircleData{{x + s / 2, y + s / 2, 0}, s / 2});
            break;
        case 8:
            out.emplace_back(model::ArcData{{x + s / 2, y + s / 2, 0}, s / 2, 0, 1.5 * std::numbers::pi});
            break;
        default:
            out.emplace_back(model::TextData{{x, y, 0}, s / 4, 0, "Room " + std::to_string(i)});
            break;
        }
    }
    return out;
}

void BM_GhostPlaced(benchmark::State& state) {
    const std::vector<model::Geometry> shapes = selection(static_cast<std::size_t>(state.range(0)));
    double dx = 0;
    for (auto _ : state) {
        dx += 0.5; // the cursor moves
        benchmark::DoNotOptimize(commands::ghostShapes(shapes, model::translation(dx, 3)));
    }
}

void BM_GhostPlacedAndDrawn(benchmark::State& state) {
    const std::vector<model::Geometry> shapes = selection(static_cast<std::size_t>(state.range(0)));
    const gui::ViewTransform view(kImageSize, {450, 450}, 1);
    QImage image(kImageSize, QImage::Format_RGB32);
    image.fill(Qt::black);
    gui::Renderer renderer;
    double dx = 0;
    for (auto _ : state) {
        dx += 0.5;
        const std::vector<model::Geometry> ghost = commands::ghostShapes(shapes, model::translation(dx, 3));
        QPainter painter(&image);
        renderer.drawShapes(painter, image.size(), view, ghost, qRgba(255, 255, 255, 170));
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
    }
}

BENCHMARK(BM_GhostPlaced)->Arg(100)->Arg(commands::kGhostLimit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GhostPlacedAndDrawn)->Arg(100)->Arg(commands::kGhostLimit)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv); // text needs the font system
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
