/*
 * Finds the point of a drawing that a cursor snaps to. findSnap gathers the entities whose boxes
 * meet the pick box, and offerEntity breaks each into simple parts. The parts go to one Collector,
 * which keeps the closest candidate seen so far and remembers the segments and arcs it was given.
 * Crossings are worked out last, since they need the parts of every entity. All distances and
 * crossings are measured in x and y; z is only carried along. A Nearest candidate is kept apart
 * and wins only when no other mode found a point.
 */
#include "drawhost/input/osnap.h"

#include "drawhost/model/geometry.h"
#include "drawhost/model/shapes.h"
#include "drawhost/model/transform.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <span>
#include <vector>

namespace drawhost::input {

namespace {

using model::Point2;
using model::Point3;

constexpr double kTwoPi = 2 * std::numbers::pi;
// Within this of a sweep's ends an angle counts as on the arc; parameters along a segment likewise.
constexpr double kSlack = 1e-12;
// Segments of the polygon an ellipse or a spline is searched along for Nearest.
constexpr int kCurveSegments = 128;
constexpr int kSplineSegmentsPerSpan = 16;

// The order snapModesInOrder hands out. The size is written by hand, so a new mode needs an entry
// here as well as in snapName and in the words of snapOverride.
constexpr std::array<SnapMode, 10> kModes = {
    SnapMode::Endpoint,      SnapMode::Midpoint, SnapMode::Center,  SnapMode::Quadrant, SnapMode::Intersection,
    SnapMode::Perpendicular, SnapMode::Tangent,  SnapMode::Nearest, SnapMode::Node,     SnapMode::Insertion,
};

struct Segment {
    Point3 a;
    Point3 b;
};

// A circle or an arc counter-clockwise from `start` through `sweep` (2 pi: the whole circle).
struct Round {
    Point3 c;
    double r = 0;
    double start = 0;
    double sweep = kTwoPi;
    bool whole() const { return sweep >= kTwoPi; }
    // The angle is measured from `start` before it is compared with the sweep, so an arc that runs
    // across angle 0 needs no case of its own.
    bool holds(double angle) const { return whole() || model::normalAngle(angle - start) <= sweep + kSlack; }
    Point3 at(double angle) const { return {c.x + r * std::cos(angle), c.y + r * std::sin(angle), c.z}; }
};

double distance(Point2 a, Point2 b) { return std::hypot(a.x - b.x, a.y - b.y); }
Point2 flat(const Point3& p) { return {p.x, p.y}; }

// What the parts under the pick box offer.
class Collector {
public:
    // Keeps a reference to the query, which must outlive the collector. The pick box is a square
    // reaching `aperture` from the cursor on each side.
    Collector(const SnapQuery& query, model::Handle entity)
        : m_query(query), m_entity(entity),
          m_box(model::Box::of({query.cursor.x - query.aperture, query.cursor.y - query.aperture},
                               {query.cursor.x + query.aperture, query.cursor.y + query.aperture})) {}

    // Must be called before an entity's parts are offered, because offer stamps each hit with the
    // current handle.
    void setEntity(model::Handle entity) { m_entity = entity; }
    const model::Box& box() const { return m_box; }
    bool inBox(const Point3& p) const {
        return p.x >= m_box.minX && p.x <= m_box.maxX && p.y >= m_box.minY && p.y <= m_box.maxY;
    }

    // Does not test the pick box: callers first check that the part touches it. So a long line
    // crossing the box can offer an endpoint that lies well outside it.
    void offer(SnapMode mode, const Point3& p) {
        if (!has(m_query.modes, mode) || !std::isfinite(p.x) || !std::isfinite(p.y)) {
            return;
        }
        const double d = distance(flat(p), m_query.cursor);
        auto& best = mode == SnapMode::Nearest ? m_nearest : m_best;
        // Strictly closer only, so on a tie the candidate offered first stays and the order of
        // entities and offers decides. The optional is tested first because the stored distance
        // means nothing until a hit exists.
        if (!best || d < m_bestDistance[mode == SnapMode::Nearest ? 1 : 0]) {
            best = SnapHit{p, mode, m_entity};
            m_bestDistance[mode == SnapMode::Nearest ? 1 : 0] = d;
        }
    }

