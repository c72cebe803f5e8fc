// Placing an entity anew and measuring it. The oracle for the curves: points sampled on the entity, mapped
// by the placement, must lie on the placed entity (distanceTo, an independent piece of the model), and
// its length must scale by the factor; a mirror must keep arcs' sweeps, not turn them into their
// complements.
#include "drawhost/model/geometry.h"
#include "drawhost/model/shapes.h"
#include "drawhost/model/transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

namespace drawhost::model {
namespace {

// Checks placing and measuring against numbers worked out apart from the model. placements() lists
// maps together with the scale and mirroring each must show; the Placements suite sends curves and
// anchored entities through each map, with samples() giving points on the curve before it is
// placed. The plain tests use fixed numbers for refusals, splines, hatches, dimensions,
// references, the record a placement leaves on an entity, and lengths and areas. No test changes
// state that another reads, so they can run in any order.
constexpr double kPi = std::numbers::pi;

// scale and mirrored are stated by hand and not worked out from t, so the tests hold the map
// against an expectation of its own. The name becomes part of a googletest name: it must be unique
// among the rows and use only letters, digits and underscores.
struct PlacementRow {
    std::string name;
    Affine t;
    double scale;
    bool mirrored;
};

std::vector<PlacementRow> placements() {
    // In the last row, after applies its argument first, so the chain reads from right to left:
    // mirror across the y axis, halve, then move. The point (2, 4) goes to (-2, 4), (-1, 2) and at
    // last (0, 3).
    return {
        {"Move", translation(3, -4), 1, false},
        {"RotateAboutABasePoint", rotationAbout({2, 1, 0}, kPi / 3), 1, false},
        {"ScaleAboutABasePoint", scalingAbout({-1, 2, 0}, 2.5), 2.5, false},
        {"MirrorAcrossASlantedLine", mirrorAcross({1, 0, 0}, {2, 3, 0}), 1, true},
        {"MirrorAcrossTheXAxis", mirrorAcross({0, 0, 0}, {5, 0, 0}), 1, true},
        {"AllAtOnce", translation(1, 1).after(scalingAbout({0, 0, 0}, 0.5)).after(mirrorAcross({0, 0, 0}, {0, 1, 0})),
         0.5, true},
    };
}

// Points on the curves of a few kinds, by their own parameters (not through the model's functions).
std::vector<Point3> samples(const Geometry& g) {
    std::vector<Point3> out;
    // Both ends are sampled: i runs from 0 to 16, so f takes 17 values from 0 to 1. A kind without
    // a branch here gives an empty list, and a caller looping over it would check nothing; a new
    // curve in the test needs a branch.
    for (int i = 0; i <= 16; ++i) {
        const double f = i / 16.0;
        if (const auto* l = std::get_if<LineData>(&g)) {
            out.push_back({l->start.x + f * (l->end.x - l->start.x), l->start.y + f * (l->end.y - l->start.y), 0});
        } else if (const auto* a = std::get_if<ArcData>(&g)) {
            // The sweep runs counter-clockwise from start to end. fmod keeps the sign of its first
            // argument, so 4 pi is added to make that positive: from 5.5 to 0.5 the difference is
            // -5, plus 12.566 is 7.566, and the remainder is 1.283. Equal angles would give 0
            // here, while arcLength takes them as a full turn.
            const double sweep = std::fmod(a->endAngle - a->startAngle + 4 * kPi, 2 * kPi);
            const double at = a->startAngle + f * sweep;
            out.push_back({a->center.x + a->radius * std::cos(at), a->center.y + a->radius * std::sin(at), 0});
        } else if (const auto* c = std::get_if<CircleData>(&g)) {
            out.push_back(
                {c->center.x + c->radius * std::cos(f * 2 * kPi), c->center.y + c->radius * std::sin(f * 2 * kPi), 0});
        } else if (const auto* e = std::get_if<EllipseData>(&g)) {
            // An ellipse is sampled through the model's own pointOn and parameterSweep, so this
            // check rests on those two being right.
            out.push_back(pointOn(*e, e->startParam + f * parameterSweep(*e)));
        } else if (const auto* p = std::get_if<PolylineData>(&g)) {
            // Nothing in this branch depends on f, so the first pass collects all the points and
            // returns. It needs at least two vertices and a bulge on the first one.
            for (const auto& v : p->vertices) {
                out.push_back({v.x, v.y, 0});
            }
            // The middle of the bulged first segment.
            const ArcData arc = bulgeArc(p->vertices[0], p->vertices[1]);
            // When the end angle is smaller than the start, the arc crosses angle 0 and the plain
            // mean falls on the opposite side. For 5.5 and 0.5 the mean is 3; with pi added it is
            // 6.14, which lies within the arc.
            const double mid = (arc.startAngle + arc.endAngle) / 2 + (arc.endAngle < arc.startAngle ? kPi : 0);
            out.push_back({arc.center.x + arc.radius * std::cos(mid), arc.center.y + arc.radius * std::sin(mid), 0});
            return out;
        }
    }
    return out;
}

void PrintTo(const PlacementRow& row, std::ostream* out) { *out << row.name; }

class Placements : public ::testing::TestWithParam<PlacementRow> {};

TEST_P(Placements, PutEveryPointOfACurveWhereThePlacementTakesIt) {
    const PlacementRow& row = GetParam();
    // The polyline has a bulged segment and a straight one. The -1 on its last vertex would shape
    // a closing segment, which an open polyline does not have, so it must not add to the length.
    const std::vector<Geometry> curves = {
        LineData{{1, 2, 0}, {4, 6, 0}},
        ArcData{{1, 1, 0}, 2, 0.2, 1.4},
        ArcData{{0, 0, 0}, 1, 5.5, 0.5}, // across angle 0
        CircleData{{2, -1, 0}, 1.5},
        EllipseData{{1, 1, 0}, {2, 1, 0}, 0.5, 0.3, 2.0},
        PolylineData{{{0, 0, 0.5}, {4, 0, 0}, {4, 3, -1}}, Closure::Open, 0},
    };
    for (const Geometry& g : curves) {
        // The name comes from the variant's index, so EntityKind must list its kinds in the order
        // of Geometry's alternatives.
        SCOPED_TRACE(std::string(dxfName(static_cast<EntityKind>(g.index()))));
        const Geometry moved = place(g, row.t);
        // An assertion, because the std::get calls below would throw if the kind had changed.
        ASSERT_EQ(moved.index(), g.index());
        for (const Point3& p : samples(g)) {
            const Point3 q = row.t.apply(p);
            EXPECT_LT(distanceTo(moved, {q.x, q.y}), 1e-9) << p.x << "," << p.y;
        }
        // The points show only that the placed curve covers them; an arc grown to a full circle
        // would pass too. The length rules that out: the arc from 0.2 to 1.4 with radius 2 is 2.4
        // long, and 6 after scaling by 2.5.
        if (const auto* a = std::get_if<ArcData>(&g)) {
            EXPECT_NEAR(arcLength(std::get<ArcData>(moved)), arcLength(*a) * row.scale, 1e-12);
        }
        // A length is the same for either sign of a bulge. That a mirror turns the sign is caught
        // by the sampled middle of the bulged segment.
        if (const auto* p = std::get_if<PolylineData>(&g)) {
            EXPECT_NEAR(length(std::get<PolylineData>(moved)), length(*p) * row.scale, 1e-12);
        }
    }
}

TEST_P(Placements, MoveTheAnchorsOfTextsPointsQuadsAndReferences) {
    const PlacementRow& row = GetParam();
    const TextData text{{1, 2, 0.5}, 2, 0.25, "abc"};
    const auto t = std::get<TextData>(place(text, row.t));
    // The maps work in the plane, so the height above it must come through unchanged.
    EXPECT_EQ(t.position.z, 0.5);
    EXPECT_NEAR(t.position.x, row.t.apply(text.position).x, 1e-12);
    EXPECT_NEAR(t.height, 2 * row.scale, 1e-12);
    // The base line's direction goes where the placement takes it (mirrored, the letters stay readable).
    const Point3 along = row.t.turn({std::cos(0.25), std::sin(0.25), 0});
    // atan2 answers between -pi and pi, so both angles are brought to one range before they are
    // compared. The scale still contained in the turned direction does not matter to atan2.
    EXPECT_NEAR(normalAngle(t.rotation), normalAngle(std::atan2(along.y, along.x)), 1e-12);

    const auto p = std::get<PointData>(place(PointData{{3, 4, 1}}, row.t));
    EXPECT_EQ(p.position, row.t.apply({3, 4, 1}));

    const SolidData solid{{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}}};
    const auto s = std::get<SolidData>(place(solid, row.t));
    // Compared index by index: a mirror must not reorder the corners.
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(s.corners[i], row.t.apply(solid.corners[i]));
    }

