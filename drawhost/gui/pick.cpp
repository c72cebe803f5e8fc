/*
 * Turns a canvas click into a point lying on an entity. pickForClick looks up the entity within
 * the aperture, and nearestPointOn then dispatches on its geometry to a nearest overload. Those
 * overloads reduce shapes to two primitives, onSegment and onArc, and Nearest keeps the closest
 * candidate where a shape has several pieces. Angles are in radians, and a negative sweep means
 * clockwise.
 */
#include "drawhost/gui/pick.h"

#include "drawhost/model/selection.h"

#include <cmath>
#include <limits>
#include <variant>

namespace drawhost::gui {
namespace {

using model::Point2;

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2 * kPi;

double distance(Point2 a, Point2 b) { return std::hypot(a.x - b.x, a.y - b.y); }

Point2 onSegment(Point2 a, Point2 b, Point2 p) {
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    const double len2 = dx * dx + dy * dy;
    // Coinciding ends have no direction to project on, and the division below would be by zero.
    if (len2 == 0) {
        return a;
    }
    double t = ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2;
    // Clamping keeps the result between the ends: from (0,0) to (10,0), a click at (14,3) gives t
    // = 1.4, cut to 1, so (10,0).
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    return {a.x + t * dx, a.y + t * dy};
}

// Counter-clockwise sweep from `start` to `angle`, in [0, 2pi).
double ccwFrom(double start, double angle) {
    // fmod keeps the sign of its first argument, so 350 to 10 degrees gives -340, which the next
    // line lifts to 20.
    double d = std::fmod(angle - start, kTwoPi);
    return d < 0 ? d + kTwoPi : d;
}

// On the arc around c of radius r from `start` through the signed sweep.
Point2 onArc(Point2 c, double r, double start, double sweep, Point2 p) {
    const Point2 from{c.x + r * std::cos(start), c.y + r * std::sin(start)};
    const Point2 to{c.x + r * std::cos(start + sweep), c.y + r * std::sin(start + sweep)};
    if (r == 0) {
        return c;
    }
    if (p.x != c.x || p.y != c.y) {
        const double angle = std::atan2(p.y - c.y, p.x - c.x);
        // A clockwise arc is the counter-clockwise one from its end.
        const double lo = sweep >= 0 ? start : start + sweep;
        if (ccwFrom(lo, angle) <= std::abs(sweep)) {
            return {c.x + r * std::cos(angle), c.y + r * std::sin(angle)};
        }
    }
    // Reached when p is the centre, where no direction exists, or when its direction misses the
    // arc; the nearer end wins, the start on a tie.
    return distance(from, p) <= distance(to, p) ? from : to;
}

struct Nearest {
    Point2 p;
    Point2 best;
    double bestDistance = std::numeric_limits<double>::infinity();
    void consider(Point2 q) {
        const double d = distance(q, p);
        if (d < bestDistance) {
            bestDistance = d;
            best = q;
        }
    }
};

Point2 nearest(const model::LineData& l, Point2 p) { return onSegment({l.start.x, l.start.y}, {l.end.x, l.end.y}, p); }

Point2 nearest(const model::CircleData& c, Point2 p) { return onArc({c.center.x, c.center.y}, c.radius, 0, kTwoPi, p); }

Point2 nearest(const model::ArcData& a, Point2 p) {
    double sweep = std::fmod(a.endAngle - a.startAngle, kTwoPi);
    // Equal angles become a full turn, and 330 to 30 degrees becomes 60.
    if (sweep <= 0) {
        sweep += kTwoPi;
    }
    return onArc({a.center.x, a.center.y}, a.radius, a.startAngle, sweep, p);
}

Point2 nearest(const model::PolylineData& pl, Point2 p) {
    const auto& v = pl.vertices;
    if (v.empty()) {
        return p;
    }
    Nearest n{p, {v.front().x, v.front().y}};
    n.consider({v.front().x, v.front().y});
    // A closed path has one more piece, from the last vertex back to the first. The empty check
    // above keeps the unsigned subtraction from wrapping.
    const std::size_t count = pl.closure == model::Closure::Closed ? v.size() : v.size() - 1;
    for (std::size_t i = 0; i < count; ++i) {
        const auto& from = v[i];
        const auto& to = v[(i + 1) % v.size()];
        const Point2 a{from.x, from.y};
        const Point2 b{to.x, to.y};
        const double chord = distance(a, b);
        if (from.bulge == 0 || chord == 0) {
            n.consider(onSegment(a, b, p));
            continue;
        }
        const double sweep = 4 * std::atan(from.bulge);
        const double half = chord / 2;
        const double offset = half / std::tan(sweep / 2);
        // The signed offset puts the centre left of the chord for a positive bulge, right for a
        // negative one. From (0,0) to (2,0) with bulge 0.4142, the sweep is 90 degrees, offset 1,
        // centre (1,1) and r 1.414.
        const Point2 c{(a.x + b.x) / 2 - (b.y - a.y) / chord * offset, (a.y + b.y) / 2 + (b.x - a.x) / chord * offset};
        const double r = half / std::abs(std::sin(sweep / 2));
        n.consider(onArc(c, r, std::atan2(a.y - c.y, a.x - c.x), sweep, p));
    }
    return n.best;
}

Point2 nearest(const model::PointData& pt, Point2) { return {pt.position.x, pt.position.y}; }

Point2 nearest(const model::TextData& t, Point2 p) {
    if (model::distanceTo(model::Geometry{t}, p) == 0) {
        return p;
    }
    const auto c = model::textCorners(t);
    Nearest n{p, c[0]};
    for (std::size_t i = 0; i < 4; ++i) {
        n.consider(onSegment(c[i], c[(i + 1) % 4], p));
    }
    return n.best;
}

} // namespace

model::Point2 nearestPointOn(const model::Geometry& g, model::Point2 p) {
    return std::visit([p](const auto& data) { return nearest(data, p); }, g);
}

CanvasPick pickForClick(const model::Drawing& drawing, model::Point2 p, double aperture) {
    const auto hit = model::pickAt(drawing, p, aperture);
    if (!hit) {
        return {model::Handle(), p};
    }
    const model::Entity* e = drawing.find(*hit);
    // If the handle finds no entity, the click's own point is passed on.
    return {*hit, e != nullptr ? nearestPointOn(e->geometry, p) : p};
}

} // namespace drawhost::gui
