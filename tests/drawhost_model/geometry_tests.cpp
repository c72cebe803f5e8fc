// Geometry tables: distances, bounding boxes, window / crossing / fence, with near-degenerate rows.
#include "drawhost/model/geometry.h"
#include "table_rows.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace drawhost::model {
namespace {

// The rows live in this namespace: argument-dependent lookup finds their printer only here.
using drawhost::model::PrintTo;

// Rows are written in degrees while the entity data hold radians, so 90 in a row reaches the
// geometry as pi/2.
constexpr double kDeg = std::numbers::pi / 180;
// The largest finite double. A line from -kMax to kMax has a length no double can hold, so plain
// subtraction of its ends gives infinity. The rows that use it fail if a distance is computed that
// way.
constexpr double kMax = std::numeric_limits<double>::max();

Geometry line(double x0, double y0, double x1, double y1) { return LineData{{x0, y0, 0}, {x1, y1, 0}}; }
// The angles are converted one by one and not put in order or reduced to one turn. A row of 300 to
// 60 therefore hands over a start greater than its end, which the rows read as a counter-clockwise
// sweep of 120 degrees through zero.
Geometry arc(double cx, double cy, double r, double fromDeg, double toDeg) {
    return ArcData{{cx, cy, 0}, r, fromDeg * kDeg, toDeg * kDeg};
}
Geometry circle(double cx, double cy, double r) { return CircleData{{cx, cy, 0}, r}; }
Geometry point(double x, double y) { return PointData{{x, y, 0}}; }
// Rotation comes last here so that rows can leave it out, but it sits before the string in
// TextData.
Geometry text(double x, double y, double h, const char* s, double rotationDeg = 0) {
    return TextData{{x, y, 0}, h, rotationDeg * kDeg, s};
}
// A vertex is x, y and the bulge of the segment that leaves it. A bulge of 0 is a straight segment
// and 1 is a half circle, counter-clockwise from start to end. {0, 0, 1} to {10, 0, 0} is thus the
// half circle of radius 5 around (5, 0) that passes below the chord through (5, -5).
Geometry polyline(std::vector<PolylineVertex> v, Closure c = Closure::Open) {
    PolylineData p;
    p.vertices = std::move(v);
    p.closure = c;
    return p;
}

struct DistanceRow {
    const char* name;
    Geometry g;
    Point2 p;
    double expected;
};

class Distance : public ::testing::TestWithParam<DistanceRow> {};

// The tolerance is absolute, so the rows at huge coordinates also have to come within 1e-9 of the
// answer, not merely close in proportion to their size.
TEST_P(Distance, IsTheShortestWayToTheEntity) {
    const auto& row = GetParam();
    EXPECT_NEAR(distanceTo(row.g, row.p), row.expected, 1e-9);
}

// The expected values are worked out by hand. For the bulge row, (5, -8) is 8 from the centre (5,
// 0), so 3 from the arc, while from (5, 8) the nearest points are the two ends, sqrt(25 + 64)
// away. An arc from 60 to 300 leaves out the point nearest to (8, 0), so the distance is to an end
// at (2.5, 4.33): sqrt(5.5 * 5.5 + 18.75) = 7. The closing segment is the line x = y, and (2, 5)
// lies 3 / sqrt(2) from it.
INSTANTIATE_TEST_SUITE_P(
    Table, Distance,
    ::testing::Values(
        DistanceRow{"line_interior", line(0, 0, 10, 0), {5, 3}, 3},
        DistanceRow{"line_beyond_its_end", line(0, 0, 10, 0), {13, 4}, 5},
        DistanceRow{"zero_length_line", line(2, 2, 2, 2), {5, 6}, 5},
        DistanceRow{"arc_within_its_sweep", arc(0, 0, 5, 0, 90), {6, 8}, 5},
        DistanceRow{
            "arc_outside_its_sweep_goes_to_the_nearer_end", arc(0, 0, 5, 0, 90), {0, -5}, 5 * std::numbers::sqrt2},
        DistanceRow{"arc_sweeping_through_zero_degrees", arc(0, 0, 5, 300, 60), {8, 0}, 3},
        DistanceRow{"arc_whose_sweep_leaves_out_zero_degrees", arc(0, 0, 5, 60, 300), {8, 0}, 7},
        DistanceRow{"centre_of_an_arc", arc(0, 0, 5, 0, 90), {0, 0}, 5},
        DistanceRow{"arc_with_equal_angles_is_a_full_turn", arc(0, 0, 5, 30, 30), {-8, 0}, 3},
        DistanceRow{"circle_from_inside", circle(0, 0, 5), {1, 0}, 4},
        DistanceRow{"zero_radius_circle", circle(1, 1, 0), {4, 5}, 5},
        DistanceRow{"bulge_arc_below_its_chord", polyline({{0, 0, 1}, {10, 0, 0}}), {5, -8}, 3},
        DistanceRow{"bulge_arc_seen_from_its_open_side", polyline({{0, 0, 1}, {10, 0, 0}}), {5, 8}, std::sqrt(89.0)},
        DistanceRow{"closing_segment_of_a_closed_polyline",
                    polyline({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}}, Closure::Closed),
                    {2, 5},
                    3 / std::sqrt(2.0)},
        DistanceRow{"single_vertex_polyline", polyline({{3, 0, 0}}), {0, 4}, 5},
        DistanceRow{"inside_a_text", text(0, 0, 2, "AB"), {1, 1}, 0},
        DistanceRow{"above_a_text", text(0, 0, 2, "AB"), {1, 4}, 2}, DistanceRow{"point", point(3, 4), {0, 0}, 5},
        // Lengths whose square overflows: the distance is still exact.
        DistanceRow{"line_at_1e150", line(-1e150, 0, 1e150, 0), {5e149, 3}, 3},
        DistanceRow{"line_at_1e155", line(-1e155, 0, 1e155, 0), {5e154, 3}, 3},
        DistanceRow{"line_at_1e300", line(-1e300, 0, 1e300, 0), {5e299, 3}, 3},
        DistanceRow{"line_across_every_double", line(-kMax, 0, kMax, 0), {kMax / 2, 3}, 3},
        DistanceRow{"diagonal_at_the_largest_double", line(-kMax, -kMax, kMax, kMax), {kMax / 2, kMax / 2}, 0}),
    RowName());