    // A reference's own map (block to drawing) is the placement after the old map.
    InsertData insert;
    insert.blockName = "B";
    insert.position = {2, 3, 0};
    insert.xScale = 2;
    insert.yScale = 0.5;
    insert.rotation = 0.4;
    const auto moved = std::get<InsertData>(place(insert, row.t));
    // The old map runs first and the placement second. The insert has unequal scales, a rotation
    // and an offset, so a wrong order of the two shows in the numbers.
    const Affine want = row.t.after(Affine::of(insert));
    const Affine got = Affine::of(moved);
    for (const auto& [w, g] : {std::pair{want.xx, got.xx},
                               {want.xy, got.xy},
                               {want.yx, got.yx},
                               {want.yy, got.yy},
                               {want.dx, got.dx},
                               {want.dy, got.dy}}) {
        EXPECT_NEAR(g, w, 1e-12);
    }
    // The same map could be written with a negative xScale and half a turn more, so comparing the
    // maps does not settle where the mirror is kept. It must be in the sign of yScale, which
    // starts at 0.5.
    EXPECT_EQ(moved.yScale < 0, row.mirrored);
}

INSTANTIATE_TEST_SUITE_P(Rows, Placements, ::testing::ValuesIn(placements()),
                         [](const ::testing::TestParamInfo<PlacementRow>& row) { return row.param.name; });

