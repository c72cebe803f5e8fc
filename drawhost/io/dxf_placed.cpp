#include "drawhost/io/dxf_placed.h"

#include "drawhost/io/dxf_entities.h"
#include "drawhost/io/dxf_lexer.h"
#include "drawhost/model/transform.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <optional>
#include <span>
#include <vector>

namespace drawhost::io::detail {

namespace {

using model::Affine;
using model::Point3;

constexpr double kDegree = std::numbers::pi / 180;
constexpr double kTwoPi = 2 * std::numbers::pi;

// The roles of a kind's pairs (the x code of each point or direction; y is x + 10).
struct Roles {
    std::vector<int> drawingPoints; // in drawing coordinates
    std::vector<int> ownPoints;     // in the entity's own coordinates
    std::vector<int> directions;    // in drawing coordinates: turned and scaled, not moved
    std::vector<int> lengths;       // scaled
    std::vector<int> ownAngles;     // degrees, in the entity's own coordinates
    std::vector<int> bulges;        // their sign turns under a mirror
};

const Roles* rolesOf(std::string_view name, bool threeDimensional) {
    static const Roles kLine{{10, 11}, {}, {}, {}, {}, {}};
    static const Roles kPoint{{10}, {}, {}, {}, {50}, {}};
    static const Roles kCircle{{}, {10}, {}, {40}, {}, {}};
    static const Roles kArc{{}, {10}, {}, {40}, {}, {}}; // 50 and 51 in arcAngles
    static const Roles kText{{}, {10, 11}, {}, {40}, {50}, {}};
    static const Roles kMText{{10}, {}, {11}, {40, 41, 42, 43, 46}, {50}, {}};
    static const Roles kLight{{}, {10}, {}, {40, 41, 43}, {}, {42}};
    static const Roles kPolyline{{}, {}, {}, {40, 41}, {}, {}}; // its 10 holds only the elevation
    static const Roles kVertex{{}, {10}, {}, {40, 41}, {50}, {42}};
    static const Roles kVertex3d{{10}, {}, {}, {}, {}, {}};
    static const Roles kInsert{{}, {10}, {}, {44, 45}, {50}, {}}; // 41-43 in scales
    static const Roles kEllipse{{10}, {}, {11}, {}, {}, {}};      // 41 and 42 in ellipseParameters
    static const Roles kSpline{{10, 11}, {}, {12, 13}, {}, {}, {}};
    static const Roles kDimension{{10, 13, 14, 15}, {11, 12, 16}, {}, {40}, {50, 51, 53}, {}};
    static const Roles kCorners{{}, {10, 11, 12, 13}, {}, {}, {}, {}};
    static const Roles kFace{{10, 11, 12, 13}, {}, {}, {}, {}, {}};
    static const std::pair<std::string_view, const Roles*> kKinds[] = {
        {"LINE", &kLine},        {"POINT", &kPoint},         {"CIRCLE", &kCircle}, {"ARC", &kArc},
        {"TEXT", &kText},        {"ATTRIB", &kText},         {"ATTDEF", &kText},   {"MTEXT", &kMText},
        {"LWPOLYLINE", &kLight}, {"POLYLINE", &kPolyline},   {"INSERT", &kInsert}, {"ELLIPSE", &kEllipse},
        {"SPLINE", &kSpline},    {"DIMENSION", &kDimension}, {"SOLID", &kCorners}, {"TRACE", &kCorners},
        {"3DFACE", &kFace},
    };
    if (name == "VERTEX") {
        return threeDimensional ? &kVertex3d : &kVertex;
    }
    for (const auto& [kind, roles] : kKinds) {
        if (kind == name) {
            return roles;
        }
    }
    return nullptr;
}

bool has(const std::vector<int>& codes, int code) { return std::find(codes.begin(), codes.end(), code) != codes.end(); }

double number(const Pair& p) { return parseReal(p.value, p.code, p.line, std::filesystem::path()); }

enum class Frame { Up, Down, Other };

// The plane a segment's own coordinates lie in, from its extrusion (or `inherited`, a vertex's polyline's).
Frame frameOf(std::span<const Pair> pairs, std::optional<Frame> inherited) {
    if (inherited) {
        return *inherited;
    }
    Point3 n{0, 0, 1};
    for (const Pair& p : pairs) {
        if (p.code == 210 || p.code == 220 || p.code == 230) {
            (p.code == 210 ? n.x : p.code == 220 ? n.y : n.z) = number(p);
        }
    }
    const double length = std::hypot(n.x, n.y, n.z);
    if (length == 0 || std::abs(n.x) / length > 1e-9 || std::abs(n.y) / length > 1e-9) {
        return Frame::Other;
    }
    return n.z > 0 ? Frame::Up : Frame::Down;
}

// Seen from below, the entity's own x runs the other way: t there is the flip, t, the flip again.
Affine ownOf(const Affine& t, Frame frame) {
    const Affine flip{-1, 0, 0, 1, 0, 0};
    return frame == Frame::Down ? flip.after(t).after(flip) : t;
}

// One segment (the record's own pairs, or a follower's) written placed.
class Segment {
public:
    Segment(std::span<const Pair> pairs, std::deque<std::string>& values, std::vector<Pair>& out)
        : m_in(pairs), m_values(values), m_out(out) {}

