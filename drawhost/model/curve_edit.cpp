#include "drawhost/model/curve_edit.h"

#include "drawhost/model/plane.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <sstream>
#include <string_view>
#include <utility>

namespace drawhost::model {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kTwoPi = 2 * std::numbers::pi;
constexpr double kInfinity = std::numeric_limits<double>::infinity();
// Parameters closer than this are one place on a curve (a piece's parameter runs from 0 to 1).
constexpr double kSameParameter = 1e-9;

using namespace plane;

Point2 unit(Point2 a) { return a * (1 / length(a)); }
Point2 leftOf(Point2 a) { return {-a.y, a.x}; }
double angleOf(Point2 v) { return std::atan2(v.y, v.x); }

// How far a point may lie from a curve and still be on it: kTolerance, growing with the coordinates so
// that rounding in a crossing of curves far from the origin still lands on both.
double slackAt(Point2 p) { return kTolerance * (1 + std::max(std::abs(p.x), std::abs(p.y))); }

double normalized(double a) {
    double r = std::fmod(a, kTwoPi);
    if (r < 0) {
        r += kTwoPi;
    }
    return r >= kTwoPi ? 0 : r;
}

std::string number(double v) {
    std::ostringstream out;
    out.precision(10);
    out << v;
    return out.str();
}

[[noreturn]] void refuse(CurveEditFault fault, const std::string& message) { throw CurveEditError(fault, message); }

// A straight segment from a to b, or an arc about c of radius r from angle start through sweep (counter-
// clockwise when positive); a and b are an arc's ends too. Parameter t runs from 0 at a to 1 at b.
struct Piece {
    enum class Shape { Segment, Arc };
    Shape shape = Shape::Segment;
    Point2 a;
    Point2 b;
    Point2 c;
    double r = 0;
    double start = 0;
    double sweep = 0;

