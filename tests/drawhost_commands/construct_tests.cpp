// The geometry the commands build from picked points.

#include "drawhost/commands/construct.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

using drawhost::commands::arcThrough;
using drawhost::commands::tangentArc;
using drawhost::model::Point3;

constexpr double kPi = std::numbers::pi;

// Angles are in radians and the expected end angle is above the start. Picking (0,0), (1,1), (2,0)
// runs clockwise, so the arc starts at the last pick and still goes from 0 to pi. The far-side row
// must pass (-5,0) at angle pi, hence pi/2 to 3pi/2.
TEST(ArcThroughThreePoints, RunsCounterClockwiseFromWhicheverEndThePickOrderMakesFirst) {
    struct Row {
        const char* name;
        Point3 start, mid, end;
        Point3 centre;
        double radius, startAngle, endAngle;
    };
    const Row rows[] = {
        {"counter-clockwise picks", {2, 0, 0}, {1, 1, 0}, {0, 0, 0}, {1, 0, 0}, 1, 0, kPi},
        {"clockwise picks give the same arc", {0, 0, 0}, {1, 1, 0}, {2, 0, 0}, {1, 0, 0}, 1, 0, kPi},
        {"through the far side", {0, 5, 0}, {-5, 0, 0}, {0, -5, 0}, {0, 0, 0}, 5, kPi / 2, 3 * kPi / 2},
        {"far from the origin", {1e6 + 2, 1e6, 0}, {1e6 + 1, 1e6 + 1, 0}, {1e6, 1e6, 0}, {1e6 + 1, 1e6, 0}, 1, 0, kPi},
    };
    // The trace names the row in a failure, since all rows share the same checks.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto arc = arcThrough(row.start, row.mid, row.end);
        ASSERT_TRUE(arc.has_value());
        EXPECT_NEAR(arc->center.x, row.centre.x, 1e-9);
        EXPECT_NEAR(arc->center.y, row.centre.y, 1e-9);
        EXPECT_NEAR(arc->radius, row.radius, 1e-9);
        EXPECT_NEAR(arc->startAngle, row.startAngle, 1e-9);
        EXPECT_NEAR(arc->endAngle, row.endAngle, 1e-9);
    }
}

TEST(ArcThroughThreePoints, NoArcThroughPointsOnOneLineOrTwoThatCoincide) {
    EXPECT_FALSE(arcThrough({0, 0, 0}, {1, 1, 0}, {2, 2, 0}));
    EXPECT_FALSE(arcThrough({0, 0, 0}, {0, 0, 0}, {2, 2, 0}));
    EXPECT_FALSE(arcThrough({5, 5, 0}, {5, 5, 0}, {5, 5, 0}));
    // The middle point decides: 1e-13 off a chord of length 2 counts as straight, while 1e-3 off
    // it gives a real arc with a radius of about 500.
    EXPECT_FALSE(arcThrough({0, 0, 0}, {1, 1e-13, 0}, {2, 0, 0})) << "within the tolerance of a line";
    EXPECT_TRUE(arcThrough({0, 0, 0}, {1, 1e-3, 0}, {2, 0, 0})) << "a flat arc is still an arc";
}

// The bulge is the tangent of a quarter of the sweep, negative for a right turn. For the quarter
// turn the chord lies pi/4 from the tangent, so the sweep is pi/2, the bulge tan(pi/8) and the end
// tangent pi/2.
TEST(TangentArcs, TurnTwiceTheAngleBetweenTangentAndChord) {
    struct Row {
        const char* name;
        double tangent;
        Point3 from, to;
        double bulge, endTangent;
    };
    const Row rows[] = {
        {"half circle to the left", 0, {10, 0, 0}, {10, 10, 0}, 1, kPi},
        {"half circle to the right", 0, {0, 0, 0}, {0, -4, 0}, -1, kPi},
        {"quarter turn", 0, {0, 0, 0}, {1, 1, 0}, std::tan(kPi / 8), kPi / 2},
        {"straight ahead is a flat arc", kPi / 2, {0, 0, 0}, {0, 3, 0}, 0, kPi / 2},
        {"three quarters around", 0, {0, 0, 0}, {-1, 1, 0}, std::tan(3 * kPi / 8), -kPi / 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto arc = tangentArc(row.tangent, row.from, row.to);
        ASSERT_TRUE(arc.has_value());
        EXPECT_NEAR(arc->bulge, row.bulge, 1e-12);
        // Directions that differ by a whole turn are equal: three quarters around ends at 3pi/2,
        // which the row gives as -pi/2.
        EXPECT_NEAR(std::remainder(arc->endTangent - row.endTangent, 2 * kPi), 0, 1e-12);
    }
    EXPECT_FALSE(tangentArc(0, {0, 0, 0}, {0, 0, 0})) << "no chord";
    // The chord lies pi from the tangent, so the sweep would be a full turn, for which no finite
    // bulge exists.
    EXPECT_FALSE(tangentArc(0, {0, 0, 0}, {-5, 0, 0})) << "straight behind the start";
}

} // namespace
