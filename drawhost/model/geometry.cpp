#include "drawhost/model/geometry.h"

#include "drawhost/model/plane.h"
#include "drawhost/model/shapes.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <numbers>

namespace drawhost::model {

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

using namespace plane;

// Angle reduced to [0, 2 pi).
double normalizeAngle(double a) {
    double r = std::fmod(a, kTwoPi);
    if (r < 0) {
        r += kTwoPi;
    }
    return r >= kTwoPi ? 0 : r;
}

// The pieces every entity is made of. A segment with equal ends is a point.
struct Segment {
    Point2 a;
    Point2 b;
};

// Counter-clockwise from start through sweep (0, 2 pi]; radius > 0.
struct ArcPiece {
    Point2 c;
    double r;
    double start;
    double sweep;
};

// The parameters where a piece meets one edge (at most two), without a heap allocation.
struct Hits {
    std::array<double, 4> values{};
    std::size_t count = 0;
    void push_back(double v) {
        if (count < values.size()) {
            values[count++] = v;
        }
    }
    bool empty() const { return count == 0; }
};

Point2 pointAt(const Segment& s, double t) { return s.a + (s.b - s.a) * t; }
Point2 pointAt(const ArcPiece& a, double t) {
    double angle = a.start + a.sweep * t;
    return {a.c.x + a.r * std::cos(angle), a.c.y + a.r * std::sin(angle)};
}

// Position of angle within the arc's sweep, as a fraction; nullopt outside (a little slack at both ends).
std::optional<double> arcFraction(const ArcPiece& a, double angle) {
    double slack = kTolerance / a.r;
    double d = normalizeAngle(angle - a.start);
    if (d <= a.sweep + slack) {
        return std::min(d / a.sweep, 1.0);
    }
    if (d >= kTwoPi - slack) {
        return 0.0;
    }
    return std::nullopt;
}

// Coordinates up to this size are used as they are: differences, squares and products of two
// differences stay finite. Past it (a squared length overflows from about 1e154) a test runs on its
// points scaled down by a power of two, which is exact apart from what falls below the smallest double.
constexpr double kLargeCoordinate = 0x1p500;

// The power of two that brings the largest coordinate of the points just below kLargeCoordinate, or 1
// when every coordinate is small enough to use as it is.
double scaleFor(std::initializer_list<Point2> points) {
    double largest = 0;
    for (Point2 p : points) {
        largest = std::max({largest, std::abs(p.x), std::abs(p.y)});
    }
    if (!(largest > kLargeCoordinate) || !std::isfinite(largest)) {
        return 1;
    }
    return std::ldexp(1.0, std::ilogb(kLargeCoordinate) - std::ilogb(largest) - 1);
}

double distanceTo(const Segment& s, Point2 p) {
    if (const double k = scaleFor({s.a, s.b, p}); k != 1) {
        // The distance may itself exceed the largest double; it is then infinite, which compares right.
        return distanceTo(Segment{s.a * k, s.b * k}, p * k) / k;
    }
    Point2 d = s.b - s.a;
    double len2 = dot(d, d);
    if (len2 == 0) {
        return distance(p, s.a);
    }
    double t = dot(p - s.a, d) / len2;
    if (t <= 0) {
        return distance(p, s.a);
    }
    if (t >= 1) {
        return distance(p, s.b);
    }
    // Across the segment: the cross product keeps the precision that the foot's rounded position loses
    // on a long segment.
    return std::abs(cross(d, p - s.a)) / length(d);
}

double distanceTo(const ArcPiece& a, Point2 p) {
    Point2 v = p - a.c;
    double len = length(v);
    if (len == 0) {
        return a.r;
    }
    if (arcFraction(a, std::atan2(v.y, v.x))) {
        return std::abs(len - a.r);
    }
    return std::min(distance(p, pointAt(a, 0)), distance(p, pointAt(a, 1)));
}

// Parameters on s where it meets edge e. For overlapping collinear segments, the ends of the overlap.
template <class Out>
void meetings(const Segment& s, const Segment& e, Out& out, double tolerance = kTolerance) {
    if (const double k = scaleFor({s.a, s.b, e.a, e.b}); k != 1) {
        // Parameters along s do not change with the scale; the tolerance scales with the points.
        meetings(Segment{s.a * k, s.b * k}, Segment{e.a * k, e.b * k}, out, tolerance * k);
        return;
    }
    Point2 d = s.b - s.a;
    Point2 f = e.b - e.a;
    double len2 = dot(d, d);
    if (len2 == 0) {
        return; // a point piece has no inner parameters
    }
    double denom = cross(d, f);
    double scale = std::sqrt(len2) * length(f);
    if (std::abs(denom) > 1e-12 * scale) {
        double t = cross(e.a - s.a, f) / denom;
        double u = cross(e.a - s.a, d) / denom;
        double tSlack = tolerance / std::sqrt(len2);
        double uSlack = f == Point2{} ? 0 : tolerance / length(f);
        if (t >= -tSlack && t <= 1 + tSlack && u >= -uSlack && u <= 1 + uSlack) {
            out.push_back(std::clamp(t, 0.0, 1.0));
        }
        return;
    }
    // Parallel (or e is a point): where e's ends lie on s, and where s's ends lie on e.
    for (Point2 q : {e.a, e.b}) {
        if (distanceTo(s, q) <= tolerance) {
            out.push_back(std::clamp(dot(q - s.a, d) / len2, 0.0, 1.0));
        }
    }
}

// Parameters on arc a where it meets edge e.
template <class Out>
void meetings(const ArcPiece& a, const Segment& e, Out& out) {
    Point2 f = e.b - e.a;
    double len2 = dot(f, f);
    auto addPoint = [&](Point2 q) {
        if (distanceTo(e, q) <= kTolerance) {
            if (auto t = arcFraction(a, std::atan2(q.y - a.c.y, q.x - a.c.x))) {
                out.push_back(*t);
            }
        }
    };
    if (len2 == 0) {
        addPoint(e.a);
        return;
    }
    // Foot of the centre on the edge's line, then half chords either side.
    double s = dot(a.c - e.a, f) / len2;
    Point2 foot = pointAt(e, s);
    double h = distance(foot, a.c);
    if (h > a.r + kTolerance) {
        return;
    }
    double halfChord = h >= a.r ? 0 : std::sqrt(a.r * a.r - h * h);
    Point2 unit = f * (1 / std::sqrt(len2));
    addPoint(foot + unit * halfChord);
    if (halfChord > 0) {
        addPoint(foot - unit * halfChord);
    }
}

double distanceTo(const Segment& s, const Segment& e) {
    Hits hits;
    meetings(s, e, hits);
    if (!hits.empty()) {
        return 0;
    }
    if (s.a == s.b) {
        return distanceTo(e, s.a);
    }
    return std::min({distanceTo(s, e.a), distanceTo(s, e.b), distanceTo(e, s.a), distanceTo(e, s.b)});
}

double distanceTo(const ArcPiece& a, const Segment& e) {
    Hits hits;
    meetings(a, e, hits);
    if (!hits.empty()) {
        return 0;
    }
    double best =
        std::min({distanceTo(a, e.a), distanceTo(a, e.b), distanceTo(e, pointAt(a, 0)), distanceTo(e, pointAt(a, 1))});
    // Both interiors closest: along the radius that is perpendicular to the edge.
    Point2 f = e.b - e.a;
    double len2 = dot(f, f);
    if (len2 > 0) {
        double s = dot(a.c - e.a, f) / len2;
        if (s > 0 && s < 1) {
            Point2 foot = pointAt(e, s);
            Point2 v = foot - a.c;
            double len = length(v);
            if (len > 0 && arcFraction(a, std::atan2(v.y, v.x))) {
                best = std::min(best, std::abs(len - a.r));
            }
        }
    }
    return best;
}

// An elliptic arc: c + u cos(a) + v sin(a) for a from start through sweep (0, 2 pi]; u and v not parallel.
// It is the image of a unit circle's arc under the map [u v], so where it meets an edge is found on that
// arc, with the edge mapped back.
struct EllipsePiece {
    Point2 c;
    Point2 u;
    Point2 v;
    double start;
    double sweep;
};

// Segments per knot span of a spline, for every test of its curve.
constexpr int kSplineSegmentsPerSpan = 64;

Point2 pointAt(const EllipsePiece& e, double t) {
    double a = e.start + e.sweep * t;
    return e.c + e.u * std::cos(a) + e.v * std::sin(a);
}

bool withinSweep(const EllipsePiece& e, double angle) { return normalizeAngle(angle - e.start) <= e.sweep; }

Point2 toUnitFrame(const EllipsePiece& e, Point2 q) {
    double det = cross(e.u, e.v);
    Point2 d = q - e.c;
    return {cross(d, e.v) / det, cross(e.u, d) / det};
}

double distanceTo(const EllipsePiece& e, Point2 p) {
    // No closed form: samples, then a golden-section search around every sample nearer than both its
    // neighbours (the nearest point may sit by either end of a full ellipse).
    constexpr int kSamples = 64;
    std::array<double, kSamples + 1> d{};
    for (int i = 0; i <= kSamples; ++i) {
        d[static_cast<std::size_t>(i)] = distance(p, pointAt(e, static_cast<double>(i) / kSamples));
    }
    double best = *std::min_element(d.begin(), d.end());
    const double ratio = (std::sqrt(5.0) - 1) / 2;
    for (int i = 0; i <= kSamples; ++i) {
        auto at = static_cast<std::size_t>(i);
        if ((i > 0 && d[at - 1] < d[at]) || (i < kSamples && d[at + 1] < d[at])) {
            continue;
        }
        double lo = std::max(0, i - 1) / static_cast<double>(kSamples);
        double hi = std::min(kSamples, i + 1) / static_cast<double>(kSamples);
        for (int k = 0; k < 60 && hi - lo > 1e-15; ++k) {
            double m1 = hi - ratio * (hi - lo);
            double m2 = lo + ratio * (hi - lo);
            if (distance(p, pointAt(e, m1)) < distance(p, pointAt(e, m2))) {
                hi = m2;
            } else {
                lo = m1;
            }
        }
        best = std::min(best, distance(p, pointAt(e, (lo + hi) / 2)));
    }
    return best;
}

template <class Out>
void meetings(const EllipsePiece& e, const Segment& edge, Out& out) {
    ArcPiece unit{{0, 0}, 1, e.start, e.sweep};
    meetings(unit, Segment{toUnitFrame(e, edge.a), toUnitFrame(e, edge.b)}, out);
}

double distanceTo(const EllipsePiece& e, const Segment& edge) {
    Hits hits;
    meetings(e, edge, hits);
    if (!hits.empty()) {
        return 0;
    }
    double best = std::min({distanceTo(e, edge.a), distanceTo(e, edge.b), distanceTo(edge, pointAt(e, 0)),
                            distanceTo(edge, pointAt(e, 1))});
    // Both interiors closest: where the ellipse's tangent runs parallel to the edge.
    Point2 f = edge.b - edge.a;
    if (f != Point2{}) {
        double a = std::atan2(cross(f, e.v), cross(f, e.u));
        for (double angle : {a, a + std::numbers::pi}) {
            if (withinSweep(e, angle)) {
                best = std::min(best, distanceTo(edge, e.c + e.u * std::cos(angle) + e.v * std::sin(angle)));
            }
        }
    }
    return best;
}

Segment pointPiece(Point2 p) { return {p, p}; }

template <class Visit>
bool visitBulge(const PolylineVertex& from, const PolylineVertex& to, Visit& visit) {
    Point2 p{from.x, from.y};
    Point2 q{to.x, to.y};
    double chord = distance(p, q);
    if (std::abs(from.bulge) < 1e-12 || chord == 0) {
        return visit(Segment{p, q});
    }
    double b = from.bulge;
    double sweep = 4 * std::atan(std::abs(b));
    Point2 mid = (p + q) * 0.5;
    Point2 left = Point2{-(q - p).y, (q - p).x} * (1 / chord);
    // Signed distance from the chord's middle to the centre, to the left of p->q.
    double offset = chord / 2 * (1 - b * b) / (2 * b);
    Point2 c = mid + left * offset;
    double r = distance(c, p);
    Point2 from2 = b > 0 ? p : q; // counter-clockwise start
    double start = std::atan2(from2.y - c.y, from2.x - c.x);
    return visit(ArcPiece{c, r, start, sweep});
}

// The pieces of an entity, handed to visit one by one; visit returns true to stop early, and then so does
// forEachPiece.
template <class Visit>
bool forEachPiece(const Geometry& g, Visit&& visit) {
    struct Visitor {
        Visit& visit;
        bool operator()(const LineData& l) const { return visit(Segment{flat(l.start), flat(l.end)}); }
        bool operator()(const ArcData& a) const {
            if (a.radius <= 0) {
                return visit(pointPiece(flat(a.center)));
            }
            double sweep = normalizeAngle(a.endAngle - a.startAngle);
            if (sweep == 0) {
                sweep = kTwoPi;
            }
            return visit(ArcPiece{flat(a.center), a.radius, normalizeAngle(a.startAngle), sweep});
        }
        bool operator()(const CircleData& c) const {
            if (c.radius <= 0) {
                return visit(pointPiece(flat(c.center)));
            }
            return visit(ArcPiece{flat(c.center), c.radius, 0, kTwoPi});
        }
        bool operator()(const PolylineData& p) const {
            const auto& v = p.vertices;
            if (v.size() == 1) {
                return visit(pointPiece({v[0].x, v[0].y}));
            }
            for (std::size_t i = 0; i + 1 < v.size(); ++i) {
                if (visitBulge(v[i], v[i + 1], visit)) {
                    return true;
                }
            }
            if (p.closure == Closure::Closed && v.size() > 1) {
                return visitBulge(v.back(), v.front(), visit);
            }
            return false;
        }
        bool operator()(const PointData& p) const { return visit(pointPiece(flat(p.position))); }
        bool operator()(const Polyline2dData& p) const { return (*this)(p.path); }
        bool operator()(const EllipseData& e) const {
            Point2 u{e.majorAxis.x, e.majorAxis.y};
            Point2 v = Point2{-u.y, u.x} * e.ratio;
            double sweep = parameterSweep(e);
            if (std::abs(cross(u, v)) <= 1e-12 * dot(u, u)) {
                // Flat as a line (or a point): its chords are exact enough.
                constexpr int kChords = 16;
                for (int i = 0; i < kChords; ++i) {
                    Point3 a = pointOn(e, e.startParam + sweep * i / kChords);
                    Point3 b = pointOn(e, e.startParam + sweep * (i + 1) / kChords);
                    if (visit(Segment{flat(a), flat(b)})) {
                        return true;
                    }
                }
                return false;
            }
            return visit(EllipsePiece{flat(e.center), u, v, e.startParam, sweep});
        }
        bool operator()(const SplineData& s) const {
            std::vector<Point3> points = splinePoints(s, kSplineSegmentsPerSpan);
            if (points.size() == 1) {
                return visit(pointPiece(flat(points[0])));
            }
            for (std::size_t i = 0; i + 1 < points.size(); ++i) {
                if (visit(Segment{flat(points[i]), flat(points[i + 1])})) {
                    return true;
                }
            }
            return false;
        }
        bool operator()(const HatchData& h) const {
            for (const HatchLoop& loop : h.loops) {
                for (const HatchEdge& edge : loop.edges) {
                    if (std::visit(*this, edge)) {
                        return true;
                    }
                }
            }
            return false;
        }
        bool quad(const std::array<Point3, 4>& c, std::array<int, 4> order, int hiddenEdges) const {
            for (std::size_t i = 0; i < 4; ++i) {
                if ((hiddenEdges & (1 << i)) != 0) {
                    continue;
                }
                auto from = static_cast<std::size_t>(order[i]);
                auto to = static_cast<std::size_t>(order[(i + 1) % 4]);
                if (visit(Segment{flat(c[from]), flat(c[to])})) {
                    return true;
                }
            }
            return false;
        }
        bool operator()(const SolidData& q) const { return quad(q.corners, {0, 1, 3, 2}, 0); }
        bool operator()(const TraceData& q) const { return quad(q.corners, {0, 1, 3, 2}, 0); }
        bool operator()(const FaceData& q) const { return quad(q.corners, {0, 1, 2, 3}, q.invisibleEdges & 0xF); }
        bool compound(const Geometry& g) const {
            std::vector<Geometry> parts;
            explode(g, parts);
            for (const Geometry& part : parts) {
                if (std::visit(*this, part)) {
                    return true;
                }
            }
            return false;
        }
        bool operator()(const InsertData& i) const { return compound(i); }
        bool operator()(const DimensionData& d) const { return compound(d); }
        bool operator()(const MTextData& m) const { return compound(m); }
        bool operator()(const TextData& t) const {
            auto c = textCorners(t);
            for (std::size_t i = 0; i < 4; ++i) {
                if (visit(Segment{c[i], c[(i + 1) % 4]})) {
                    return true;
                }
            }
            return false;
        }
    };
    return std::visit(Visitor{visit}, g);
}

template <class Piece>
Point2 startOf(const Piece& piece) {
    return pointAt(piece, 0);
}

void extend(Box& box, Point2 p) {
    if (box.isEmpty()) {
        box = {p.x, p.y, p.x, p.y};
        return;
    }
    box.minX = std::min(box.minX, p.x);
    box.minY = std::min(box.minY, p.y);
    box.maxX = std::max(box.maxX, p.x);
    box.maxY = std::max(box.maxY, p.y);
}

void extend(Box& box, const Segment& s) {
    extend(box, s.a);
    extend(box, s.b);
}

void extend(Box& box, const EllipsePiece& e) {
    extend(box, pointAt(e, 0));
    extend(box, pointAt(e, 1));
    for (double a : {std::atan2(e.v.x, e.u.x), std::atan2(e.v.y, e.u.y)}) {
        for (double angle : {a, a + std::numbers::pi}) {
            if (withinSweep(e, angle)) {
                extend(box, e.c + e.u * std::cos(angle) + e.v * std::sin(angle));
            }
        }
    }
}

void extend(Box& box, const ArcPiece& a) {
    extend(box, pointAt(a, 0));
    extend(box, pointAt(a, 1));
    for (int quarter = 0; quarter < 4; ++quarter) {
        double angle = quarter * std::numbers::pi / 2;
        if (normalizeAngle(angle - a.start) <= a.sweep) {
            extend(box, Point2{a.c.x + a.r * std::cos(angle), a.c.y + a.r * std::sin(angle)});
        }
    }
}

// The edge a-b crosses the ray from p in the +x direction (the even-odd rule counts these).
bool crossesRayToTheRight(Point2 a, Point2 b, Point2 p) {
    if ((a.y > p.y) == (b.y > p.y)) {
        return false;
    }
    if (const double k = scaleFor({a, b, p}); k != 1) {
        a = a * k;
        b = b * k;
        p = p * k;
    }
    return p.x < a.x + (p.y - a.y) / (b.y - a.y) * (b.x - a.x);
}

struct Polygon {
    std::span<const Point2> points;
    Segment edge(std::size_t i) const { return {points[i], points[(i + 1) % points.size()]}; }
    std::size_t edgeCount() const { return points.size(); }
};

// Inside the closed polygon or on its boundary (even-odd rule).
bool insideOrOn(const Polygon& polygon, Point2 p) {
    std::size_t n = polygon.edgeCount();
    if (n == 0) {
        return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
        Segment e = polygon.edge(i);
        if (p.x < std::min(e.a.x, e.b.x) - kTolerance || p.x > std::max(e.a.x, e.b.x) + kTolerance ||
            p.y < std::min(e.a.y, e.b.y) - kTolerance || p.y > std::max(e.a.y, e.b.y) + kTolerance) {
            continue;
        }
        if (distanceTo(e, p) <= kTolerance) {
            return true;
        }
    }
    bool inside = false;
    for (std::size_t i = 0; i < n; ++i) {
        if (crossesRayToTheRight(polygon.points[i], polygon.points[(i + 1) % n], p)) {
            inside = !inside;
        }
    }
    return inside;
}

// A piece lies inside the closed polygon if every stretch between the places where it meets the boundary
// lies inside: test its ends and the middle of every stretch.
template <class Piece>
bool pieceInside(const Piece& piece, const Polygon& polygon) {
    std::vector<double> cuts{0.0, 1.0};
    for (std::size_t i = 0; i < polygon.edgeCount(); ++i) {
        meetings(piece, polygon.edge(i), cuts);
    }
    std::sort(cuts.begin(), cuts.end());
    if (!insideOrOn(polygon, pointAt(piece, 0)) || !insideOrOn(polygon, pointAt(piece, 1))) {
        return false;
    }
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
        if (cuts[i + 1] - cuts[i] > 1e-12 && !insideOrOn(polygon, pointAt(piece, (cuts[i] + cuts[i + 1]) / 2))) {
            return false;
        }
    }
    return true;
}

