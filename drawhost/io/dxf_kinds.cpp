/*
 * Converts between DXF records and the model's geometry, and ties block references to the blocks
 * they name. On reading, a build function splits a record into its own pairs and its followers,
 * reads values by group code through the record's context, and settles which way the entity's
 * plane faces. It returns geometry, or a note and nullopt when the model cannot hold the record.
 * On writing, an emit function appends the geometry's pairs in file order. BlockTable gathers
 * blocks through begin, add and end, with add picking the build function by record name. link must
 * follow the last end, because it looks names up among the finished blocks.
 */
#include "drawhost/io/dxf_kinds.h"

#include "drawhost/model/transform.h"

#include "drawhost/model/shapes.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>
#include <type_traits>

namespace drawhost::io::detail {

using namespace drawhost::model;

namespace {

// Radians in one degree. Angles read in degrees are multiplied by it, as the model's angles here
// are radians.
constexpr double kDegree = std::numbers::pi / 180;

// Values of one record (its own pairs, up to its first follower) by group code; numbers checked by the
// record's context.
class Fields {
public:
    // Keeps a view of the pairs and a reference to the context, so the record and the context must
    // both outlive this object.
    Fields(std::span<const Pair> pairs, const RecordContext& c) : m_pairs(pairs), m_c(c) {}