    bool isArc() const { return shape == Shape::Arc; }
};

Piece segmentPiece(Point2 a, Point2 b) { return {Piece::Shape::Segment, a, b, {}, 0, 0, 0}; }

Piece arcPiece(Point2 c, double r, double start, double sweep) {
    const Point2 a = c + Point2{std::cos(start), std::sin(start)} * r;
    const Point2 b = c + Point2{std::cos(start + sweep), std::sin(start + sweep)} * r;
    return {Piece::Shape::Arc, a, b, c, r, start, sweep};
}

Point2 pointAt(const Piece& p, double t) {
    if (!p.isArc()) {
        return p.a + (p.b - p.a) * t;
    }
    const double angle = p.start + p.sweep * t;
    return p.c + Point2{std::cos(angle), std::sin(angle)} * p.r;
}

// The direction of travel at parameter t (a unit vector).
Point2 directionAt(const Piece& p, double t) {
    if (!p.isArc()) {
        return unit(p.b - p.a);
    }
    const double angle = p.start + p.sweep * t;
    const Point2 ccw{-std::sin(angle), std::cos(angle)};
    return p.sweep > 0 ? ccw : ccw * -1;
}

// How far along an arc's own direction from its start the angle of q lies, in [0, 2 pi).
double turnFromStart(const Piece& p, Point2 q) {
    const double a = angleOf(q - p.c) - p.start;
    return normalized(p.sweep > 0 ? a : -a);
}

// The parameter of q on the piece's line or circle (a segment's runs past 0 and 1; an arc's is its turn
// from the start over its sweep, in [0, 2 pi / |sweep|)).
double carrierParameter(const Piece& p, Point2 q) {
    if (!p.isArc()) {
        const Point2 d = p.b - p.a;
        return dot(q - p.a, d) / dot(d, d);
    }
    return turnFromStart(p, q) / std::abs(p.sweep);
}

// The parameter of q when it lies on the piece itself; nullopt off it.
std::optional<double> parameterOn(const Piece& p, Point2 q) {
    const double slack = slackAt(q);
    if (!p.isArc()) {
        const Point2 d = p.b - p.a;
        const double len = length(d);
        if (std::abs(cross(d, q - p.a)) / len > slack) {
            return std::nullopt;
        }
        const double t = dot(q - p.a, d) / (len * len);
        const double tSlack = slack / len;
        if (t < -tSlack || t > 1 + tSlack) {
            return std::nullopt;
        }
        return std::clamp(t, 0.0, 1.0);
    }
    if (std::abs(distance(q, p.c) - p.r) > slack) {
        return std::nullopt;
    }
    const double turn = turnFromStart(p, q);
    const double span = std::abs(p.sweep);
    const double angleSlack = slack / p.r;
    if (turn <= span + angleSlack) {
        return std::min(turn / span, 1.0);
    }
    if (turn >= kTwoPi - angleSlack) {
        return 0.0;
    }
    return std::nullopt;
}

// The parameter of the piece's point nearest q, and how far that point is.
struct Nearest {
    double t = 0;
    double distance = kInfinity;
};
Nearest nearestOn(const Piece& p, Point2 q) {
    if (!p.isArc()) {
        const Point2 d = p.b - p.a;
        const double t = std::clamp(dot(q - p.a, d) / dot(d, d), 0.0, 1.0);
        return {t, distance(q, pointAt(p, t))};
    }
    if (distance(q, p.c) > 0) {
        const double turn = turnFromStart(p, q);
        if (turn <= std::abs(p.sweep)) {
            const double t = turn / std::abs(p.sweep);
            return {t, distance(q, pointAt(p, t))};
        }
    }
    const double toA = distance(q, p.a);
    const double toB = distance(q, p.b);
    return toA <= toB ? Nearest{0, toA} : Nearest{1, toB};
}

// The points where a line through a and b meets the circle about c of radius r; one where it touches.
void lineMeetsCircle(Point2 a, Point2 b, Point2 c, double r, std::vector<Point2>& out) {
    const Point2 d = unit(b - a);
    const Point2 foot = a + d * dot(c - a, d);
    const double h = distance(foot, c);
    const double slack = slackAt(foot);
    if (h > r + slack) {
        return;
    }
    if (h >= r - slack) {
        out.push_back(foot);
        return;
    }
    const double half = std::sqrt(r * r - h * h);
    out.push_back(foot - d * half);
    out.push_back(foot + d * half);
}

void circleMeetsCircle(Point2 c1, double r1, Point2 c2, double r2, std::vector<Point2>& out) {
    const double d = distance(c1, c2);
    const double slack = slackAt(c1) + slackAt(c2);
    if (d <= slack || d > r1 + r2 + slack || d < std::abs(r1 - r2) - slack) {
        return;
    }
    const double along = (d * d + r1 * r1 - r2 * r2) / (2 * d);
    const double h2 = r1 * r1 - along * along;
    const Point2 u = (c2 - c1) * (1 / d);
    const Point2 base = c1 + u * along;
    const double h = h2 > 0 ? std::sqrt(h2) : 0;
    if (h <= slack) {
        out.push_back(base);
        return;
    }
    out.push_back(base - leftOf(u) * h);
    out.push_back(base + leftOf(u) * h);
}

bool parallel(const Piece& p, const Piece& q) {
    const Point2 d = p.b - p.a;
    const Point2 f = q.b - q.a;
    return std::abs(cross(d, f)) <= 1e-12 * length(d) * length(f);
}

// Where the line or circle of p meets that of q.
std::vector<Point2> carrierMeets(const Piece& p, const Piece& q) {
    std::vector<Point2> out;
    if (!p.isArc() && !q.isArc()) {
        if (!parallel(p, q)) {
            const Point2 d = p.b - p.a;
            const Point2 f = q.b - q.a;
            out.push_back(p.a + d * (cross(q.a - p.a, f) / cross(d, f)));
        }
    } else if (!p.isArc()) {
        lineMeetsCircle(p.a, p.b, q.c, q.r, out);
    } else if (!q.isArc()) {
        lineMeetsCircle(q.a, q.b, p.c, p.r, out);
    } else {
        circleMeetsCircle(p.c, p.r, q.c, q.r, out);
    }
    return out;
}

// A curve as pieces in the order of travel; a closed one ends where it starts.
struct Curve {
    std::vector<Piece> pieces;
    bool closed = false;
    double z = 0;
    EntityKind kind = EntityKind::Line;