template <class Piece>
bool pieceTouchesEdges(const Piece& piece, std::span<const Point2> points, Closure closure) {
    std::size_t n = points.size();
    if (n == 1) {
        return distanceTo(piece, points[0]) <= kTolerance;
    }
    Box near;
    extend(near, piece);
    near = {near.minX - kTolerance, near.minY - kTolerance, near.maxX + kTolerance, near.maxY + kTolerance};
    std::size_t edges = closure == Closure::Closed ? n : n - 1;
    for (std::size_t i = 0; i < edges; ++i) {
        Point2 a = points[i];
        Point2 b = points[(i + 1) % n];
        // Most edges pass far from a piece: their boxes do not even meet.
        if (std::max(a.x, b.x) < near.minX || std::min(a.x, b.x) > near.maxX || std::max(a.y, b.y) < near.minY ||
            std::min(a.y, b.y) > near.maxY) {
            continue;
        }
        if (distanceTo(piece, Segment{a, b}) <= kTolerance) {
            return true;
        }
    }
    return false;
}

// Text is an area: a point inside its rectangle counts as on it.
bool insideText(const TextData& t, Point2 p) {
    auto c = textCorners(t);
    return insideOrOn(Polygon{c}, p);
}

// True when p lies in the rectangle of the text, or of a text among the parts of a compound entity.
bool insideSomeText(const Geometry& g, Point2 p) {
    if (const auto* t = std::get_if<TextData>(&g)) {
        return insideText(*t, p);
    }
    if (!isCompound(g)) {
        return false;
    }
    std::vector<Geometry> parts;
    explode(g, parts);
    return std::any_of(parts.begin(), parts.end(), [&](const Geometry& part) {
        const auto* t = std::get_if<TextData>(&part);
        return t != nullptr && insideText(*t, p);
    });
}