// With no vertices there is no nearest point. Infinity keeps such an entity beyond any finite
// limit, where 0 would make it the nearest of all.
TEST(Distance, ToAPolylineWithoutVerticesIsInfinite) {
    EXPECT_EQ(distanceTo(polyline({}), {0, 0}), std::numeric_limits<double>::infinity());
}

struct BoxRow {
    const char* name;
    Geometry g;
    // Rows give the sides in the order minX, minY, maxX, maxY.
    Box expected;
};

class BoundingBox : public ::testing::TestWithParam<BoxRow> {};

// Each side is compared on its own, so a box that merely contains the entity fails.
TEST_P(BoundingBox, IsTight) {
    const auto& row = GetParam();
    Box b = boundingBox(row.g);
    EXPECT_NEAR(b.minX, row.expected.minX, 1e-9);
    EXPECT_NEAR(b.minY, row.expected.minY, 1e-9);
    EXPECT_NEAR(b.maxX, row.expected.maxX, 1e-9);
    EXPECT_NEAR(b.maxY, row.expected.maxY, 1e-9);
}

// Extremes may lie between the ends of an arc: from 300 to 60 degrees both ends have x = 1, but
// the sweep passes angle zero, where x = 2. Text is 0.6 of its height wide per character, so "AB"
// at height 2 measures 2.4 and, turned a quarter, stands on the y axis with its height towards
// negative x. The Cyrillic row has three characters in six UTF-8 bytes: 1.8 is right, and counting
// bytes would give 3.6.
INSTANTIATE_TEST_SUITE_P(
    Table, BoundingBox,
    ::testing::Values(BoxRow{"arc_of_the_first_quadrant", arc(0, 0, 2, 0, 90), {0, 0, 2, 2}},
                      BoxRow{
                          "arc_through_zero_degrees", arc(0, 0, 2, 300, 60), {1, -std::sqrt(3.0), 2, std::sqrt(3.0)}},
                      BoxRow{"full_circle", circle(1, 1, 1), {0, 0, 2, 2}},
                      BoxRow{"zero_radius_circle", circle(3, 3, 0), {3, 3, 3, 3}},
                      BoxRow{"bulged_segment", polyline({{0, 0, 1}, {10, 0, 0}}), {0, -5, 10, 0}},
                      BoxRow{"text_turned_a_quarter", text(0, 0, 2, "AB", 90), {-2, 0, 0, 2.4}},
                      BoxRow{"text_of_two_byte_characters_counts_characters", text(0, 0, 1, "Дом"), {0, 0, 1.8, 1}}),
    RowName());

