#include "drawhost/io/dxf_kinds.h"

#include "drawhost/io/dxf.h"
#include "drawhost/model/shapes.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>
#include <span>
#include <type_traits>

namespace drawhost::io::detail {

using namespace drawhost::model;

namespace {

constexpr double kDegree = std::numbers::pi / 180;

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
        s.remove_suffix(1);
    }
    return s;
}

// Values of one record by group code; numbers parsed without the locale, a bad one a DxfError.
class Fields {
public:
    Fields(std::span<const GroupPair> pairs, const std::filesystem::path& path) : m_pairs(pairs), m_path(path) {}

    const GroupPair* find(int code) const {
        for (const GroupPair& p : m_pairs) {
            if (p.code == code) {
                return &p;
            }
        }
        return nullptr;
    }
    double real(int code, double fallback = 0) const {
        const GroupPair* p = find(code);
        return p ? number(*p) : fallback;
    }
    long long integer(int code, long long fallback = 0) const {
        const GroupPair* p = find(code);
        return p ? whole(*p) : fallback;
    }
    std::string_view raw(int code) const {
        const GroupPair* p = find(code);
        return p ? p->value : std::string_view{};
    }
    Point3 point(int code) const { return {real(code), real(code + 10), real(code + 20)}; }

    double number(const GroupPair& p) const {
        std::string_view v = trimmed(p.value);
        double out = 0;
        auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
        if (ec != std::errc{} || end != v.data() + v.size() || !std::isfinite(out)) {
            throw DxfError(DxfError::Kind::Malformed, m_path, p.line + 1,
                           "expected a number for group code " + std::to_string(p.code) + ", found \"" +
                               std::string(p.value) + "\"");
        }
        return out;
    }
    long long whole(const GroupPair& p) const {
        std::string_view v = trimmed(p.value);
        long long out = 0;
        auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
        if (ec != std::errc{} || end != v.data() + v.size()) {
            throw DxfError(DxfError::Kind::Malformed, m_path, p.line + 1,
                           "expected an integer for group code " + std::to_string(p.code) + ", found \"" +
                               std::string(p.value) + "\"");
        }
        return out;
    }
    std::span<const GroupPair> pairs() const { return m_pairs; }

private:
    std::span<const GroupPair> m_pairs;
    const std::filesystem::path& m_path;
};

enum class Plane { Up, Down, Other };

// Entities in their own coordinate system lie in the XY plane when seen from above (0,0,1) or below
// (0,0,-1), which mirrors x.
Plane planeOf(const Fields& f) {
    const double x = f.real(210, 0);
    const double y = f.real(220, 0);
    const double z = f.real(230, 1);
    const double len = std::hypot(x, y, z);
    if (len == 0 || std::abs(x) / len > 1e-9 || std::abs(y) / len > 1e-9) {
        return Plane::Other;
    }
    return z > 0 ? Plane::Up : Plane::Down;
}

const Affine kMirrorX{-1, 0, 0, 1, 0, 0};

// Geometry given in the entity's own coordinate system, seen in the drawing's.
Built placed(Geometry g, Plane plane) {
    if (plane == Plane::Up) {
        return {std::move(g), {}};
    }
    std::vector<Geometry> out;
    transformed(g, kMirrorX, out);
    return {std::move(out.front()), {}};
}

Built unshown(std::string_view name, std::string_view why) {
    return {std::nullopt, std::string(name) + " (" + std::string(why) + ")"};
}

struct Builder {
    const std::filesystem::path& path;
    TextEncoding encoding;

    Fields fields(const EntityRecord& r) const { return Fields(r.pairs, path); }
    std::string text(std::string_view raw) const { return decodeText(raw, encoding); }