    double end() const { return static_cast<double>(pieces.size()); }
};

// A bulge's arc from a to b (a and b differ, bulge is not 0).
Piece bulgePiece(Point2 a, Point2 b, double bulge) {
    const double sweep = 4 * std::atan(bulge);
    const Point2 chord = b - a;
    const double len = length(chord);
    // The centre lies off the chord's middle by (len / 2) / tan(sweep / 2), to the left for a positive bulge.
    const Point2 c = (a + b) * 0.5 + leftOf(chord) * ((1 - bulge * bulge) / (4 * bulge));
    return arcPiece(c, len * (1 + bulge * bulge) / (4 * std::abs(bulge)), angleOf(a - c), sweep);
}

Curve curveOf(const Geometry& g) {
    Curve out;
    out.kind = static_cast<EntityKind>(g.index());
    if (const auto* line = std::get_if<LineData>(&g)) {
        out.z = line->start.z;
        out.pieces.push_back(segmentPiece(flat(line->start), flat(line->end)));
    } else if (const auto* arc = std::get_if<ArcData>(&g)) {
        double sweep = normalized(arc->endAngle - arc->startAngle);
        out.z = arc->center.z;
        out.pieces.push_back(arcPiece(flat(arc->center), arc->radius, arc->startAngle, sweep == 0 ? kTwoPi : sweep));
    } else if (const auto* circle = std::get_if<CircleData>(&g)) {
        out.z = circle->center.z;
        out.closed = true;
        out.pieces.push_back(arcPiece(flat(circle->center), circle->radius, 0, kTwoPi));
    } else if (const auto* poly = std::get_if<PolylineData>(&g)) {
        out.z = poly->elevation;
        out.closed = poly->closure == Closure::Closed;
        const std::vector<PolylineVertex>& v = poly->vertices;
        const std::size_t n = v.size();
        const std::size_t segments = out.closed ? n : (n == 0 ? 0 : n - 1);
        for (std::size_t i = 0; i < segments; ++i) {
            const Point2 a{v[i].x, v[i].y};
            const Point2 b{v[(i + 1) % n].x, v[(i + 1) % n].y};
            if (a == b) {
                continue; // a repeated vertex draws nothing
            }
            out.pieces.push_back(v[i].bulge == 0 ? segmentPiece(a, b) : bulgePiece(a, b, v[i].bulge));
        }
    } else {
        refuse(CurveEditFault::NotACurve, "Only lines, arcs, circles and polylines can be edited this way.");
    }
    const bool degenerate = out.pieces.empty() || std::any_of(out.pieces.begin(), out.pieces.end(), [](const Piece& p) {
                                return p.isArc() ? !(p.r > 0) : p.a == p.b;
                            });
    if (degenerate) {
        refuse(CurveEditFault::NotACurve, "The object has no length to edit.");
    }
    return out;
}

ArcData arcDataOf(const Piece& p, double z) {
    const double start = p.sweep > 0 ? p.start : p.start + p.sweep;
    return {{p.c.x, p.c.y, z}, p.r, normalized(start), normalized(start + std::abs(p.sweep))};
}

double bulgeOf(const Piece& p) { return p.isArc() ? std::tan(p.sweep / 4) : 0; }

PolylineData polylineOf(const Curve& c) {
    PolylineData out;
    out.elevation = c.z;
    out.closure = c.closed ? Closure::Closed : Closure::Open;
    for (const Piece& p : c.pieces) {
        out.vertices.push_back({p.a.x, p.a.y, bulgeOf(p)});
    }
    if (!c.closed) {
        out.vertices.push_back({c.pieces.back().b.x, c.pieces.back().b.y, 0});
    }
    return out;
}

// The curve as a geometry of `kind`: a line, an arc (a circle's part), a circle or a polyline.
Geometry geometryOf(const Curve& c, EntityKind kind) {
    switch (kind) {
    case EntityKind::Line:
        return LineData{{c.pieces[0].a.x, c.pieces[0].a.y, c.z}, {c.pieces[0].b.x, c.pieces[0].b.y, c.z}};
    case EntityKind::Circle:
        if (c.closed) {
            return CircleData{{c.pieces[0].c.x, c.pieces[0].c.y, c.z}, c.pieces[0].r};
        }
        return arcDataOf(c.pieces[0], c.z);
    case EntityKind::Arc:
        return arcDataOf(c.pieces[0], c.z);
    default:
        return polylineOf(c);
    }
}

// A line keeps the height of each end it keeps (a sloping line's new ends lie on it).
Geometry lineAlong(const LineData& original, Point2 a, Point2 b) {
    const Point2 s = flat(original.start);
    const Point2 d = flat(original.end) - s;
    const double len2 = dot(d, d);
    const auto zAt = [&](Point2 q) {
        const double t = len2 == 0 ? 0 : dot(q - s, d) / len2;
        return original.start.z + (original.end.z - original.start.z) * t;
    };
    return LineData{{a.x, a.y, zAt(a)}, {b.x, b.y, zAt(b)}};
}

Geometry geometryLike(const Geometry& original, const Curve& c, EntityKind kind) {
    if (const auto* line = std::get_if<LineData>(&original)) {
        return lineAlong(*line, c.pieces[0].a, c.pieces[0].b);
    }
    return geometryOf(c, kind);
}

Piece partOf(const Piece& p, double t0, double t1) {
    if (!p.isArc()) {
        return segmentPiece(pointAt(p, t0), pointAt(p, t1));
    }
    return arcPiece(p.c, p.r, p.start + p.sweep * t0, p.sweep * (t1 - t0));
}

// The open curve from path parameter s0 to s1 (s0 < s1); on a closed curve s1 may pass its end once.
Curve between(const Curve& c, double s0, double s1) {
    Curve out;
    out.z = c.z;
    out.kind = c.kind;
    const std::size_t n = c.pieces.size();
    if (c.kind == EntityKind::Circle) {
        out.pieces.push_back(partOf(c.pieces[0], s0, s1)); // one arc, across the circle's start if need be
        return out;
    }
    for (auto i = static_cast<std::size_t>(std::floor(s0)); static_cast<double>(i) < s1; ++i) {
        const double t0 = std::max(s0 - static_cast<double>(i), 0.0);
        const double t1 = std::min(s1 - static_cast<double>(i), 1.0);
        if (t1 - t0 > kSameParameter) {
            out.pieces.push_back(partOf(c.pieces[i % n], t0, t1));
        }
    }
    return out;
}

// The path parameters (piece index + parameter on it) where `edge` meets c.
void crossings(const Curve& c, const Curve& edge, std::vector<double>& out) {
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
        for (const Piece& e : edge.pieces) {
            for (const Point2 q : carrierMeets(c.pieces[i], e)) {
                const auto t = parameterOn(c.pieces[i], q);
                if (t && parameterOn(e, q)) {
                    out.push_back(static_cast<double>(i) + *t);
                }
            }
        }
    }
}