TEST(Placement, RefusesAMapThatIsNoSimilarityAndACopyOfADimensionDrawnByItsBlock) {
    // One axis is doubled and the other kept, which would make an ellipse of the circle.
    const Affine stretch{2, 0, 0, 1, 0, 0};
    // Caught by hand because the text is checked too; ADD_FAILURE covers the case where nothing is
    // thrown.
    try {
        place(CircleData{{0, 0, 0}, 1}, stretch);
        ADD_FAILURE() << "a stretch was taken";
    } catch (const PlacementRefused& e) {
        EXPECT_EQ(std::string(e.what()), "only a turn, a uniform scale, a mirror and a move keep an entity's kind");
    }
    DimensionData drawn;
    drawn.blockName = "*D7";
    drawn.block = std::make_shared<Block>(Block{"*D7", {}, {}});
    const Entity dimension(drawn, "0", colour::kByLayer, Handle(0x2A));
    // refusalFor answers with the reason, or an empty text when the placement can be done. The
    // same dimension may be moved but not copied, and placedCopy throws where refusalFor gives a
    // reason.
    EXPECT_EQ(refusalFor(drawn, translation(1, 0)), "");
    EXPECT_EQ(refusalFor(drawn, translation(1, 0), Placing::Copy),
              "a dimension is drawn by a block of its own (*D7), which a copy cannot share; drawhost makes no new one");
    EXPECT_THROW(placedCopy(dimension, translation(1, 0)), PlacementRefused);
    EXPECT_EQ(refusalFor(DimensionData{}, translation(1, 0), Placing::Copy), "") << "one without a block";
}

