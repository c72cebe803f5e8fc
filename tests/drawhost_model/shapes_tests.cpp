// The curves and parts of the richer kinds: splines against a textbook evaluation, ellipses under
// transforms against their parametric form, block references exploded, multi-line text laid out.
#include "drawhost/model/geometry.h"
#include "drawhost/model/shapes.h"
#include "table_rows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <random>

namespace drawhost::model {
namespace {

constexpr double kPi = std::numbers::pi;

// The Cox-de Boor recursion straight from its definition: slow, and independent of the evaluation under test.
double basis(const std::vector<double>& u, std::size_t i, int p, double t) {
    if (p == 0) {
        // The last non-empty span is closed at its right end.
        double last = u.back();
        return (u[i] <= t && t < u[i + 1]) || (t == last && u[i] < t && u[i + 1] == last) ? 1 : 0;
    }
    double a = u[i + static_cast<std::size_t>(p)] - u[i];
    double b = u[i + static_cast<std::size_t>(p) + 1] - u[i + 1];
    double left = a == 0 ? 0 : (t - u[i]) / a * basis(u, i, p - 1, t);
    double right = b == 0 ? 0 : (u[i + static_cast<std::size_t>(p) + 1] - t) / b * basis(u, i + 1, p - 1, t);
    return left + right;
}

Point3 bruteForce(const SplineData& s, double t) {
    double x = 0;
    double y = 0;
    double w = 0;
    for (std::size_t i = 0; i < s.controlPoints.size(); ++i) {
        double f = basis(s.knots, i, s.degree, t) * (s.weights.empty() ? 1 : s.weights[i]);
        x += f * s.controlPoints[i].x;
        y += f * s.controlPoints[i].y;
        w += f;
    }
    return {x / w, y / w, 0};
}

double distanceToPoints(const std::vector<Point3>& points, Point3 p) {
    double best = 1e300;
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        best = std::min(best, distanceTo(LineData{points[i], points[i + 1]}, {p.x, p.y}));
    }
    return best;
}

TEST(Spline, EvaluatesAsTheDefinitionOfARationalBSplineDoes) {
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> coordinate(-10, 10);
    std::uniform_real_distribution<double> weight(0.2, 3);
    for (int degree = 1; degree <= 4; ++degree) {
        SplineData s;
        s.degree = degree;
        const std::size_t n = static_cast<std::size_t>(degree) + 4;
        for (std::size_t i = 0; i < n; ++i) {
            s.controlPoints.push_back({coordinate(rng), coordinate(rng), 0});
            s.weights.push_back(weight(rng));
        }
        // Clamped, with one doubled inner knot and uneven spacing.
        s.knots.assign(static_cast<std::size_t>(degree) + 1, 0.0);
        for (double k : {0.5, 1.5, 1.5}) {
            s.knots.push_back(k);
        }
        s.knots.resize(n + static_cast<std::size_t>(degree) + 1, 3.0);
        std::vector<Point3> points = splinePoints(s, 8);
        // 8 steps in each of the three non-empty spans, then the end.
        std::vector<double> ts;
        for (std::size_t i = static_cast<std::size_t>(degree); i < n; ++i) {
            double a = s.knots[i];
            double b = s.knots[i + 1];
            for (int k = 0; b > a && k < 8; ++k) {
                ts.push_back(a + (b - a) * k / 8);
            }
        }
        ts.push_back(3.0);
        ASSERT_EQ(ts.size(), points.size());
        for (std::size_t i = 0; i < ts.size(); ++i) {
            Point3 expected = bruteForce(s, ts[i]);
            EXPECT_NEAR(points[i].x, expected.x, 1e-9) << "degree " << degree << " t " << ts[i];
            EXPECT_NEAR(points[i].y, expected.y, 1e-9) << "degree " << degree << " t " << ts[i];
        }
        // A clamped spline starts and ends on its end control points.
        EXPECT_NEAR(points.front().x, s.controlPoints.front().x, 1e-12);
        EXPECT_NEAR(points.back().y, s.controlPoints.back().y, 1e-12);
    }
}

TEST(Spline, RationalQuadraticQuarterIsExactlyACircularArc) {
    SplineData s;
    s.degree = 2;
    s.controlPoints = {{1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    s.weights = {1, std::numbers::sqrt2 / 2, 1};
    s.knots = {0, 0, 0, 1, 1, 1};
    for (const Point3& p : splinePoints(s, 32)) {
        EXPECT_NEAR(std::hypot(p.x, p.y), 1, 1e-12);
    }
}

TEST(Spline, WithoutControlPointsPassesThroughEveryFitPoint) {
    SplineData s;
    s.fitPoints = {{0, 0, 0}, {3, 4, 0}, {5, 4, 0}, {9, -2, 0}, {12, 0, 0}, {12.5, 6, 0}};
    SplineData control = controlForm(s);
    EXPECT_EQ(control.degree, 3);
    EXPECT_EQ(control.controlPoints.size(), s.fitPoints.size() + 2); // two more fix the end tangents
    std::vector<Point3> dense = splinePoints(s, 400);
    for (const Point3& f : s.fitPoints) {
        EXPECT_LT(distanceToPoints(dense, f), 1e-4) << f.x << "," << f.y;
    }
    // Two fit points make a straight line (degree 1).
    SplineData two;
    two.fitPoints = {{0, 0, 0}, {4, 2, 0}};
    std::vector<Point3> line = splinePoints(two, 4);
    EXPECT_NEAR(line[2].x, 2, 1e-12);
    EXPECT_NEAR(line[2].y, 1, 1e-12);
}

// Every point of the parametric arc c + u cos t + v sin t lies on the ellipse made from it, and the ends
// agree (either way round: a mirrored map runs the parameter backwards).
TEST(Ellipse, MadeFromAnyConjugatePairIsTheSameCurve) {
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> value(-5, 5);
    std::uniform_real_distribution<double> angle(-kPi, kPi);
    for (int round = 0; round < 200; ++round) {
        Point3 c{value(rng), value(rng), 0};
        Point3 u{value(rng), value(rng), 0};
        Point3 v{value(rng), value(rng), 0};
        if (std::abs(u.x * v.y - u.y * v.x) < 0.5) {
            continue;
        }
        double start = angle(rng);
        double end = start + std::uniform_real_distribution<double>(0.1, 2 * kPi - 0.1)(rng);
        EllipseData e = ellipseThrough(c, u, v, start, end);
        ASSERT_LE(e.ratio, 1.0);
        auto at = [&](double t) {
            return Point2{c.x + u.x * std::cos(t) + v.x * std::sin(t), c.y + u.y * std::cos(t) + v.y * std::sin(t)};
        };
        for (int k = 0; k <= 20; ++k) {
            EXPECT_LT(distanceTo(e, at(start + (end - start) * k / 20)), 1e-7) << "round " << round;
        }
        Point3 a = pointOn(e, e.startParam);
        Point3 b = pointOn(e, e.endParam);
        Point2 s0 = at(start);
        Point2 s1 = at(end);
        double same = std::hypot(a.x - s0.x, a.y - s0.y) + std::hypot(b.x - s1.x, b.y - s1.y);
        double swapped = std::hypot(a.x - s1.x, a.y - s1.y) + std::hypot(b.x - s0.x, b.y - s0.y);
        EXPECT_LT(std::min(same, swapped), 1e-9) << "round " << round;
        // The box of the arc holds every sample and is reached by them.
        Box box = boundingBox(e);
        double reachX = 1e300;
        for (int k = 0; k <= 2000; ++k) {
            Point2 p = at(start + (end - start) * k / 2000);
            EXPECT_GE(p.x, box.minX - 1e-9);
            EXPECT_LE(p.x, box.maxX + 1e-9);
            EXPECT_GE(p.y, box.minY - 1e-9);
            EXPECT_LE(p.y, box.maxY + 1e-9);
            reachX = std::min(reachX, p.x - box.minX);
        }
        EXPECT_LT(reachX, 1e-3);
    }
}

std::shared_ptr<Block> block(std::string name, Point3 base, std::vector<Entity> entities) {
    return std::make_shared<Block>(Block{std::move(name), base, std::move(entities)});
}

Entity entity(Geometry g, std::string layer = "0", int colour = colour::kByLayer) {
    Entity e;
    e.geometry = std::move(g);
    e.layer = std::move(layer);
    e.colour = colour;
    return e;
}

TEST(Explode, PlacesABlockScaledTurnedAndMovedAboutItsBasePoint) {
    auto b = block("B", {1, 1, 0}, {entity(LineData{{1, 1, 0}, {2, 1, 0}}), entity(CircleData{{1, 2, 0}, 1})});
    InsertData ref{"B", {10, 10, 0}, 2, 2, 1, kPi / 2, {}, b};
    std::vector<Geometry> parts;
    explode(ref, parts);
    ASSERT_EQ(parts.size(), 2u);
    const auto& line = std::get<LineData>(parts[0]);
    EXPECT_NEAR(line.start.x, 10, 1e-12);
    EXPECT_NEAR(line.end.x, 10, 1e-12);
    EXPECT_NEAR(line.end.y, 12, 1e-12); // one unit along x, doubled, turned to +y
    const auto& circle = std::get<CircleData>(parts[1]);
    EXPECT_NEAR(circle.center.x, 8, 1e-12);
    EXPECT_NEAR(circle.center.y, 10, 1e-12);
    EXPECT_NEAR(circle.radius, 2, 1e-12);
}

TEST(Explode, StretchesCirclesAndBulgesIntoEllipsesUnderANonUniformScale) {
    PolylineData half;
    half.vertices = {{-1, 0, 1}, {1, 0, 0}}; // the lower half of the unit circle
    auto b = block("B", {}, {entity(CircleData{{0, 0, 0}, 1}), entity(half)});
    InsertData ref{"B", {}, 3, 1, 1, 0, {}, b};
    std::vector<Geometry> parts;
    explode(ref, parts);
    ASSERT_EQ(parts.size(), 2u);
    const auto& whole = std::get<EllipseData>(parts[0]);
    EXPECT_NEAR(std::hypot(whole.majorAxis.x, whole.majorAxis.y), 3, 1e-12);
    EXPECT_NEAR(whole.ratio, 1.0 / 3, 1e-12);
    Box box = boundingBox(parts[1]);
    EXPECT_NEAR(box.minX, -3, 1e-9);
    EXPECT_NEAR(box.maxX, 3, 1e-9);
    EXPECT_NEAR(box.minY, -1, 1e-9);
    EXPECT_NEAR(box.maxY, 0, 1e-9);
}

TEST(Explode, PartsOnLayerZeroAndByBlockTakeTheReferencesLayerAndColour) {
    auto inner = block("I", {}, {entity(PointData{{1, 0, 0}}, "0", colour::kByBlock)});
    InsertData nested{"I", {5, 0, 0}, 1, 1, 1, 0, {}, inner};
    auto outer = block("O", {}, {entity(nested, "0", colour::kGreen), entity(PointData{}, "Walls", colour::kRed)});
    AttributeData tag{"TAG", TextData{{0, 0, 0}, 1, 0, "A-1"}, "0", colour::kByBlock, true};
    AttributeData hidden{"H", TextData{{0, 0, 0}, 1, 0, "secret"}, "0", colour::kByLayer, false};
    Entity ref = entity(InsertData{"O", {100, 0, 0}, 1, 1, 1, 0, {tag, hidden}, outer}, "Doors", colour::kBlue);
    std::vector<Part> parts;
    explode(ref, parts);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(std::get<PointData>(parts[0].geometry).position.x, 106);
    EXPECT_EQ(parts[0].layer, "Doors");
    EXPECT_EQ(parts[0].colour, colour::kGreen); // by block through the nested reference's own colour
    EXPECT_EQ(parts[1].layer, "Walls");
    EXPECT_EQ(parts[1].colour, colour::kRed);
    EXPECT_EQ(std::get<TextData>(parts[2].geometry).text, "A-1"); // the invisible attribute is not drawn
    EXPECT_EQ(parts[2].colour, colour::kBlue);
}

TEST(Explode, ABlockThatHoldsItselfStopsAtTheNestingLimit) {
    auto self = std::make_shared<Block>(Block{"S", {}, {entity(PointData{})}});
    self->entities.push_back(entity(InsertData{"S", {1, 0, 0}, 1, 1, 1, 0, {}, self}));
    std::vector<Geometry> parts;
    explode(InsertData{"S", {}, 1, 1, 1, 0, {}, self}, parts);
    EXPECT_EQ(parts.size(), static_cast<std::size_t>(kMaxBlockNesting));
    self->entities.clear(); // break the cycle so the block is freed
}

struct PlainRow {
    const char* name;
    const char* text;
    const char* plain;
};

class PlainMText : public ::testing::TestWithParam<PlainRow> {};

TEST_P(PlainMText, StripsFormattingCodes) { EXPECT_EQ(plainMText(GetParam().text), GetParam().plain); }

INSTANTIATE_TEST_SUITE_P(Table, PlainMText,
                         ::testing::Values(PlainRow{"paragraphs", "one\\Ptwo", "one\ntwo"},
                                           PlainRow{"font_and_height_up_to_the_semicolon",
                                                    "{\\fArial|b1;\\H2.5x;big} text", "big text"},
                                           PlainRow{"toggles", "\\Lunder\\l \\Oover\\o", "under over"},
                                           PlainRow{"escaped_characters", "a\\\\b \\{c\\}", "a\\b {c}"},
                                           PlainRow{"non_breaking_space", "a\\~b", "a b"},
                                           PlainRow{"stacked_fraction", "1\\S1^2;\"", "11/2\""},
                                           PlainRow{"unicode_escape", "\\U+00C4rger", "\u00C4rger"},
                                           PlainRow{"lone_surrogate_escape", "a\\U+D800b", "a\uFFFDb"},
                                           PlainRow{"special_signs", "%%c10 %%d %%p", "\u230010 \u00B0 \u00B1"},
                                           PlainRow{"colour_and_alignment", "\\C1;\\A1;red", "red"},
                                           PlainRow{"unknown_code_kept", "\\X", "\\X"}),
                         RowName());

TEST(MTextLayout, WrapsToTheWidthAndPlacesTheBlockByItsAttachmentPoint) {
    // Characters are 0.6 wide at height 1: a width of 4 holds 6 of them.
    MTextData m{{10, 20, 0}, 1, 4, 0, 1, 1, "aa bb cccccccc d"};
    std::vector<TextData> lines = mtextLines(m);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, "aa bb");
    EXPECT_EQ(lines[1].text, "cccccccc"); // a word longer than the width keeps a line of its own
    EXPECT_EQ(lines[2].text, "d");
    EXPECT_DOUBLE_EQ(lines[0].position.x, 10);
    EXPECT_DOUBLE_EQ(lines[0].position.y, 19); // first base line one height below the top
    EXPECT_DOUBLE_EQ(lines[1].position.y, 19 - 5.0 / 3);
    // Bottom right (9): the last line's right end and the block's bottom at the insertion point.
    m.attachment = 9;
    lines = mtextLines(m);
    EXPECT_DOUBLE_EQ(lines[2].position.x, 10 - 0.6);
    EXPECT_NEAR(lines[2].position.y, 20, 1e-12);
    // Turned a quarter: lines step along -x.
    m.attachment = 1;
    m.rotation = kPi / 2;
    lines = mtextLines(m);
    EXPECT_NEAR(lines[1].position.x, 10 + 1 + 5.0 / 3, 1e-12);
    EXPECT_NEAR(lines[1].position.y, 20, 1e-12);
}

} // namespace
} // namespace drawhost::model