    void segment(const Segment& s) {
        // Parts that miss the box are not remembered either; a crossing inside the box can only
        // come from parts that touch it.
        if (!model::touches(model::Geometry(model::LineData{s.a, s.b}), m_box)) {
            return;
        }
        offer(SnapMode::Endpoint, s.a);
        offer(SnapMode::Endpoint, s.b);
        offer(SnapMode::Midpoint, {(s.a.x + s.b.x) / 2, (s.a.y + s.b.y) / 2, (s.a.z + s.b.z) / 2});
        offer(SnapMode::Nearest, nearestOn(s, m_query.cursor));
        if (m_query.from) {
            // The foot of the perpendicular from the previous point counts only when it falls on
            // the segment itself, not on its extension.
            const double t = along(s, flat(*m_query.from));
            if (t >= -kSlack && t <= 1 + kSlack) {
                offer(SnapMode::Perpendicular, pointAt(s, t));
            }
        }
        m_segments.push_back(s);
    }

    void round(const Round& r) {
        // Written as a negation so that a NaN radius is refused along with zero and negative ones.
        if (!(r.r > 0) || !touchesRound(r)) {
            return;
        }
        offer(SnapMode::Center, r.c);
        // A whole circle has no ends and so no middle; only a true arc offers these three points.
        if (!r.whole()) {
            offer(SnapMode::Endpoint, r.at(r.start));
            offer(SnapMode::Endpoint, r.at(r.start + r.sweep));
            offer(SnapMode::Midpoint, r.at(r.start + r.sweep / 2));
        }
        for (int k = 0; k < 4; ++k) {
            const double a = k * std::numbers::pi / 2;
            if (r.holds(a)) {
                offer(SnapMode::Quadrant, r.at(a));
            }
        }
        // The closest point of a circle lies in the cursor's direction from the centre. When the
        // arc does not reach that direction, the closer of its two ends is taken.
        const double toCursor = std::atan2(m_query.cursor.y - r.c.y, m_query.cursor.x - r.c.x);
        if (r.holds(toCursor)) {
            offer(SnapMode::Nearest, r.at(toCursor));
        } else {
            const Point3 a = r.at(r.start);
            const Point3 b = r.at(r.start + r.sweep);
            offer(SnapMode::Nearest, distance(flat(a), m_query.cursor) <= distance(flat(b), m_query.cursor) ? a : b);
        }
        if (m_query.from) {
            const double dx = m_query.from->x - r.c.x;
            const double dy = m_query.from->y - r.c.y;
            const double d = std::hypot(dx, dy);
            if (d > 0) {
                const double toFrom = std::atan2(dy, dx);
                // The line from the previous point through the centre meets the circle at right
                // angles twice, on the near and the far side. For radius 3 at (0,0) and a start at
                // (5,0) these are (3,0) and (-3,0). A start on the centre has no such direction,
                // hence the test of d.
                for (const double a : {toFrom, toFrom + std::numbers::pi}) {
                    if (r.holds(a)) {
                        offer(SnapMode::Perpendicular, r.at(a));
                    }
                }
                // Tangents exist only from outside the circle. The touching point, the centre and
                // the start form a right angle at the touching point, so the angle at the centre
                // is acos(r/d). With radius 3 at (0,0) and a start at (5,0) it is acos(0.6), about
                // 53.13 degrees, and the points are (1.8,-2.4) and (1.8,2.4).
                if (d > r.r) {
                    const double spread = std::acos(r.r / d);
                    for (const double a : {toFrom - spread, toFrom + spread}) {
                        if (r.holds(a)) {
                            offer(SnapMode::Tangent, r.at(a));
                        }
                    }
                }
            }
        }
        m_rounds.push_back(r);
    }

