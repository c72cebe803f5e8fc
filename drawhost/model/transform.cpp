/*
 * Moves, turns, scales and mirrors entities and measures lines, arcs and polylines. place is the
 * checked way in: it asks refusalFor, throws PlacementRefused on a reason, and otherwise visits
 * the geometry with the overload of placed for its kind. Those overloads take the map apart into
 * scale, turn and mirror and return new values, but do not check it themselves, so they need a
 * similarity, mirrored or not. The entity overload goes through place and also records the map; a
 * dimension's block sends its entities through that same overload, and placedCopy adds the
 * stricter check for copies before it.
 */
#include "drawhost/model/transform.h"

#include <cmath>
#include <numbers>
#include <string>

namespace drawhost::model {

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;

using Parts = Similarity;

Parts partsOf(const Affine& t) { return similarityOf(t); }

// Flips y before t, which negates the second column and so the determinant's sign: a mirror across
// the x axis becomes the identity.
Affine unmirrored(const Affine& t) { return Affine{t.xx, -t.xy, t.yx, -t.yy, t.dx, t.dy}; }

// Picks the move that keeps base fixed. A half turn about (2, 0) has xx = -1, so dx = 2 - (-2) =
// 4, and x = 2 goes to -2 + 4 = 2.
Affine about(const Point3& base, double xx, double xy, double yx, double yy) {
    return Affine{xx, xy, yx, yy, base.x - (xx * base.x + xy * base.y), base.y - (yx * base.x + yy * base.y)};
}

// Where a direction at `radians` points after t (a mirror turns it the other way round).
double direction(double radians, const Parts& p) {
    // A mirror across the y axis has turn 180 degrees, so a direction of 30 degrees becomes 150.
    return normalAngle(p.mirrored ? p.turn - radians : p.turn + radians);
}

PolylineData placedPath(const PolylineData& g, const Affine& t, const Parts& p) {
    PolylineData out = g;
    for (PolylineVertex& v : out.vertices) {
        const Point3 q = t.apply({v.x, v.y, g.elevation});
        // A bulge is the tangent of a quarter of the sweep, so scaling leaves it alone; a mirror
        // reverses the arc's sense and with it the sign.
        v = {q.x, q.y, p.mirrored ? -v.bulge : v.bulge};
    }
    return out;
}

template <typename Corners>
Corners placedCorners(Corners g, const Affine& t) {
    for (Point3& c : g.corners) {
        c = t.apply(c);
    }
    return g;
}

// Sweep and radius of a bulged segment of chord length c: the arc's length.
double segmentLength(const PolylineVertex& from, const PolylineVertex& to) {
    const double chord = std::hypot(to.x - from.x, to.y - from.y);
    // Without a bulge the sweep is 0 and the radius below would divide by zero.
    if (from.bulge == 0 || chord == 0) {
        return chord;
    }
    // A bulge of 1 gives 4 atan 1 = pi, a half circle; with a chord of 2 the radius is 1 and the
    // length pi.
    const double sweep = 4 * std::atan(std::abs(from.bulge));
    const double radius = chord / (2 * std::sin(sweep / 2));
    return radius * sweep;
}

// The signed area between a bulged segment's chord and its arc (positive for a counter-clockwise arc).
double segmentArea(const PolylineVertex& from, const PolylineVertex& to) {
    const double chord = std::hypot(to.x - from.x, to.y - from.y);
    if (from.bulge == 0 || chord == 0) {
        return 0;
    }
    const double sweep = 4 * std::atan(std::abs(from.bulge));
    const double radius = chord / (2 * std::sin(sweep / 2));
    // The sector less the triangle under the chord. Past a half circle the sine is negative, so
    // the triangle is added, as it should be for a large arc.
    const double area = radius * radius * (sweep - std::sin(sweep)) / 2;
    return from.bulge > 0 ? area : -area;
}

} // namespace

// Reads scale and turn from where t takes the x axis, which describes the whole map only if t is a
// similarity; a negative determinant marks a mirror.
Similarity similarityOf(const Affine& t) {
    return Similarity{std::hypot(t.xx, t.yx), std::atan2(t.yx, t.xx), t.determinant() < 0};
}