    void keep(std::size_t i) { m_out.push_back(m_in[i]); }
    void real(std::size_t i, double value) { write(m_in[i], number(m_in[i]) == value, realText(value)); }
    void angle(std::size_t i, double radians) {
        write(m_in[i], number(m_in[i]) * kDegree == radians, angleText(radians));
    }
    void integer(std::size_t i, long long value) {
        write(m_in[i], static_cast<long long>(number(m_in[i])) == value, std::to_string(value));
    }
    void added(int code, std::string text) {
        m_values.push_back(std::move(text));
        m_out.push_back(Pair{code, m_values.back(), 0});
    }
    // A point or direction whose x is at i: its y follows as the next pair (or is 0 and added when it
    // changes). Returns the index of the last pair used.
    std::size_t point(std::size_t i, const Affine& t, bool direction) {
        const bool withY = i + 1 < m_in.size() && m_in[i + 1].code == m_in[i].code + 10;
        const Point3 p{number(m_in[i]), withY ? number(m_in[i + 1]) : 0, 0};
        const Point3 q = direction ? t.turn(p) : t.apply(p);
        real(i, q.x);
        if (withY) {
            real(i + 1, q.y);
            return i + 1;
        }
        if (q.y != 0) {
            added(m_in[i].code + 10, realText(q.y));
        }
        return i;
    }
    std::span<const Pair> in() const { return m_in; }

private:
    void write(const Pair& was, bool same, std::string text) {
        if (same) {
            m_out.push_back(was);
            return;
        }
        m_values.push_back(std::move(text));
        m_out.push_back(Pair{was.code, m_values.back(), was.line});
    }