// The piece nearest q (the first of two at a vertex) and the parameter of its point nearest q.
std::pair<std::size_t, double> nearestPlace(const Curve& c, Point2 q) {
    Nearest best;
    std::size_t at = 0;
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
        const Nearest n = nearestOn(c.pieces[i], q);
        if (n.distance < best.distance) {
            best = n;
            at = i;
        }
    }
    return {at, best.t};
}

double nearestParameter(const Curve& c, Point2 q) {
    const auto [piece, t] = nearestPlace(c, q);
    return static_cast<double>(piece) + t;
}

std::size_t nearestPiece(const Curve& c, Point2 q) { return nearestPlace(c, q).first; }

// ---- offset ------------------------------------------------------------------------------------------

// The piece moved `left` to the left of its direction of travel (negative: to the right).
Piece offsetPiece(const Piece& p, double left, std::string_view what) {
    if (!p.isArc()) {
        const Point2 shift = leftOf(unit(p.b - p.a)) * left;
        return segmentPiece(p.a + shift, p.b + shift);
    }
    // Left of a counter-clockwise arc is towards its centre.
    const double r = p.sweep > 0 ? p.r - left : p.r + left;
    if (r <= slackAt(p.c)) {
        refuse(CurveEditFault::Vanishes, std::string(what) + " of radius " + number(p.r) + " offset by " +
                                             number(std::abs(left)) + " towards its centre has no radius left.");
    }
    return arcPiece(p.c, r, p.start, p.sweep);
}

// The two pieces made to meet at their lines' or circles' crossing nearest `corner` (the original vertex);
// false when those do not meet.
bool meet(Piece& before, Piece& after, Point2 corner) {
    if (distance(before.b, after.a) <= slackAt(corner)) {
        return true; // tangent pieces stay tangent
    }
    const std::vector<Point2> meets = carrierMeets(before, after);
    if (meets.empty()) {
        return false;
    }
    const Point2 j = *std::min_element(meets.begin(), meets.end(),
                                       [&](Point2 x, Point2 y) { return distance(x, corner) < distance(y, corner); });
    const auto turnTo = [](const Piece& p, double angle, bool atEnd) {
        // The change of angle taken the short way, so an arc grows or shrinks a little, never wraps.
        const double from = atEnd ? p.start + p.sweep : p.start;
        double delta = std::remainder(angle - from, kTwoPi);
        return atEnd ? arcPiece(p.c, p.r, p.start, p.sweep + delta)
                     : arcPiece(p.c, p.r, p.start + delta, p.sweep - delta);
    };
    before = before.isArc() ? turnTo(before, angleOf(j - before.c), true) : segmentPiece(before.a, j);
    after = after.isArc() ? turnTo(after, angleOf(j - after.c), false) : segmentPiece(j, after.b);
    return true;
}