double placedAngle(double radians, const Affine& t) { return direction(radians, similarityOf(t)); }

double normalAngle(double radians) {
    // fmod keeps the sign of its argument, hence the added turn: -90 degrees becomes 270.
    double a = std::fmod(radians, kTwoPi);
    if (a < 0) {
        a += kTwoPi;
    }
    // A tiny negative angle plus a full turn can round to the full turn itself; 0 keeps the result
    // below 2 pi.
    return a >= kTwoPi ? 0 : a;
}

Affine translation(double dx, double dy) { return Affine{1, 0, 0, 1, dx, dy}; }

Affine rotationAbout(const Point3& base, double radians) {
    double c = std::cos(radians);
    double s = std::sin(radians);
    // A quarter or half turn is exact: cos(pi / 2) is 6e-17, which would leave a 90-degree turn of a
    // point on an axis just off it.
    if (std::abs(c) < 1e-15) {
        c = 0;
        // The sign of the sine tells a quarter turn from three quarters, as that of the cosine
        // tells a half turn from none.
        s = s > 0 ? 1 : -1;
    } else if (std::abs(s) < 1e-15) {
        s = 0;
        c = c > 0 ? 1 : -1;
    }
    return about(base, c, -s, s, c);
}

// A negative factor is no mirror, as the determinant stays positive: -2 reads back as scale 2 with
// a half turn.
Affine scalingAbout(const Point3& base, double factor) { return about(base, factor, 0, 0, factor); }

Affine mirrorAcross(const Point3& a, const Point3& b) {
    // From the direction itself, not its angle: a mirror across an axis-parallel line is then exact.
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    const double squared = dx * dx + dy * dy;
    // Cosine and sine of twice the line's angle. The direction (1, 1) gives c = 0 and s = 1, which
    // swaps x and y. The points must differ in x or y, since squared is the divisor.
    const double c = (dx * dx - dy * dy) / squared;
    const double s = 2 * dx * dy / squared;
    return about(a, c, s, s, -c);
}

// Returns the reason as text, or an empty string when the placing can go ahead.
std::string refusalFor(const Geometry& g, const Affine& t, Placing placing) {
    if (!t.isSimilarity() && !unmirrored(t).isSimilarity()) {
        return "only a turn, a uniform scale, a mirror and a move keep an entity's kind";
    }
    if (const auto* d = std::get_if<DimensionData>(&g); d != nullptr && placing == Placing::Copy && d->block) {
        return "a dimension is drawn by a block of its own (" + d->blockName +
               "), which a copy cannot share; drawhost makes no new one";
    }
    return {};
}

LineData placed(const LineData& g, const Affine& t) { return LineData{t.apply(g.start), t.apply(g.end)}; }

ArcData placed(const ArcData& g, const Affine& t) {
    const Parts p = partsOf(t);
    // Arcs run counter-clockwise, so a mirror swaps the ends: 0 to 90 degrees mirrored across the
    // x axis runs from 270 to 0.
    if (p.mirrored) {
        return ArcData{t.apply(g.center), g.radius * p.scale, direction(g.endAngle, p), direction(g.startAngle, p)};
    }
    return ArcData{t.apply(g.center), g.radius * p.scale, direction(g.startAngle, p), direction(g.endAngle, p)};
}

CircleData placed(const CircleData& g, const Affine& t) {
    return CircleData{t.apply(g.center), g.radius * partsOf(t).scale};
}

PolylineData placed(const PolylineData& g, const Affine& t) { return placedPath(g, t, partsOf(t)); }

PointData placed(const PointData& g, const Affine& t) { return PointData{t.apply(g.position)}; }

TextData placed(const TextData& g, const Affine& t) {
    const Parts p = partsOf(t);
    TextData out = g;
    out.position = t.apply(g.position);
    out.height = g.height * p.scale;
    out.rotation = direction(g.rotation, p);
    return out;
}