bool hasPieces(const Geometry& g) {
    if (const auto* p = std::get_if<PolylineData>(&g)) {
        return !p->vertices.empty();
    }
    if (g.index() <= static_cast<std::size_t>(EntityKind::Text)) {
        return true;
    }
    return forEachPiece(g, [](const auto&) { return true; });
}

} // namespace

BoxPlace placeOf(const Box& box, std::span<const Point2> polygon) {
    if (polygon.empty() || box.isEmpty()) {
        return BoxPlace::Outside;
    }
    Box near{box.minX - kTolerance, box.minY - kTolerance, box.maxX + kTolerance, box.maxY + kTolerance};
    const std::array<Point2, 4> corners{Point2{near.minX, near.minY}, Point2{near.maxX, near.minY},
                                        Point2{near.maxX, near.maxY}, Point2{near.minX, near.maxY}};
    std::size_t n = polygon.size();
    for (std::size_t i = 0; i < n; ++i) {
        Point2 a = polygon[i];
        Point2 b = polygon[(i + 1) % n];
        if (std::max(a.x, b.x) < near.minX || std::min(a.x, b.x) > near.maxX || std::max(a.y, b.y) < near.minY ||
            std::min(a.y, b.y) > near.maxY) {
            continue;
        }
        // With their boxes overlapping, an edge meets the box unless all its corners lie strictly on one
        // side of the edge's line.
        int above = 0;
        int below = 0;
        const double k = scaleFor({a, b, corners[0], corners[2]});
        for (Point2 c : corners) {
            double side = cross(b * k - a * k, c * k - a * k);
            above += side > 0 ? 1 : 0;
            below += side < 0 ? 1 : 0;
        }
        if (above != 4 && below != 4) {
            return BoxPlace::Straddling;
        }
    }
    // No edge comes near the box, so all of it lies on the side its centre does.
    Point2 centre{box.minX / 2 + box.maxX / 2, box.minY / 2 + box.maxY / 2};
    bool inside = false;
    for (std::size_t i = 0; i < n; ++i) {
        if (crossesRayToTheRight(polygon[i], polygon[(i + 1) % n], centre)) {
            inside = !inside;
        }
    }
    return inside ? BoxPlace::Inside : BoxPlace::Outside;
}