    // The first pair with the code wins. Codes that repeat, such as a spline's 40s, have to be
    // walked through pairs() instead.
    const Pair* find(int code) const {
        for (const Pair& p : m_pairs) {
            if (p.code == code) {
                return &p;
            }
        }
        return nullptr;
    }
    // The fallback stands for a missing pair only; a pair that is there goes through the context's
    // number check, whatever its value.
    double real(int code, double fallback = 0) const {
        const Pair* p = find(code);
        return p ? m_c.real(*p) : fallback;
    }
    // Limited to the signed 32-bit range, which is why callers can cast the result to int without
    // losing bits.
    long long integer(int code, long long fallback = 0) const {
        const Pair* p = find(code);
        return p ? m_c.integer(*p, -2147483648LL, 2147483647LL) : fallback;
    }
    // A missing pair and an empty one both give an empty string; use find where the difference
    // matters.
    std::string text(int code) const {
        const Pair* p = find(code);
        return p ? m_c.text(*p) : std::string{};
    }
    // The coordinates of a point lie ten codes apart: point(11) reads 11, 21 and 31. A missing
    // coordinate is 0, so a point given without a z lies at height 0.
    Point3 point(int code) const { return {real(code), real(code + 10), real(code + 20)}; }
    double number(const Pair& p) const { return m_c.real(p); }
    long long whole(const Pair& p) const { return m_c.integer(p, -2147483648LL, 2147483647LL); }
    std::span<const Pair> pairs() const { return m_pairs; }

private:
    std::span<const Pair> m_pairs;
    const RecordContext& m_c;
};

// A record's own pairs and its followers (each from its code-0 pair on, that pair left out).
struct Parts {
    // Spans into the record's pairs, not copies. They stay valid after a temporary Parts is gone,
    // as in partsOf(r).own, but not after the record is.
    std::span<const Pair> own;
    struct Follower {
        std::string_view name;
        std::span<const Pair> pairs;
    };
    std::vector<Follower> followers;
};

// Cuts the pairs at each code 0. For 8, 10, 0 VERTEX, 8, 10, 0 SEQEND, own has two pairs, the
// follower VERTEX has two and the follower SEQEND has none.
Parts partsOf(const EntityRecord& r) {
    Parts parts;
    std::span<const Pair> all(r.pairs);
    std::size_t i = 0;
    while (i < all.size() && all[i].code != 0) {
        ++i;
    }
    parts.own = all.first(i);
    while (i < all.size()) {
        // Steps past the code-0 pair, so start is at least 1 and start - 1 is the pair that holds
        // the follower's name.
        std::size_t start = ++i;
        while (i < all.size() && all[i].code != 0) {
            ++i;
        }
        parts.followers.push_back({all[start - 1].value, all.subspan(start, i - start)});
    }
    return parts;
}

enum class Plane { Up, Down, Other };

// Entities in their own coordinate system lie in the XY plane when seen from above (0,0,1) or below
// (0,0,-1), which mirrors x.
Plane planeOf(const Fields& f) {
    // With no extrusion given the defaults make (0,0,1), which is Up.
    const double x = f.real(210, 0);
    const double y = f.real(220, 0);
    const double z = f.real(230, 1);
    // Dividing by the length makes the test independent of how long the vector is: (0,0,-2) is
    // Down just as (0,0,-1) is. A zero vector has no direction and counts as Other, which also
    // avoids dividing by zero.
    const double len = std::hypot(x, y, z);
    if (len == 0 || std::abs(x) / len > 1e-9 || std::abs(y) / len > 1e-9) {
        return Plane::Other;
    }
    return z > 0 ? Plane::Up : Plane::Down;
}

const Affine kMirrorX{-1, 0, 0, 1, 0, 0};

// Geometry given in the entity's own coordinate system, seen in the drawing's.
Geometry placed(Geometry g, Plane plane) {
    // Anything but Up is mirrored, so callers must have dealt with Plane::Other before. Seen from
    // below, a point at (3,2) ends up at (-3,2).
    if (plane == Plane::Up) {
        return g;
    }
    std::vector<Geometry> out;
    transformed(g, kMirrorX, out);
    return std::move(out.front());
}

// Returns nullopt so that a build function can leave the note and give up in one return statement.
std::nullopt_t unshown(const EntityRecord& r, const RecordContext& c, std::string_view why) {
    c.note(r.line, std::string(r.name) + " not shown: " + std::string(why) + " (kept as read)");
    return std::nullopt;
}

// The hatch's pairs are a sequence: its loops, then pattern data that reuses the same codes. They are read
// in order from the loop count (91) on.
class HatchCursor {
public:
    // Holds a reference to the Fields, which must outlive the cursor.
    HatchCursor(const Fields& f, std::size_t at) : m_f(f), m_at(at) {}
    bool done() const { return m_at >= m_f.pairs().size(); }
    // Valid only while done() is false; the readers below test that first.
    int code() const { return m_f.pairs()[m_at].code; }
    // The next pair's value if it has the code, else the fallback (and the pair is not used).
    double real(int code, double fallback = 0) {
        // Taking the pair only when its code matches lets optional pairs be absent without
        // shifting what follows. It also means that calls must come in the order of the pairs in
        // the file.
        if (!done() && this->code() == code) {
            return m_f.number(m_f.pairs()[m_at++]);
        }
        return fallback;
    }
    long long integer(int code, long long fallback = 0) {
        if (!done() && this->code() == code) {
            return m_f.whole(m_f.pairs()[m_at++]);
        }
        return fallback;
    }
    Point3 point(int code) {
        // x is read in its own statement because the cursor must take the x pair before the y
        // pair.
        const double x = real(code);
        return {x, real(code + 10), 0};
    }
    // Skips pairs up to one with the code (false at the end).
    bool seek(int code) {
        // Stops on the pair without using it, so the caller still reads its value. A pair that
        // already has the code is not skipped.
        while (!done() && this->code() != code) {
            ++m_at;
        }
        return !done();
    }

private:
    const Fields& m_f;
    std::size_t m_at;
};

// Reads one boundary loop, with the cursor on its 92. Bit 2 of that value marks a loop given as a
// single polyline; otherwise a count of separate edges follows, each opening with its type in 72.
HatchLoop hatchLoop(HatchCursor& c) {
    HatchLoop loop;
    const long long type = c.integer(92);
    if ((type & 2) != 0) {
        // In a polyline loop 72 tells whether vertices carry bulges, while in an edge loop the
        // same code is the edge type. The two forms therefore need separate reading.
        const bool bulges = c.integer(72) != 0;
        const bool closed = c.integer(73) != 0;
        const long long count = c.integer(93);
        PolylineData p;
        p.closure = closed ? Closure::Closed : Closure::Open;
        for (long long k = 0; k < count && !c.done(); ++k) {
            const Point3 v = c.point(10);
            p.vertices.push_back({v.x, v.y, bulges ? c.real(42) : 0});
        }
        loop.edges.emplace_back(std::move(p));
        return loop;
    }
    const long long edges = c.integer(93);
    for (long long k = 0; k < edges && !c.done(); ++k) {
        const long long edgeType = c.integer(72);
        if (edgeType == 1) {
            const Point3 a = c.point(10);
            loop.edges.emplace_back(LineData{a, c.point(11)});
        } else if (edgeType == 2) {
            const Point3 centre = c.point(10);
            const double radius = c.real(40);
            const double a0 = c.real(50) * kDegree;
            const double a1 = c.real(51) * kDegree;
            // A clockwise arc's angles are given mirrored.
            const bool ccw = c.integer(73, 1) != 0;
            // Negating the angles and swapping them keeps the arc running from start to end
            // counterclockwise: a clockwise arc given as 30 to 90 degrees becomes -90 to -30.
            loop.edges.emplace_back(ccw ? ArcData{centre, radius, a0, a1} : ArcData{centre, radius, -a1, -a0});
        } else if (edgeType == 3) {
            const Point3 centre = c.point(10);
            const Point3 major = c.point(11);
            const double ratio = c.real(40);
            const double a0 = c.real(50) * kDegree;
            const double a1 = c.real(51) * kDegree;
            const bool ccw = c.integer(73, 1) != 0;
            // The same mirroring as for arcs: clockwise angles change sign and swap places.
            loop.edges.emplace_back(EllipseData{centre, major, ratio, ccw ? a0 : -a1, ccw ? a1 : -a0});
        } else if (edgeType == 4) {
            SplineData s;
            s.degree = static_cast<int>(c.integer(94, 3));
            const bool rational = c.integer(73) != 0;
            // Read only to move the cursor past the periodic flag; otherwise the knot count after
            // it would not be the next pair.
            c.integer(74);
            const long long knots = c.integer(95);
            const long long controls = c.integer(96);
            for (long long q = 0; q < knots && !c.done(); ++q) {
                s.knots.push_back(c.real(40));
            }
            for (long long q = 0; q < controls && !c.done(); ++q) {
                s.controlPoints.push_back(c.point(10));
                if (rational) {
                    s.weights.push_back(c.real(42, 1));
                }
            }
            const long long fits = c.integer(97);
            for (long long q = 0; q < fits && !c.done(); ++q) {
                s.fitPoints.push_back(c.point(11));
            }
            // The start and end tangents are not kept, but they have to be passed so that the
            // cursor stands at the next edge. Where they are absent nothing is consumed.
            c.point(12);
            c.point(13);
            loop.edges.emplace_back(std::move(s));
        } else {
            break; // an edge type we do not know: the rest of this loop cannot be read
        }
    }
    return loop;
}

// Shared by the four-cornered kinds. ownCoordinates tells whether the corners are in the entity's
// own system, where the extrusion counts, or already in the drawing's, where it is ignored.
template <class Quad>
std::optional<Geometry> quad(const EntityRecord& r, const RecordContext& c, bool ownCoordinates) {
    const Fields f(partsOf(r).own, c);
    Plane plane = ownCoordinates ? planeOf(f) : Plane::Up;
    if (plane == Plane::Other) {
        return unshown(r, c, "it does not lie in the XY plane");
    }
    Quad q;
    for (int i = 0; i < 4; ++i) {
        // Corner i has codes 10 + i, 20 + i and 30 + i, so the last corner is read from 13, 23 and
        // 33.
        q.corners[static_cast<std::size_t>(i)] = f.point(10 + i);
    }
    if constexpr (std::is_same_v<Quad, FaceData>) {
        q.invisibleEdges = static_cast<int>(f.integer(70));
    }
    return placed(std::move(q), plane);
}

// A missing or empty layer name becomes layer "0", so the result is never empty.
std::string layerOf(std::span<const Pair> own, const RecordContext& c) {
    std::string layer = Fields(own, c).text(8);
    return layer.empty() ? "0" : layer;
}

// A missing colour and a number that is not a valid colour both come out as by layer, so callers
// get a value the model accepts.
int colourOf(std::span<const Pair> own, const RecordContext& c) {
    const long long n = Fields(own, c).integer(62, colour::kByLayer);
    return colour::isValid(static_cast<int>(n)) ? static_cast<int>(n) : colour::kByLayer;
}

// Sets the block pointer of the two kinds that name a block, an insert or a dimension, to what
// visit returns for the name. Other geometry is left alone and visit is not called.
template <class Visit>
void linkReference(Entity& e, Visit&& visit) {
    if (auto* i = std::get_if<InsertData>(&e.geometry)) {
        i->block = visit(i->blockName);
    } else if (auto* d = std::get_if<DimensionData>(&e.geometry)) {
        d->block = visit(d->blockName);
    }
}

template <class Visit>
void forEachReference(std::vector<Entity>& entities, Visit&& visit) {
    for (Entity& e : entities) {
        linkReference(e, visit);
    }
}

} // namespace

std::optional<Geometry> buildPolyline2d(const EntityRecord& r, const RecordContext& c) {
    const Parts parts = partsOf(r);
    const Fields f(parts.own, c);
    const long long flags = f.integer(70);
    // Meshes and 3-D polylines share this record type and differ only in flag bits, so they have
    // to be turned away before the vertices are read as flat ones.
    if ((flags & (16 | 64)) != 0) {
        return unshown(r, c, "a mesh");
    }
    if ((flags & 8) != 0) {
        return unshown(r, c, "a 3-D polyline");
    }
    const Plane plane = planeOf(f);
    if (plane == Plane::Other) {
        return unshown(r, c, "it does not lie in the XY plane");
    }
    Polyline2dData p;
    p.path.closure = (flags & 1) != 0 ? Closure::Closed : Closure::Open;
    p.path.elevation = f.real(30);
    // The polyline's own widths are the defaults for its vertices: with 40 at 0.5 here, a vertex
    // without a 40 starts 0.5 wide, while one that gives 0 stays at 0.
    const double startWidth = f.real(40);
    const double endWidth = f.real(41);
    bool wide = startWidth != 0 || endWidth != 0;
    for (const Parts::Follower& v : parts.followers) {
        // Followers of other kinds, such as the SEQEND that closes the list, are passed over.
        if (v.name != "VERTEX") {
            continue;
        }
        const Fields vf(v.pairs, c);
        // A spline-fit polyline keeps its frame's control points too; the curve is the fitted vertices.
        if ((vf.integer(70) & 16) != 0) {
            continue;
        }
        p.path.vertices.push_back({vf.real(10), vf.real(20), vf.real(42)});
        p.widths.push_back({vf.real(40, startWidth), vf.real(41, endWidth)});
        wide = wide || p.widths.back().start != 0 || p.widths.back().end != 0;
    }
    // Widths are either absent or one per vertex in the same order. If they are all zero the list
    // is dropped, so an empty list means a polyline without width.
    if (!wide) {
        p.widths.clear();
    }
    if (p.path.vertices.empty()) {
        return unshown(r, c, "no vertices");
    }
    return placed(std::move(p), plane);
}

// Reads the block by name only; the block pointer stays unset until BlockTable::link looks the
// name up.
std::optional<Geometry> buildInsert(const EntityRecord& r, const RecordContext& c) {
    const Parts parts = partsOf(r);
    const Fields f(parts.own, c);
    const Plane plane = planeOf(f);
    if (plane == Plane::Other) {
        return unshown(r, c, "it does not lie in the XY plane");
    }
    InsertData i;
    i.blockName = f.text(2);
    i.position = f.point(10);
    i.xScale = f.real(41, 1);
    i.yScale = f.real(42, 1);
    i.zScale = f.real(43, 1);
    i.rotation = f.real(50) * kDegree;
    if (plane == Plane::Down) {
        // Mirrored in x: the turn runs the other way and the block's x flips.
        i.position.x = -i.position.x;
        // Mirroring after a turn equals turning the other way after mirroring: a rotation of 30
        // degrees with an x scale of 2 becomes -30 degrees with -2.
        i.rotation = -i.rotation;
        i.xScale = -i.xScale;
    }
    for (const Parts::Follower& a : parts.followers) {
        if (a.name != "ATTRIB") {
            continue;
        }
        const Fields af(a.pairs, c);
        AttributeData attribute;
        attribute.tag = af.text(2);
        TextData t{af.point(10), af.real(40, 1), af.real(50) * kDegree, af.text(1)};
        // An attribute is placed by its own extrusion, not the insert's. std::get relies on the
        // mirrored text still being text.
        attribute.text = std::get<TextData>(placed(std::move(t), planeOf(af) == Plane::Down ? Plane::Down : Plane::Up));
        attribute.layer = layerOf(a.pairs, c);
        attribute.colour = colourOf(a.pairs, c);
        // Bit 1 of an attribute's flags marks it invisible, hence the inverted test.
        attribute.visible = (af.integer(70) & 1) == 0;
        i.attributes.push_back(std::move(attribute));
    }
    return i;
}

std::optional<Geometry> buildEllipse(const EntityRecord& r, const RecordContext& c) {
    const Fields f(partsOf(r).own, c);
    const Plane plane = planeOf(f);
    if (plane == Plane::Other) {
        return unshown(r, c, "it does not lie in the XY plane");
    }
    // Centre and axis are in drawing coordinates; seen from below the minor axis points the other way.
    const Point3 major = f.point(11);
    const double ratio = f.real(40, 1);
    const double side = plane == Plane::Down ? -1 : 1;
    // The major axis turned a quarter and scaled by the ratio: (4,0) with ratio 0.5 gives (0,2),
    // or (0,-2) from below.
    const Point3 minor{-major.y * ratio * side, major.x * ratio * side, 0};
    const double start = f.real(41, 0);
    const double end = f.real(42, 2 * std::numbers::pi);
    // Equal parameters are the whole ellipse; writers that round 2 pi up (6.28318530718) mean it too.
    double sweep = std::fmod(end - start, 2 * std::numbers::pi);
    // fmod keeps the sign of its first operand, so an ellipse arc that passes parameter 0 comes
    // out negative. From 3 pi / 2 to pi / 2 the difference is -pi, and adding a turn gives the
    // sweep of pi.
    if (sweep < 0) {
        sweep += 2 * std::numbers::pi;
    }
    if (sweep < 1e-9 || sweep > 2 * std::numbers::pi - 1e-9) {
        sweep = 2 * std::numbers::pi;
    }
    return ellipseThrough(f.point(10), major, minor, start, start + sweep);
}

std::optional<Geometry> buildSpline(const EntityRecord& r, const RecordContext& c) {
    const Fields f(partsOf(r).own, c);
    SplineData s;
    s.degree = static_cast<int>(f.integer(71, 3));
    s.closure = (f.integer(70) & 1) != 0 ? Closure::Closed : Closure::Open;
    // Knots, weights and points repeat their codes, so one pass in file order collects them. A 10
    // or 11 starts a new point and the codes 10 and 20 above it fill in y and z of the latest one;
    // a y or z that comes before any point is ignored.
    for (const Pair& p : f.pairs()) {
        switch (p.code) {
        case 40:
            s.knots.push_back(f.number(p));
            break;
        case 41:
            s.weights.push_back(f.number(p));
            break;
        case 10:
            s.controlPoints.push_back({f.number(p), 0, 0});
            break;
        case 20:
        case 30:
            if (!s.controlPoints.empty()) {
                (p.code == 20 ? s.controlPoints.back().y : s.controlPoints.back().z) = f.number(p);
            }
            break;
        case 11:
            s.fitPoints.push_back({f.number(p), 0, 0});
            break;
        case 21:
        case 31:
            if (!s.fitPoints.empty()) {
                (p.code == 21 ? s.fitPoints.back().y : s.fitPoints.back().z) = f.number(p);
            }
            break;
        default:
            break;
        }
    }
    // Checked before the geometry is handed on, so splines built here have a degree from 1 to 25.
    if (s.degree < 1 || s.degree > 25) {
        return unshown(r, c, "degree " + std::to_string(s.degree));
    }
    // Either list alone is enough: a spline may be given by fit points without control points, or
    // the other way round.
    if (s.controlPoints.size() < 2 && s.fitPoints.size() < 2) {
        return unshown(r, c, "fewer than two points");
    }
    return s;
}

std::optional<Geometry> buildMText(const EntityRecord& r, const RecordContext& c) {
    const Fields f(partsOf(r).own, c);
    MTextData m;
    m.position = f.point(10);
    m.height = f.real(40, 1);
    m.width = f.real(41, 0);
    m.attachment = static_cast<int>(f.integer(71, 1));
    m.lineSpacing = f.real(44, 1);
    m.rotation = f.real(50) * kDegree;
    // A direction vector overrides the angle in 50 wherever it stands in the record: (0,1) gives
    // pi / 2.
    if (f.find(11) != nullptr) {
        const Point3 direction = f.point(11);
        m.rotation = std::atan2(direction.y, direction.x);
    }
    // Long texts come in pieces: the 3s in order, then the 1.
    for (const Pair& p : f.pairs()) {
        if (p.code == 3) {
            m.text += c.text(p);
        }
    }
    m.text += f.text(1);
    return m;
}

std::optional<Geometry> buildHatch(const EntityRecord& r, const RecordContext& c) {
    const Fields f(partsOf(r).own, c);
    const Plane plane = planeOf(f);
    if (plane == Plane::Other) {
        return unshown(r, c, "it does not lie in the XY plane");
    }
    HatchData h;
    h.pattern = f.text(2);
    h.fill = f.integer(70) == 1 ? HatchFill::Solid : HatchFill::Pattern;
    std::size_t start = 0;
    // Finds the loop count, where the ordered part begins. Without a 91 the cursor starts at the
    // end, the count falls back to 0 and the hatch has no loops.
    while (start < f.pairs().size() && f.pairs()[start].code != 91) {
        ++start;
    }
    HatchCursor cursor(f, start);
    const long long loops = cursor.integer(91);
    // Seeking the next 92 passes whatever hatchLoop left unread, such as the rest of a loop with
    // an unknown edge type, so the following loop is still read from its start.
    for (long long l = 0; l < loops && cursor.seek(92); ++l) {
        h.loops.push_back(hatchLoop(cursor));
    }
    return placed(std::move(h), plane);
}

std::optional<Geometry> buildDimension(const EntityRecord& r, const RecordContext& c) {
    const Fields f(partsOf(r).own, c);
    DimensionData d;
    // The kind is in the low three bits, with other flags above them: 33 is 32 + 1 and gives 1.
    // The mask allows 7, which the clamp turns into 6, the highest value cast to the enum here.
    d.dimensionKind = static_cast<DimensionKind>(std::clamp<long long>(f.integer(70) & 7, 0, 6));
    d.blockName = f.text(2);
    d.definitionPoint = f.point(10);
    d.textPoint = f.point(11);
    d.measurement = f.real(42);
    d.text = f.text(1);
    return d;
}

std::optional<Geometry> buildSolid(const EntityRecord& r, const RecordContext& c) {
    return quad<SolidData>(r, c, true);
}
std::optional<Geometry> buildTrace(const EntityRecord& r, const RecordContext& c) {
    return quad<TraceData>(r, c, true);
}
// A 3DFACE's corners are in drawing coordinates.
std::optional<Geometry> buildFace(const EntityRecord& r, const RecordContext& c) { return quad<FaceData>(r, c, false); }

// Adds no pairs at all, while still having the signature that KindCodec::emit asks for.
void emitKeptGeometry(const Geometry&, PairList&) {}

void emitEllipse(const Geometry& g, PairList& out) {
    const auto& e = std::get<EllipseData>(g);
    out.marker("AcDbEllipse");
    out.point(10, e.center);
    out.point(11, e.majorAxis);
    out.real(40, e.ratio);
    out.real(41, e.startParam);
    double end = e.endParam;
    // remainder is near 0 when start and end are equal or whole turns apart, and both are written
    // as one full turn. buildEllipse reads that back as the whole ellipse.
    if (std::abs(std::remainder(end - e.startParam, 2 * std::numbers::pi)) < 1e-12) {
        end = e.startParam + 2 * std::numbers::pi; // the whole ellipse, as writers store it
    }
    out.real(42, end);
}

void emitMText(const Geometry& g, PairList& out) {
    const auto& m = std::get<MTextData>(g);
    out.marker("AcDbMText");
    out.point(10, m.position);
    out.real(40, m.height);
    out.real(41, m.width);
    out.integer(71, m.attachment);
    // Pieces of at most 250 bytes, cut between characters: the 3s first, the last piece as the 1.
    std::string_view rest(m.text);
    // More than 250 bytes remain here, so rest[250] exists. If that byte continues a UTF-8
    // character, the cut moves back to the character's first byte: with a two-byte character at
    // 249 and 250 the piece is 249 bytes long. buildMText joins the pieces in the same order.
    while (rest.size() > 250) {
        std::size_t cut = 250;
        while (cut > 0 && (static_cast<unsigned char>(rest[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        out.text(3, rest.substr(0, cut));
        rest.remove_prefix(cut);
    }
    out.text(1, rest);
    // The direction, which readers prefer to an angle.
    out.point(11, Point3{std::cos(m.rotation), std::sin(m.rotation), 0});
    out.real(44, m.lineSpacing);
}

// Writes the insert's own pairs only; its attributes are not among them.
void emitInsert(const Geometry& g, PairList& out) {
    const auto& i = std::get<InsertData>(g);
    out.marker("AcDbBlockReference");
    out.text(2, i.blockName);
    out.point(10, i.position);
    out.real(41, i.xScale);
    out.real(42, i.yScale);
    out.real(43, i.zScale);
    // Passing the rotation through normalAngle matters because reading a mirrored insert can leave
    // it negative.
    out.angle(50, normalAngle(i.rotation));
}

namespace {
void emitCorners(const std::array<Point3, 4>& corners, PairList& out) {
    for (int k = 0; k < 4; ++k) {
        out.point(10 + k, corners[static_cast<std::size_t>(k)]);
    }
}
} // namespace

void emitSolid(const Geometry& g, PairList& out) {
    // A SOLID is written with the same subclass marker as a TRACE; DXF has no separate one for it.
    out.marker("AcDbTrace");
    emitCorners(std::get<SolidData>(g).corners, out);
}

void emitTrace(const Geometry& g, PairList& out) {
    out.marker("AcDbTrace");
    emitCorners(std::get<TraceData>(g).corners, out);
}

void emitFace(const Geometry& g, PairList& out) {
    const auto& f = std::get<FaceData>(g);
    out.marker("AcDbFace");
    emitCorners(f.corners, out);
    // Left out when 0, which is also what the build function takes for a missing 70, so the value
    // survives a round trip.
    if (f.invisibleEdges != 0) {
        out.integer(70, f.invisibleEdges);
    }
}

// Opens a block with the header's name and base point. A block still open at this point is
// replaced and does not reach m_blocks.
void BlockTable::begin(const EntityRecord& header, const RecordContext& c) {
    const Fields f(partsOf(header).own, c);
    m_open = std::make_shared<Block>(Block{f.text(2), f.point(10), {}});
}

void BlockTable::add(const EntityRecord& r, const RecordContext& c) {
    const KindCodec* codec = codecFor(r.name);
    // Entities outside an open block, and kinds without a row in the table, are left out of the
    // block.
    if (!m_open || codec == nullptr) {
        return;
    }
    std::optional<Geometry> g = codec->build(r, c);
    // The build function has already left its note, so the entity is dropped here without another
    // one.
    if (!g) {
        return;
    }
    const Parts parts = partsOf(r);
    Entity e;
    e.geometry = std::move(*g);
    e.layer = layerOf(parts.own, c);
    e.colour = colourOf(parts.own, c);
    m_open->entities.push_back(std::move(e));
}

void BlockTable::end() {
    if (m_open) {
        // Copied first because m_open is given away in the same call. A later block of the same
        // name replaces the earlier one.
        std::string name = m_open->name;
        m_blocks.insert_or_assign(std::move(name), std::move(m_open));
    }
    m_open.reset();
}

// Resolves the references inside the blocks first, then those of the given entities. Names are
// looked up in m_blocks as it is at the time of the call.
void BlockTable::link(std::vector<Entity>& entities) {
    auto find = [&](const std::string& name) -> std::shared_ptr<const Block> {
        auto it = m_blocks.find(name);
        return it == m_blocks.end() ? nullptr : it->second;
    };
    // A block that reaches itself through its references would own itself (a ring of shared pointers is
    // never freed), so the reference that closes a ring stays unresolved, like one to an undefined block.
    // Depth first without recursion: a file can chain as many blocks as it likes.
    enum class Mark { Unseen, Open, Done };
    // Looking up a block that has no mark yet creates one with value 0, so Unseen must remain the
    // first enumerator.
    std::map<const Block*, Mark> marks;
    struct Frame {
        Block* block;
        std::size_t next = 0;
    };
    // Each block not yet reached starts a walk of its own. If A inserts B and B inserts A, a walk
    // from A opens both, links A to B and leaves B's reference to A null, as A is still open.
    for (auto& [name, root] : m_blocks) {
        if (marks[root.get()] != Mark::Unseen) {
            continue;
        }
        std::vector<Frame> path{{root.get()}};
        marks[root.get()] = Mark::Open;
        while (!path.empty()) {
            Frame& top = path.back();
            // All entities of this block are handled, so it leaves the path. Done blocks can be
            // linked to freely, since nothing they reach is on the current path.
            if (top.next == top.block->entities.size()) {
                marks[top.block] = Mark::Done;
                path.pop_back();
                continue;
            }
            // next moves on before any descent, so the walk resumes with the following entity when
            // it returns to this block.
            Entity& e = top.block->entities[top.next++];
            std::shared_ptr<const Block>* slot = nullptr;
            const std::string* target = nullptr;
            if (auto* i = std::get_if<InsertData>(&e.geometry)) {
                slot = &i->block;
                target = &i->blockName;
            } else if (auto* d = std::get_if<DimensionData>(&e.geometry)) {
                slot = &d->block;
                target = &d->blockName;
            }
            if (slot == nullptr) {
                continue;
            }
            auto it = m_blocks.find(*target);
            if (it == m_blocks.end() || marks[it->second.get()] == Mark::Open) {
                *slot = nullptr;
                continue;
            }
            *slot = it->second;
            // A Done block is linked but not entered again, so a block used many times has its
            // entities walked only once.
            if (marks[it->second.get()] == Mark::Unseen) {
                marks[it->second.get()] = Mark::Open;
                path.push_back({it->second.get()}); // invalidates top
            }
        }
    }
    // These entities are not owned by a block, so pointing them at any block, even one in a ring,
    // cannot close a ring.
    forEachReference(entities, find);
}

void BlockTable::link(std::vector<std::optional<Entity>>& entities) {
    std::vector<Entity> none;
    // The empty vector selects the other overload, which resolves the blocks among themselves and
    // then has no entities to visit.
    link(none); // the blocks' own references
    auto find = [&](const std::string& name) -> std::shared_ptr<const Block> {
        auto it = m_blocks.find(name);
        return it == m_blocks.end() ? nullptr : it->second;
    };
    for (auto& e : entities) {
        // Empty slots are skipped and keep their place in the list.
        if (e) {
            linkReference(*e, find);
        }
    }
}

} // namespace drawhost::io::detail