Curve offsetPolyline(const Curve& c, double left) {
    std::vector<Piece> moved;
    moved.reserve(c.pieces.size());
    for (const Piece& p : c.pieces) {
        moved.push_back(offsetPiece(p, left, "An arc segment"));
    }
    const std::size_t n = moved.size();
    const std::size_t joins = c.closed ? n : n - 1;
    // Where two offset pieces do not meet, a straight piece joins them; it goes after the piece it follows.
    std::vector<std::optional<Piece>> bridges(n);
    for (std::size_t i = 0; i < joins; ++i) {
        Piece& before = moved[i];
        Piece& after = moved[(i + 1) % n];
        if (!meet(before, after, c.pieces[i].b)) {
            bridges[i] = segmentPiece(before.b, after.a);
        }
    }
    Curve out;
    out.closed = c.closed;
    out.z = c.z;
    out.kind = c.kind;
    for (std::size_t i = 0; i < n; ++i) {
        out.pieces.push_back(moved[i]);
        if (bridges[i]) {
            out.pieces.push_back(*bridges[i]);
        }
    }
    return out;
}

// ---- fillet ------------------------------------------------------------------------------------------

enum class End { Start, Finish };

// The piece with one end moved to q, a point of its line or circle.
Piece reached(const Piece& p, Point2 q, End end) {
    if (!p.isArc()) {
        return end == End::Start ? segmentPiece(q, p.b) : segmentPiece(p.a, q);
    }
    const double sign = p.sweep > 0 ? 1 : -1;
    const double turn = turnFromStart(p, q);
    if (end == End::Finish) {
        return arcPiece(p.c, p.r, p.start, sign * turn);
    }
    const double span = std::abs(p.sweep);
    const double back = turn <= span ? span - turn : span + (kTwoPi - turn);
    return arcPiece(p.c, p.r, angleOf(q - p.c), sign * back);
}

// Which end of a lone piece goes to q so that the part around the pick stays.
End endTowards(const Piece& p, Point2 q, double pick) {
    if (!p.isArc()) {
        return pick < carrierParameter(p, q) ? End::Finish : End::Start;
    }
    const double turn = turnFromStart(p, q);
    const double span = std::abs(p.sweep);
    if (turn <= span) {
        return pick * span < turn ? End::Finish : End::Start;
    }
    return turn - span <= kTwoPi - turn ? End::Finish : End::Start;
}

// One of FILLET's two curves: the piece that moves, and how to put the curve together again.
struct Operand {
    Geometry original;
    Curve curve;
    std::size_t index = 0;     // of the piece that moves
    std::optional<End> moving; // the end of a polyline's first or last piece; nullopt: as the pick says
    bool fixed = false;        // a circle: touched, never cut
    double pick = 0;           // the pick's parameter on the piece
    Point2 pickPoint;          // the piece's point nearest the pick

    const Piece& piece() const { return curve.pieces[index]; }
};

Operand operandOf(const Geometry& g, Point2 pick) {
    Operand op;
    op.original = g;
    op.curve = curveOf(g);
    op.fixed = op.curve.kind == EntityKind::Circle;
    op.index = nearestPiece(op.curve, pick);
    if (op.curve.kind == EntityKind::Polyline) {
        const std::size_t last = op.curve.pieces.size() - 1;
        if (op.curve.closed || (op.index != 0 && op.index != last)) {
            refuse(CurveEditFault::InnerSegment,
                   "A polyline is filleted with another object by its first or last segment.");
        }
        if (last != 0) {
            op.moving = op.index == 0 ? End::Start : End::Finish;
        }
    }
    const Nearest n = nearestOn(op.piece(), pick);
    op.pick = n.t;
    op.pickPoint = pointAt(op.piece(), n.t);
    return op;
}

// The operand's piece moved to q, and the direction in which the kept curve leaves q (into the fillet).
struct Moved {
    Piece piece;
    Point2 leaving;
};
Moved moveTo(const Operand& op, Point2 q) {
    const End end = op.moving ? *op.moving : endTowards(op.piece(), q, op.pick);
    const Piece p = reached(op.piece(), q, end);
    const Point2 leaving = end == End::Finish ? directionAt(p, 1) : directionAt(p, 0) * -1;
    return {p, leaving};
}