    // A curve known by its drawn polygon (ellipse, spline): Nearest only.
    void polygon(std::span<const Point3> points) {
        // Starts at 1 so that an empty or one-point polygon offers nothing. The pieces are not
        // added to m_segments, so these curves take no part in intersections().
        for (std::size_t i = 1; i < points.size(); ++i) {
            const Segment s{points[i - 1], points[i]};
            if (model::touches(model::Geometry(model::LineData{s.a, s.b}), m_box)) {
                offer(SnapMode::Nearest, nearestOn(s, m_query.cursor));
            }
        }
    }

    // Where the segments and arcs gathered cross, within the pick box.
    void intersections() {
        if (!has(m_query.modes, SnapMode::Intersection)) {
            return;
        }
        // offer does not look at the box, so it is tested here: two long lines can both touch the
        // box and still cross far from it.
        const auto keep = [this](const Point3& p) {
            if (inBox(p)) {
                offer(SnapMode::Intersection, p);
            }
        };
        // Each pair is tried once, including parts of the same entity, so a corner where two
        // polyline edges meet counts as an intersection too.
        for (std::size_t i = 0; i < m_segments.size(); ++i) {
            for (std::size_t j = i + 1; j < m_segments.size(); ++j) {
                crossings(m_segments[i], m_segments[j], keep);
            }
            for (const Round& r : m_rounds) {
                crossings(m_segments[i], r, keep);
            }
        }
        for (std::size_t i = 0; i < m_rounds.size(); ++i) {
            for (std::size_t j = i + 1; j < m_rounds.size(); ++j) {
                crossings(m_rounds[i], m_rounds[j], keep);
            }
        }
    }

    // Nearest is almost always the closest candidate, so it would hide the others if they
    // competed: an endpoint 3 away is returned even when the curve passes 1 away.
    std::optional<SnapHit> result() const { return m_best ? m_best : m_nearest; }

private:
    // Position of p's projection as a fraction of the segment: 0 at a, 1 at b, outside that range
    // beyond the ends. For (0,0) to (10,0) and p (3,4) it is 30/100 = 0.3. A segment without
    // length gives 0, its point a, instead of dividing by zero.
    static double along(const Segment& s, Point2 p) {
        const double dx = s.b.x - s.a.x;
        const double dy = s.b.y - s.a.y;
        const double len2 = dx * dx + dy * dy;
        return len2 == 0 ? 0 : ((p.x - s.a.x) * dx + (p.y - s.a.y) * dy) / len2;
    }
    static Point3 pointAt(const Segment& s, double t) {
        return {s.a.x + t * (s.b.x - s.a.x), s.a.y + t * (s.b.y - s.a.y), s.a.z + t * (s.b.z - s.a.z)};
    }
    // Clamping turns a projection beyond an end into that end.
    static Point3 nearestOn(const Segment& s, Point2 p) { return pointAt(s, std::clamp(along(s, p), 0.0, 1.0)); }

    bool touchesRound(const Round& r) const {
        if (r.whole()) {
            return model::touches(model::Geometry(model::CircleData{r.c, r.r}), m_box);
        }
        return model::touches(model::Geometry(model::ArcData{r.c, r.r, r.start, r.start + r.sweep}), m_box);
    }

    template <class Keep>
    static void crossings(const Segment& s, const Segment& t, const Keep& keep) {
        const double rx = s.b.x - s.a.x;
        const double ry = s.b.y - s.a.y;
        const double qx = t.b.x - t.a.x;
        const double qy = t.b.y - t.a.y;
        // The cross product of the two directions. With s from (0,0) to (4,0) and t from (1,-1) to
        // (1,3) it is 16, and u and v both come out as 4/16 = 0.25, the point (1,0).
        const double denominator = rx * qy - ry * qx;
        if (denominator == 0) {
            return; // parallel (or collinear: no single crossing)
        }
        const double wx = t.a.x - s.a.x;
        const double wy = t.a.y - s.a.y;
        const double u = (wx * qy - wy * qx) / denominator;
        const double v = (wx * ry - wy * rx) / denominator;
        if (u >= -kSlack && u <= 1 + kSlack && v >= -kSlack && v <= 1 + kSlack) {
            // The crossing takes its z from the first segment, even when the second one passes at
            // another height.
            keep(pointAt(s, u));
        }
    }

