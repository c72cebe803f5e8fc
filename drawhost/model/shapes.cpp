/*
 * Turns drawing geometry into simpler or moved geometry, as values appended to a caller's vector.
 * A transform goes through the Transformer visitor, which keeps an entity's kind where the map
 * allows and otherwise emits ellipses or separate segments. Inserts, dimensions and multi-line
 * texts are first opened up by explodeInto, which carries the placement, layer and colour down
 * through nested blocks and itself calls transformed on the simple parts. Splines are brought to
 * control-point form before they are sampled, and multi-line text is stripped of its codes,
 * wrapped and laid out as single text lines.
 */
#include "drawhost/model/shapes.h"

#include "unicode/utf.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <utility>

namespace drawhost::model {

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;

// Brings an angle into [0, 2 pi). The last test matters for tiny negative input: -1e-20 + 2 pi
// rounds to 2 pi itself, which would fall outside the range, so it becomes 0.
double normalizeAngle(double a) {
    double r = std::fmod(a, kTwoPi);
    if (r < 0) {
        r += kTwoPi;
    }
    return r >= kTwoPi ? 0 : r;
}

// An arc's sweep in (0, 2 pi]: equal angles are a full turn.
double sweepOf(double start, double end) {
    // The difference is wrapped, so an arc may cross angle 0: from 350 to 10 degrees it is -340,
    // which becomes a sweep of 20.
    double sweep = normalizeAngle(end - start);
    return sweep == 0 ? kTwoPi : sweep;
}

Point3 plus(Point3 a, Point3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Point3 scaled(Point3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double dot2(Point3 a, Point3 b) { return a.x * b.x + a.y * b.y; }
// Positive when b points counter-clockwise of a; ellipseThrough uses the sign to detect mirroring.
double cross2(Point3 a, Point3 b) { return a.x * b.y - a.y * b.x; }
double length2(Point3 a) { return std::hypot(a.x, a.y); }

// The arc of a polyline segment whose bulge is not 0: centre, radius, counter-clockwise start and sweep.
struct BulgeArc {
    Point3 center;
    double radius;
    double start;
    double sweep;
};

// The bulge is the tangent of a quarter of the arc's angle, positive when the arc runs
// counter-clockwise from `from` to `to`. Both the bulge and the chord are divisors, so neither may
// be 0; callers must check that first.
BulgeArc arcOfBulge(const PolylineVertex& from, const PolylineVertex& to, double z) {
    const double dx = to.x - from.x;
    const double dy = to.y - from.y;
    const double chord = std::hypot(dx, dy);
    const double b = from.bulge;
    // Signed distance from the chord's midpoint to the centre, along the chord's left normal. From
    // (0,0) to (2,0) with bulge 0.5 it is 1 * 0.75 / 1 = 0.75, so the centre is (1, 0.75), the
    // radius 1.25 and the sweep 4 atan 0.5, about 106 degrees.
    const double offset = chord / 2 * (1 - b * b) / (2 * b);
    const Point3 c{(from.x + to.x) / 2 - dy / chord * offset, (from.y + to.y) / 2 + dx / chord * offset, z};
    // A negative bulge runs clockwise, so the same arc read counter-clockwise begins at the other
    // vertex.
    const PolylineVertex& ccwStart = b > 0 ? from : to;
    return {c, std::hypot(from.x - c.x, from.y - c.y), std::atan2(ccwStart.y - c.y, ccwStart.x - c.x),
            4 * std::atan(std::abs(b))};
}

// Visitor that appends the image of one geometry under t to out. One input may give several
// outputs, and out may already hold earlier results, so no overload may clear it or assume it
// starts empty. Both members are references and must outlive the visit.
struct Transformer {
    const Affine& t;
    std::vector<Geometry>& out;

    void operator()(const LineData& l) const { out.push_back(LineData{t.apply(l.start), t.apply(l.end)}); }
    void operator()(const PointData& p) const { out.push_back(PointData{t.apply(p.position)}); }
    // t after a mirror in the x axis: a similarity when t is a mirrored one.
    Affine unmirrored() const { return Affine{t.xx, -t.xy, t.yx, -t.yy, t.dx, t.dy}; }

    void operator()(const ArcData& a) const {
        // Rotation with even scaling keeps a circle a circle: the angles shift by the turn of the
        // x axis and the radius grows by the length of the x axis's image.
        if (t.isSimilarity()) {
            const double turn = std::atan2(t.yx, t.xx);
            out.push_back(
                ArcData{t.apply(a.center), a.radius * std::hypot(t.xx, t.yx), a.startAngle + turn, a.endAngle + turn});
            return;
        }
        if (unmirrored().isSimilarity()) {
            // The angle a goes to turn - a, so the sweep runs the other way round.
            const double turn = std::atan2(t.yx, t.xx);
            out.push_back(
                ArcData{t.apply(a.center), a.radius * std::hypot(t.xx, t.yx), turn - a.endAngle, turn - a.startAngle});
            return;
        }
        // Under an uneven map the images of the two radius vectors are conjugate half-diameters,
        // from which ellipseThrough finds the true axes. The end is rebuilt as start plus sweep
        // because that function expects end to exceed start and would otherwise misjudge a full
        // turn.
        out.push_back(ellipseThrough(t.apply(a.center), t.turn({a.radius, 0, 0}), t.turn({0, a.radius, 0}),
                                     a.startAngle, a.startAngle + sweepOf(a.startAngle, a.endAngle)));
    }
    void operator()(const CircleData& c) const {
        if (t.isSimilarity() || unmirrored().isSimilarity()) {
            out.push_back(CircleData{t.apply(c.center), c.radius * std::hypot(t.xx, t.yx)});
            return;
        }
        out.push_back(ellipseThrough(t.apply(c.center), t.turn({c.radius, 0, 0}), t.turn({0, c.radius, 0}), 0, kTwoPi));
    }
    void operator()(const PolylineData& p) const {
        // A negative determinant means orientation is reversed, so a counter-clockwise bulge turns
        // clockwise and its sign must flip.
        const bool mirror = t.determinant() < 0;
        const bool bulged =
            std::any_of(p.vertices.begin(), p.vertices.end(), [](const PolylineVertex& v) { return v.bulge != 0; });
        // A mirror that is a similarity keeps arcs circular.
        if (!bulged || t.isSimilarity() || (mirror && unmirrored().isSimilarity())) {
            // Copying the whole polyline first keeps its closure and elevation; the loop then
            // rewrites only the vertices. Straight segments survive any affine map, so without
            // bulges this path serves uneven scaling too.
            PolylineData moved = p;
            for (PolylineVertex& v : moved.vertices) {
                const Point3 q = t.apply({v.x, v.y, p.elevation});
                v = {q.x, q.y, mirror ? -v.bulge : v.bulge};
            }
            out.push_back(std::move(moved));
            return;
        }
        // An unevenly scaled bulge is an elliptical arc, which a polyline vertex cannot express,
        // so the polyline falls apart into one entity per segment. The list is not empty here,
        // since a bulged vertex was found, so size - 1 cannot wrap.
        const auto& v = p.vertices;
        const std::size_t count = p.closure == Closure::Closed ? v.size() : v.size() - 1;
        for (std::size_t i = 0; i < count; ++i) {
            const PolylineVertex& from = v[i];
            // The modulo joins the last vertex of a closed polyline back to the first.
            const PolylineVertex& to = v[(i + 1) % v.size()];
            // Guards the two divisions in arcOfBulge: a straight segment or one with coincident
            // ends is passed on as a line.
            if (from.bulge == 0 || (from.x == to.x && from.y == to.y)) {
                (*this)(LineData{{from.x, from.y, p.elevation}, {to.x, to.y, p.elevation}});
                continue;
            }
            const BulgeArc a = arcOfBulge(from, to, p.elevation);
            (*this)(ArcData{a.center, a.radius, a.start, a.start + a.sweep});
        }
    }
    void operator()(const TextData& x) const {
        TextData moved = x;
        moved.position = t.apply(x.position);
        // The text's baseline and up directions are mapped separately: the first gives the new
        // rotation, the second only a length for the height. Stretching unrotated text by 2 in y
        // therefore doubles its height and leaves its rotation at 0.
        const Point3 along = t.turn({std::cos(x.rotation), std::sin(x.rotation), 0});
        const Point3 up = t.turn({-std::sin(x.rotation), std::cos(x.rotation), 0});
        moved.height = x.height * length2(up);
        moved.rotation = std::atan2(along.y, along.x);
        out.push_back(std::move(moved));
    }
    void operator()(const Polyline2dData& p) const {
        // Remembered because out may already hold other results; the path must have added exactly
        // one polyline for the widths to be put back on it.
        const std::size_t before = out.size();
        (*this)(p.path);
        // The kind is tested as well as the count, because a bulged path of one segment also
        // yields a single piece, but an ellipse. Pieces of a broken-up path are left without
        // widths.
        if (out.size() == before + 1 && std::holds_alternative<PolylineData>(out.back())) {
            Polyline2dData moved{std::get<PolylineData>(std::move(out.back())), p.widths};
            // One factor for all widths, the square root of the area scaling: stretching by 2 in x
            // and 8 in y gives 4.
            const double s = std::sqrt(std::abs(t.determinant()));
            for (VertexWidth& w : moved.widths) {
                w = {w.start * s, w.end * s};
            }
            out.back() = std::move(moved);
        }
    }
    void operator()(const EllipseData& e) const {
        // The minor half-axis is the major one turned a quarter counter-clockwise and shortened by
        // the ratio. The two are generally no longer perpendicular after the map, so
        // ellipseThrough works out new axes.
        const Point3 minor{-e.majorAxis.y * e.ratio, e.majorAxis.x * e.ratio, 0};
        out.push_back(ellipseThrough(t.apply(e.center), t.turn(e.majorAxis), t.turn(minor), e.startParam,
                                     e.startParam + parameterSweep(e)));
    }
    void operator()(const SplineData& s) const {
        // Mapping the control points maps the whole curve, as spline weights always blend to a sum
        // of 1 after division. The copied knots and weights therefore stay valid unchanged.
        SplineData moved = s;
        for (Point3& p : moved.controlPoints) {
            p = t.apply(p);
        }
        for (Point3& p : moved.fitPoints) {
            p = t.apply(p);
        }
        out.push_back(std::move(moved));
    }
    void operator()(const HatchData& h) const {
        HatchData moved;
        moved.fill = h.fill;
        moved.pattern = h.pattern;
        // Scratch list shared by all edges. transformed appends, so it must be cleared before each
        // edge or the previous edge's pieces would enter the loop again.
        std::vector<Geometry> pieces;
        for (const HatchLoop& loop : h.loops) {
            HatchLoop movedLoop;
            for (const HatchEdge& edge : loop.edges) {
                pieces.clear();
                std::visit([&](const auto& g) { transformed(Geometry(g), t, pieces); }, edge);
                for (Geometry& piece : pieces) {
                    std::visit(
                        [&](auto& g) {
                            using T = std::decay_t<decltype(g)>;
                            if constexpr (std::is_same_v<T, CircleData>) {
                                // The circle is stored as an arc with equal angles, which sweepOf
                                // reads as a full turn.
                                movedLoop.edges.emplace_back(ArcData{g.center, g.radius, 0, 0});
                            } else if constexpr (std::is_constructible_v<HatchEdge, T>) {
                                // Only kinds a hatch edge can hold are kept; the compile-time test
                                // also lets the visitor compile for the remaining kinds, which add
                                // nothing.
                                movedLoop.edges.emplace_back(std::move(g));
                            }
                        },
                        piece);
                }
            }
            moved.loops.push_back(std::move(movedLoop));
        }
        out.push_back(std::move(moved));
    }
    // Takes any geometry that has corners and no overload of its own; mapping each corner is
    // enough for it.
    template <class Quad>
    requires requires(Quad q) { q.corners; }
    void operator()(const Quad& q) const {
        Quad moved = q;
        for (Point3& c : moved.corners) {
            c = t.apply(c);
        }
        out.push_back(std::move(moved));
    }
    void operator()(const InsertData& i) const { compound(i); }
    void operator()(const DimensionData& d) const { compound(d); }
    void operator()(const MTextData& m) const { compound(m); }

    // Opens the compound with the identity map and then transforms each part. explodeInto hands
    // out only simple parts, so the visit cannot come back here. Layers and colours are lost,
    // since the result is bare geometry.
    void compound(const Geometry& g) const {
        std::vector<Geometry> parts;
        explode(g, parts);
        for (const Geometry& part : parts) {
            std::visit(*this, part);
        }
    }
};

// The parts of a compound entity, handed to sink(geometry, layer, colour).
template <class Sink>
void explodeInto(const Geometry& g, const Affine& t, const std::string& layer, int colour, int depth, Sink& sink) {
    // Entities on layer "0" take the layer of whatever placed the block, and by-block colours take
    // its colour; other values stand. With nested blocks the inherited value passes down level by
    // level.
    auto block = [&](const Block& b, const Affine& into) {
        // Bounds the recursion, so a block that contains itself, directly or through others, ends
        // here and contributes nothing deeper.
        if (depth >= kMaxBlockNesting) {
            return;
        }
        for (const Entity& e : b.entities) {
            explodeInto(e.geometry, into, e.layer == "0" ? layer : e.layer,
                        e.colour == colour::kByBlock ? colour : e.colour, depth + 1, sink);
        }
    };
    if (const auto* insert = std::get_if<InsertData>(&g)) {
        if (insert->block) {
            // The insert's own placement applies first and the outer map second; the reverse order
            // would misplace blocks nested in rotated or scaled ones.
            block(*insert->block, t.after(Affine::of(*insert)));
        }
        // Attribute texts go through the outer map alone, not the insert's placement, and come out
        // even when the insert has no block.
        for (const AttributeData& a : insert->attributes) {
            if (a.visible && !a.text.text.empty()) {
                explodeInto(a.text, t, a.layer == "0" ? layer : a.layer,
                            a.colour == colour::kByBlock ? colour : a.colour, depth + 1, sink);
            }
        }
        return;
    }
    if (const auto* dimension = std::get_if<DimensionData>(&g)) {
        if (dimension->block) {
            // Unlike an insert, a dimension adds no placement of its own, so its block's entities
            // are mapped by t as they stand.
            block(*dimension->block, t);
        }
        return;
    }
    if (const auto* mtext = std::get_if<MTextData>(&g)) {
        for (TextData& line : mtextLines(*mtext)) {
            explodeInto(line, t, layer, colour, depth + 1, sink);
        }
        return;
    }
    // With nothing to move, the geometry reaches the sink as it is, without a temporary copy.
    if (t.isIdentity()) {
        sink(g, layer, colour);
        return;
    }
    std::vector<Geometry> moved;
    transformed(g, t, moved);
    for (const Geometry& m : moved) {
        sink(m, layer, colour);
    }
}

// Basis functions of degree p at u in knot span `span` (the standard triangular scheme), into n[0..p].
void basisFunctions(int span, double u, int p, const std::vector<double>& knots, std::vector<double>& n) {
    // n is reset on each call, so callers can reuse one buffer. left and right hold the distances
    // from u to the knots on either side and are used from index 1.
    n.assign(static_cast<std::size_t>(p) + 1, 0.0);
    std::vector<double> left(static_cast<std::size_t>(p) + 1);
    std::vector<double> right(static_cast<std::size_t>(p) + 1);
    n[0] = 1;
    for (int j = 1; j <= p; ++j) {
        left[static_cast<std::size_t>(j)] = u - knots[static_cast<std::size_t>(span + 1 - j)];
        right[static_cast<std::size_t>(j)] = knots[static_cast<std::size_t>(span + j)] - u;
        double saved = 0;
        for (int r = 0; r < j; ++r) {
            const double denominator = right[static_cast<std::size_t>(r + 1)] + left[static_cast<std::size_t>(j - r)];
            // Repeated knots can make the denominator 0; the term then counts as 0. For degree 1,
            // knots 0 0 1 1, span 1 and u = 0.25, left[1] is 0.25 and right[1] is 0.75, so n
            // becomes 0.75, 0.25.
            const double temp = denominator == 0 ? 0 : n[static_cast<std::size_t>(r)] / denominator;
            n[static_cast<std::size_t>(r)] = saved + right[static_cast<std::size_t>(r + 1)] * temp;
            saved = left[static_cast<std::size_t>(j - r)] * temp;
        }
        n[static_cast<std::size_t>(j)] = saved;
    }
}

// The knot span holding u, for control points 0..last.
int findSpan(int last, int p, double u, const std::vector<double>& knots) {
    // Spans are half-open, so the end of the domain belongs to none of them. It is given to the
    // last span of non-zero length, which lets the curve be evaluated at its very end.
    if (u >= knots[static_cast<std::size_t>(last + 1)]) {
        int span = last;
        while (span > p && knots[static_cast<std::size_t>(span)] >= knots[static_cast<std::size_t>(span + 1)]) {
            --span; // the last non-empty span
        }
        return span;
    }
    // Bisection that keeps knots[low] <= u < knots[high] for u inside the domain. With degree 3
    // and knots 0 0 0 0 0.5 1 1 1 1, u = 0.5 gives span 4 and anything smaller gives 3.
    int low = p;
    int high = last + 1;
    while (high - low > 1) {
        const int mid = (low + high) / 2;
        if (u < knots[static_cast<std::size_t>(mid)]) {
            high = mid;
        } else {
            low = mid;
        }
    }
    return low;
}

// Uniform knots clamped at both ends, for a spline whose own knots do not fit its control points.
std::vector<double> clampedKnots(std::size_t count, int p) {
    std::vector<double> knots;
    // Needs count > p, or the unsigned subtraction wraps. The result has count + p + 1 knots: 5
    // points of degree 3 give one inner knot, 0 0 0 0 0.5 1 1 1 1.
    const std::size_t inner = count - static_cast<std::size_t>(p) - 1;
    for (int i = 0; i <= p; ++i) {
        knots.push_back(0);
    }
    for (std::size_t i = 1; i <= inner; ++i) {
        knots.push_back(static_cast<double>(i) / static_cast<double>(inner + 1));
    }
    for (int i = 0; i <= p; ++i) {
        knots.push_back(1);
    }
    return knots;
}

Point3 minus(Point3 a, Point3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double norm(Point3 a) { return std::hypot(a.x, a.y, a.z); }
// Length of the cross product, 0 when the vectors are parallel; endTangents uses it to measure how
// much two chords turn.
double crossNorm(Point3 a, Point3 b) {
    return norm({a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x});
}

// Solves A x = b in place for a matrix whose non-zeros lie within `half` of the diagonal, stored by rows at
// band[row * (2 half + 1) + col - row + half]; without pivoting (interpolation matrices are totally
// positive). False on a zero pivot.
bool solveBanded(std::size_t m, std::size_t half, std::vector<double>& band, std::vector<Point3>& b) {
    const std::size_t width = 2 * half + 1;
    // half is added before row is subtracted so that the unsigned index does not wrap. It
    // addresses a real cell only while row and col differ by at most half, which the loop limits
    // below ensure.
    auto at = [&](std::size_t row, std::size_t col) -> double& { return band[row * width + col + half - row]; };
    for (std::size_t c = 0; c < m; ++c) {
        const double pivot = at(c, c);
        if (pivot == 0) {
            return false;
        }
        // Forward elimination touches only the next `half` rows and columns. As rows are not
        // exchanged, no non-zero arises outside the band. After a false return, band and b are
        // left partly reduced.
        for (std::size_t r = c + 1; r < std::min(m, c + half + 1); ++r) {
            const double f = at(r, c) / pivot;
            if (f == 0) {
                continue;
            }
            for (std::size_t col = c; col < std::min(m, c + half + 1); ++col) {
                at(r, col) -= f * at(c, col);
            }
            b[r] = minus(b[r], scaled(b[c], f));
        }
    }
    // Back substitution from the last row up, overwriting b with the solution. The loop form
    // counts an unsigned index down through 0 without wrapping.
    for (std::size_t c = m; c-- > 0;) {
        Point3 v = b[c];
        for (std::size_t col = c + 1; col < std::min(m, c + half + 1); ++col) {
            v = minus(v, scaled(b[col], at(c, col)));
        }
        b[c] = scaled(v, 1 / at(c, c));
    }
    return true;
}

// Chord-length parameters of the points, 0 to 1.
std::vector<double> chordParameters(const std::vector<Point3>& q) {
    std::vector<double> u(q.size(), 0);
    double total = 0;
    for (std::size_t k = 1; k < q.size(); ++k) {
        total += norm(minus(q[k], q[k - 1]));
    }
    for (std::size_t k = 1; k < q.size(); ++k) {
        // When all points coincide there is no length to divide by, so the parameters are spaced
        // evenly.
        u[k] = u[k - 1] + (total > 0 ? norm(minus(q[k], q[k - 1])) / total : 1.0 / static_cast<double>(q.size() - 1));
    }
    // Set outright, since the running sum may miss 1 by rounding and the end of the knot range is
    // exactly 1.
    u.back() = 1;
    return u;
}

// End tangent directions from five points around each end (the chords beyond the ends extrapolated),
// weighted by how sharply the neighbouring chords turn.
std::pair<Point3, Point3> endTangents(const std::vector<Point3>& p) {
    const std::size_t m = p.size();
    // d[i] is the chord into point i (d[1] = p1 - p0 ... d[m-1]); extended two beyond each end.
    std::vector<Point3> d(m + 3);
    for (std::size_t k = 1; k < m; ++k) {
        // The chord into point k sits at d[k + 1], so the real chords fill d[2] to d[m], leaving
        // two free slots at each end.
        d[k + 1] = minus(p[k], p[k - 1]);
    }
    // Each extrapolated chord continues the change between its two neighbours. The nearer one must
    // be computed first, as the outer one builds on it. At least three points are needed, or d[3]
    // would not be a real chord.
    d[1] = minus(scaled(d[2], 2), d[3]);
    d[0] = minus(scaled(d[1], 2), d[2]);
    d[m + 1] = minus(scaled(d[m], 2), d[m - 1]);
    d[m + 2] = minus(scaled(d[m + 1], 2), d[m]);
    auto tangent = [&](std::size_t k) { // between chords d[k] and d[k + 1]
        const double v1 = crossNorm(d[k - 1], d[k]);
        const double v2 = crossNorm(d[k + 1], d[k + 2]);
        // The side that turns less gets more weight; if neither turns, both chords count equally.
        // For (0,0), (1,0), (1,1) the chords d[0] to d[3] are (3,-2), (2,-1), (1,0), (0,1), both
        // turns measure 1 and the start tangent is (1.5, -0.5).
        const double alpha = v1 + v2 > 0 ? v1 / (v1 + v2) : 0.5;
        return plus(scaled(d[k], 1 - alpha), scaled(d[k + 1], alpha));
    };
    return {tangent(1), tangent(m)};
}

// The cubic through three or more points with the end derivatives fixed (two extra control points):
// chord-length parameters, the inner parameters as knots, end tangents estimated and as long as the
// polyline through the points. This is how drawing programs build a spline from fit points alone.
std::optional<SplineData> interpolateWithEnds(const std::vector<Point3>& q) {
    const std::size_t m = q.size();
    if (m < 3) {
        return std::nullopt;
    }
    const int p = 3;
    const std::vector<double> u = chordParameters(q);
    SplineData s;
    s.degree = p;
    // Four equal knots at each end clamp the cubic to its end points. With the m - 2 inner
    // parameters that makes m + 6 knots, matching m + 2 control points.
    s.knots.assign(4, 0.0);
    for (std::size_t k = 1; k + 1 < m; ++k) {
        s.knots.push_back(u[k]);
    }
    s.knots.insert(s.knots.end(), 4, 1.0);
    const std::size_t count = m + 2;
    double length = 0;
    for (std::size_t k = 1; k < m; ++k) {
        length += norm(minus(q[k], q[k - 1]));
    }
    auto [t0, t1] = endTangents(q);
    // The parameter runs from 0 to 1, so a derivative as long as the polyline means average speed
    // at the ends. A zero tangent has no direction and is left as it is.
    t0 = norm(t0) > 0 ? scaled(t0, length / norm(t0)) : t0;
    t1 = norm(t1) > 0 ? scaled(t1, length / norm(t1)) : t1;

    const std::size_t half = 4;
    const std::size_t width = 2 * half + 1;
    std::vector<double> band(count * width, 0);
    auto at = [&](std::size_t row, std::size_t col) -> double& { return band[row * width + col + half - row]; };
    std::vector<Point3> rhs(count);
    std::vector<double> n;
    // Writes the equation "the curve at t" into one row of the matrix. It returns false if a
    // coefficient would land outside the band, which can happen when coincident points repeat a
    // parameter and push the knot span along.
    auto basisRow = [&](std::size_t row, double t) {
        const int span = findSpan(static_cast<int>(count) - 1, p, t, s.knots);
        basisFunctions(span, t, p, s.knots, n);
        for (int i = 0; i <= p; ++i) {
            const auto col = static_cast<std::size_t>(span - p + i);
            if (col + half < row || col > row + half) {
                return false;
            }
            at(row, col) = n[static_cast<std::size_t>(i)];
        }
        return true;
    };
    bool banded = basisRow(0, 0);
    rhs[0] = q[0];
    // The derivative at a clamped start is p / knots[4] times the first control leg, so this row
    // fixes P1 - P0 as the tangent times knots[4] / p. The row next to the last does the same at
    // the other end.
    at(1, 0) = -1;
    at(1, 1) = 1;
    rhs[1] = scaled(t0, s.knots[4] / p);
    for (std::size_t k = 1; k + 1 < m; ++k) {
        // basisRow stands first so that it runs, and fills its row, even after an earlier row has
        // failed.
        banded = basisRow(k + 1, u[k]) && banded;
        rhs[k + 1] = q[k];
    }
    at(count - 2, count - 2) = -1;
    at(count - 2, count - 1) = 1;
    rhs[count - 2] = scaled(t1, (1 - s.knots[count - 1]) / p);
    banded = basisRow(count - 1, 1) && banded;
    rhs[count - 1] = q[m - 1];
    if (!banded || !solveBanded(count, half, band, rhs)) {
        return std::nullopt;
    }
    s.controlPoints = std::move(rhs);
    return s;
}

// The spline of degree p through the points without end conditions (for two points, or should the
// system above fail): chord-length parameters, averaged knots.
SplineData interpolate(std::vector<Point3> q, int degree) {
    // Degrees above 3 also come out as a cubic here. Two points, or a system that cannot be
    // solved, fall through to the plain scheme below.
    if (degree >= 3) {
        if (auto s = interpolateWithEnds(q)) {
            return *s;
        }
    }
    SplineData s;
    const std::size_t m = q.size();
    // The degree must stay below the number of points. Two points give degree 1, a straight line;
    // fewer than two would make the clamp's bounds invalid, so callers pass at least two.
    const int p = std::clamp(degree, 1, static_cast<int>(m) - 1);
    s.degree = p;
    const std::vector<double> u = chordParameters(q);
    const auto up = static_cast<std::size_t>(p);
    s.knots.assign(m + up + 1, 0);
    for (std::size_t i = m; i < m + up + 1; ++i) {
        s.knots[i] = 1;
    }
    // Each inner knot is the mean of p successive parameters, which keeps every knot span supplied
    // with points. For degree 2 and parameters 0, 0.2, 0.6, 1 the single inner knot is 0.4.
    for (std::size_t j = 1; j + up < m; ++j) {
        double sum = 0;
        for (std::size_t i = j; i < j + up; ++i) {
            sum += u[i];
        }
        s.knots[j + up] = sum / p;
    }
    const std::size_t half = up;
    const std::size_t width = 2 * half + 1;
    std::vector<double> band(m * width, 0);
    std::vector<double> n;
    for (std::size_t k = 0; k < m; ++k) {
        const int span = findSpan(static_cast<int>(m) - 1, p, u[k], s.knots);
        basisFunctions(span, u[k], p, s.knots, n);
        for (int i = 0; i <= p; ++i) {
            const auto col = static_cast<std::size_t>(span - p + i);
            if (col + half >= k && col <= k + half) {
                band[k * width + col + half - k] = n[static_cast<std::size_t>(i)];
            }
        }
    }
    // solveBanded overwrites its right-hand side, so it works on a copy; on failure the untouched
    // points themselves serve as control points.
    std::vector<Point3> points = q;
    if (solveBanded(m, half, band, points)) {
        s.controlPoints = std::move(points);
    } else {
        s.controlPoints = std::move(q); // cannot happen for distinct parameters
    }
    return s;
}

// Point of the curve at u, as the weighted mean of the p + 1 control points that act on its span.
// Empty weights mean 1 each. n is scratch space passed in so that sampling does not allocate it
// anew for each point.
Point3 evaluate(const SplineData& s, int p, const std::vector<double>& knots, const std::vector<double>& weights,
                double u, std::vector<double>& n) {
    const int last = static_cast<int>(s.controlPoints.size()) - 1;
    const int span = findSpan(last, p, u, knots);
    basisFunctions(span, u, p, knots, n);
    double x = 0;
    double y = 0;
    double z = 0;
    double w = 0;
    for (int i = 0; i <= p; ++i) {
        const auto index = static_cast<std::size_t>(span - p + i);
        const double f = n[static_cast<std::size_t>(i)] * (weights.empty() ? 1.0 : weights[index]);
        const Point3& c = s.controlPoints[index];
        x += f * c.x;
        y += f * c.y;
        z += f * c.z;
        w += f;
    }
    // If the weights sum to 0 there is no mean to take, and a nearby control point stands in for
    // the division.
    return w == 0 ? s.controlPoints[static_cast<std::size_t>(span)] : Point3{x / w, y / w, z / w};
}

// Samples the curve itself, with perSpan steps in each non-empty knot span. Fewer than two control
// points are returned unchanged.
std::vector<Point3> controlPolylinePoints(const SplineData& s, int perSpan) {
    const std::size_t count = s.controlPoints.size();
    if (count < 2) {
        return s.controlPoints;
    }
    const int p = std::clamp(s.degree, 1, static_cast<int>(count) - 1);
    const auto up = static_cast<std::size_t>(p);
    // The size is checked first, because the last test indexes into the knots. Knots that are too
    // few, too many, unsorted or without a domain of positive length are replaced by uniform ones,
    // so bad data still gives a curve.
    bool knotsFit = s.knots.size() == count + up + 1 && std::is_sorted(s.knots.begin(), s.knots.end()) &&
                    s.knots[count] > s.knots[up];
    const std::vector<double> ownKnots = knotsFit ? std::vector<double>{} : clampedKnots(count, p);
    const std::vector<double>& knots = knotsFit ? s.knots : ownKnots;
    // One missing or non-positive weight discards them all, and the curve is evaluated unweighted.
    const bool weighted =
        s.weights.size() == count && std::all_of(s.weights.begin(), s.weights.end(), [](double w) { return w > 0; });
    const std::vector<double> noWeights;
    const std::vector<double>& weights = weighted ? s.weights : noWeights;
    std::vector<Point3> out;
    std::vector<double> n;
    const int steps = std::max(perSpan, 1);
    for (std::size_t i = up; i < count; ++i) {
        const double a = knots[i];
        const double b = knots[i + 1];
        if (b <= a) {
            continue;
        }
        // Each span yields its start but not its end, which is the next span's start; the point
        // after the loop closes the last one. Four control points of degree 3 with perSpan 8 give
        // 9 points.
        for (int k = 0; k < steps; ++k) {
            out.push_back(evaluate(s, p, knots, weights, a + (b - a) * k / steps, n));
        }
    }
    out.push_back(evaluate(s, p, knots, weights, knots[count], n));
    return out;
}

// Reads the argument of a code up to ';' (or the end).
std::size_t skipArgument(std::string_view text, std::size_t i) {
    const std::size_t end = text.find(';', i);
    return end == std::string_view::npos ? text.size() : end + 1;
}

// Counts the bytes that are not UTF-8 continuation bytes (binary 10xxxxxx), so a two-byte letter
// counts once.
std::size_t codePoints(std::string_view s) {
    return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// Greedy word wrap of one paragraph to at most `limit` code points a line (0: no limit); a longer word
// keeps a line of its own.
void wrap(std::string_view paragraph, std::size_t limit, std::vector<std::string>& lines) {
    if (limit == 0) {
        lines.emplace_back(paragraph);
        return;
    }
    std::string line;
    bool first = true;
    std::size_t i = 0;
    // The bound is inclusive, so an empty paragraph still produces one empty line and blank lines
    // keep their place in the layout.
    while (i <= paragraph.size()) {
        std::size_t end = paragraph.find(' ', i);
        if (end == std::string_view::npos) {
            end = paragraph.size();
        }
        const std::string_view word = paragraph.substr(i, end - i);
        // The 1 is the joining space. With limit 5, "ab cd ef" gives "ab cd" and "ef". Testing
        // first keeps an overlong opening word from leaving an empty line before it.
        if (!first && codePoints(line) + 1 + codePoints(word) > limit) {
            lines.push_back(line);
            line = word;
        } else {
            if (!first) {
                line += ' ';
            }
            line += word;
        }
        first = false;
        i = end + 1;
    }
    lines.push_back(line);
}

} // namespace

// True for a rotation with even, non-zero scaling. The slack is relative to the largest
// coefficient, so the verdict does not depend on the size of the scale. A mirror fails because xx
// and yy have opposite signs, hence the separate tests through unmirrored.
bool Affine::isSimilarity() const {
    const double scale = std::max({std::abs(xx), std::abs(xy), std::abs(yx), std::abs(yy)});
    const double slack = 1e-12 * scale;
    return scale > 0 && std::abs(xx - yy) <= slack && std::abs(xy + yx) <= slack;
}

// The map that applies inner first and then this one. With this doubling and inner moving by 3 in
// x, the combined dx is 6.
Affine Affine::after(const Affine& inner) const {
    return {xx * inner.xx + xy * inner.yx, xx * inner.xy + xy * inner.yy,      yx * inner.xx + yy * inner.yx,
            yx * inner.xy + yy * inner.yy, xx * inner.dx + xy * inner.dy + dx, yx * inner.dx + yy * inner.dy + dy};
}

Affine Affine::of(const InsertData& insert) {
    const double c = std::cos(insert.rotation);
    const double s = std::sin(insert.rotation);
    Affine t{c * insert.xScale, -s * insert.yScale, s * insert.xScale, c * insert.yScale, 0, 0};
    const Point3 base = insert.block ? insert.block->base : Point3{};
    // The offset is chosen so that the block's base point, once scaled and rotated, lands on the
    // insert's position. Base (1,0), scale 2, no rotation and position (10,0) give dx = 8. The
    // base must be turned before dx and dy are set.
    const Point3 movedBase = t.turn(base);
    t.dx = insert.position.x - movedBase.x;
    t.dy = insert.position.y - movedBase.y;
    return t;
}

// These are the kinds explodeInto opens up and Transformer sends to compound; a new compound kind
// has to be added in all three places.
bool isCompound(const Geometry& g) {
    return std::holds_alternative<InsertData>(g) || std::holds_alternative<DimensionData>(g) ||
           std::holds_alternative<MTextData>(g);
}

void explode(const Entity& e, std::vector<Part>& out) {
    // The entity's own layer and colour are the starting values, so at the top level they come out
    // unresolved, by-block colour included.
    auto sink = [&](const Geometry& g, const std::string& layer, int colour) { out.push_back({g, layer, colour}); };
    explodeInto(e.geometry, Affine{}, e.layer, e.colour, 0, sink);
}

void explode(const Geometry& g, std::vector<Geometry>& out) {
    auto sink = [&](const Geometry& part, const std::string&, int) { out.push_back(part); };
    // Layer and colour are placeholders that explodeInto requires; the sink drops them.
    static const std::string kLayer = "0";
    explodeInto(g, Affine{}, kLayer, colour::kByLayer, 0, sink);
}

void transformed(const Geometry& g, const Affine& t, std::vector<Geometry>& out) { std::visit(Transformer{t, out}, g); }

// The ellipse traced by center + u cos t + v sin t for t from start to end, where u and v need not
// be perpendicular. It turns them into a major axis, a ratio and shifted parameters, so that the
// same points are covered.
EllipseData ellipseThrough(Point3 center, Point3 u, Point3 v, double start, double end) {
    // The small slack lets a full turn that lost a little to rounding still count as full.
    const bool full = end - start >= kTwoPi * (1 - 1e-12);
    // The parameter of the major axis: where |u cos t + v sin t| is largest.
    const double t0 = 0.5 * std::atan2(2 * dot2(u, v), dot2(u, u) - dot2(v, v));
    const Point3 major = plus(scaled(u, std::cos(t0)), scaled(v, std::sin(t0)));
    const Point3 minor = plus(scaled(u, -std::sin(t0)), scaled(v, std::cos(t0)));
    EllipseData e;
    e.center = center;
    e.majorAxis = {major.x, major.y, 0};
    const double majorLength = length2(major);
    // Capped at 1 against rounding when the axes are nearly equal; a shape shrunk to a point gets
    // 1 instead of a division by 0.
    e.ratio = majorLength > 0 ? std::min(1.0, length2(minor) / majorLength) : 1;
    if (full) {
        e.startParam = 0;
        e.endParam = kTwoPi;
    } else if (cross2(major, minor) >= 0) {
        e.startParam = start - t0;
        e.endParam = end - t0;
    } else {
        // Mirrored: the minor axis points the other way, so the parameter runs backwards.
        e.startParam = t0 - end;
        e.endParam = t0 - start;
    }
    return e;
}

// The parameter is not the direction seen from the centre: with major axis (4,0) and ratio 0.5,
// pi/4 gives an offset of about (2.83, 1.41), which lies at 26.6 degrees.
Point3 pointOn(const EllipseData& e, double param) {
    const double c = std::cos(param);
    const double s = std::sin(param);
    return {e.center.x + e.majorAxis.x * c - e.majorAxis.y * e.ratio * s,
            e.center.y + e.majorAxis.y * c + e.majorAxis.x * e.ratio * s, e.center.z};
}

// Needs a non-zero bulge and distinct vertices. The arc is given counter-clockwise at z = 0, so
// for a negative bulge it starts at `to`, and its end angle may exceed 2 pi.
ArcData bulgeArc(const PolylineVertex& from, const PolylineVertex& to) {
    const BulgeArc a = arcOfBulge(from, to, 0);
    return {a.center, a.radius, a.start, a.start + a.sweep};
}

double parameterSweep(const EllipseData& e) { return sweepOf(e.startParam, e.endParam); }

SplineData controlForm(const SplineData& s) {
    if (!s.controlPoints.empty() || s.fitPoints.size() < 2) {
        return s;
    }
    std::vector<Point3> points = s.fitPoints;
    // Repeating the first point makes the interpolated curve return to its start; the test avoids
    // a doubled point when the data already ends there.
    if (s.closure == Closure::Closed && !(points.front() == points.back())) {
        points.push_back(points.front());
    }
    SplineData out = interpolate(std::move(points), s.degree);
    out.fitPoints = s.fitPoints;
    out.closure = s.closure;
    return out;
}

std::vector<Point3> splinePoints(const SplineData& s, int perSpan) {
    if (s.controlPoints.empty()) {
        if (s.fitPoints.size() < 2) {
            return s.fitPoints;
        }
        // Two or more fit points exist here, so controlForm returns real control points; a single
        // fit point was returned above as it is.
        return controlPolylinePoints(controlForm(s), perSpan);
    }
    return controlPolylinePoints(s, perSpan);
}

// Copies the text while replacing or dropping its formatting codes in one left-to-right pass. Each
// branch must advance i past what it consumed, or the loop would not end.
std::string plainMText(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '{' || c == '}') {
            ++i;
            continue;
        }
        // "%%c20" becomes a diameter sign followed by 20. With an unknown letter nothing is
        // consumed here and the percent signs are copied as ordinary characters.
        if (c == '%' && i + 2 < text.size() && text[i + 1] == '%') {
            const char k = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i + 2])));
            const char* sign = k == 'c' ? "\u2300" : k == 'd' ? "\u00B0" : k == 'p' ? "\u00B1" : nullptr;
            if (sign != nullptr) {
                out += sign;
                i += 3;
                continue;
            }
        }
        // A backslash at the very end has no code after it and is kept as text.
        if (c != '\\' || i + 1 >= text.size()) {
            out += c;
            ++i;
            continue;
        }
        const char code = text[i + 1];
        i += 2;
        switch (code) {
        case 'P':
            out += '\n';
            break;
        case '~':
            out += ' ';
            break;
        case '\\':
        case '{':
        case '}':
            out += code;
            break;
        case 'S': {
            const std::size_t end = skipArgument(text, i);
            // end lies one past the ';' when there is one, so that character is cut off; without
            // one the stack runs to the end of the text. "\S1^2;" becomes "1/2".
            std::string stacked(text.substr(i, end - i - (end <= text.size() && text[end - 1] == ';' ? 1 : 0)));
            for (char& ch : stacked) {
                if (ch == '^' || ch == '#') {
                    ch = '/';
                }
            }
            out += stacked;
            i = end;
            break;
        }
        case 'U':
            // Expects '+' and four hex digits. If the digits do not parse in full, "\U" is written
            // out and what follows is read as normal text.
            if (i + 5 <= text.size() && text[i] == '+') {
                const std::string hex(text.substr(i + 1, 4));
                char* parsedEnd = nullptr;
                const unsigned long value = std::strtoul(hex.c_str(), &parsedEnd, 16);
                if (parsedEnd == hex.c_str() + 4) {
                    // A lone surrogate has no UTF-8 form of its own.
                    const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
                    unicode::appendUtf8(out, surrogate ? U'\uFFFD' : static_cast<char32_t>(value));
                    i += 5;
                    break;
                }
            }
            out += "\\U";
            break;
        // These codes take no argument, so only the two characters already passed are dropped.
        case 'L':
        case 'l':
        case 'O':
        case 'o':
        case 'K':
        case 'k':
        case 'N':
            break;
        case 'A':
        case 'C':
        case 'c':
        case 'F':
        case 'f':
        case 'H':
        case 'h':
        case 'Q':
        case 'q':
        case 'T':
        case 't':
        case 'W':
        case 'w':
        case 'p':
            // The argument goes with the code: "\H2.5;Hi" leaves "Hi". Without a ';' the rest of
            // the text is dropped.
            i = skipArgument(text, i);
            break;
        default:
            out += '\\';
            out += code;
            break;
        }
    }
    return out;
}