Box Box::of(Point2 a, Point2 b) {
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

std::array<Point2, 4> textCorners(const TextData& t) {
    std::size_t codePoints = 0;
    for (unsigned char ch : t.text) {
        if ((ch & 0xC0) != 0x80) {
            ++codePoints;
        }
    }
    double w = 0.6 * t.height * static_cast<double>(codePoints);
    double h = t.height;
    double cs = std::cos(t.rotation);
    double sn = std::sin(t.rotation);
    Point2 o = flat(t.position);
    Point2 along{cs, sn};
    Point2 up{-sn, cs};
    return {o, o + along * w, o + along * w + up * h, o + up * h};
}

Box boundingBox(const Geometry& g) {
    Box box;
    forEachPiece(g, [&](const auto& piece) {
        extend(box, piece);
        return false;
    });
    return box;
}

double distanceTo(const Geometry& g, Point2 p) {
    if (insideSomeText(g, p)) {
        return 0;
    }
    double best = kInfinity;
    forEachPiece(g, [&](const auto& piece) {
        best = std::min(best, distanceTo(piece, p));
        return best == 0;
    });
    return best;
}

bool isInside(const Geometry& g, const Box& window) {
    Box b = boundingBox(g);
    if (b.isEmpty() || window.isEmpty()) {
        return false;
    }
    return b.minX >= window.minX - kTolerance && b.maxX <= window.maxX + kTolerance &&
           b.minY >= window.minY - kTolerance && b.maxY <= window.maxY + kTolerance;
}

bool isInside(const Geometry& g, std::span<const Point2> polygon) {
    if (polygon.empty() || !hasPieces(g)) {
        return false;
    }
    Polygon poly{polygon};
    bool outside = forEachPiece(g, [&](const auto& piece) { return !pieceInside(piece, poly); });
    return !outside;
}

bool touches(const Geometry& g, const Box& window) {
    if (window.isEmpty()) {
        return false;
    }
    Box b = boundingBox(g);
    if (b.isEmpty() || b.minX > window.maxX + kTolerance || b.maxX < window.minX - kTolerance ||
        b.minY > window.maxY + kTolerance || b.maxY < window.minY - kTolerance) {
        return false;
    }
    if (isInside(g, window)) {
        return true;
    }
    std::array<Point2, 4> corners{Point2{window.minX, window.minY}, Point2{window.maxX, window.minY},
                                  Point2{window.maxX, window.maxY}, Point2{window.minX, window.maxY}};
    return touches(g, corners);
}

bool touches(const Geometry& g, std::span<const Point2> polygon) {
    if (polygon.empty() || !hasPieces(g)) {
        return false;
    }
    Polygon poly{polygon};
    bool met = forEachPiece(g, [&](const auto& piece) {
        return pieceTouchesEdges(piece, polygon, Closure::Closed) || insideOrOn(poly, startOf(piece));
    });
    if (met) {
        return true;
    }
    // A polygon wholly within a text's rectangle.
    return insideSomeText(g, polygon[0]);
}

bool crossesFence(const Geometry& g, std::span<const Point2> fence) {
    if (fence.empty() || !hasPieces(g)) {
        return false;
    }
    bool met = forEachPiece(g, [&](const auto& piece) { return pieceTouchesEdges(piece, fence, Closure::Open); });
    if (met) {
        return true;
    }
    // A fence wholly within a text's rectangle.
    return insideSomeText(g, fence[0]);
}

} // namespace drawhost::model