    std::span<const Pair> m_in;
    std::deque<std::string>& m_values;
    std::vector<Pair>& m_out;
};

std::optional<double> valueOf(std::span<const Pair> pairs, int code) {
    for (const Pair& p : pairs) {
        if (p.code == code) {
            return number(p);
        }
    }
    return std::nullopt;
}

// The pairs of one kind by their roles; an arc's angles, an ellipse's parameters and a reference's
// scales by their own rules.
void placeByRoles(Segment& s, std::string_view name, const Roles& roles, const Affine& t, Frame frame) {
    const Affine own = ownOf(t, frame);
    const model::Similarity parts = model::similarityOf(t);
    const auto in = s.in();
    const double start = valueOf(in, name == "ARC" ? 50 : 41).value_or(0);
    const double end = valueOf(in, name == "ARC" ? 51 : 42).value_or(name == "ARC" ? 360 : kTwoPi);
    const bool angular = name == "DIMENSION" && ((static_cast<int>(valueOf(in, 70).value_or(0)) & 7) == 2 ||
                                                 (static_cast<int>(valueOf(in, 70).value_or(0)) & 7) == 5);
    bool turned = false;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const int code = in[i].code;
        if (has(roles.drawingPoints, code)) {
            i = s.point(i, t, false);
        } else if (has(roles.ownPoints, code)) {
            i = s.point(i, own, false);
        } else if (has(roles.directions, code)) {
            i = s.point(i, t, true);
        } else if (has(roles.lengths, code) || (name == "DIMENSION" && code == 42 && !angular)) {
            s.real(i, number(in[i]) * parts.scale); // a dimension's measurement, unless it is an angle
        } else if (has(roles.ownAngles, code)) {
            s.angle(i, model::placedAngle(number(in[i]) * kDegree, own));
            turned = true;
        } else if (has(roles.bulges, code)) {
            s.real(i, parts.mirrored ? -number(in[i]) : number(in[i]));
        } else if (name == "ARC" && (code == 50 || code == 51)) {
            // Under a mirror the arc runs from the image of its end to the image of its start.
            const bool first = (code == 50) != parts.mirrored;
            s.angle(i, model::placedAngle((first ? start : end) * kDegree, own));
        } else if (name == "ELLIPSE" && (code == 41 || code == 42) && parts.mirrored) {
            // The point at parameter u goes to the one at -u: the ends swap.
            double sweep = std::fmod(end - start, kTwoPi);
            if (sweep < 0) {
                sweep += kTwoPi;
            }
            if (sweep <= 1e-12) {
                sweep = kTwoPi;
            }
            if (std::abs(sweep - kTwoPi) < 1e-9) {
                s.keep(i); // the whole ellipse
                continue;
            }
            const double from = model::normalAngle(-end);
            s.real(i, code == 41 ? from : from + sweep);
        } else if (name == "INSERT" && (code == 41 || code == 42 || code == 43)) {
            const double sign = code == 42 && parts.mirrored ? -1 : 1;
            s.real(i, number(in[i]) * parts.scale * sign);
        } else {
            s.keep(i);
        }
    }
    // Values the record left at their defaults, which the placement changes.
    if (name == "INSERT") {
        if (!valueOf(in, 41) && parts.scale != 1) {
            s.added(41, realText(parts.scale));
        }
        if (!valueOf(in, 42) && (parts.scale != 1 || parts.mirrored)) {
            s.added(42, realText(parts.mirrored ? -parts.scale : parts.scale));
        }
        if (!valueOf(in, 43) && parts.scale != 1) {
            s.added(43, realText(parts.scale));
        }
    }
    const bool takesAngle = name == "INSERT" || name == "TEXT" || name == "ATTRIB" || name == "ATTDEF" ||
                            (name == "MTEXT" && !valueOf(in, 11));
    if (takesAngle && !turned) {
        if (const double a = model::placedAngle(0, own); a != 0) {
            s.added(50, angleText(a));
        }
    }
}

// An arc (2) or elliptic (3) edge of a hatch, its pairs from `begin` to `end`; returns `end`. Its angles
// (an arc's) or parameters (an ellipse's) run in its sense (73; a clockwise edge stores them negated).
// Under a mirror the sense turns: an arc's angles are given anew for it, and an ellipse's parameter u
// goes to -u, so its stored values stay.
std::size_t placeCurvedEdge(Segment& s, std::size_t begin, std::size_t end, bool arc, const Affine& own,
                            const model::Similarity& parts) {
    const auto in = s.in();
    const bool ccw = valueOf(in.subspan(begin, end - begin), 73).value_or(1) != 0;
    const bool ccwNow = ccw != parts.mirrored;
    bool senseWritten = false;
    for (std::size_t k = begin; k < end; ++k) {
        const int c = in[k].code;
        if (c == 10) {
            k = s.point(k, own, false);
        } else if (c == 11 && !arc) {
            k = s.point(k, own, true);
        } else if (c == 40 && arc) {
            s.real(k, number(in[k]) * parts.scale);
        } else if ((c == 50 || c == 51) && arc) {
            const double actual = (ccw ? 1 : -1) * number(in[k]) * kDegree;
            s.angle(k, (ccwNow ? 1 : -1) * model::placedAngle(actual, own));
        } else if (c == 73) {
            s.integer(k, ccwNow ? 1 : 0);
            senseWritten = true;
        } else {
            s.keep(k);
        }
    }
    if (!senseWritten && !ccwNow) {
        s.added(73, "0");
    }
    return end;
}

// A hatch's pairs are a sequence: the boundary loops (edges of their own kinds), the pattern, the seeds.
void placeHatch(Segment& s, const Affine& t, Frame frame) {
    const Affine own = ownOf(t, frame);
    const model::Similarity parts = model::similarityOf(t);
    const auto in = s.in();
    enum class Part { Head, Loops, Pattern, Seeds } part = Part::Head;
    bool polylineLoop = false;
    long long edge = 0;
    auto endOfEdge = [&](std::size_t from) {
        std::size_t j = from;
        while (j < in.size() && in[j].code != 72 && in[j].code != 92 && in[j].code != 97 && in[j].code != 75) {
            ++j;
        }
        return j;
    };
    for (std::size_t i = 0; i < in.size(); ++i) {
        const int code = in[i].code;
        if (part == Part::Head) {
            if (code == 91) {
                part = Part::Loops;
            }
            s.keep(i);
            continue;
        }
        if (part == Part::Loops) {
            if (code == 75) {
                part = Part::Pattern;
                s.keep(i);
            } else if (code == 92) {
                polylineLoop = (static_cast<long long>(number(in[i])) & 2) != 0;
                edge = 0;
                s.keep(i);
            } else if (code == 72 && !polylineLoop) {
                edge = static_cast<long long>(number(in[i]));
                s.keep(i);
                if (edge == 2 || edge == 3) {
                    i = placeCurvedEdge(s, i + 1, endOfEdge(i + 1), edge == 2, own, parts) - 1;
                }
            } else if (code == 10 || (code == 11 && (edge == 1 || edge == 4))) {
                i = s.point(i, own, false);
            } else if ((code == 12 || code == 13) && edge == 4) {
                i = s.point(i, own, true);
            } else if (code == 42 && polylineLoop) {
                s.real(i, parts.mirrored ? -number(in[i]) : number(in[i]));
            } else {
                s.keep(i);
            }
            continue;
        }
        if (part == Part::Pattern) {
            if (code == 52 || code == 53) {
                s.angle(i, model::placedAngle(number(in[i]) * kDegree, own));
            } else if (code == 41 || code == 49) {
                s.real(i, number(in[i]) * parts.scale);
            } else if (code == 43 && i + 1 < in.size() && in[i + 1].code == 44) {
                const Point3 q = own.apply({number(in[i]), number(in[i + 1]), 0});
                s.real(i, q.x);
                s.real(++i, q.y);
            } else if (code == 45 && i + 1 < in.size() && in[i + 1].code == 46) {
                const Point3 q = own.turn({number(in[i]), number(in[i + 1]), 0});
                s.real(i, q.x);
                s.real(++i, q.y);
            } else if (code == 98) {
                part = Part::Seeds;
                s.keep(i);
            } else {
                s.keep(i);
            }
            continue;
        }
        if (code == 10) {
            i = s.point(i, own, false);
        } else {
            s.keep(i);
        }
    }
}

} // namespace

