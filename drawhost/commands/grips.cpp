#include "drawhost/commands/grips.h"

#include "drawhost/commands/construct.h"
#include "drawhost/model/transform.h"

#include <cmath>
#include <numbers>
#include <variant>

namespace drawhost::commands {

using model::Point3;

namespace {

Point3 keepingZ(const Point3& to, const Point3& from) { return {to.x, to.y, from.z}; }

Point3 midOf(const Point3& a, const Point3& b) { return {(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2}; }

Point3 arcMid(const model::ArcData& arc) {
    double sweep = arc.endAngle - arc.startAngle;
    if (sweep <= 0) {
        sweep += 2 * std::numbers::pi; // equal angles are the full turn
    }
    const double a = arc.startAngle + sweep / 2;
    return {arc.center.x + arc.radius * std::cos(a), arc.center.y + arc.radius * std::sin(a), arc.center.z};
}

Point3 vertexAt(const model::PolylineData& p, std::size_t i) { return {p.vertices[i].x, p.vertices[i].y, p.elevation}; }

// The middle of segment i (from vertex i to the next, wrapping round): on its arc for a bulge, whose
// middle lies to the right of the chord for a positive (counter-clockwise) one.
Point3 segmentMid(const model::PolylineData& p, std::size_t i) {
    const Point3 a = vertexAt(p, i);
    const Point3 b = vertexAt(p, (i + 1) % p.vertices.size());
    const double bulge = p.vertices[i].bulge;
    const Point3 m = midOf(a, b);
    return {m.x + bulge / 2 * (b.y - a.y), m.y - bulge / 2 * (b.x - a.x), p.elevation};
}

std::size_t segmentCount(const model::PolylineData& p) {
    if (p.vertices.size() < 2) {
        return 0;
    }
    return p.closure == model::Closure::Closed ? p.vertices.size() : p.vertices.size() - 1;
}

// The bulge of the arc from a through m to b; nullopt when m is a or b, or on their line outside them.
std::optional<double> bulgeThrough(const Point3& a, const Point3& m, const Point3& b) {
    const double ux = a.x - m.x;
    const double uy = a.y - m.y;
    const double vx = b.x - m.x;
    const double vy = b.y - m.y;
    if ((ux == 0 && uy == 0) || (vx == 0 && vy == 0)) {
        return std::nullopt;
    }
    // The angle the chord subtends at m is half of the sweep's complement; m to the right of a -> b is
    // counter-clockwise.
    const double atM = std::atan2(std::abs(ux * vy - uy * vx), ux * vx + uy * vy);
    if (atM == 0) {
        return std::nullopt; // on the chord's line beyond an end: no arc
    }
    const double side = (b.x - a.x) * (m.y - a.y) - (b.y - a.y) * (m.x - a.x);
    const double magnitude = std::tan((std::numbers::pi - atM) / 2);
    return side > 0 ? -magnitude : magnitude;
}

std::vector<Grip> gripsOf(const model::LineData& g) {
    return {{g.start, GripAction::Stretch}, {midOf(g.start, g.end), GripAction::Move}, {g.end, GripAction::Stretch}};
}

std::vector<Grip> gripsOf(const model::ArcData& g) {
    return {{model::startPoint(g), GripAction::Stretch},
            {arcMid(g), GripAction::Stretch},
            {model::endPoint(g), GripAction::Stretch},
            {g.center, GripAction::Move}};
}

std::vector<Grip> gripsOf(const model::CircleData& g) {
    const Point3& c = g.center;
    const double r = g.radius;
    return {{c, GripAction::Move},
            {{c.x + r, c.y, c.z}, GripAction::Stretch},
            {{c.x, c.y + r, c.z}, GripAction::Stretch},
            {{c.x - r, c.y, c.z}, GripAction::Stretch},
            {{c.x, c.y - r, c.z}, GripAction::Stretch}};
}

std::vector<Grip> gripsOf(const model::PolylineData& g) {
    std::vector<Grip> out;
    for (std::size_t i = 0; i < g.vertices.size(); ++i) {
        out.push_back({vertexAt(g, i), GripAction::Stretch});
    }
    for (std::size_t i = 0; i < segmentCount(g); ++i) {
        out.push_back({segmentMid(g, i), GripAction::Stretch});
    }
    return out;
}

std::optional<model::Geometry> edited(const model::LineData& g, std::size_t index, const Point3& to) {
    switch (index) {
    case 0:
        return model::LineData{keepingZ(to, g.start), g.end};
    case 1: {
        const Point3 m = midOf(g.start, g.end);
        return model::place(g, model::translation(to.x - m.x, to.y - m.y));
    }
    case 2:
        return model::LineData{g.start, keepingZ(to, g.end)};
    default:
        return std::nullopt;
    }
}

std::optional<model::Geometry> edited(const model::ArcData& g, std::size_t index, const Point3& to) {
    if (index == 3) {
        return model::place(g, model::translation(to.x - g.center.x, to.y - g.center.y));
    }
    if (index > 3) {
        return std::nullopt;
    }
    Point3 through[3] = {model::startPoint(g), arcMid(g), model::endPoint(g)};
    through[index] = keepingZ(to, g.center);
    auto arc = arcThrough(through[0], through[1], through[2]);
    if (!arc) {
        return std::nullopt;
    }
    return *arc;
}

std::optional<model::Geometry> edited(const model::CircleData& g, std::size_t index, const Point3& to) {
    if (index == 0) {
        return model::place(g, model::translation(to.x - g.center.x, to.y - g.center.y));
    }
    if (index > 4) {
        return std::nullopt;
    }
    const double r = std::hypot(to.x - g.center.x, to.y - g.center.y);
    if (!(r > 0)) {
        return std::nullopt;
    }
    return model::CircleData{g.center, r};
}

std::optional<model::Geometry> edited(const model::PolylineData& g, std::size_t index, const Point3& to) {
    model::PolylineData out = g;
    const std::size_t n = g.vertices.size();
    if (index < n) {
        out.vertices[index].x = to.x;
        out.vertices[index].y = to.y;
        return out;
    }
    const std::size_t segment = index - n;
    if (segment >= segmentCount(g)) {
        return std::nullopt;
    }
    const std::size_t next = (segment + 1) % n;
    if (g.vertices[segment].bulge == 0) {
        const Point3 m = segmentMid(g, segment);
        for (const std::size_t i : {segment, next}) {
            out.vertices[i].x += to.x - m.x;
            out.vertices[i].y += to.y - m.y;
        }
        return out;
    }
    const auto bulge = bulgeThrough(vertexAt(g, segment), to, vertexAt(g, next));
    if (!bulge) {
        return std::nullopt;
    }
    out.vertices[segment].bulge = *bulge;
    return out;
}

} // namespace

std::vector<Grip> gripsOf(const model::Geometry& g) {
    return std::visit(
        [](const auto& data) -> std::vector<Grip> {
            using T = std::decay_t<decltype(data)>;
            if constexpr (std::is_same_v<T, model::LineData> || std::is_same_v<T, model::ArcData> ||
                          std::is_same_v<T, model::CircleData> || std::is_same_v<T, model::PolylineData>) {
                return gripsOf(data);
            } else if constexpr (std::is_same_v<T, model::PointData> || std::is_same_v<T, model::TextData> ||
                                 std::is_same_v<T, model::MTextData> || std::is_same_v<T, model::InsertData>) {
                return {{data.position, GripAction::Move}};
            } else if constexpr (std::is_same_v<T, model::EllipseData>) {
                return {{data.center, GripAction::Move}};
            } else {
                return {};
            }
        },
        g);
}

std::optional<model::Geometry> gripEdited(const model::Geometry& g, std::size_t index, const Point3& to) {
    return std::visit(
        [&](const auto& data) -> std::optional<model::Geometry> {
            using T = std::decay_t<decltype(data)>;
            if constexpr (std::is_same_v<T, model::LineData> || std::is_same_v<T, model::ArcData> ||
                          std::is_same_v<T, model::CircleData> || std::is_same_v<T, model::PolylineData>) {
                return edited(data, index, to);
            } else {
                // The rest have one grip, which moves the entity.
                const std::vector<Grip> grips = gripsOf(g);
                if (index >= grips.size()) {
                    return std::nullopt;
                }
                const Point3& from = grips[index].point;
                return model::place(data, model::translation(to.x - from.x, to.y - from.y));
            }
        },
        g);
}

} // namespace drawhost::commands
