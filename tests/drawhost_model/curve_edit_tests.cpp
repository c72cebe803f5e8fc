// The geometry of OFFSET, TRIM, EXTEND and FILLET: a table per operation with the exact geometry
// expected, and the refusals with their fault and text.
#include "drawhost/model/curve_edit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace drawhost::model {
namespace {

// Runs the curve operations on small figures with known answers and compares the results as text.
// The builders take plain numbers and degrees and return a Geometry; the printers turn results
// back into short strings rounded to six decimals, so tiny floating-point differences do not fail
// a row. Successful cases sit in tables, each row traced by its name, while refusals go through
// one helper that checks both the fault and the exact message. A change to the printed form
// therefore affects the expected strings throughout the tables.
constexpr double kDeg = std::numbers::pi / 180;

Geometry line(double x0, double y0, double x1, double y1) { return LineData{{x0, y0, 0}, {x1, y1, 0}}; }
// Angles are given in degrees and stored in radians, and the arc runs counter-clockwise from the
// first to the second. An end below the start passes through zero: 270 to 0 is the lower right
// quarter.
Geometry arc(double cx, double cy, double r, double fromDeg, double toDeg) {
    return ArcData{{cx, cy, 0}, r, fromDeg * kDeg, toDeg * kDeg};
}
Geometry circle(double cx, double cy, double r) { return CircleData{{cx, cy, 0}, r}; }
// Each vertex is x, y and bulge, where the bulge shapes the segment that leaves that vertex. It is
// the tangent of a quarter of the sweep, positive for counter-clockwise: a half circle gives
// tan(45 degrees) = 1, and 0 is a straight segment.
Geometry polyline(std::vector<PolylineVertex> v, Closure c = Closure::Open) {
    PolylineData p;
    p.vertices = std::move(v);
    p.closure = c;
    return p;
}
// Degrees of 3-4-5 triangles, which the rows use for exact crossings.
const double k3of5 = std::atan2(3, 4) / kDeg; // 36.87
// The two angles add up to 90 degrees. On a circle of radius 5 the point (4,3) lies at the first
// and (3,4) at the second.
const double k4of5 = std::atan2(4, 3) / kDeg; // 53.13

// Six decimals, no negative zero: what equal geometry prints alike.
std::string num(double v) {
    double r = std::round(v * 1e6) / 1e6;
    // Negative zero compares equal to zero, so this branch catches it and stores a positive one.
    // Without it a value such as -0.0000001 would print as "-0" and differ from "0".
    if (r == 0) {
        r = 0;
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.6f", r);
    std::string text = buffer;
    // Strips the zeros after the last other character. The decimal point stops the strip, so
    // 10.000000 becomes "10." and keeps its own zero; the point itself is removed next.
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') {
        text.pop_back();
    }
    return text;
}
// Brings an angle into the range from 0 up to 360 before printing, so equal directions read alike:
// -90 and 270 both give "270".
std::string degrees(double radians) {
    double d = std::fmod(radians / kDeg, 360);
    // fmod keeps the sign of its first argument, so a negative angle needs one more turn.
    if (d < 0) {
        d += 360;
    }
    // An angle a hair below a full turn would round to "360" while an exact one prints "0"; both
    // must read "0".
    return num(std::abs(d - 360) < 1e-7 ? 0 : d);
}

// Prints only what the tables compare: x and y but no z, and a bulge only when it is not zero. A
// kind without a branch here prints as "other", so two such geometries would look equal.
std::string shown(const Geometry& g) {
    if (const auto* l = std::get_if<LineData>(&g)) {
        return "line " + num(l->start.x) + "," + num(l->start.y) + " " + num(l->end.x) + "," + num(l->end.y);
    }
    if (const auto* a = std::get_if<ArcData>(&g)) {
        return "arc " + num(a->center.x) + "," + num(a->center.y) + " r" + num(a->radius) + " " +
               degrees(a->startAngle) + ".." + degrees(a->endAngle);
    }
    if (const auto* c = std::get_if<CircleData>(&g)) {
        return "circle " + num(c->center.x) + "," + num(c->center.y) + " r" + num(c->radius);
    }
    if (const auto* p = std::get_if<PolylineData>(&g)) {
        std::string out = "pline";
        for (const PolylineVertex& v : p->vertices) {
            // The bulge follows the vertex where its segment starts, so "10,0(1) 10,10" is a half
            // circle from the first point to the second.
            out += " " + num(v.x) + "," + num(v.y) + (v.bulge != 0 ? "(" + num(v.bulge) + ")" : "");
        }
        return out + (p->closure == Closure::Closed ? " closed" : "");
    }
    return "other";
}

std::vector<std::string> shownAll(const std::vector<Geometry>& all) {
    std::vector<std::string> out;
    for (const Geometry& g : all) {
        out.push_back(shown(g));
    }
    return out;
}

// The message is compared word for word, so rewording a refusal in the geometry code means
// changing it here too.
struct Refusal {
    CurveEditFault fault;
    std::string message;
};

// The fault and text of the refusal `call` throws; a call that does not throw fails the test.
void expectRefusal(const std::function<void()>& call, const Refusal& expected) {
    try {
        // Only a CurveEditError is caught below. An exception of another type leaves the helper
        // and fails the test that called it.
        call();
        ADD_FAILURE() << "no refusal";
    } catch (const CurveEditError& e) {
        EXPECT_EQ(e.fault(), expected.fault);
        EXPECT_EQ(std::string(e.what()), expected.message);
    }
}

TEST(CurveEdit, IntersectionsLieOnBothCurvesWithinTheirExtents) {
    struct Row {
        const char* name;
        Geometry a;
        Geometry b;
        std::vector<std::string> points; // in the order x then y
    };
    // Crossings on the full circles or lines are not enough; both extents count. The two arcs'
    // circles meet at (4,3) and (4,-3), but the first arc covers only 0 to 180 degrees, which
    // leaves (4,3). In the closed polyline, (10,0) is the end of one segment and the start of the
    // next, yet it is expected once.
    const Row rows[] = {
        {"two lines crossing", line(0, 0, 10, 10), line(0, 10, 10, 0), {"5,5"}},
        {"lines whose lines cross beyond one's end", line(0, 0, 1, 0), line(2, -1, 2, 1), {}},
        {"parallel lines", line(0, 0, 10, 0), line(0, 1, 10, 1), {}},
        {"a line through a circle", line(-10, 0, 10, 0), circle(0, 0, 5), {"-5,0", "5,0"}},
        {"a line touching a circle counts once", line(-10, 5, 10, 5), circle(0, 0, 5), {"0,5"}},
        {"a line and an arc, within its sweep only", line(-10, 3, 10, 3), arc(0, 0, 5, 0, 90), {"4,3"}},
        {"an arc and a line ending on it", arc(0, 0, 5, 0, 90), line(4, 3, 4, 10), {"4,3"}},
        {"two arcs", arc(0, 0, 5, 0, 180), arc(8, 0, 5, 90, 270), {"4,3"}},
        {"two circles", circle(0, 0, 5), circle(8, 0, 5), {"4,-3", "4,3"}},
        {"two circles touching", circle(0, 0, 5), circle(10, 0, 5), {"5,0"}},
        {"concentric circles", circle(0, 0, 5), circle(0, 0, 3), {}},
        {"a polyline's bulge and a line",
         polyline({{0, 0, 1}, {10, 0, 0}}),
         line(5, -10, 5, 10),
         {"5,-5"}}, // a bulge of 1: the half circle counter-clockwise from (0,0) to (10,0), below it
        {"a closed polyline's closing segment",
         polyline({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}}, Closure::Closed),
         line(0, 10, 10, 0),
         {"5,5", "10,0"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<Point2> found = intersections(row.a, row.b);
        // Sorting keeps the rows free of the order in which the points are found. Equal x falls
        // back to y, which the two circles need: both points have x = 4.
        std::sort(found.begin(), found.end(), [](Point2 p, Point2 q) { return p.x != q.x ? p.x < q.x : p.y < q.y; });
        std::vector<std::string> text;
        for (const Point2 p : found) {
            text.push_back(num(p.x) + "," + num(p.y));
        }
        EXPECT_EQ(text, row.points);
    }
    // A point has no extent to cross, so it is refused with a fault instead of giving an empty
    // list.
    expectRefusal(
        [] {
            intersections(PointData{{1, 1, 0}}, line(0, 0, 2, 2));
        },
        {CurveEditFault::NotACurve, "Only lines, arcs, circles and polylines can be edited this way."});
}

TEST(CurveEdit, OffsetGoesToTheSideOfThePoint) {
    struct Row {
        const char* name;
        Geometry g;
        double distance;
        Point2 side;
        std::string expected;
    };
    // The side point picks a direction only; the distance comes from its own column. For a line
    // the side is judged against its endless extension, so (20,-1) still means below. In the last
    // row the arc has centre (5,5) and radius 7.071068, which grows to 8.071068. The parallel at y
    // = -1 meets that circle at x = 5 + sqrt(65.142136 - 36) = 10.398346, so the arc starts
    // earlier, sweeps about 93 degrees instead of 90, and its bulge rises to 0.429745.
    const Row rows[] = {
        {"line to its left", line(0, 0, 10, 0), 2, {5, 5}, "line 0,2 10,2"},
        {"line to its right, beyond its end", line(0, 0, 10, 0), 2, {20, -1}, "line 0,-2 10,-2"},
        {"circle outwards", circle(1, 1, 5), 2, {10, 1}, "circle 1,1 r7"},
        {"circle inwards", circle(1, 1, 5), 2, {2, 1}, "circle 1,1 r3"},
        {"arc inwards keeps its angles", arc(0, 0, 5, 0, 90), 1, {1, 1}, "arc 0,0 r4 0..90"},
        {"arc outwards", arc(0, 0, 5, 0, 90), 1, {-9, -9}, "arc 0,0 r6 0..90"},
        {"polyline with a bulge, inwards",
         polyline({{0, 0, 0}, {10, 0, 1}, {10, 10, 0}, {0, 10, 0}}),
         1,
         {5, 5},
         "pline 0,1 10,1(1) 10,9 0,9"},
        {"polyline with a bulge, outwards",
         polyline({{0, 0, 0}, {10, 0, 1}, {10, 10, 0}, {0, 10, 0}}),
         1,
         {5, -3},
         "pline 0,-1 10,-1(1) 10,11 0,11"},
        {"clockwise bulge, to its left grows the arc",
         polyline({{0, 0, -1}, {10, 0, 0}}),
         1,
         {5, 20},
         "pline -1,0(-1) 11,0"},
        {"closed square outwards meets at its corners",
         polyline({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}}, Closure::Closed),
         1,
         {20, 5},
         "pline -1,-1 11,-1 11,11 -1,11 closed"},
        {"closed square inwards",
         polyline({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}}, Closure::Closed),
         1,
         {5, 5},
         "pline 1,1 9,1 9,9 1,9 closed"},
        // The corner's outer side: the line's parallel and the arc's circle meet off the segments' ends.
        // Below the arc's top the parallel misses the shrunken circle: a straight segment bridges them.
        {"a line into an arc whose offsets do not meet",
         polyline({{0, 0, 0}, {10, 0, 1}, {12, 0, 0}}),
         0.6,
         {5, 3},
         "pline 0,0.6 10,0.6 10.6,0(1) 11.4,0"},
        {"a line into a quarter arc at a corner",
         polyline({{0, 0, 0}, {10, 0, std::tan(std::numbers::pi / 8)}, {10, 10, 0}}),
         1,
         {5, -5},
         "pline 0,-1 10.398346,-1(0.429745) 10.707107,10.707107"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(shown(offsetCurve(row.g, row.distance, row.side)), row.expected);
    }
    // Through a point: beyond a line's end the parallel still passes through it; a circle's radius is
    // the point's distance from the centre.
    EXPECT_EQ(shown(offsetThrough(line(0, 0, 10, 0), {20, 5})), "line 0,5 10,5");
    EXPECT_EQ(shown(offsetThrough(circle(0, 0, 5), {0, 2})), "circle 0,0 r2");
    // The nearest segment sets the distance: (12,5) is 2 to the right of the upright one. Both
    // segments then move by 2, and their parallels meet at (12,-2).
    EXPECT_EQ(shown(offsetThrough(polyline({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}}), {12, 5})), "pline 0,-2 12,-2 12,10");
    // The point is 10 past the line's end, but it lies on the line's extension, so it names no
    // side and gives a distance of zero.
    expectRefusal(
        [] {
            offsetThrough(line(0, 0, 10, 0), {20, 0});
        },
        {CurveEditFault::OnTheCurve, "The side point lies on the object; pick a point to one side of it."});
}