    Built polyline(const EntityRecord& r) const {
        const Fields f = fields(r);
        const long long flags = f.integer(70);
        if ((flags & (16 | 64)) != 0) {
            return unshown(r.name, "mesh");
        }
        if ((flags & 8) != 0) {
            return unshown(r.name, "3-D");
        }
        Polyline2dData p;
        p.path.closure = (flags & 1) != 0 ? Closure::Closed : Closure::Open;
        p.path.elevation = f.real(30);
        const double startWidth = f.real(40);
        const double endWidth = f.real(41);
        bool wide = startWidth != 0 || endWidth != 0;
        for (const EntityRecord& v : r.followers) {
            if (v.name != "VERTEX") {
                continue;
            }
            const Fields vf = fields(v);
            // A spline-fit polyline keeps its frame's control points too; the curve is the fitted vertices.
            if ((vf.integer(70) & 16) != 0) {
                continue;
            }
            p.path.vertices.push_back({vf.real(10), vf.real(20), vf.real(42)});
            p.widths.push_back({vf.real(40, startWidth), vf.real(41, endWidth)});
            wide = wide || p.widths.back().start != 0 || p.widths.back().end != 0;
        }
        if (!wide) {
            p.widths.clear();
        }
        if (p.path.vertices.empty()) {
            return unshown(r.name, "no vertices");
        }
        return placed(std::move(p), planeOf(f));
    }

    Built insert(const EntityRecord& r) const {
        const Fields f = fields(r);
        const Plane plane = planeOf(f);
        if (plane == Plane::Other) {
            return unshown(r.name, "not in the XY plane");
        }
        InsertData i;
        i.blockName = text(f.raw(2));
        i.position = f.point(10);
        i.xScale = f.real(41, 1);
        i.yScale = f.real(42, 1);
        i.zScale = f.real(43, 1);
        i.rotation = f.real(50) * kDegree;
        if (plane == Plane::Down) {
            // Mirrored in x: the turn runs the other way and the block's x flips.
            i.position.x = -i.position.x;
            i.rotation = -i.rotation;
            i.xScale = -i.xScale;
        }
        for (const EntityRecord& a : r.followers) {
            if (a.name != "ATTRIB") {
                continue;
            }
            const Fields af = fields(a);
            AttributeData attribute;
            attribute.tag = text(af.raw(2));
            TextData t{af.point(10), af.real(40, 1), af.real(50) * kDegree, text(af.raw(1))};
            Built shown = placed(std::move(t), planeOf(af) == Plane::Down ? Plane::Down : Plane::Up);
            attribute.text = std::get<TextData>(std::move(*shown.geometry));
            attribute.layer = layerOf(a);
            attribute.colour = colourOf(a);
            attribute.visible = (af.integer(70) & 1) == 0;
            i.attributes.push_back(std::move(attribute));
        }
        return {std::move(i), {}};
    }

    Built ellipse(const EntityRecord& r) const {
        const Fields f = fields(r);
        const Plane plane = planeOf(f);
        if (plane == Plane::Other) {
            return unshown(r.name, "not in the XY plane");
        }
        // Centre and axis are in drawing coordinates; seen from below the minor axis points the other way.
        const Point3 major = f.point(11);
        const double ratio = f.real(40, 1);
        const double side = plane == Plane::Down ? -1 : 1;
        const Point3 minor{-major.y * ratio * side, major.x * ratio * side, 0};
        double start = f.real(41, 0);
        double end = f.real(42, 2 * std::numbers::pi);
        double sweep = std::fmod(end - start, 2 * std::numbers::pi);
        if (sweep <= 0) {
            sweep += 2 * std::numbers::pi;
        }
        return {ellipseThrough(f.point(10), major, minor, start, start + sweep), {}};
    }