TEST(Placement, SplinesHatchesDimensionsAndAttributesGoWhereTheirPointsGo) {
    const Affine t = rotationAbout({1, 1, 0}, kPi / 2).after(scalingAbout({0, 0, 0}, 2)); // (x, y) -> (2 - 2y, 2x)
    SplineData spline;
    spline.degree = 1;
    spline.knots = {0, 0, 1, 1};
    spline.controlPoints = {{1, 0, 5}, {2, 1, 0}};
    spline.fitPoints = {{0, 1, 0}};
    const auto placedSpline = std::get<SplineData>(place(spline, t));
    // By the map above, (1, 0) goes to (2, 2), (2, 1) to (0, 4) and the fit point (0, 1) to (0,
    // 0); z stays 5. Knots are parameters and not points, so they stay as they were.
    EXPECT_EQ(placedSpline.controlPoints, (std::vector<Point3>{{2, 2, 5}, {0, 4, 0}}));
    EXPECT_EQ(placedSpline.fitPoints, (std::vector<Point3>{{0, 0, 0}}));
    EXPECT_EQ(placedSpline.knots, spline.knots);

    HatchData hatch;
    hatch.loops.push_back(HatchLoop{{LineData{{0, 0, 0}, {1, 0, 0}}, ArcData{{1, 1, 0}, 1, -kPi / 2, 0}}});
    const auto placedHatch = std::get<HatchData>(place(hatch, t));
    EXPECT_EQ(std::get<LineData>(placedHatch.loops[0].edges[0]), (LineData{{2, 0, 0}, {2, 2, 0}}));
    // The centre (1, 1) goes to (0, 2), the radius doubles, and the quarter turn takes the start
    // from -pi/2 to 0.
    const auto arc = std::get<ArcData>(placedHatch.loops[0].edges[1]);
    EXPECT_EQ(arc.center, (Point3{0, 2, 0}));
    EXPECT_EQ(arc.radius, 2);
    EXPECT_NEAR(arc.startAngle, 0, 1e-12);

    DimensionData dimension;
    dimension.definitionPoint = {1, 0, 0};
    dimension.textPoint = {0, 1, 0};
    dimension.measurement = 3;
    dimension.blockName = "*D1";
    // The block's line must move with the dimension's own points, so the placed dimension needs a
    // block of its own: (0, 0) to (1, 0) becomes (2, 0) to (2, 2).
    dimension.block = std::make_shared<Block>(Block{"*D1", {}, {Entity(LineData{{0, 0, 0}, {1, 0, 0}})}});
    const auto placedDimension = std::get<DimensionData>(place(dimension, t));
    EXPECT_EQ(placedDimension.definitionPoint, (Point3{2, 2, 0}));
    EXPECT_EQ(placedDimension.textPoint, (Point3{0, 0, 0}));
    EXPECT_EQ(placedDimension.measurement, 6);
    EXPECT_EQ(std::get<LineData>(placedDimension.block->entities.at(0).geometry), (LineData{{2, 0, 0}, {2, 2, 0}}));
    EXPECT_EQ(std::get<LineData>(dimension.block->entities.at(0).geometry), (LineData{{0, 0, 0}, {1, 0, 0}}))
        << "the block read is shared, never changed";
    dimension.dimensionKind = DimensionKind::Angular;
    EXPECT_EQ(std::get<DimensionData>(place(dimension, t)).measurement, 3) << "an angle does not scale";

    InsertData reference;
    // An attribute's text is placed along with its reference: its height 0.5 doubles to 1 and its
    // rotation gains the quarter turn.
    reference.attributes.push_back(AttributeData{"NO", TextData{{1, 0, 0}, 0.5, 0, "7"}});
    const auto placedReference = std::get<InsertData>(place(reference, t));
    EXPECT_EQ(placedReference.attributes[0].text.position, (Point3{2, 2, 0}));
    EXPECT_EQ(placedReference.attributes[0].text.height, 1);
    EXPECT_NEAR(placedReference.attributes[0].text.rotation, kPi / 2, 1e-12);
}

TEST(Placement, AnEntityCarriesItsRecordsPlacementAndACopyItsOriginalsRecord) {
    const Entity read(LineData{{0, 0, 0}, {1, 0, 0}}, "Walls", colour::kRed, Handle(0x40));
    // Placements add up on the entity: (1, 0) and then (0, 2) are kept as one move by (1, 2),
    // measured from the record it was read from.
    const Entity moved = placed(placed(read, translation(1, 0)), translation(0, 2));
    EXPECT_EQ(moved.placement.by, translation(1, 2));
    EXPECT_TRUE(moved.placement.from.isNull()) << "its own record";
    EXPECT_EQ(moved.handle, read.handle);
    // The copy has no handle until it is added, and its placement goes on from the original's: (1,
    // 2) and (5, 0) make (6, 2).
    const Entity copy = placedCopy(moved, translation(5, 0));
    EXPECT_TRUE(copy.handle.isNull());
    EXPECT_EQ(copy.placement.from, read.handle);
    EXPECT_EQ(copy.placement.by, translation(6, 2));
    EXPECT_EQ(copy.layer, "Walls");
    EXPECT_EQ(copy.colour, colour::kRed);
    Entity added = copy;
    added.handle = Handle(0x41);
    EXPECT_EQ(placedCopy(added, translation(1, 0)).placement.from, read.handle) << "a copy of a copy: the same record";
}