TEST(CurveEdit, OffsetRefusesWhatLeavesNoCurve) {
    expectRefusal(
        [] {
            offsetCurve(circle(0, 0, 3), 5, {1, 0});
        },
        {CurveEditFault::Vanishes, "A circle of radius 3 offset by 5 towards its centre has no radius left."});
    // A distance equal to the radius is refused as well, since it would leave a radius of exactly
    // 0.
    expectRefusal(
        [] {
            offsetCurve(circle(0, 0, 3), 3, {1, 0});
        },
        {CurveEditFault::Vanishes, "A circle of radius 3 offset by 3 towards its centre has no radius left."});
    expectRefusal(
        [] {
            offsetCurve(arc(0, 0, 2, 0, 90), 2.5, {1, 1});
        },
        {CurveEditFault::Vanishes, "An arc of radius 2 offset by 2.5 towards its centre has no radius left."});
    // The bulge of 1 over a chord of 2 makes a half circle of radius 1 around (1,0). The side
    // point is 0.5 from that centre, so the offset goes inwards and 1.5 is more than the radius.
    expectRefusal(
        [] {
            offsetCurve(polyline({{0, 0, 1}, {2, 0, 0}}), 1.5, {1, -0.5});
        },
        {CurveEditFault::Vanishes, "An arc segment of radius 1 offset by 1.5 towards its centre has no radius left."});
    expectRefusal(
        [] {
            offsetCurve(line(0, 0, 10, 0), 1, {5, 0});
        },
        {CurveEditFault::OnTheCurve, "The side point lies on the object; pick a point to one side of it."});
    // A line whose ends coincide has no direction to offset from, so it is refused as not a curve
    // even though its type is accepted.
    expectRefusal(
        [] {
            offsetCurve(line(3, 3, 3, 3), 1, {5, 0});
        },
        {CurveEditFault::NotACurve, "The object has no length to edit."});
    // Just inside the limit the circle is still one.
    EXPECT_EQ(shown(offsetCurve(circle(0, 0, 3), 2.999, {1, 0})), "circle 0,0 r0.001");
}