Geometry rebuilt(const Operand& op, const Piece& p) {
    if (op.fixed) {
        return op.original;
    }
    Curve c = op.curve;
    c.pieces[op.index] = p;
    return geometryLike(op.original, c, op.curve.kind);
}

// The point of the piece's line or circle nearest q.
Point2 footOn(const Piece& p, Point2 q) {
    if (!p.isArc()) {
        const Point2 d = unit(p.b - p.a);
        return p.a + d * dot(q - p.a, d);
    }
    return p.c + unit(q - p.c) * p.r;
}

// The lines or circles at `r` from the piece's own: a line's two parallels, a circle's two concentric ones.
std::vector<Piece> parallels(const Piece& p, double r) {
    std::vector<Piece> out;
    if (!p.isArc()) {
        const Point2 shift = leftOf(unit(p.b - p.a)) * r;
        out.push_back(segmentPiece(p.a + shift, p.b + shift));
        out.push_back(segmentPiece(p.a - shift, p.b - shift));
        return out;
    }
    out.push_back(arcPiece(p.c, p.r + r, 0, kTwoPi));
    if (std::abs(p.r - r) > slackAt(p.c)) {
        out.push_back(arcPiece(p.c, std::abs(p.r - r), 0, kTwoPi));
    }
    return out;
}

struct Corner {
    Point2 centre;
    Point2 t1;
    Point2 t2;
};

// The arc's centre and tangent points nearest the two picks.
std::optional<Corner> tangentCorner(const Operand& one, const Operand& two, double radius) {
    std::optional<Corner> best;
    double bestScore = kInfinity;
    for (const Piece& a : parallels(one.piece(), radius)) {
        for (const Piece& b : parallels(two.piece(), radius)) {
            for (const Point2 c : carrierMeets(a, b)) {
                const Corner k{c, footOn(one.piece(), c), footOn(two.piece(), c)};
                const double score = distance(k.t1, one.pickPoint) + distance(k.t2, two.pickPoint);
                if (score < bestScore) {
                    bestScore = score;
                    best = k;
                }
            }
        }
    }
    return best;
}

// The arc of less than half a turn about `centre` from t1 to t2, and its direction of travel at each end.
struct Rounding {
    Piece arc;
    Point2 leavingT1; // along the arc from t1
    Point2 arrivingT2;
};
Rounding roundingOf(const Corner& k, double radius) {
    const double a1 = angleOf(k.t1 - k.centre);
    const double sweep = std::remainder(angleOf(k.t2 - k.centre) - a1, kTwoPi);
    const Piece arc = arcPiece(k.centre, radius, a1, sweep);
    return {arc, directionAt(arc, 0), directionAt(arc, 1)};
}

void refuseParallel(const Operand& one, const Operand& two) {
    if (!one.piece().isArc() && !two.piece().isArc() && parallel(one.piece(), two.piece())) {
        refuse(CurveEditFault::Parallel, "The lines are parallel.");
    }
}

} // namespace

bool isEditableCurve(const Geometry& g) {
    return std::holds_alternative<LineData>(g) || std::holds_alternative<ArcData>(g) ||
           std::holds_alternative<CircleData>(g) || std::holds_alternative<PolylineData>(g);
}

std::vector<Point2> intersections(const Geometry& a, const Geometry& b) {
    const Curve ca = curveOf(a);
    const Curve cb = curveOf(b);
    std::vector<Point2> out;
    for (const Piece& p : ca.pieces) {
        for (const Piece& q : cb.pieces) {
            for (const Point2 x : carrierMeets(p, q)) {
                const bool seen =
                    std::any_of(out.begin(), out.end(), [&](Point2 y) { return distance(x, y) <= slackAt(x); });
                if (!seen && parameterOn(p, x) && parameterOn(q, x)) {
                    out.push_back(x);
                }
            }
        }
    }
    return out;
}

Geometry offsetCurve(const Geometry& g, double distanceBy, Point2 side) {
    const Curve c = curveOf(g);
    const std::size_t i = nearestPiece(c, side);
    const Piece& near = c.pieces[i];
    // Which side of the nearest piece the point lies on, as left (+) or right (-) of its travel.
    double left = 0;
    if (!near.isArc()) {
        left = cross(near.b - near.a, side - near.a);
        left /= length(near.b - near.a);
    } else {
        const double outward = distance(side, near.c) - near.r;
        left = near.sweep > 0 ? -outward : outward;
    }
    if (std::abs(left) <= slackAt(side)) {
        refuse(CurveEditFault::OnTheCurve, "The side point lies on the object; pick a point to one side of it.");
    }
    const double by = left > 0 ? distanceBy : -distanceBy;
    if (c.kind == EntityKind::Polyline) {
        return polylineOf(offsetPolyline(c, by));
    }
    const std::string_view what = c.kind == EntityKind::Circle ? "A circle" : "An arc";
    Curve out = c;
    out.pieces[0] = offsetPiece(near, by, what);
    return geometryOf(out, c.kind);
}