Polyline2dData placed(const Polyline2dData& g, const Affine& t) {
    const Parts p = partsOf(t);
    Polyline2dData out{placedPath(g.path, t, p), g.widths};
    // Widths are lengths in the drawing and grow with the path.
    for (VertexWidth& w : out.widths) {
        w = {w.start * p.scale, w.end * p.scale};
    }
    return out;
}

InsertData placed(const InsertData& g, const Affine& t) {
    const Parts p = partsOf(t);
    InsertData out = g;
    out.position = t.apply(g.position);
    out.xScale = g.xScale * p.scale;
    // A mirror of a reference is the mirror of its block about its own x axis, then turned.
    out.yScale = g.yScale * (p.mirrored ? -p.scale : p.scale);
    out.zScale = g.zScale * p.scale;
    // Mirrored across the y axis, an unturned reference gets y scale -1 and rotation 180 degrees:
    // the block's (1, 1) goes to (1, -1), then to (-1, 1).
    out.rotation = direction(g.rotation, p);
    // Attributes carry texts of their own, which the reference's new scales and rotation do not
    // move.
    for (AttributeData& a : out.attributes) {
        a.text = placed(a.text, t);
    }
    return out;
}

EllipseData placed(const EllipseData& g, const Affine& t) {
    const Parts p = partsOf(t);
    EllipseData out = g;
    out.center = t.apply(g.center);
    // A vector from the centre, so it is turned and scaled but not shifted; the ratio survives a
    // uniform scale.
    out.majorAxis = t.turn(g.majorAxis);
    if (p.mirrored) {
        // The minor axis is the major one turned a quarter counter-clockwise: a mirror turns it the other
        // way, so the point at t is now the point at -t.
        out.startParam = normalAngle(-g.endParam);
        out.endParam = normalAngle(-g.startParam);
        // Parameters 0 and 2 pi both normalise to 0, so negating them would leave start and end
        // equal; a whole ellipse keeps its own.
        const bool whole = normalAngle(g.startParam) == normalAngle(g.endParam);
        if (whole) {
            out.startParam = g.startParam;
            out.endParam = g.endParam;
        }
    }
    return out;
}

MTextData placed(const MTextData& g, const Affine& t) {
    const Parts p = partsOf(t);
    MTextData out = g;
    out.position = t.apply(g.position);
    out.height = g.height * p.scale;
    out.width = g.width * p.scale;
    out.rotation = direction(g.rotation, p);
    return out;
}

// Moving the control points moves the whole curve, as a NURBS follows any affine map of them;
// knots and weights stay.
SplineData placed(const SplineData& g, const Affine& t) {
    SplineData out = g;
    for (Point3& p : out.controlPoints) {
        p = t.apply(p);
    }
    for (Point3& p : out.fitPoints) {
        p = t.apply(p);
    }
    return out;
}

HatchData placed(const HatchData& g, const Affine& t) {
    HatchData out = g;
    for (HatchLoop& loop : out.loops) {
        for (HatchEdge& edge : loop.edges) {
            // Edges go through the same overloads as entities, so a mirrored arc edge has its ends
            // swapped too.
            edge = std::visit([&](const auto& e) -> HatchEdge { return placed(e, t); }, edge);
        }
    }
    return out;
}

DimensionData placed(const DimensionData& g, const Affine& t) {
    DimensionData out = g;
    out.definitionPoint = t.apply(g.definitionPoint);
    out.textPoint = t.apply(g.textPoint);
    // A similarity keeps angles, so only measurements that are lengths are scaled.
    const bool angular = g.dimensionKind == DimensionKind::Angular || g.dimensionKind == DimensionKind::Angular3Point;
    if (!angular) {
        out.measurement = g.measurement * partsOf(t).scale;
    }
    // The block is held by shared pointer, so a new one is filled and swapped in; other holders of
    // the old one see no change.
    if (g.block) {
        // Its block is drawn in drawing coordinates: its entities go where the dimension goes.
        auto block = std::make_shared<Block>(Block{g.block->name, g.block->base, {}});
        block->entities.reserve(g.block->entities.size());
        for (const Entity& e : g.block->entities) {
            block->entities.push_back(placed(e, t));
        }
        out.block = std::move(block);
    }
    return out;
}