    Built spline(const EntityRecord& r) const {
        const Fields f = fields(r);
        SplineData s;
        s.degree = static_cast<int>(f.integer(71, 3));
        s.closure = (f.integer(70) & 1) != 0 ? Closure::Closed : Closure::Open;
        for (const GroupPair& p : f.pairs()) {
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
        if (s.degree < 1 || s.degree > 25) {
            return unshown(r.name, "degree " + std::to_string(s.degree));
        }
        if (s.controlPoints.size() < 2 && s.fitPoints.size() < 2) {
            return unshown(r.name, "no curve");
        }
        return {std::move(s), {}};
    }

    Built mtext(const EntityRecord& r) const {
        const Fields f = fields(r);
        MTextData m;
        m.position = f.point(10);
        m.height = f.real(40, 1);
        m.width = f.real(41, 0);
        m.attachment = static_cast<int>(f.integer(71, 1));
        m.lineSpacing = f.real(44, 1);
        m.rotation = f.real(50) * kDegree;
        if (f.find(11) != nullptr) {
            const Point3 direction = f.point(11);
            m.rotation = std::atan2(direction.y, direction.x);
        }
        // Long texts come in pieces: the 3s in order, then the 1.
        std::string raw;
        for (const GroupPair& p : f.pairs()) {
            if (p.code == 3) {
                raw += p.value;
            }
        }
        raw += f.raw(1);
        m.text = text(raw);
        return {std::move(m), {}};
    }

    Built dimension(const EntityRecord& r) const {
        const Fields f = fields(r);
        DimensionData d;
        d.dimensionKind = static_cast<DimensionKind>(std::clamp<long long>(f.integer(70) & 7, 0, 6));
        d.blockName = text(f.raw(2));
        d.definitionPoint = f.point(10);
        d.textPoint = f.point(11);
        d.measurement = f.real(42);
        d.text = text(f.raw(1));
        return {std::move(d), {}};
    }

    template <class Quad>
    Built quad(const EntityRecord& r, Plane plane) const {
        const Fields f = fields(r);
        if (plane == Plane::Other) {
            return unshown(r.name, "not in the XY plane");
        }
        Quad q;
        for (int i = 0; i < 4; ++i) {
            q.corners[static_cast<std::size_t>(i)] = f.point(10 + i);
        }
        if constexpr (std::is_same_v<Quad, FaceData>) {
            q.invisibleEdges = static_cast<int>(f.integer(70));
            return {std::move(q), {}};
        } else {
            return placed(std::move(q), plane);
        }
    }

    Built hatch(const EntityRecord& r) const;
    Built simple(const EntityRecord& r) const;

    std::string layerOf(const EntityRecord& r) const {
        std::string layer = text(fields(r).raw(8));
        return layer.empty() ? "0" : layer;
    }
    int colourOf(const EntityRecord& r) const {
        const long long c = fields(r).integer(62, colour::kByLayer);
        return colour::isValid(static_cast<int>(c)) ? static_cast<int>(c) : colour::kByLayer;
    }
};

// The pairs of a hatch are a sequence: its loops, then pattern data that reuses the same codes. They are
// read in order from the loop count (91) on.
class HatchCursor {
public:
    HatchCursor(const Fields& f, std::size_t at) : m_f(f), m_at(at) {}
    bool done() const { return m_at >= m_f.pairs().size(); }
    int code() const { return m_f.pairs()[m_at].code; }
    // The next pair's value as a number if it has the code, else the fallback (the pair is not used).
    double real(int code, double fallback = 0) {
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
        const double x = real(code);
        return {x, real(code + 10), 0};
    }
    // Skips pairs until one of the code (false at the end).
    bool seek(int code) {
        while (!done() && this->code() != code) {
            ++m_at;
        }
        return !done();
    }

private:
    const Fields& m_f;
    std::size_t m_at;
};

Built Builder::hatch(const EntityRecord& r) const {
    const Fields f = fields(r);
    const Plane plane = planeOf(f);
    if (plane == Plane::Other) {
        return unshown(r.name, "not in the XY plane");
    }
    HatchData h;
    h.pattern = text(f.raw(2));
    h.fill = f.integer(70) == 1 ? HatchFill::Solid : HatchFill::Pattern;
    std::size_t start = 0;
    while (start < r.pairs.size() && r.pairs[start].code != 91) {
        ++start;
    }
    HatchCursor c(f, start);
    const long long loops = c.integer(91);
    for (long long l = 0; l < loops && !c.done(); ++l) {
        if (!c.seek(92)) {
            break;
        }
        const long long type = c.integer(92);
        HatchLoop loop;
        if ((type & 2) != 0) {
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
        } else {
            const long long edges = c.integer(93);
            for (long long k = 0; k < edges && !c.done(); ++k) {
                const long long edgeType = c.integer(72);
                if (edgeType == 1) {
                    const Point3 a = c.point(10);
                    loop.edges.emplace_back(LineData{a, c.point(11)});
                } else if (edgeType == 2) {
                    const Point3 centre = c.point(10);
                    const double radius = c.real(40);
                    const double a0 = c.real(50);
                    const double a1 = c.real(51);
                    // A clockwise arc's angles are given mirrored.
                    const bool ccw = c.integer(73, 1) != 0;
                    loop.edges.emplace_back(ccw ? ArcData{centre, radius, a0 * kDegree, a1 * kDegree}
                                                : ArcData{centre, radius, -a1 * kDegree, -a0 * kDegree});
                } else if (edgeType == 3) {
                    const Point3 centre = c.point(10);
                    const Point3 major = c.point(11);
                    const double ratio = c.real(40);
                    const double a0 = c.real(50) * kDegree;
                    const double a1 = c.real(51) * kDegree;
                    const bool ccw = c.integer(73, 1) != 0;
                    EllipseData e{centre, major, ratio, ccw ? a0 : -a1, ccw ? a1 : -a0};
                    loop.edges.emplace_back(e);
                } else if (edgeType == 4) {
                    SplineData s;
                    s.degree = static_cast<int>(c.integer(94, 3));
                    const bool rational = c.integer(73) != 0;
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
                    c.point(12);
                    c.point(13);
                    loop.edges.emplace_back(std::move(s));
                } else {
                    break; // an edge type we do not know: the rest of this loop cannot be read
                }
            }
        }
        h.loops.push_back(std::move(loop));
    }
    return placed(std::move(h), plane);
}

// The kinds the main reader also reads, inside blocks.
Built Builder::simple(const EntityRecord& r) const {
    const Fields f = fields(r);
    const Plane plane = planeOf(f);
    if (r.name == "LINE") {
        return {LineData{f.point(10), f.point(11)}, {}};
    }
    if (r.name == "POINT") {
        return {PointData{f.point(10)}, {}};
    }
    if (plane == Plane::Other) {
        return unshown(r.name, "not in the XY plane");
    }
    if (r.name == "CIRCLE") {
        return placed(CircleData{f.point(10), f.real(40)}, plane);
    }
    if (r.name == "ARC") {
        return placed(ArcData{f.point(10), f.real(40), f.real(50) * kDegree, f.real(51) * kDegree}, plane);
    }
    if (r.name == "TEXT") {
        return placed(TextData{f.point(10), f.real(40, 1), f.real(50) * kDegree, text(f.raw(1))}, plane);
    }
    // LWPOLYLINE
    PolylineData p;
    p.closure = (f.integer(70) & 1) != 0 ? Closure::Closed : Closure::Open;
    p.elevation = f.real(38);
    for (const GroupPair& pair : f.pairs()) {
        if (pair.code == 10) {
            p.vertices.push_back({f.number(pair), 0, 0});
        } else if ((pair.code == 20 || pair.code == 42) && !p.vertices.empty()) {
            (pair.code == 20 ? p.vertices.back().y : p.vertices.back().bulge) = f.number(pair);
        }
    }
    if (p.vertices.empty()) {
        return unshown(r.name, "no vertices");
    }
    return placed(std::move(p), plane);
}

template <class Visit>
void forEachReference(std::vector<Entity>& entities, Visit&& visit) {
    for (Entity& e : entities) {
        if (auto* i = std::get_if<InsertData>(&e.geometry)) {
            i->block = visit(i->blockName);
        } else if (auto* d = std::get_if<DimensionData>(&e.geometry)) {
            d->block = visit(d->blockName);
        }
    }
}

} // namespace