// The Region test recognises this polygon by its address, so a row needs to point at this very
// object to have the box forms checked too.
const std::vector<Point2> kSquare{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
// A square with a slot cut from the top: x from 3 to 7 is outside above y = 3. It is concave, so
// having both ends of a line inside does not prove that the line is inside.
const std::vector<Point2> kNotched{{0, 0}, {10, 0}, {10, 10}, {7, 10}, {7, 3}, {3, 3}, {3, 10}, {0, 10}};
// The same square with doubled corners, which make edges of zero length, and an extra vertex at
// (5, 0) in the middle of a side. Neither may change an answer.
const std::vector<Point2> kSquareWithRepeats{{0, 0}, {0, 0}, {5, 0}, {10, 0}, {10, 10}, {10, 10}, {0, 10}};
// Polygons with too few vertices to enclose an area. The rows treat them as the segment, the point
// or the nothing that they are.
const std::vector<Point2> kSegment{{0, 0}, {10, 0}};
const std::vector<Point2> kOnePoint{{5, 5}};
const std::vector<Point2> kEmpty{};

struct RegionRow {
    const char* name;
    Geometry g;
    const std::vector<Point2>* polygon;
    bool window;
    bool crossing;
};

class Region : public ::testing::TestWithParam<RegionRow> {};

// Window asks for the whole entity within the polygon, crossing for some part of it in or on the
// polygon. A row with window true therefore has crossing true as well.
TEST_P(Region, WindowAndCrossingAgreeWithTheRow) {
    const auto& row = GetParam();
    EXPECT_EQ(isInside(row.g, *row.polygon), row.window);
    EXPECT_EQ(touches(row.g, *row.polygon), row.crossing);
    // Compares addresses, not vertices. The box below repeats the corners of kSquare by hand, so
    // changing one means changing the other.
    if (row.polygon == &kSquare) {
        // The axis-aligned forms give the same answers.
        Box box = Box::of({0, 0}, {10, 10});
        EXPECT_EQ(isInside(row.g, box), row.window);
        EXPECT_EQ(touches(row.g, box), row.crossing);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Region,
    ::testing::Values(
        RegionRow{"line_inside", line(2, 2, 8, 8), &kSquare, true, true},
        RegionRow{"line_along_an_edge", line(0, 0, 10, 0), &kSquare, true, true},
        RegionRow{"line_crossing_a_side", line(5, 5, 15, 5), &kSquare, false, true},
        RegionRow{"line_outside", line(11, 0, 15, 5), &kSquare, false, false},
        RegionRow{"line_touching_a_corner_from_outside", line(10, 10, 12, 12), &kSquare, false, true},
        RegionRow{"line_a_hair_outside_an_edge", line(0, -1e-6, 10, -1e-6), &kSquare, false, false},
        RegionRow{"zero_length_line_on_an_edge", line(10, 5, 10, 5), &kSquare, true, true},
        RegionRow{"circle_touching_the_edges_from_inside", circle(5, 5, 5), &kSquare, true, true},
        RegionRow{"circle_just_beyond_the_edges", circle(5, 5, 5.000001), &kSquare, false, true},
        RegionRow{"circle_around_the_square_is_a_curve_not_an_area", circle(5, 5, 8), &kSquare, false, false},
        RegionRow{"zero_radius_circle_inside", circle(5, 5, 0), &kSquare, true, true},
        RegionRow{"arc_leaving_the_square_between_its_ends", arc(5, 9, 3, 0, 180), &kSquare, false, true},
        RegionRow{"arc_whose_missing_half_would_leave", arc(5, 9, 3, 180, 360), &kSquare, true, true},
        RegionRow{"text_inside", text(1, 1, 2, "ABC"), &kSquare, true, true},
        RegionRow{"text_covering_the_whole_polygon", text(-5, -5, 30, "A"), &kSquare, false, true},
        RegionRow{"point_on_a_vertex", point(10, 10), &kSquare, true, true},
        RegionRow{"bulge_leaving_the_square", polyline({{2, 2, 1}, {8, 2, 0}}), &kSquare, false, true},
        RegionRow{"line_across_the_notch", line(1, 8, 9, 8), &kNotched, false, true},
        RegionRow{"line_below_the_notch", line(1, 1, 9, 1), &kNotched, true, true},
        RegionRow{"line_inside_the_notch", line(4, 5, 6, 5), &kNotched, false, false},
        RegionRow{"repeated_vertices_line_inside", line(2, 2, 8, 8), &kSquareWithRepeats, true, true},
        RegionRow{"repeated_vertices_line_crossing", line(5, 5, 15, 5), &kSquareWithRepeats, false, true},
        RegionRow{"two_vertex_polygon_holds_a_line_on_it", line(2, 0, 5, 0), &kSegment, true, true},
        RegionRow{"two_vertex_polygon_holds_nothing_beside_it", line(2, 1, 5, 1), &kSegment, false, false},
        RegionRow{"one_vertex_polygon_holds_a_point_on_it", point(5, 5), &kOnePoint, true, true},
        RegionRow{"one_vertex_polygon_touches_a_line_through_it", line(0, 5, 10, 5), &kOnePoint, false, true},
        RegionRow{"empty_polygon_holds_nothing", point(5, 5), &kEmpty, false, false}),
    RowName());

// A default Box is empty, which is different from a box of zero size at the origin: that one would
// hold the point (0, 0).
TEST(Region, EmptyBoxHoldsAndTouchesNothing) {
    Box empty;
    EXPECT_FALSE(isInside(point(0, 0), empty));
    EXPECT_FALSE(touches(point(0, 0), empty));
}

// A box without height still has points. A line lying on it is inside, and a line through it
// touches.
TEST(Region, ZeroAreaBoxHoldsWhatLiesOnIt) {
    Box flat = Box::of({0, 5}, {10, 5});
    EXPECT_TRUE(isInside(line(2, 5, 4, 5), flat));
    EXPECT_TRUE(touches(line(5, 0, 5, 10), flat));
    EXPECT_FALSE(touches(line(0, 6, 10, 6), flat));
}

// The same points as kSquare, read as an open path: no segment joins (0, 10) back to (0, 0), which
// is why a line across the left side is not crossed.
const std::vector<Point2> kFence{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
const std::vector<Point2> kPointFence{{5, 0}};
const std::vector<Point2> kShortFenceInText{{2, 2}, {3, 3}};

struct FenceRow {
    const char* name;
    Geometry g;
    const std::vector<Point2>* fence;
    bool crosses;
};

class Fence : public ::testing::TestWithParam<FenceRow> {};

TEST_P(Fence, CrossesAsTheRowSays) {
    const auto& row = GetParam();
    EXPECT_EQ(crossesFence(row.g, *row.fence), row.crosses);
}

// Touching is enough: the arc around (5, 13) with radius 3 only reaches (5, 10) on the top segment
// and still counts. Around (5, 12) the lower half dips to y = 9 and crosses, while the upper half
// stays above the fence. A text counts as an area here too, so a fence lying wholly within it
// crosses although it meets no side. The text at (1, 1) is 4.8 by 8, so the fence around it stays
// clear.
INSTANTIATE_TEST_SUITE_P(
    Table, Fence,
    ::testing::Values(FenceRow{"line_across_the_bottom", line(5, -1, 5, 1), &kFence, true},
                      FenceRow{"line_across_the_open_left_side", line(-1, 5, 1, 5), &kFence, false},
                      FenceRow{"circle_inside_touching_nothing", circle(5, 5, 2), &kFence, false},
                      FenceRow{"circle_around_the_fence", circle(5, 5, 8), &kFence, false},
                      FenceRow{"line_lying_along_a_fence_segment", line(2, 0, 4, 0), &kFence, true},
                      FenceRow{"collinear_line_beyond_the_segment_end", line(11, 0, 13, 0), &kFence, false},
                      FenceRow{"arc_whose_sweep_misses_the_fence", arc(5, 12, 3, 0, 180), &kFence, false},
                      FenceRow{"arc_whose_sweep_meets_the_fence", arc(5, 12, 3, 180, 360), &kFence, true},
                      FenceRow{"arc_tangent_to_a_fence_segment", arc(5, 13, 3, 180, 360), &kFence, true},
                      FenceRow{"one_point_fence_on_a_line", line(0, 0, 10, 0), &kPointFence, true},
                      FenceRow{"empty_fence", line(0, 0, 10, 0), &kEmpty, false},
                      FenceRow{"text_the_fence_passes_around", text(1, 1, 8, "A"), &kFence, false},
                      FenceRow{"fence_wholly_inside_a_text", text(1, 1, 8, "A"), &kShortFenceInText, true}),
    RowName());

} // namespace
} // namespace drawhost::model