TEST(CurveEdit, TrimCutsAwayThePartAroundThePick) {
    // The polyline row's half circle has centre (10,5) and radius 5, and the edge x = 13 cuts it
    // at (13,1) and (13,9). Each remaining piece sweeps atan(3/4), so the bulge of 1 must be
    // recomputed for the shorter arcs.
    const double b = std::tan(std::atan(0.75) / 4); // a bulge of a sweep of 36.87 degrees
    struct Row {
        const char* name;
        Geometry object;
        Point2 pick;
        std::vector<Geometry> edges;
        std::vector<std::string> expected;
    };
    // The pick marks the part to remove, up to the nearest crossing on each side, and need not lie
    // on the object: (0,6) stands for the top of a circle of radius 5. That circle is cut at (4,3)
    // and (-4,3), so what stays runs counter-clockwise from 143.13 through the bottom to 36.87
    // degrees. A closed square comes back as one open polyline that starts at the cut after the
    // pick and ends at the cut before it.
    const Row rows[] = {
        {"a line between two edges",
         line(0, 0, 10, 0),
         {5, 1},
         {line(3, -1, 3, 1), line(7, -1, 7, 1)},
         {"line 0,0 3,0", "line 7,0 10,0"}},
        {"a line's end beyond the last edge", line(0, 0, 10, 0), {9, 0}, {line(7, -1, 7, 1)}, {"line 0,0 7,0"}},
        {"a line's start", line(0, 0, 10, 0), {1, 0}, {line(7, -1, 7, 1)}, {"line 7,0 10,0"}},
        {"the nearest edges of many",
         line(0, 0, 10, 0),
         {5, 0},
         {line(1, -1, 1, 1), line(4, -1, 4, 1), line(6, -1, 6, 1), line(9, -1, 9, 1)},
         {"line 0,0 4,0", "line 6,0 10,0"}},
        {"a circle becomes an arc",
         circle(0, 0, 5),
         {0, 6},
         {line(-10, 3, 10, 3)},
         {"arc 0,0 r5 " + num(180 - k3of5) + ".." + num(k3of5)}},
        {"a circle's other side",
         circle(0, 0, 5),
         {0, -6},
         {line(-10, 3, 10, 3)},
         {"arc 0,0 r5 " + num(k3of5) + ".." + num(180 - k3of5)}},
        {"an arc by a circle",
         arc(0, 0, 5, 0, 180),
         {0, 5},
         {circle(0, 8, 5)},
         {"arc 0,0 r5 0.." + num(k4of5), "arc 0,0 r5 " + num(180 - k4of5) + "..180"}},
        {"a polyline across its bulge",
         polyline({{0, 0, 0}, {10, 0, 1}, {10, 10, 0}}),
         {15, 5},
         {line(13, -5, 13, 15)},
         {"pline 0,0 10,0(" + num(b) + ") 13,1", "pline 13,9(" + num(b) + ") 10,10"}},
        {"a closed polyline opens",
         polyline({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}}, Closure::Closed),
         {5, 0},
         {line(3, -1, 3, 1), line(7, -1, 7, 1)},
         {"pline 7,0 10,0 10,10 0,10 0,0 3,0"}},
        {"a line by a closed polyline",
         line(-5, 5, 15, 5),
         {5, 5},
         {polyline({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}}, Closure::Closed)},
         {"line -5,5 0,5", "line 10,5 15,5"}},
        {"an edge through a line's end cuts only elsewhere",
         line(0, 0, 10, 0),
         {2, 0},
         {line(0, -1, 0, 1), line(5, -1, 5, 1)},
         {"line 5,0 10,0"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(shownAll(trimmed(row.object, row.pick, row.edges)), row.expected);
    }
    const std::vector<Geometry> far{line(20, -1, 20, 1)};
    expectRefusal(
        [&] {
            trimmed(line(0, 0, 10, 0), {5, 0}, far);
        },
        {CurveEditFault::NoCrossing, "No cutting edge crosses the object."});
    // The edge passes through the line's end point, where a cut would remove nothing, so it does
    // not count as a crossing.
    const std::vector<Geometry> atEnd{line(10, -1, 10, 1)};
    expectRefusal(
        [&] {
            trimmed(line(0, 0, 10, 0), {5, 0}, atEnd);
        },
        {CurveEditFault::NoCrossing, "No cutting edge crosses the object."});
    // The edge touches the circle at (0,5) alone. One point cannot bound a part of a closed curve,
    // so two are required and the message differs from the open case.
    const std::vector<Geometry> tangent{line(-10, 5, 10, 5)};
    expectRefusal(
        [&] {
            trimmed(circle(0, 0, 5), {0, -5}, tangent);
        },
        {CurveEditFault::NoCrossing,
         "A closed object is trimmed between two crossings; the cutting edges cross it fewer than twice."});
}