    template <class Keep>
    static void crossings(const Segment& s, const Round& r, const Keep& keep) {
        const double dx = s.b.x - s.a.x;
        const double dy = s.b.y - s.a.y;
        const double fx = s.a.x - r.c.x;
        const double fy = s.a.y - r.c.y;
        // Putting the segment's point at t into the circle's equation gives a*t^2 + b*t + c = 0.
        // For (-10,0) to (10,0) and radius 5 at (0,0), a is 400, b is -400 and c is 75, so t is
        // 0.25 and 0.75: the points (-5,0) and (5,0).
        const double a = dx * dx + dy * dy;
        const double b = 2 * (fx * dx + fy * dy);
        const double c = fx * fx + fy * fy - r.r * r.r;
        const double discriminant = b * b - 4 * a * c;
        if (a == 0 || discriminant < 0) {
            return;
        }
        const double root = std::sqrt(discriminant);
        const std::array<double, 2> ts = {(-b - root) / (2 * a), (-b + root) / (2 * a)};
        // A root of 0 means the line only touches the circle; both solutions are then the same
        // point and one is enough.
        for (std::size_t i = 0; i < (root == 0 ? 1U : 2U); ++i) {
            const double t = ts.at(i);
            if (t < -kSlack || t > 1 + kSlack) {
                continue;
            }
            const Point3 p = pointAt(s, t);
            // The equation knows the full circle only, so an arc must still be asked whether it
            // reaches this point.
            if (r.holds(std::atan2(p.y - r.c.y, p.x - r.c.x))) {
                keep(p);
            }
        }
    }

    template <class Keep>
    static void crossings(const Round& p, const Round& q, const Keep& keep) {
        const double dx = q.c.x - p.c.x;
        const double dy = q.c.y - p.c.y;
        const double d = std::hypot(dx, dy);
        // No crossing when the circles are concentric, too far apart, or one lies inside the
        // other. The first test also keeps d out of the divisions below.
        if (d == 0 || d > p.r + q.r || d < std::abs(p.r - q.r)) {
            return;
        }
        // `a` is the distance from p's centre to the line through both crossings, `h` half the
        // distance between them. Two circles of radius 5 at (0,0) and (6,0) give a = 3 and h = 4,
        // so they cross at (3,-4) and (3,4).
        const double a = (p.r * p.r - q.r * q.r + d * d) / (2 * d);
        // Where the circles just touch, rounding can push the difference slightly below 0, and the
        // square root would be NaN.
        const double h = std::sqrt(std::max(0.0, p.r * p.r - a * a));
        const double mx = p.c.x + a * dx / d;
        const double my = p.c.y + a * dy / d;
        for (const double sign : {-1.0, 1.0}) {
            const Point3 x{mx + sign * h * -dy / d, my + sign * h * dx / d, p.c.z};
            if (p.holds(std::atan2(x.y - p.c.y, x.x - p.c.x)) && q.holds(std::atan2(x.y - q.c.y, x.x - q.c.x))) {
                keep(x);
            }
            // With h 0 the second sign would give the same point again.
            if (h == 0) {
                break;
            }
        }
    }

