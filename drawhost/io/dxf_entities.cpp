/*
 * Translates entity records, lists of coded pairs, into the model's geometry and back. codecFor()
 * looks a record's name up in kKinds, whose row gives a build function that reads pairs through
 * RecordContext and an emit function that appends them to a PairList. The build functions here
 * return nothing for an entity that cannot be shown, after leaving a note, and fail() throws on a
 * malformed one. Records hold angles in degrees, the model in radians; geometry seen from below is
 * mirrored while reading, so the emit functions here write no extrusion.
 */
#include "drawhost/io/dxf_entities.h"

#include "drawhost/io/dxf_kinds.h"

#include "drawhost/io/dxf.h"
#include "drawhost/io/dxf_lexer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <numbers>

namespace drawhost::io::detail {

using namespace drawhost::model;

namespace {

constexpr double kDegree = std::numbers::pi / 180;

} // namespace

CommonPairs commonPairs(const EntityRecord& r, TextEncoding encoding, const std::filesystem::path& path) {
    CommonPairs common;
    for (const Pair& p : r.pairs) {
        // `pairs` can also hold the records that follow this one, such as a POLYLINE's vertices;
        // reading on would let a VERTEX's layer or colour replace the entity's own.
        if (p.code == 0) {
            break; // the followers' own pairs
        }
        switch (p.code) {
        case 5:
            common.handle = p;
            break;
        case 8: {
            std::string layer = decodeText(p.value, encoding);
            common.layer = layer.empty() ? "0" : std::move(layer);
            break;
        }
        case 6:
            common.linetype = decodeText(p.value, encoding);
            break;
        case 60:
            // A pair's line is that of its group code and the value stands on the next one, hence
            // the + 1 for messages about the value.
            common.visible = parseInteger(p.value, 60, -32768, 32767, p.line + 1, path) == 0;
            break;
        case 62:
            common.colour = static_cast<int>(parseInteger(p.value, 62, -32768, 32767, p.line + 1, path));
            common.colourLine = p.line;
            break;
        case 67:
            common.paperSpace = parseInteger(p.value, 67, -32768, 32767, p.line + 1, path) == 1;
            break;
        default:
            break;
        }
    }
    return common;
}

double RecordContext::real(const Pair& p) const { return parseReal(p.value, p.code, p.line + 1, m_path); }

std::int64_t RecordContext::integer(const Pair& p, std::int64_t min, std::int64_t max) const {
    return parseInteger(p.value, p.code, min, max, p.line + 1, m_path);
}

std::string RecordContext::text(const Pair& p) const { return decodeText(p.value, m_encoding); }

void RecordContext::fail(std::size_t line, const std::string& message) const {
    throw DxfError(DxfError::Kind::Malformed, m_path, line, message);
}

void RecordContext::note(std::size_t line, std::string text) const {
    if (m_notes) {
        m_notes->emplace_back(line, std::move(text));
    }
}

// The default normal serves records without an extrusion, which therefore count as seen from
// above. The length need not be one: 0,0,-2 gives Down.
RecordContext::Plane RecordContext::plane(const EntityRecord& r) const {
    Point3 n{0, 0, 1};
    for (const Pair& p : r.pairs) {
        if (p.code == 210 || p.code == 220 || p.code == 230) {
            (p.code == 210 ? n.x : p.code == 220 ? n.y : n.z) = real(p);
        }
    }
    double len = std::hypot(n.x, n.y, n.z);
    // Written as a negated whole so that a zero-length normal or a NaN, for which the first
    // comparison is false, ends as Other. Dividing by the length makes the tolerance independent
    // of it, and the length test comes first so that zero is not divided by.
    if (!(len > 0 && std::abs(n.x) / len < 1e-9 && std::abs(n.y) / len < 1e-9)) {
        return Plane::Other;
    }
    return n.z < 0 ? Plane::Down : Plane::Up;
}

// Gives the shortest digits that read back as the same double, with .0 added when nothing marks
// them as a real: 5 becomes 5.0, while 2.5 and 1e+30 stay.
std::string realText(double v) {
    std::array<char, 40> digits{};
    // The last two bytes are held back for the .0 added below.
    auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size() - 2, v);
    std::string_view text(digits.data(), static_cast<std::size_t>(end - digits.data()));
    if (text.find_first_of(".e") == std::string_view::npos) {
        *end++ = '.';
        *end++ = '0';
    }
    return std::string(digits.data(), static_cast<std::size_t>(end - digits.data()));
}