Geometry offsetThrough(const Geometry& g, Point2 through) {
    const Curve c = curveOf(g);
    const Piece& near = c.pieces[nearestPiece(c, through)];
    const double by = near.isArc() ? std::abs(distance(through, near.c) - near.r)
                                   : std::abs(cross(near.b - near.a, through - near.a)) / length(near.b - near.a);
    return offsetCurve(g, by, through);
}

std::vector<Geometry> trimmed(const Geometry& object, Point2 pick, std::span<const Geometry> edges) {
    const Curve c = curveOf(object);
    std::vector<double> cuts;
    for (const Geometry& edge : edges) {
        crossings(c, curveOf(edge), cuts);
    }
    const double n = c.end();
    const double at = nearestParameter(c, pick);
    std::vector<Geometry> out;
    if (!c.closed) {
        double lower = -kInfinity;
        double upper = kInfinity;
        for (const double s : cuts) {
            if (s <= kSameParameter || s >= n - kSameParameter) {
                continue; // at an end: nothing to cut there
            }
            if (s <= at) {
                lower = std::max(lower, s);
            } else {
                upper = std::min(upper, s);
            }
        }
        if (lower == -kInfinity && upper == kInfinity) {
            refuse(CurveEditFault::NoCrossing, "No cutting edge crosses the object.");
        }
        if (lower != -kInfinity) {
            out.push_back(geometryLike(object, between(c, 0, lower), c.kind));
        }
        if (upper != kInfinity) {
            out.push_back(geometryLike(object, between(c, upper, n), c.kind));
        }
        return out;
    }
    // Around a closed curve: the nearest crossing ahead of the pick and the nearest behind it.
    double ahead = kInfinity;
    double behind = kInfinity;
    std::vector<double> distinct;
    for (const double s : cuts) {
        const double wrapped = std::fmod(s, n);
        const auto same = [&](double t) {
            const double gap = std::abs(t - wrapped);
            return std::min(gap, n - gap) <= kSameParameter;
        };
        if (std::none_of(distinct.begin(), distinct.end(), same)) {
            distinct.push_back(wrapped);
        }
    }
    if (distinct.size() < 2) {
        refuse(CurveEditFault::NoCrossing,
               "A closed object is trimmed between two crossings; the cutting edges cross it fewer than twice.");
    }
    for (const double s : distinct) {
        ahead = std::min(ahead, std::fmod(s - at + n, n));
        behind = std::min(behind, std::fmod(at - s + n, n));
    }
    const double from = std::fmod(at + ahead, n);
    double to = std::fmod(at - behind + n, n);
    if (to <= from) {
        to += n;
    }
    Curve rest = between(c, from, to);
    rest.closed = false;
    out.push_back(geometryOf(rest, c.kind));
    return out;
}

Geometry extended(const Geometry& object, Point2 pick, std::span<const Geometry> boundaries) {
    Curve c = curveOf(object);
    if (c.closed) {
        refuse(CurveEditFault::NoEnd, c.kind == EntityKind::Circle ? "A circle has no end to extend."
                                                                   : "A closed polyline has no end to extend.");
    }
    const bool atFinish = distance(pick, c.pieces.back().b) < distance(pick, c.pieces.front().a);
    Piece& p = atFinish ? c.pieces.back() : c.pieces.front();
    double nearest = kInfinity;
    std::optional<Point2> reach;
    for (const Geometry& boundary : boundaries) {
        for (const Piece& edge : curveOf(boundary).pieces) {
            for (const Point2 q : carrierMeets(p, edge)) {
                if (!parameterOn(edge, q)) {
                    continue;
                }
                // How far ahead of the end q lies: along the line in the segment's lengths, or the turn.
                double ahead = 0;
                if (!p.isArc()) {
                    const double t = carrierParameter(p, q);
                    ahead = atFinish ? t - 1 : -t;
                } else {
                    const double turn = turnFromStart(p, q);
                    const double span = std::abs(p.sweep);
                    ahead = turn <= span ? 0 : (atFinish ? turn - span : kTwoPi - turn);
                }
                if (ahead > kSameParameter && ahead < nearest) {
                    nearest = ahead;
                    reach = q;
                }
            }
        }
    }
    if (!reach) {
        refuse(CurveEditFault::NoBoundary, "No boundary edge lies ahead of the object's end.");
    }
    p = reached(p, *reach, atFinish ? End::Finish : End::Start);
    return geometryLike(object, c, c.kind);
}