    const SnapQuery& m_query;
    model::Handle m_entity;
    model::Box m_box;
    std::optional<SnapHit> m_best;
    std::optional<SnapHit> m_nearest;
    // Index 0 belongs to m_best, index 1 to m_nearest.
    std::array<double, 2> m_bestDistance{};
    std::vector<Segment> m_segments;
    std::vector<Round> m_rounds;
};

Round roundOf(const model::ArcData& a) {
    const double sweep = model::normalAngle(a.endAngle - a.startAngle);
    // Equal start and end angles leave a sweep of 0, which is read as the whole circle rather than
    // as an empty arc.
    return {a.center, a.radius, a.startAngle, sweep == 0 ? kTwoPi : sweep};
}

void offerPath(Collector& c, const model::PolylineData& p) {
    const std::size_t n = p.vertices.size();
    // Four vertices make four edges when closed and three when open. The test for 0 keeps n - 1
    // from wrapping round to a huge unsigned number.
    const std::size_t segments = p.closure == model::Closure::Closed ? n : (n == 0 ? 0 : n - 1);
    for (std::size_t i = 0; i < segments; ++i) {
        const model::PolylineVertex& from = p.vertices[i];
        // The remainder leads the closing edge back to the first vertex: with n = 4, edge 3 ends
        // at vertex 0.
        const model::PolylineVertex& to = p.vertices[(i + 1) % n];
        // A bulge between two vertices at the same place has no chord to bend, so that pair is
        // treated as a straight piece.
        if (from.bulge == 0 || (from.x == to.x && from.y == to.y)) {
            c.segment({{from.x, from.y, p.elevation}, {to.x, to.y, p.elevation}});
        } else {
            model::ArcData arc = model::bulgeArc(from, to);
            // The vertices are flat; the height of the path is held once, in its elevation.
            arc.center.z = p.elevation;
            c.round(roundOf(arc));
        }
    }
}

// `order` lists the corner indices in the sequence that walks round the outline; the fourth edge
// returns to the first.
void offerCorners(Collector& c, const std::array<Point3, 4>& corners, std::array<int, 4> order) {
    for (std::size_t i = 0; i < 4; ++i) {
        const Point3& a = corners.at(static_cast<std::size_t>(order.at(i)));
        const Point3& b = corners.at(static_cast<std::size_t>(order.at((i + 1) % 4)));
        // A repeated corner makes an edge without length, which would offer that corner as a
        // midpoint as well.
        if (!(a == b)) {
            c.segment({a, b});
        }
    }
}

// One simple part of an entity (never a compound one).
void offerPart(Collector& c, const model::Geometry& g) {
    // Kinds without a branch below offer nothing. A `return` inside a branch leaves only this
    // visitor, so the caller goes on with its next part.
    std::visit(
        [&c](const auto& part) {
            using T = std::decay_t<decltype(part)>;
            if constexpr (std::is_same_v<T, model::LineData>) {
                c.segment({part.start, part.end});
            } else if constexpr (std::is_same_v<T, model::ArcData>) {
                c.round(roundOf(part));
            } else if constexpr (std::is_same_v<T, model::CircleData>) {
                c.round({part.center, part.radius, 0, kTwoPi});
            } else if constexpr (std::is_same_v<T, model::PolylineData>) {
                offerPath(c, part);
            } else if constexpr (std::is_same_v<T, model::Polyline2dData>) {
                offerPath(c, part.path);
            } else if constexpr (std::is_same_v<T, model::PointData>) {
                // A point is its own only candidate, so the box test has to be made here before it
                // is offered.
                if (c.inBox(part.position)) {
                    c.offer(SnapMode::Node, part.position);
                }
            } else if constexpr (std::is_same_v<T, model::EllipseData>) {
                // Tested here because the offers below go straight to offer, which does not look
                // at the box.
                if (!model::touches(model::Geometry(part), c.box())) {
                    return;
                }
                c.offer(SnapMode::Center, part.center);
                const double sweep = model::parameterSweep(part);
                const bool whole = sweep >= kTwoPi;
                for (int k = 0; k < 4; ++k) {
                    const double t = k * std::numbers::pi / 2;
                    // On an elliptical arc, only the quarter parameters its sweep reaches are
                    // offered.
                    if (whole || model::normalAngle(t - part.startParam) <= sweep + kSlack) {
                        c.offer(SnapMode::Quadrant, model::pointOn(part, t));
                    }
                }
                if (!whole) {
                    c.offer(SnapMode::Endpoint, model::pointOn(part, part.startParam));
                    c.offer(SnapMode::Endpoint, model::pointOn(part, part.startParam + sweep));
                }
                std::vector<Point3> polygon;
                // Runs to kCurveSegments inclusive: 129 points bound 128 pieces, so the polygon
                // reaches the end of the sweep and closes on a whole ellipse.
                for (int i = 0; i <= kCurveSegments; ++i) {
                    polygon.push_back(model::pointOn(part, part.startParam + sweep * i / kCurveSegments));
                }
                c.polygon(polygon);
            } else if constexpr (std::is_same_v<T, model::SplineData>) {
                if (!model::touches(model::Geometry(part), c.box())) {
                    return;
                }
                const std::vector<Point3> points = model::splinePoints(part, kSplineSegmentsPerSpan);
                // A closed spline has no free ends, and an empty point list has no front or back
                // to read.
                if (!points.empty() && part.closure == model::Closure::Open) {
                    c.offer(SnapMode::Endpoint, points.front());
                    c.offer(SnapMode::Endpoint, points.back());
                }
                c.polygon(points);
            } else if constexpr (std::is_same_v<T, model::HatchData>) {
                for (const model::HatchLoop& loop : part.loops) {
                    for (const model::HatchEdge& edge : loop.edges) {
                        // Each edge is wrapped as a geometry of its own and comes back through
                        // offerPart, so hatch boundaries snap like ordinary lines and arcs.
                        std::visit([&c](const auto& e) { offerPart(c, model::Geometry(e)); }, edge);
                    }
                }
            } else if constexpr (std::is_same_v<T, model::SolidData> || std::is_same_v<T, model::TraceData>) {
                // The corners of solids and traces are stored in zigzag order, the last two
                // swapped; walking 0, 1, 3, 2 follows the outline and avoids the diagonals.
                offerCorners(c, part.corners, {0, 1, 3, 2});
            } else if constexpr (std::is_same_v<T, model::FaceData>) {
                offerCorners(c, part.corners, {0, 1, 2, 3});
            }
            // Texts offer their insertion point as entities of their own (offerEntity), not as parts.
        },
        g);
}

void offerEntity(Collector& c, const model::Entity& e, std::vector<model::Geometry>& parts) {
    // Set once for the whole entity, so a point found on an exploded part is credited to the
    // compound entity that holds it.
    c.setEntity(e.handle);
    const model::Geometry& g = e.geometry;
    if (const auto* text = std::get_if<model::TextData>(&g)) {
        if (model::touches(g, c.box())) {
            c.offer(SnapMode::Insertion, text->position);
        }
        return;
    }
    if (const auto* mtext = std::get_if<model::MTextData>(&g)) {
        if (model::touches(g, c.box())) {
            c.offer(SnapMode::Insertion, mtext->position);
        }
        return;
    }
    // Inserts and dimensions do not return after their own point; their exploded parts are offered
    // below as well.
    if (const auto* insert = std::get_if<model::InsertData>(&g)) {
        // The insertion point may lie away from everything the block draws, so either the point or
        // the drawn geometry being in the box is enough.
        if (c.inBox(insert->position) || model::touches(g, c.box())) {
            c.offer(SnapMode::Insertion, insert->position);
        }
    }
    if (const auto* dimension = std::get_if<model::DimensionData>(&g)) {
        if (model::touches(g, c.box())) {
            c.offer(SnapMode::Node, dimension->definitionPoint);
        }
    }
    // The caller's buffer is used again for each entity, so the parts of the previous one must go
    // first.
    parts.clear();
    if (model::isCompound(g)) {
        model::explode(g, parts);
    } else {
        parts.push_back(g);
    }
    for (const model::Geometry& part : parts) {
        // An exploded part can be a text of the block; it offers nothing but touches nothing either.
        if (!std::holds_alternative<model::TextData>(part) && !std::holds_alternative<model::MTextData>(part)) {
            offerPart(c, part);
        }
    }
}

// Plain ASCII is enough here: the override words and mode names contain no other letters, and no
// locale can change the result.
char upper(char ch) { return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch; }

} // namespace

// snapOverride builds its longer forms from these names, so changing one also changes what can be
// typed. A value that is no single mode gives an empty name.
std::string_view snapName(SnapMode mode) {
    switch (mode) {
    case SnapMode::Endpoint:
        return "Endpoint";
    case SnapMode::Midpoint:
        return "Midpoint";
    case SnapMode::Center:
        return "Center";
    case SnapMode::Quadrant:
        return "Quadrant";
    case SnapMode::Intersection:
        return "Intersection";
    case SnapMode::Perpendicular:
        return "Perpendicular";
    case SnapMode::Tangent:
        return "Tangent";
    case SnapMode::Nearest:
        return "Nearest";
    case SnapMode::Node:
        return "Node";
    case SnapMode::Insertion:
        return "Insertion";
    }
    return "";
}

// The span points at a constant array with static lifetime, so callers may keep it.
std::span<const SnapMode> snapModesInOrder() { return kModes; }

// An empty result means the word is no override; a result of 0 means it is one that turns snapping
// off. Callers have to keep the two apart.
std::optional<SnapModes> snapOverride(std::string_view word) {
    std::string w;
    for (const char ch : word) {
        // Blanks are dropped anywhere in the word, not only at its ends.
        if (ch != ' ' && ch != '\t') {
            w.push_back(upper(ch));
        }
    }
    if (w == "NON" || w == "NONE") {
        return SnapModes{0};
    }
    static constexpr std::array<std::pair<std::string_view, SnapMode>, 10> kWords = {{
        {"END", SnapMode::Endpoint},
        {"MID", SnapMode::Midpoint},
        {"CEN", SnapMode::Center},
        {"QUA", SnapMode::Quadrant},
        {"INT", SnapMode::Intersection},
        {"PER", SnapMode::Perpendicular},
        {"TAN", SnapMode::Tangent},
        {"NEA", SnapMode::Nearest},
        {"NOD", SnapMode::Node},
        {"INS", SnapMode::Insertion},
    }};
    // "END" matches the table and "ENDP" is a prefix of "ENDPOINT", while "EN" is refused. Beyond
    // three letters no two names begin alike, so the order of the table does not affect the
    // result.
    for (const auto& [shortWord, mode] : kWords) {
        std::string full(snapName(mode));
        std::transform(full.begin(), full.end(), full.begin(), upper);
        // The three letters, or the mode's name up to its whole length ("ENDP", "CENTER").
        if (w == shortWord || (w.size() > 3 && full.starts_with(w))) {
            return static_cast<SnapModes>(mode);
        }
    }
    return std::nullopt;
}

std::optional<SnapHit> findSnap(const model::Drawing& drawing, const SnapQuery& query, model::Search search) {
    // The aperture test is written as a negation so that NaN fails it too; an aperture of 0 is
    // allowed and shrinks the box to the cursor itself.
    if (query.modes == 0 || !(query.aperture >= 0) || !std::isfinite(query.cursor.x) ||
        !std::isfinite(query.cursor.y)) {
        return std::nullopt;
    }
    Collector collector(query, model::Handle());
    std::vector<model::SpatialIndex::Slot> slots;
    if (search == model::Search::Indexed) {
        drawing.index().intersecting(collector.box(), slots);
        // In drawing order, so ties (and which of two crossing parts an intersection is reckoned on)
        // do not follow the tree's order.
        std::sort(slots.begin(), slots.end());
    } else {
        const model::Box& b = collector.box();
        // The scan applies the overlap test to every slot's box, edges included, and visits slots
        // in ascending order, so it needs no sorting.
        for (std::size_t slot = 0; slot < drawing.slotCount(); ++slot) {
            const model::Entity* e = drawing.entityAt(slot);
            const model::Box box = e != nullptr ? model::boundingBox(e->geometry) : model::Box();
            if (!box.isEmpty() && box.minX <= b.maxX && box.maxX >= b.minX && box.minY <= b.maxY &&
                box.maxY >= b.minY) {
                slots.push_back(static_cast<model::SpatialIndex::Slot>(slot));
            }
        }
    }
    // Declared outside the loop so its storage is reused from entity to entity.
    std::vector<model::Geometry> parts;
    for (const model::SpatialIndex::Slot slot : slots) {
        const model::Entity* e = drawing.entityAt(slot);
        // Both searches pass through this check, so hidden entities and those on layers not shown
        // add no points and no crossings.
        if (e == nullptr || !e->visible || !drawing.isLayerShown(e->layer)) {
            continue;
        }
        offerEntity(collector, *e, parts);
    }
    // Has to follow the loop, since a crossing may involve the first and the last entity visited.
    collector.intersections();
    return collector.result();
}

} // namespace drawhost::input