std::vector<TextData> mtextLines(const MTextData& m) {
    const std::string plain = plainMText(m.text);
    // Line widths are estimated at 0.6 of the text height per character, with no font consulted;
    // wrapping and alignment both rest on this figure.
    const double charWidth = 0.6 * m.height;
    // Width 10 and height 2 give 10 / 1.2, so 8 characters a line. A column narrower than one
    // character still allows 1, because 0 would mean no wrapping.
    const std::size_t limit =
        m.width > 0 && charWidth > 0 ? std::max<std::size_t>(1, static_cast<std::size_t>(m.width / charWidth)) : 0;
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Running up to and including size gives even an empty text one line, so lines.size() - 1
    // below cannot wrap.
    while (start <= plain.size()) {
        std::size_t end = plain.find('\n', start);
        if (end == std::string::npos) {
            end = plain.size();
        }
        wrap(std::string_view(plain).substr(start, end - start), limit, lines);
        start = end + 1;
    }
    double widest = 0;
    for (const std::string& line : lines) {
        widest = std::max(widest, charWidth * static_cast<double>(codePoints(line)));
    }
    const double blockWidth = m.width > 0 ? m.width : widest;
    const double pitch = 5.0 / 3.0 * m.height * m.lineSpacing;
    // From the top of the first line to the baseline of the last. Height 3 at spacing 1 has a
    // pitch of 5, so three lines measure 13.
    const double blockHeight = m.height + pitch * static_cast<double>(lines.size() - 1);
    // Out-of-range values are pulled to 1 or 9, which keeps column and row within 0 to 2.
    // Attachment 5 gives 1 and 1, the middle of the block.
    const int attachment = std::clamp(m.attachment, 1, 9);
    const int column = (attachment - 1) % 3; // left, centre, right
    const int row = (attachment - 1) / 3;    // top, middle, bottom
    // Offsets of the block's top left corner from the insertion point, before rotation: a centred
    // block starts half its width to the left, a bottom one lies a full height above.
    const double left = -column * blockWidth / 2;
    const double top = row * blockHeight / 2;
    const double c = std::cos(m.rotation);
    const double s = std::sin(m.rotation);
    std::vector<TextData> out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // An empty line yields no text, but i still counts it, so the lines after it keep their
        // distance.
        if (lines[i].empty()) {
            continue;
        }
        const double lineWidth = charWidth * static_cast<double>(codePoints(lines[i]));
        // Column 0 adds nothing, 1 half the spare width and 2 all of it. In a right-attached block
        // x comes to -lineWidth, so each line ends at the insertion point.
        const double x = left + column * (blockWidth - lineWidth) / 2;
        const double y = top - m.height - pitch * static_cast<double>(i);
        // The offset is rotated about the insertion point, and each line carries the same
        // rotation, so the block turns as one.
        out.push_back(TextData{{m.position.x + c * x - s * y, m.position.y + s * x + c * y, m.position.z},
                               m.height,
                               m.rotation,
                               lines[i]});
    }
    return out;
}

} // namespace drawhost::model