PlacedRecord::PlacedRecord(const EntityRecord& r, const model::Affine& t) : m_record{r.name, r.line, {}} {
    std::span<const Pair> all(r.pairs);
    std::size_t i = 0;
    std::optional<Frame> vertexFrame;
    bool threeDimensional = false;
    std::string_view name = r.name;
    while (true) {
        std::size_t end = i;
        while (end < all.size() && all[end].code != 0) {
            ++end;
        }
        const auto pairs = all.subspan(i, end - i);
        const Frame frame = frameOf(pairs, name == "VERTEX" ? vertexFrame : std::nullopt);
        if (name == "POLYLINE") {
            vertexFrame = frame;
            threeDimensional = (static_cast<int>(valueOf(pairs, 70).value_or(0)) & (8 | 16 | 64)) != 0;
        }
        Segment segment(pairs, m_values, m_record.pairs);
        const Roles* roles = rolesOf(name, threeDimensional);
        if (frame == Frame::Other) {
            for (std::size_t k = 0; k < pairs.size(); ++k) {
                segment.keep(k);
            }
        } else if (name == "HATCH") {
            placeHatch(segment, t, frame);
        } else if (roles != nullptr) {
            placeByRoles(segment, name, *roles, t, frame);
        } else {
            for (std::size_t k = 0; k < pairs.size(); ++k) {
                segment.keep(k);
            }
        }
        if (end == all.size()) {
            break;
        }
        m_record.pairs.push_back(all[end]); // the follower's "0 NAME"
        name = all[end].value;
        i = end + 1;
    }
}

} // namespace drawhost::io::detail