Fillet fillet(const Geometry& first, Point2 pick1, const Geometry& second, Point2 pick2, double radius) {
    const Operand one = operandOf(first, pick1);
    const Operand two = operandOf(second, pick2);
    refuseParallel(one, two);
    if (radius <= 0) {
        const std::vector<Point2> meets = carrierMeets(one.piece(), two.piece());
        if (meets.empty()) {
            refuse(CurveEditFault::NoCorner, "The objects do not meet, even extended.");
        }
        const Point2 x = *std::min_element(meets.begin(), meets.end(), [&](Point2 a, Point2 b) {
            return distance(a, pick1) + distance(a, pick2) < distance(b, pick1) + distance(b, pick2);
        });
        return {rebuilt(one, moveTo(one, x).piece), rebuilt(two, moveTo(two, x).piece), std::nullopt};
    }
    const auto corner = tangentCorner(one, two, radius);
    const std::string noFit = "No arc of radius " + number(radius) + " fits between the objects.";
    if (!corner) {
        refuse(CurveEditFault::NoFit, noFit);
    }
    const Rounding round = roundingOf(*corner, radius);
    const Moved m1 = moveTo(one, corner->t1);
    const Moved m2 = moveTo(two, corner->t2);
    // The arc must carry on where each kept part leaves off; a kept part that turned round to reach its
    // tangent point (the radius is too large for it) fails this.
    const bool carriesOn =
        (one.fixed || dot(m1.leaving, round.leavingT1) > 0) && (two.fixed || dot(m2.leaving, round.arrivingT2) < 0);
    if (!carriesOn) {
        refuse(CurveEditFault::NoFit, noFit);
    }
    return {rebuilt(one, m1.piece), rebuilt(two, m2.piece), arcDataOf(round.arc, one.curve.z)};
}

PolylineData polylineCorner(const PolylineData& p, Point2 pick1, Point2 pick2, double radius) {
    const Curve c = curveOf(p);
    const std::size_t n = c.pieces.size();
    std::size_t i = nearestPiece(c, pick1);
    std::size_t j = nearestPiece(c, pick2);
    // i is the segment before the shared vertex, j the one after it.
    if (j != (i + 1) % n || (!c.closed && j == 0)) {
        std::swap(i, j);
    }
    const bool adjacent = n > 1 && j == (i + 1) % n && (c.closed || j != 0);
    if (!adjacent || c.pieces[i].isArc() || c.pieces[j].isArc()) {
        refuse(CurveEditFault::NotAdjacent, "Only two adjacent straight segments of one polyline can be filleted.");
    }
    if (parallel(c.pieces[i], c.pieces[j])) {
        refuse(CurveEditFault::Parallel, "The lines are parallel.");
    }
    if (radius <= 0) {
        return p;
    }
    Operand one;
    one.curve.pieces = {c.pieces[i]};
    one.moving = End::Finish;
    Operand two;
    two.curve.pieces = {c.pieces[j]};
    two.moving = End::Start;
    // The arc lies in the corner's own angle, its tangent points on the segments: nearest their far ends.
    one.pickPoint = c.pieces[i].a;
    two.pickPoint = c.pieces[j].b;
    const auto corner = tangentCorner(one, two, radius);
    const std::string noFit = "No arc of radius " + number(radius) + " fits between the objects.";
    if (!corner) {
        refuse(CurveEditFault::NoFit, noFit);
    }
    const Rounding round = roundingOf(*corner, radius);
    const Moved m1 = moveTo(one, corner->t1);
    const Moved m2 = moveTo(two, corner->t2);
    if (dot(m1.leaving, round.leavingT1) <= 0 || dot(m2.leaving, round.arrivingT2) >= 0) {
        refuse(CurveEditFault::NoFit, noFit);
    }
    Curve out = c;
    out.pieces[i] = m1.piece;
    out.pieces[j] = m2.piece;
    out.pieces.insert(out.pieces.begin() + static_cast<std::ptrdiff_t>(i) + 1, round.arc);
    return polylineOf(out);
}

} // namespace drawhost::model