std::string angleText(double radians) {
    // 15 degrees held as radians turns back into 14.999999999999998: the shortest degree text that
    // converts to the same radians is what a person typed.
    double degrees = radians / kDegree;
    // For 15 degrees, one digit gives 1e+01, which converts to other radians, and two give 15,
    // which matches, so the result is 15.0. Seventeen digits identify any double, so more would
    // not help.
    for (int precision = 1; precision <= 17; ++precision) {
        std::array<char, 40> digits{};
        auto [end, ec] =
            std::to_chars(digits.data(), digits.data() + digits.size(), degrees, std::chars_format::general, precision);
        double back = 0;
        std::from_chars(digits.data(), end, back);
        if (back * kDegree == radians) {
            return realText(back);
        }
    }
    // Reached when even the full digits miss by a rounding step, since dividing and multiplying by
    // kDegree need not cancel; the text then gives the computed degrees, not an exact round trip.
    return realText(degrees);
}

void PairList::marker(std::string_view subclass) {
    m_pairs.push_back(OutPair{100, OutPair::Kind::Marker, std::string(subclass), {}, 0});
}

void PairList::text(int code, std::string_view utf8) {
    m_pairs.push_back(OutPair{code, OutPair::Kind::Text, encodeText(utf8, m_encoding), std::string(utf8), 0});
}

void PairList::integer(int code, std::int64_t value) {
    m_pairs.push_back(OutPair{code, OutPair::Kind::Integer, std::to_string(value), {}, static_cast<double>(value)});
}

void PairList::real(int code, double value) {
    m_pairs.push_back(OutPair{code, OutPair::Kind::Real, realText(value), {}, value});
}

// The text is in degrees but the number stays in radians, unlike real(), where both are the same
// value; code that uses the number has to look at the kind.
void PairList::angle(int code, double radians) {
    m_pairs.push_back(OutPair{code, OutPair::Kind::Angle, angleText(radians), {}, radians});
}