void RecordCollector::start(std::string_view name, std::size_t line) {
    m_record = EntityRecord{name, line, {}, {}};
    m_open = true;
    m_ended = false;
}

void RecordCollector::pair(int code, std::string_view value, std::size_t line) {
    EntityRecord& into = m_record.followers.empty() ? m_record : m_record.followers.back();
    into.pairs.push_back({code, value, line});
}

bool RecordCollector::takes(std::string_view name, std::size_t line) {
    const bool withFollowers = m_record.name == "POLYLINE" || m_record.name == "INSERT";
    if (!withFollowers || m_ended || (name != "VERTEX" && name != "ATTRIB" && name != "SEQEND")) {
        return false;
    }
    m_record.followers.push_back(EntityRecord{name, line, {}, {}});
    m_ended = name == "SEQEND";
    return true;
}

EntityRecord RecordCollector::finish() {
    m_open = false;
    return std::move(m_record);
}

bool KindReader::builds(std::string_view name) {
    return name == "POLYLINE" || name == "INSERT" || name == "ELLIPSE" || name == "SPLINE" || name == "MTEXT" ||
           name == "HATCH" || name == "DIMENSION" || name == "SOLID" || name == "TRACE" || name == "3DFACE";
}

bool KindReader::buildsInBlocks(std::string_view name) {
    return builds(name) || name == "LINE" || name == "ARC" || name == "CIRCLE" || name == "LWPOLYLINE" ||
           name == "POINT" || name == "TEXT";
}

