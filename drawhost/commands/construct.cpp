#include "drawhost/commands/construct.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <variant>

namespace drawhost::commands {

namespace {

constexpr double kPi = std::numbers::pi;

// An angle in (-pi, pi].
double wrapped(double a) {
    // std::remainder gives a value from -pi to pi with both ends possible, so the next line turns
    // -pi into pi. For example, 3pi/2 becomes -pi/2.
    a = std::remainder(a, 2 * kPi);
    return a <= -kPi ? a + 2 * kPi : a;
}

} // namespace

double directionOf(const Point3& a, const Point3& b) { return std::atan2(b.y - a.y, b.x - a.x); }

std::optional<model::ArcData> arcThrough(const Point3& start, const Point3& mid, const Point3& end) {
    const double ax = mid.x - start.x;
    const double ay = mid.y - start.y;
    const double bx = end.x - start.x;
    const double by = end.y - start.y;
    const double cross = ax * by - ay * bx;
    // Relative to the spread of the points, so that a tiny drawing and a huge one are judged alike.
    const double scale = std::max({std::hypot(ax, ay), std::hypot(bx, by), std::hypot(end.x - mid.x, end.y - mid.y)});
    // cross is twice the triangle's signed area, so it is compared with a squared length. Points
    // (0,0), (1,0), (2,0) give 0 and no arc.
    if (scale == 0 || std::abs(cross) <= 1e-12 * scale * scale) {
        return std::nullopt;
    }
    const double a2 = ax * ax + ay * ay;
    const double b2 = bx * bx + by * by;
    // The circle's centre relative to start. Start (1,0), mid (0,1), end (-1,0) give cross 2, a2 2
    // and b2 4, hence (-1,0): the centre is the origin and the radius 1.
    const double cx = (by * a2 - ay * b2) / (2 * cross);
    const double cy = (ax * b2 - bx * a2) / (2 * cross);
    model::ArcData arc;
    arc.center = {start.x + cx, start.y + cy, start.z};
    arc.radius = std::hypot(cx, cy);
    const double fromStart = std::atan2(-cy, -cx);
    const double fromEnd = std::atan2(end.y - arc.center.y, end.x - arc.center.x);
    // Arcs run counter-clockwise: a clockwise pick order gives the same arc from its other end.
    if (cross > 0) {
        arc.startAngle = fromStart;
        arc.endAngle = fromEnd;
    } else {
        arc.startAngle = fromEnd;
        arc.endAngle = fromStart;
    }
    // atan2 may return negative angles; -pi/2 is stored as 3pi/2. An arc that passes angle 0
    // therefore ends at a smaller angle than it starts.
    for (double* angle : {&arc.startAngle, &arc.endAngle}) {
        if (*angle < 0) {
            *angle += 2 * kPi;
        }
    }
    return arc;
}

std::optional<TangentArc> tangentArc(double tangent, const Point3& from, const Point3& to) {
    if (from.x == to.x && from.y == to.y) {
        return std::nullopt;
    }
    const double chord = directionOf(from, to);
    // A tangent arc turns twice the angle between its start tangent and its chord.
    const double half = wrapped(chord - tangent);
    // Near pi the sweep would be a full turn and the bulge tan(pi/2), which has no finite value.
    if (std::abs(half) >= kPi - 1e-9) {
        return std::nullopt;
    }
    const double sweep = 2 * half;
    // Leaving (0,0) along angle 0 for (1,1): chord pi/4, sweep pi/2, bulge tan(pi/8), about 0.414,
    // arriving at pi/2.
    return TangentArc{std::tan(sweep / 4), wrapped(tangent + sweep)};
}

} // namespace drawhost::commands
