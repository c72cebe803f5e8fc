#pragma once
// Random drawings of every entity kind, the same for the same seed, for tests and benchmarks.

#include "drawhost/model/drawing.h"

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace drawhost::model::testing {

// n entities spread evenly over the square (0,0)-(extent,extent); each is about `size` across.
inline std::vector<Entity> generatedEntities(std::size_t n, std::uint32_t seed, double extent, double size) {
    std::mt19937_64 rng(seed);
    auto uniform = [&](double lo, double hi) {
        return lo + (hi - lo) * (static_cast<double>(rng() >> 11) * 0x1.0p-53);
    };
    auto pick = [&](std::size_t count) { return static_cast<std::size_t>(rng() % count); };
    const std::vector<std::string> layers{"0", "Walls", "Doors", "Notes"};
    const std::vector<int> colours{colour::kByLayer, colour::kByLayer, 1, 2, 3, 5, 7, colour::kByBlock};
    const double pi = std::numbers::pi;

    std::vector<Entity> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        double x = uniform(0, extent);
        double y = uniform(0, extent);
        double s = uniform(0.1, 1.0) * size;
        Entity e;
        e.layer = layers[pick(layers.size())];
        e.colour = colours[pick(colours.size())];
        switch (i % 6) {
        case 0: {
            double a = uniform(0, 2 * pi);
            e.geometry = LineData{{x, y, 0}, {x + s * std::cos(a), y + s * std::sin(a), 0}};
            break;
        }
        case 1:
            e.geometry = ArcData{{x, y, 0}, s / 2, uniform(-pi, 2 * pi), uniform(-pi, 2 * pi)};
            break;
        case 2:
            e.geometry = CircleData{{x, y, 0}, s / 2};
            break;
        case 3: {
            PolylineData p;
            std::size_t count = 2 + pick(4);
            for (std::size_t k = 0; k < count; ++k) {
                double bulge = pick(3) == 0 ? uniform(-1.5, 1.5) : 0;
                p.vertices.push_back({x + uniform(0, s), y + uniform(0, s), bulge});
            }
            p.closure = pick(2) == 0 ? Closure::Closed : Closure::Open;
            e.geometry = std::move(p);
            break;
        }
        case 4:
            e.geometry = PointData{{x, y, 0}};
            break;
        default:
            e.geometry = TextData{{x, y, 0}, s / 4, uniform(0, 2 * pi), "T" + std::to_string(i % 100)};
            break;
        }
        out.push_back(std::move(e));
    }
    return out;
}

inline Drawing generatedDrawing(std::size_t n, std::uint32_t seed, double extent, double size) {
    Drawing d;
    d.addAll(generatedEntities(n, seed, extent, size));
    return d;
}

} // namespace drawhost::model::testing