TEST(CurveEdit, ExtendCarriesTheNearerEndToTheNearestBoundary) {
    struct Row {
        const char* name;
        Geometry object;
        Point2 pick;
        std::vector<Geometry> boundaries;
        std::string expected;
    };
    // The end nearer the pick moves, and only forwards, to the first boundary it reaches. An arc
    // stays on its circle: from 90 degrees counter-clockwise, y = -3 is met first at (-4,-3),
    // which is 216.87 degrees. In the last row the quarter arc around (5,5) grows until it touches
    // y = 10 at (5,10); the sweep becomes 180 degrees and the bulge 1, and a mere touch is enough.
    const Row rows[] = {
        {"a line's end to a line", line(0, 0, 5, 0), {4, 0}, {line(10, -5, 10, 5)}, "line 0,0 10,0"},
        {"a line's start to a circle's near side", line(0, 0, 5, 0), {1, 0}, {circle(-10, 0, 3)}, "line -7,0 5,0"},
        {"the nearer of two boundaries",
         line(0, 0, 5, 0),
         {4, 0},
         {line(20, -5, 20, 5), line(10, -5, 10, 5)},
         "line 0,0 10,0"},
        {"a boundary behind the end is passed by",
         line(0, 0, 5, 0),
         {4, 0},
         {line(2, -5, 2, 5), line(8, -5, 8, 5)},
         "line 0,0 8,0"},
        {"an arc's end round to a line",
         arc(0, 0, 5, 0, 90),
         {0, 5},
         {line(-10, -3, 10, -3)},
         "arc 0,0 r5 0.." + num(180 + k3of5)},
        {"an arc's start back to a line",
         arc(0, 0, 5, 0, 90),
         {5, 0},
         {line(-10, -3, 10, -3)},
         "arc 0,0 r5 " + num(360 - k3of5) + "..90"},
        {"a polyline's last segment",
         polyline({{0, 0, 0}, {5, 0, 0}, {5, 5, 0}}),
         {5, 4},
         {line(-10, 8, 10, 8)},
         "pline 0,0 5,0 5,8"},
        {"a polyline's arc segment keeps its circle",
         polyline({{0, 0, 0}, {5, 0, std::tan(std::numbers::pi / 8)}, {10, 5, 0}}),
         {10, 5},
         {line(0, 10, 20, 10)},
         "pline 0,0 5,0(1) 5,10"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(shown(extended(row.object, row.pick, row.boundaries)), row.expected);
    }
    // This boundary lies beyond the line's start, but the pick at (4,0) chooses the other end, and
    // that end never moves backwards.
    const std::vector<Geometry> behind{line(-10, -5, -10, 5)};
    expectRefusal(
        [&] {
            extended(line(0, 0, 5, 0), {4, 0}, behind);
        },
        {CurveEditFault::NoBoundary, "No boundary edge lies ahead of the object's end."});
    // The boundary stands at x = 10 from y = 1 to y = 5, and the extended line passes below it at
    // y = 0. Boundaries are not lengthened to meet the object.
    const std::vector<Geometry> missed{line(10, 1, 10, 5)};
    expectRefusal(
        [&] {
            extended(line(0, 0, 5, 0), {4, 0}, missed);
        },
        {CurveEditFault::NoBoundary, "No boundary edge lies ahead of the object's end."});
    expectRefusal(
        [&] {
            extended(circle(0, 0, 1), {1, 0}, missed);
        },
        {CurveEditFault::NoEnd, "A circle has no end to extend."});
    expectRefusal(
        [&] {
            extended(polyline({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, Closure::Closed), {1, 0}, missed);
        },
        {CurveEditFault::NoEnd, "A closed polyline has no end to extend."});
}

TEST(CurveEdit, FilletMeetsTwoCurvesWithATangentArcOrAtTheirCorner) {
    struct Row {
        const char* name;
        Geometry first;
        Point2 pick1;
        Geometry second;
        Point2 pick2;
        double radius;
        std::vector<std::string> expected; // first, second, and the arc if any
    };
    // Each pick names the part to keep, the reverse of a trim, and so also the corner the arc goes
    // into. For the line and arc that do not meet, the new centre is 3 above the line and 7 + 3 =
    // 10 from (0,11). That is 8 down and 6 across, so (6,3), touching the line at (6,0). The two
    // arcs work alike: 6.5 from both centres, 12 apart, gives (6,2.5). A full circle is returned
    // whole.
    const Row rows[] = {
        {"two lines at radius 0, both extended",
         line(0, 0, 5, 0),
         {2, 0},
         line(10, 2, 10, 10),
         {10, 8},
         0,
         {"line 0,0 10,0", "line 10,0 10,10"}},
        {"two crossing lines at radius 0 keep the picked parts",
         line(0, 0, 10, 0),
         {2, 0},
         line(5, -5, 5, 5),
         {5, 4},
         0,
         {"line 0,0 5,0", "line 5,0 5,5"}},
        {"two lines at a corner, radius 2",
         line(0, 0, 10, 0),
         {2, 0},
         line(10, 0, 10, 10),
         {10, 8},
         2,
         {"line 0,0 8,0", "line 10,2 10,10", "arc 8,2 r2 270..0"}},
        {"two crossing lines, the picked quadrant",
         line(0, 0, 10, 0),
         {8, 0},
         line(5, -5, 5, 5),
         {5, -4},
         1,
         {"line 6,0 10,0", "line 5,-5 5,-1", "arc 6,-1 r1 90..180"}},
        {"a line and an arc at radius 0",
         line(10, 3, 20, 3),
         {15, 3},
         arc(0, 0, 5, 0, 90),
         {3, 4},
         0,
         {"line 4,3 20,3", "arc 0,0 r5 " + num(k3of5) + "..90"}},
        {"a line and an arc that do not meet",
         line(-10, 0, 10, 0),
         {8, 0},
         arc(0, 11, 7, 270, 0),
         {7 * std::cos(-30 * kDeg), 11 + 7 * std::sin(-30 * kDeg)},
         3,
         {"line 6,0 10,0", "arc 0,11 r7 " + num(360 - k4of5) + "..0", "arc 6,3 r3 " + num(180 - k4of5) + "..270"}},
        {"two arcs that do not meet",
         arc(0, 0, 5, 0, 90),
         {5 * std::cos(30 * kDeg), 5 * std::sin(30 * kDeg)},
         arc(12, 0, 5, 90, 180),
         {12 + 5 * std::cos(150 * kDeg), 5 * std::sin(150 * kDeg)},
         1.5,
         {"arc 0,0 r5 22.619865..90", "arc 12,0 r5 90..157.380135", "arc 6,2.5 r1.5 202.619865..337.380135"}},
        {"a polyline's first segment and a line, radius 1",
         polyline({{0, 5, 0}, {0, 0, 0}, {10, 0, 0}}),
         {0, 4},
         line(3, 8, 10, 8),
         {8, 8},
         1,
         {"pline 0,7 0,0 10,0", "line 1,8 10,8", "arc 1,7 r1 90..180"}},
        {"a circle is touched, never cut",
         line(-10, 0, 10, 0),
         {8, 0},
         circle(0, 11, 7),
         {6, 7},
         3,
         {"line 6,0 10,0", "circle 0,11 r7", "arc 6,3 r3 " + num(180 - k4of5) + "..270"}},
        {"a polyline's last segment and a line",
         polyline({{0, 0, 0}, {5, 0, 0}, {5, 5, 0}}),
         {5, 4},
         line(0, 8, 10, 8),
         {2, 8},
         0,
         {"pline 0,0 5,0 5,8", "line 0,8 5,8"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Fillet f = fillet(row.first, row.pick1, row.second, row.pick2, row.radius);
        std::vector<std::string> got{shown(f.first), shown(f.second)};
        // At radius 0 the curves simply meet and no arc is returned. The expected list then has
        // two entries, so an unwanted arc fails the comparison by its length.
        if (f.arc) {
            got.push_back(shown(*f.arc));
        }
        EXPECT_EQ(got, row.expected);
    }
}

TEST(CurveEdit, FilletRefusesWhatHasNoCornerOrNoRoom) {
    // Parallel lines have no corner at either radius, and the same fault must come from both the
    // plain corner and the arc.
    for (const double radius : {0.0, 2.0}) {
        SCOPED_TRACE(radius);
        expectRefusal(
            [&] {
                fillet(line(0, 0, 10, 0), {5, 0}, line(0, 5, 10, 5), {5, 5}, radius);
            },
            {CurveEditFault::Parallel, "The lines are parallel."});
    }
    // The line passes at y = 10 and the circle's top is at y = 5. With radius 0 nothing can bridge
    // the gap, so this is a missing corner and not a radius that fails to fit.
    expectRefusal(
        [] {
            fillet(line(0, 10, 10, 10), {5, 10}, circle(0, 0, 5), {0, 5}, 0);
        },
        {CurveEditFault::NoCorner, "The objects do not meet, even extended."});
    // At a right angle the arc touches each line one radius away from the corner. For 20 that is x
    // = 10 - 20 = -10, past the start of a line that is only 10 long.
    expectRefusal(
        [] {
            fillet(line(0, 0, 10, 0), {2, 0}, line(10, 0, 10, 10), {10, 8}, 20);
        },
        {CurveEditFault::NoFit, "No arc of radius 20 fits between the objects."});
    // The circle's lowest point is 45 above the line, while an arc of radius 1 spans at most 2.
    expectRefusal(
        [] {
            fillet(line(0, 0, 10, 0), {2, 0}, circle(0, 50, 5), {0, 45}, 1);
        },
        {CurveEditFault::NoFit, "No arc of radius 1 fits between the objects."});
    // The pick at (10,5) falls on the middle of three segments. Cutting there would have to drop
    // the rest of the polyline. The line is also parallel to that segment, and the inner segment
    // is the fault expected.
    expectRefusal(
        [] {
            fillet(polyline({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}}), {10, 5}, line(20, 0, 20, 10), {20, 5},
                   0);
        },
        {CurveEditFault::InnerSegment, "A polyline is filleted with another object by its first or last segment."});
    expectRefusal(
        [] {
            fillet(TextData{}, {0, 0}, line(0, 0, 1, 0), {1, 0}, 0);
        },
        {CurveEditFault::NotACurve, "Only lines, arcs, circles and polylines can be edited this way."});
}

TEST(CurveEdit, APolylineCornerIsRoundedWithinThePolyline) {
    const PolylineData bend = std::get<PolylineData>(polyline({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}}));
    // A right-angled corner with radius 2 loses 2 from each segment, giving (8,0) and (10,2). The
    // arc between them turns 90 degrees, so its bulge is tan(22.5 degrees).
    EXPECT_EQ(shown(polylineCorner(bend, {5, 0}, {10, 5}, 2)),
              "pline 0,0 8,0(" + num(std::tan(std::numbers::pi / 8)) + ") 10,2 10,10");
    EXPECT_EQ(shown(polylineCorner(bend, {10, 5}, {5, 0}, 2)), shown(polylineCorner(bend, {5, 0}, {10, 5}, 2)))
        << "either segment first";
    // Radius 0 returns the polyline unchanged. This compares the data itself, not the printed
    // text, so no rounding hides a difference.
    EXPECT_EQ(polylineCorner(bend, {5, 0}, {10, 5}, 0), bend);
    const PolylineData square =
        std::get<PolylineData>(polyline({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}}, Closure::Closed));
    // The corner is the first vertex, (0,0), between the closing segment and the first one. It is
    // replaced by (1,0) at the front and (0,1) at the back, and the arc becomes the new closing
    // segment, so the last vertex carries its bulge.
    EXPECT_EQ(shown(polylineCorner(square, {0, 5}, {5, 0}, 1)),
              "pline 1,0 10,0 10,10 0,10 0,1(" + num(std::tan(std::numbers::pi / 8)) + ") closed")
        << "across the closing vertex";
    // The bottom and top sides of the square share no vertex, so there is no corner between them
    // to round.
    expectRefusal(
        [&] {
            polylineCorner(square, {5, 0}, {5, 10}, 1);
        },
        {CurveEditFault::NotAdjacent, "Only two adjacent straight segments of one polyline can be filleted."});
    // The right angle would take 11 from each segment, and both are only 10 long.
    expectRefusal(
        [&] {
            polylineCorner(bend, {5, 0}, {10, 5}, 11);
        },
        {CurveEditFault::NoFit, "No arc of radius 11 fits between the objects."});
}

} // namespace
} // namespace drawhost::model