TEST(Placement, AMirrorAcrossAnAxisParallelLineIsExact) {
    // The comparison is for equality, with no tolerance. Here x becomes 4 - x, so 3 gives 1;
    // below, y becomes -2 - y, so 1 gives -3, although that line is given from right to left.
    const Affine vertical = mirrorAcross({2, 0, 0}, {2, 5, 0});
    EXPECT_EQ(vertical.apply({3, 1, 0}), (Point3{1, 1, 0}));
    const Affine horizontal = mirrorAcross({0, -1, 0}, {-4, -1, 0});
    EXPECT_EQ(horizontal.apply({3, 1, 0}), (Point3{3, -3, 0}));
}

TEST(Measures, OfLinesArcsAndPolylines) {
    EXPECT_DOUBLE_EQ(length(LineData{{0, 0, 0}, {3, 4, 0}}), 5);
    // Angles are given from 0 up, so straight down is 1.5 pi and not -pi/2.
    EXPECT_DOUBLE_EQ(angle(LineData{{0, 0, 0}, {0, -1, 0}}), 1.5 * kPi);
    EXPECT_DOUBLE_EQ(angle(LineData{{1, 1, 0}, {1, 1, 0}}), 0);        // a zero-length line points nowhere: 0
    EXPECT_DOUBLE_EQ(arcLength(ArcData{{0, 0, 0}, 2, 1, 1}), 4 * kPi); // equal angles: a full turn
    // From 270 degrees through 0 to 90 degrees is half a turn.
    EXPECT_DOUBLE_EQ(arcLength(ArcData{{0, 0, 0}, 1, 1.5 * kPi, 0.5 * kPi}), kPi);
    EXPECT_NEAR(startPoint(ArcData{{1, 1, 0}, 2, kPi / 2, 0}).y, 3, 1e-15);
    EXPECT_NEAR(endPoint(ArcData{{1, 1, 0}, 2, 0, kPi}).x, -1, 1e-15);

    struct Row {
        const char* name;
        PolylineData p;
        double length;
        double area;
    };
    // The area has no sign, so the clockwise square also gives 16. With a bulge, a half circle of
    // length 2 pi takes the place of a side of 4, leaving 12 for the other three sides; the area
    // gains or loses 2 pi by the side it bulges to.
    const std::vector<Row> rows = {
        {"ClosedSquare", {{{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}}, Closure::Closed, 0}, 16, 16},
        {"OpenSquareCountsAsClosedForItsArea",
         {{{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}}, Closure::Open, 0},
         12,
         16},
        {"ClockwiseSquare", {{{0, 0, 0}, {0, 4, 0}, {4, 4, 0}, {4, 0, 0}}, Closure::Closed, 0}, 16, 16},
        // A half circle bulging out of the square's bottom side (bulge 1 from (0,0) to (4,0) turns
        // counter-clockwise, below the side) adds half a circle of radius 2.
        {"BulgeOutward",
         {{{0, 0, 1}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}}, Closure::Closed, 0},
         12 + 2 * kPi,
         16 + 2 * kPi},
        {"BulgeInward",
         {{{0, 0, -1}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}}, Closure::Closed, 0},
         12 + 2 * kPi,
         16 - 2 * kPi},
        {"OneVertex", {{{1, 1, 0}}, Closure::Closed, 0}, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_NEAR(length(row.p), row.length, 1e-12);
        EXPECT_NEAR(area(row.p), row.area, 1e-12);
    }
}

} // namespace
} // namespace drawhost::model