SolidData placed(const SolidData& g, const Affine& t) { return placedCorners(g, t); }
TraceData placed(const TraceData& g, const Affine& t) { return placedCorners(g, t); }
FaceData placed(const FaceData& g, const Affine& t) { return placedCorners(g, t); }

Geometry place(const Geometry& g, const Affine& t) {
    if (std::string refusal = refusalFor(g, t); !refusal.empty()) {
        throw PlacementRefused(refusal);
    }
    return std::visit([&](const auto& data) -> Geometry { return placed(data, t); }, g);
}

Entity placed(const Entity& e, const Affine& t) {
    Entity out = e;
    out.geometry = place(e.geometry, t);
    // Maps accumulate, the earlier one applied first: a move by (1, 0) and then by (0, 2) is
    // recorded as (1, 2).
    out.placement.by = t.after(e.placement.by);
    return out;
}

Entity placedCopy(const Entity& e, const Affine& t) {
    // Comes before placed, whose own check does not ask about a copy.
    if (std::string refusal = refusalFor(e.geometry, t, Placing::Copy); !refusal.empty()) {
        throw PlacementRefused(refusal);
    }
    Entity out = placed(e, t);
    out.handle = Handle();
    // A copy of a copy keeps naming the first source: A copied to B and B to C leaves A in both.
    if (out.placement.from.isNull()) {
        out.placement.from = e.handle;
    }
    return out;
}

// Measured in space, while angle below looks at x and y only.
double length(const LineData& g) { return std::hypot(g.end.x - g.start.x, g.end.y - g.start.y, g.end.z - g.start.z); }

double angle(const LineData& g) { return normalAngle(std::atan2(g.end.y - g.start.y, g.end.x - g.start.x)); }

double arcLength(const ArcData& g) {
    // Normalising handles arcs across 0: from 350 to 10 degrees the difference is -340, a sweep of
    // 20.
    double sweep = normalAngle(g.endAngle - g.startAngle);
    if (sweep == 0) {
        sweep = kTwoPi; // equal angles are a full turn
    }
    return g.radius * sweep;
}

Point3 startPoint(const ArcData& g) {
    return {g.center.x + g.radius * std::cos(g.startAngle), g.center.y + g.radius * std::sin(g.startAngle), g.center.z};
}

Point3 endPoint(const ArcData& g) {
    return {g.center.x + g.radius * std::cos(g.endAngle), g.center.y + g.radius * std::sin(g.endAngle), g.center.z};
}

double length(const PolylineData& g) {
    const auto& v = g.vertices;
    if (v.size() < 2) {
        return 0;
    }
    // A closed path has one segment more, from the last vertex to the first, which the modulo
    // below reaches.
    const std::size_t segments = g.closure == Closure::Closed ? v.size() : v.size() - 1;
    double total = 0;
    for (std::size_t i = 0; i < segments; ++i) {
        total += segmentLength(v[i], v[(i + 1) % v.size()]);
    }
    return total;
}

double area(const PolylineData& g) {
    const auto& v = g.vertices;
    if (v.size() < 2) {
        return 0;
    }
    double twice = 0;
    double arcs = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
        const PolylineVertex& from = v[i];
        const PolylineVertex& to = v[(i + 1) % v.size()];
        // The shoelace sum, twice the signed area of the straight-sided polygon: 2 for a unit
        // square.
        twice += from.x * to.y - to.x * from.y;
        // An open polyline counts as closed by a straight segment: its last bulge is not drawn.
        if (i + 1 < v.size() || g.closure == Closure::Closed) {
            arcs += segmentArea(from, to);
        }
    }
    // The sign goes only after both sums are joined, so outward bulges add and inward ones
    // subtract whichever way the path runs. Closed vertices (0, 0) and (2, 0) with bulges of 1
    // give 0 + pi, a circle of radius 1.
    return std::abs(twice / 2 + arcs);
}

} // namespace drawhost::model