namespace {

// Arcs, circles, polylines and texts lie in the plane their extrusion names; the model holds the XY plane
// seen from above (0,0,1) or from below (0,0,-1), which mirrors X.
std::optional<RecordContext::Plane> planeOf(const EntityRecord& r, const RecordContext& c) {
    auto plane = c.plane(r);
    if (plane == RecordContext::Plane::Other) {
        c.note(r.line, std::string(r.name) + " not shown: it does not lie in the XY plane (kept as read)");
        return std::nullopt;
    }
    return plane;
}

// With the normal pointing down, the entity's own x and z axes run against the drawing's and y
// agrees: 3,4,5 becomes -3,4,-5.
Point3 ocs(Point3 p, bool mirrored) { return mirrored ? Point3{-p.x, p.y, -p.z} : p; }

// ---- LINE
std::optional<Geometry> buildLine(const EntityRecord& r, const RecordContext& c) {
    // The end points of a LINE are in world coordinates whatever its extrusion, so no plane is
    // asked for and nothing is mirrored; buildPoint() does the same.
    LineData l;
    for (const Pair& p : r.pairs) {
        switch (p.code) {
        case 10:
            l.start.x = c.real(p);
            break;
        case 20:
            l.start.y = c.real(p);
            break;
        case 30:
            l.start.z = c.real(p);
            break;
        case 11:
            l.end.x = c.real(p);
            break;
        case 21:
            l.end.y = c.real(p);
            break;
        case 31:
            l.end.z = c.real(p);
            break;
        default:
            break;
        }
    }
    return l;
}
void emitLine(const Geometry& g, PairList& out) {
    const auto& l = std::get<LineData>(g);
    out.marker("AcDbLine");
    out.point(10, l.start);
    out.point(11, l.end);
}

// ---- CIRCLE and ARC
struct Round {
    Point3 center;
    double radius = 0;
    double a0 = 0;
    double a1 = 0;
};
// Empty when the plane is tilted or the radius negative; a zero radius passes. Angles are not
// normalised, so a mirrored sweep can start below zero.
std::optional<Round> readRound(const EntityRecord& r, const RecordContext& c) {
    auto plane = planeOf(r, c);
    if (!plane) {
        return std::nullopt;
    }
    Round o;
    for (const Pair& p : r.pairs) {
        switch (p.code) {
        case 10:
            o.center.x = c.real(p);
            break;
        case 20:
            o.center.y = c.real(p);
            break;
        case 30:
            o.center.z = c.real(p);
            break;
        case 40:
            o.radius = c.real(p);
            break;
        case 50:
            o.a0 = c.real(p);
            break;
        case 51:
            o.a1 = c.real(p);
            break;
        default:
            break;
        }
    }
    if (o.radius < 0) {
        c.note(r.line, std::string(r.name) + " not shown: negative radius (kept as read)");
        return std::nullopt;
    }
    bool mirrored = *plane == RecordContext::Plane::Down;
    o.center = ocs(o.center, mirrored);
    // Mirroring X turns a counter-clockwise sweep from a to b into one from 180-b to 180-a.
    if (mirrored) {
        // The ends also change places, because a mirror reverses the direction of travel: 30 to
        // 100 becomes 80 to 150.
        o = Round{o.center, o.radius, 180 - o.a1, 180 - o.a0};
    }
    return o;
}
std::optional<Geometry> buildCircle(const EntityRecord& r, const RecordContext& c) {
    auto o = readRound(r, c);
    if (!o) {
        return std::nullopt;
    }
    return CircleData{o->center, o->radius};
}
void emitCircle(const Geometry& g, PairList& out) {
    const auto& k = std::get<CircleData>(g);
    out.marker("AcDbCircle");
    out.point(10, k.center);
    out.real(40, k.radius);
}
std::optional<Geometry> buildArc(const EntityRecord& r, const RecordContext& c) {
    auto o = readRound(r, c);
    if (!o) {
        return std::nullopt;
    }
    return ArcData{o->center, o->radius, o->a0 * kDegree, o->a1 * kDegree};
}
void emitArc(const Geometry& g, PairList& out) {
    const auto& a = std::get<ArcData>(g);
    // DXF treats an arc as a circle with angles added: center and radius belong under AcDbCircle
    // and the angles under AcDbArc, so each marker has to stay ahead of its pairs.
    out.marker("AcDbCircle");
    out.point(10, a.center);
    out.real(40, a.radius);
    out.marker("AcDbArc");
    out.angle(50, a.startAngle);
    out.angle(51, a.endAngle);
}

// ---- LWPOLYLINE
std::optional<Geometry> buildPolyline(const EntityRecord& r, const RecordContext& c) {
    auto plane = planeOf(r, c);
    if (!plane) {
        return std::nullopt;
    }
    PolylineData poly;
    // -1 tells a missing count, which is accepted, from a declared zero.
    std::int64_t declared = -1;
    int flags = 0;
    bool widths = false;
    for (const Pair& p : r.pairs) {
        switch (p.code) {
        case 90:
            declared = c.integer(p, 0, INT32_MAX);
            break;
        case 70:
            flags = static_cast<int>(c.integer(p, -32768, 32767));
            break;
        case 38:
            poly.elevation = c.real(p);
            break;
        case 10:
            // Code 10 opens a vertex and codes 20 and 42 fill the last one opened, so the order of
            // pairs matters: 10, 20, 42, 10, 20 is two vertices, with the bulge on the first.
            poly.vertices.push_back(PolylineVertex{c.real(p), 0, 0});
            break;
        case 20:
        case 42:
            if (poly.vertices.empty()) {
                c.fail(p.line, "LWPOLYLINE: group code " + std::to_string(p.code) + " before the first vertex");
            }
            (p.code == 20 ? poly.vertices.back().y : poly.vertices.back().bulge) = c.real(p);
            break;
        case 40:
        case 41:
        case 43:
            widths = widths || c.real(p) != 0;
            break;
        default:
            break;
        }
    }
    // Compared before the empty case below, so a record that declares 4 vertices and has none
    // fails, while one that declares 0 or nothing is merely not shown.
    if (declared >= 0 && static_cast<std::size_t>(declared) != poly.vertices.size()) {
        c.fail(r.line, "LWPOLYLINE declares " + std::to_string(declared) + " vertices but has " +
                           std::to_string(poly.vertices.size()));
    }
    if (poly.vertices.empty()) {
        c.note(r.line, "LWPOLYLINE without vertices not shown (kept as read)");
        return std::nullopt;
    }
    if (widths) {
        c.note(r.line, "LWPOLYLINE widths not shown (kept while the polyline is unchanged)");
    }
    if (*plane == RecordContext::Plane::Down) {
        // Mirroring x turns a left-hand arc into a right-hand one, so the bulge changes sign with
        // x; the elevation is negated as z is in ocs(). A vertex 3,4 with bulge 0.5 becomes -3,4
        // with -0.5.
        for (auto& v : poly.vertices) {
            v.x = -v.x;
            v.bulge = -v.bulge;
        }
        poly.elevation = -poly.elevation;
    }
    // The lowest bit alone decides; other flags are ignored, so 129 is closed and 128 open.
    poly.closure = (flags & 1) ? Closure::Closed : Closure::Open;
    return poly;
}
void emitPolyline(const Geometry& g, PairList& out) {
    const auto& p = std::get<PolylineData>(g);
    out.marker("AcDbPolyline");
    // Has to equal the number of 10 pairs written below, or buildPolyline() rejects the record
    // when it is read again.
    out.integer(90, static_cast<std::int64_t>(p.vertices.size()));
    out.integer(70, p.closure == Closure::Closed ? 1 : 0);
    if (p.elevation != 0) {
        out.real(38, p.elevation);
    }
    for (const auto& v : p.vertices) {
        out.real(10, v.x);
        out.real(20, v.y);
        if (v.bulge != 0) {
            out.real(42, v.bulge);
        }
    }
}

// ---- POINT
std::optional<Geometry> buildPoint(const EntityRecord& r, const RecordContext& c) {
    PointData pt;
    for (const Pair& p : r.pairs) {
        switch (p.code) {
        case 10:
            pt.position.x = c.real(p);
            break;
        case 20:
            pt.position.y = c.real(p);
            break;
        case 30:
            pt.position.z = c.real(p);
            break;
        default:
            break;
        }
    }
    return pt;
}
void emitPoint(const Geometry& g, PairList& out) {
    out.marker("AcDbPoint");
    out.point(10, std::get<PointData>(g).position);
}

// ---- TEXT
std::optional<Geometry> buildText(const EntityRecord& r, const RecordContext& c) {
    auto plane = planeOf(r, c);
    if (!plane) {
        return std::nullopt;
    }
    TextData t;
    double degrees = 0;
    for (const Pair& p : r.pairs) {
        switch (p.code) {
        case 10:
            t.position.x = c.real(p);
            break;
        case 20:
            t.position.y = c.real(p);
            break;
        case 30:
            t.position.z = c.real(p);
            break;
        case 40:
            t.height = c.real(p);
            break;
        case 50:
            degrees = c.real(p);
            break;
        case 1:
            t.text = c.text(p);
            break;
        default:
            break;
        }
    }
    bool mirrored = *plane == RecordContext::Plane::Down;
    t.position = ocs(t.position, mirrored);
    // Mirroring x maps a direction of 30 degrees to 150. The conversion comes last, since the
    // record's angle is in degrees.
    t.rotation = (mirrored ? 180 - degrees : degrees) * kDegree;
    return t;
}
void emitText(const Geometry& g, PairList& out) {
    const auto& t = std::get<TextData>(g);
    out.marker("AcDbText");
    out.point(10, t.position);
    out.real(40, t.height);
    out.text(1, t.text);
    if (t.rotation != 0) {
        out.angle(50, t.rotation);
    }
    // The format gives TEXT this marker a second time, ahead of its vertical alignment; no
    // alignment is written, but the marker stays.
    out.marker("AcDbText");
}

// One row per kind the model holds.
const KindCodec kKinds[] = {
    {"LINE", buildLine, emitLine, {}},
    {"ARC", buildArc, emitArc, {}},
    {"CIRCLE", buildCircle, emitCircle, {}},
    {"LWPOLYLINE", buildPolyline, emitPolyline, {10, 20, 40, 41, 42, 91}},
    {"POINT", buildPoint, emitPoint, {}},
    {"TEXT", buildText, emitText, {}},
    // Shown, not edited: their geometry's pairs stay as read (dxf_kinds.h).
    {"POLYLINE", buildPolyline2d, emitKeptGeometry, {}},
    {"INSERT", buildInsert, emitInsert, {}, EmitWhen::GeometryChanged},
    {"ELLIPSE", buildEllipse, emitEllipse, {}, EmitWhen::GeometryChanged},
    {"SPLINE", buildSpline, emitKeptGeometry, {}},
    {"MTEXT", buildMText, emitMText, {1, 3}, EmitWhen::GeometryChanged},
    {"HATCH", buildHatch, emitKeptGeometry, {}},
    {"DIMENSION", buildDimension, emitKeptGeometry, {}},
    {"SOLID", buildSolid, emitSolid, {}, EmitWhen::GeometryChanged},
    {"TRACE", buildTrace, emitTrace, {}, EmitWhen::GeometryChanged},
    {"3DFACE", buildFace, emitFace, {}, EmitWhen::GeometryChanged},
};

} // namespace

// The match is exact, case included. The result points into the static table and must not be
// freed; null means the name has no row, so a caller with names from a file has to test for it.
const KindCodec* codecFor(std::string_view dxfName) {
    for (const KindCodec& k : kKinds) {
        if (k.dxfName == dxfName) {
            return &k;
        }
    }
    return nullptr;
}

} // namespace drawhost::io::detail
