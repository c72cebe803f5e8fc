/*
 * Builds repeatable lists of random entities: one function makes the basic kinds, one makes block
 * references, hatches and other richer kinds, and the last puts the basic list into a Drawing. The
 * kind follows from the position in the list, while places, sizes and most other details are drawn
 * from a generator started with the seed. All draws come from that one sequence, so adding,
 * removing or reordering a draw changes the entities after it as well.
 */
#pragma once
// Random drawings of every entity kind, the same for the same seed, for tests and benchmarks.

#include "drawhost/model/drawing.h"

#include <memory>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace drawhost::model::testing {

// n entities spread evenly over the square (0,0)-(extent,extent); each is about `size` across.
inline std::vector<Entity> generatedEntities(std::size_t n, std::uint32_t seed, double extent, double size) {
    // The standard fixes the numbers this engine yields for a seed but not those of its
    // distributions, so uniform and pick are written out here.
    std::mt19937_64 rng(seed);
    auto uniform = [&](double lo, double hi) {
        // Dropping 11 of the 64 bits leaves 53, as many as a double holds exactly, and the factor
        // 2^-53 scales them to a fraction from 0 up to but not including 1. A fraction of 0.5
        // turns (0, 10) into 5.
        return lo + (hi - lo) * (static_cast<double>(rng() >> 11) * 0x1.0p-53);
    };
    // Yields 0 to count - 1; count must not be zero, as it is the divisor.
    auto pick = [&](std::size_t count) { return static_cast<std::size_t>(rng() % count); };
    const std::vector<std::string> layers{"0", "Walls", "Doors", "Notes"};
    // kByLayer is listed twice, so it is drawn for about two entities in eight and each other
    // colour for about one.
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
        // Taking the kinds in turn means that six entities are enough to have each of them once.
        switch (i % 6) {
        case 0: {
            double a = uniform(0, 2 * pi);
            e.geometry = LineData{{x, y, 0}, {x + s * std::cos(a), y + s * std::sin(a), 0}};
            break;
        }
        case 1:
            // Either angle may be negative or beyond a full turn, and the end may come before the
            // start, so code that uses arcs meets angles that are not normalised. Braces evaluate
            // from left to right, which keeps the order of the two draws fixed.
            e.geometry = ArcData{{x, y, 0}, s / 2, uniform(-pi, 2 * pi), uniform(-pi, 2 * pi)};
            break;
        case 2:
            e.geometry = CircleData{{x, y, 0}, s / 2};
            break;
        case 3: {
            PolylineData p;
            // Two to five vertices.
            std::size_t count = 2 + pick(4);
            for (std::size_t k = 0; k < count; ++k) {
                // About one side in three is curved. The second draw happens only then, so the
                // number of draws varies, but in the same way for the same seed.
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

// n entities of the kinds read from files (block references, nested and stretched, ellipses, splines,
// multi-line texts, hatches, dimensions, solids, faces, older polylines), spread as above.
inline std::vector<Entity> generatedRichEntities(std::size_t n, std::uint32_t seed, double extent, double size) {
    std::mt19937_64 rng(seed);
    auto uniform = [&](double lo, double hi) {
        return lo + (hi - lo) * (static_cast<double>(rng() >> 11) * 0x1.0p-53);
    };
    const double pi = std::numbers::pi;
    // Parts of blocks default to layer "0" and to the colour taken from the block.
    auto part = [](Geometry g, std::string layer = "0", int c = colour::kByBlock) {
        Entity e;
        e.geometry = std::move(g);
        e.layer = std::move(layer);
        e.colour = c;
        return e;
    };
    // A chair of one unit: a seat, a round back, a label; and a table that holds two chairs.
    auto chair = std::make_shared<Block>(
        Block{"CHAIR",
              {0.5, 0, 0},
              {part(PolylineData{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, Closure::Closed, 0}),
               part(ArcData{{0.5, 1, 0}, 0.5, 0, pi}), part(TextData{{0.1, 0.1, 0}, 0.2, 0, "C"}, "Notes")}});
    // The second chair has a negative y scale and is turned a little, so mirroring and rotation
    // also occur inside a nested block.
    auto table = std::make_shared<Block>(
        Block{"TABLE",
              {},
              {part(CircleData{{0, 0, 0}, 1}), part(InsertData{"CHAIR", {0, 1.2, 0}, 0.8, 0.8, 1, 0, {}, chair}),
               part(InsertData{"CHAIR", {0, -1.2, 0}, 0.8, -0.8, 1, 0.3, {}, chair})}});
    auto dimensionBlock = std::make_shared<Block>(
        Block{"*D1", {}, {part(LineData{{0, 0, 0}, {1, 0, 0}}), part(TextData{{0.4, 0.1, 0}, 0.1, 0, "1"})}});

    std::vector<Entity> out;
    for (std::size_t i = 0; i < n; ++i) {
        double x = uniform(0, extent);
        double y = uniform(0, extent);
        double s = uniform(0.1, 1.0) * size;
        Entity e;
        switch (i % 10) {
        case 0:
            e.geometry = InsertData{"CHAIR", {x, y, 0}, s / 2, s / 2, 1, uniform(0, 2 * pi), {}, chair};
            break;
        case 1: {
            // Stretched and mirrored, with an attribute.
            AttributeData a{"NO", TextData{{x, y - s / 4, 0}, s / 8, 0, "T" + std::to_string(i % 50)}, "0", 7, true};
            // Unequal scales with a negative one for y, applied to a block that itself holds
            // scaled chairs.
            e.geometry = InsertData{"TABLE", {x, y, 0}, s / 2, -s / 5, 1, uniform(0, 2 * pi), {a}, table};
            break;
        }
        case 2: {
            double a = uniform(0, 2 * pi);
            // The second point is an offset from the centre, of length s / 2 in the direction a,
            // and not a position in the drawing.
            e.geometry = EllipseData{{x, y, 0},
                                     {s / 2 * std::cos(a), s / 2 * std::sin(a), 0},
                                     uniform(0.1, 1),
                                     uniform(-pi, pi),
                                     uniform(-pi, pi)};
            break;
        }
        case 3: {
            SplineData sp;
            for (int k = 0; k < 5; ++k) {
                sp.controlPoints.push_back({x + uniform(0, s), y + uniform(0, s), 0});
                sp.weights.push_back(uniform(0.5, 2));
            }
            // Nine knots go with five control points of a cubic: 5 + 3 + 1. The fourfold values at
            // both ends make the curve start and end at its outer control points. Changing the
            // number of points means changing this list too.
            sp.knots = {0, 0, 0, 0, 0.4, 1, 1, 1, 1};
            e.geometry = std::move(sp);
            break;
        }
        case 4: {
            // Given by fit points alone, without control points or knots, which is the other way
            // to describe a spline.
            SplineData sp;
            for (int k = 0; k < 4; ++k) {
                sp.fitPoints.push_back({x + uniform(0, s), y + uniform(0, s), 0});
            }
            e.geometry = std::move(sp);
            break;
        }
        case 5:
            e.geometry = MTextData{{x, y, 0},
                                   s / 6,
                                   s,
                                   uniform(0, 2 * pi),
                                   1 + static_cast<int>(rng() % 9),
                                   1,
                                   "a \\Pline {\\H2;of} words"};
            break;
        case 6: {
            HatchData h;
            h.fill = rng() % 2 == 0 ? HatchFill::Solid : HatchFill::Pattern;
            // The boundary closes on itself: along the bottom, up the right side as a half circle
            // from (x + s, y) to (x + s, y + s), then straight back to (x, y).
            h.loops.push_back(
                {{LineData{{x, y, 0}, {x + s, y, 0}}, ArcData{{x + s, y + s / 2, 0}, s / 2, -pi / 2, pi / 2},
                  LineData{{x + s, y + s, 0}, {x, y, 0}}}});
            // Two vertices are enough for an inner loop, because the bulge makes the first side an
            // arc and the closing side is its chord.
            h.loops.push_back(
                {{PolylineData{{{x + s / 4, y + s / 8, 0.5}, {x + s / 2, y + s / 8, 0}}, Closure::Closed, 0}}});
            e.geometry = std::move(h);
            break;
        }
        case 7: {
            DimensionData d;
            d.blockName = "*D1";
            d.block = dimensionBlock; // its entities are where it is drawn, near the origin
            e.geometry = d;
            // Remainders by 20 split this case in two: 7 stays a dimension and 17 becomes a solid.
            if (i % 20 != 7) {
                // The corners go in a zigzag, with the last two swapped compared with a walk
                // around the square, as solids list them; the face in the next case goes around
                // its outline.
                e.geometry = SolidData{{{{x, y, 0}, {x + s, y, 0}, {x, y + s, 0}, {x + s, y + s, 0}}}};
            }
            break;
        }
        case 8:
            e.geometry = FaceData{{{{x, y, 0}, {x + s, y, 0}, {x + s, y + s, 0}, {x, y + s / 2, 0}}}, 4};
            break;
        default: {
            Polyline2dData p;
            for (int k = 0; k < 4; ++k) {
                p.path.vertices.push_back({x + uniform(0, s), y + uniform(0, s), k % 2 == 0 ? uniform(-1, 1) : 0});
                // One pair of widths per vertex, added in the same pass so that both lists keep
                // the same length.
                p.widths.push_back({uniform(0, s / 10), 0});
            }
            e.geometry = std::move(p);
            break;
        }
        }
        out.push_back(std::move(e));
    }
    return out;
}

inline Drawing generatedDrawing(std::size_t n, std::uint32_t seed, double extent, double size) {
    Drawing d;
    // The generated entities carry no handles, so the drawing numbers them in list order, and the
    // single addAll is one change rather than n.
    d.addAll(generatedEntities(n, seed, extent, size));
    return d;
}

} // namespace drawhost::model::testing