Built KindReader::build(const EntityRecord& r) const {
    const Builder b{m_path, m_encoding};
    if (r.name == "POLYLINE") {
        return b.polyline(r);
    }
    if (r.name == "INSERT") {
        return b.insert(r);
    }
    if (r.name == "ELLIPSE") {
        return b.ellipse(r);
    }
    if (r.name == "SPLINE") {
        return b.spline(r);
    }
    if (r.name == "MTEXT") {
        return b.mtext(r);
    }
    if (r.name == "HATCH") {
        return b.hatch(r);
    }
    if (r.name == "DIMENSION") {
        return b.dimension(r);
    }
    const Plane plane = planeOf(b.fields(r));
    if (r.name == "SOLID") {
        return b.quad<SolidData>(r, plane);
    }
    if (r.name == "TRACE") {
        return b.quad<TraceData>(r, plane);
    }
    if (r.name == "3DFACE") {
        return b.quad<FaceData>(r, Plane::Up); // corners in drawing coordinates
    }
    if (buildsInBlocks(r.name)) {
        return b.simple(r);
    }
    return {std::nullopt, std::string(r.name)};
}

std::string KindReader::layerOf(const EntityRecord& r) const { return Builder{m_path, m_encoding}.layerOf(r); }

int KindReader::colourOf(const EntityRecord& r) const { return Builder{m_path, m_encoding}.colourOf(r); }

bool KindReader::inPaperSpace(const EntityRecord& r) const { return Fields(r.pairs, m_path).integer(67) == 1; }

void KindReader::beginBlock(const EntityRecord& header) {
    const Fields f(header.pairs, m_path);
    m_open = std::make_shared<Block>(Block{text(f.raw(2)), f.point(10), {}});
}

void KindReader::addToBlock(const EntityRecord& r) {
    if (!m_open || !buildsInBlocks(r.name)) {
        return;
    }
    Built built = build(r);
    if (!built.geometry) {
        return;
    }
    Entity e;
    e.geometry = std::move(*built.geometry);
    e.layer = layerOf(r);
    e.colour = colourOf(r);
    m_open->entities.push_back(std::move(e));
}

void KindReader::endBlock() {
    if (m_open) {
        std::string name = m_open->name;
        m_blocks.insert_or_assign(std::move(name), std::move(m_open));
    }
    m_open.reset();
}

void KindReader::link(std::vector<Entity>& entities) {
    auto find = [&](const std::string& name) -> std::shared_ptr<const Block> {
        auto it = m_blocks.find(name);
        return it == m_blocks.end() ? nullptr : it->second;
    };
    for (auto& [name, block] : m_blocks) {
        forEachReference(block->entities, find);
    }
    forEachReference(entities, find);
}

} // namespace drawhost::io::detail
