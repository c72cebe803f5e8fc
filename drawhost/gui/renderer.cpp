#include "drawhost/gui/renderer.h"

#include "drawhost/model/shapes.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <variant>

namespace drawhost::gui {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2 * kPi;
// How far a curve's segments may stray from it, in pixels.
constexpr double kCurveTolerance = 0.33;
constexpr int kMaxCurveSegments = 4096;
// Lines may end a little outside the image; QPainter clips the rest. Clipping ourselves first keeps
// coordinates small when the view is zoomed far in.
constexpr double kClipMargin = 4;
// Below this height a text is drawn as its base line, too small to read anyway.
constexpr double kSmallestReadableText = 5;
constexpr double kLargestDrawnText = 4000;
constexpr int kPointArm = 2;
constexpr int kHaloWidth = 5;
constexpr int kHighlightWidth = 2;
constexpr QRgb kHaloRgb = 0x8c409cffu;     // light blue, partly transparent
constexpr QRgb kKeptHaloRgb = 0x8cffa020u; // amber, partly transparent

// Cap height of the text font as a fraction of its pixel size; a drawing's text height is the height of
// its capitals.
double capHeightRatio(const QFont& font) {
    QFont probe = font;
    probe.setPixelSize(100);
    const double cap = QFontMetricsF(probe).capHeight();
    return cap > 1 ? cap / 100 : 0.72;
}

// One pass over entities. One-pixel opaque lines and dots are written into the image as they come, in
// drawing order. Wide or translucent segments (the highlight) go to a bucket per pen, handed to QPainter
// in finish() with one drawLines call each. Texts are drawn last, on top of all lines.
class Pass {
public:
    Pass(QImage& image, QPainter& painter, const ViewTransform& view, RenderScratch& scratch, const QFont& font,
         double capRatio)
        : m_painter(painter), m_view(view), m_scratch(scratch), m_font(font), m_capRatio(capRatio),
          m_pixels(reinterpret_cast<QRgb*>(image.bits())),
          m_stride(static_cast<std::size_t>(image.bytesPerLine()) / sizeof(QRgb)), m_width(image.width()),
          m_height(image.height()), m_minX(-kClipMargin), m_minY(-kClipMargin), m_maxX(image.width() + kClipMargin),
          m_maxY(image.height() + kClipMargin) {
        m_scratch.used.clear();
        m_scratch.texts.clear();
    }
    // Through the painter alone, over a surface of `size` (a widget's overlay): every pen draws as a wide
    // or translucent one does.
    Pass(QPainter& painter, QSize size, const ViewTransform& view, RenderScratch& scratch, const QFont& font,
         double capRatio)
        : m_painter(painter), m_view(view), m_scratch(scratch), m_font(font), m_capRatio(capRatio), m_pixels(nullptr),
          m_stride(0), m_width(size.width()), m_height(size.height()), m_minX(-kClipMargin), m_minY(-kClipMargin),
          m_maxX(size.width() + kClipMargin), m_maxY(size.height() + kClipMargin), m_painterOnly(true) {
        m_scratch.used.clear();
        m_scratch.texts.clear();
    }
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    ~Pass() { finish(); }

    void setPen(QRgb colour, int width) {
        if ((m_direct || m_lines != nullptr) && colour == m_colour && width == m_penWidth) {
            return;
        }
        m_colour = colour;
        m_penWidth = width;
        // Thin opaque lines go straight into the image; wide or translucent ones through QPainter.
        m_direct = !m_painterOnly && width <= 1 && qAlpha(colour) == 255;
        if (m_direct) {
            return;
        }
        const std::uint64_t key = (std::uint64_t{colour} << 8) | static_cast<std::uint64_t>(width & 0xff);
        auto [it, added] = m_scratch.bucketOf.try_emplace(key, m_scratch.buckets.size());
        if (added) {
            m_scratch.buckets.push_back({colour, width, {}});
        }
        RenderScratch::Bucket& bucket = m_scratch.buckets[it->second];
        if (bucket.lines.empty()) {
            m_scratch.used.push_back(it->second); // first use in this pass
        }
        m_lines = &bucket.lines;
    }

    // The parts of block references and dimensions take their own colours (through their layer when by
    // layer); without this the pen set for the entity draws them all (the highlight passes).
    void resolvePartColours(const model::Drawing& drawing, const std::array<QRgb, 256>& colours) {
        m_drawing = &drawing;
        m_colours = &colours;
    }

    // Draws one entity; true when it was smaller than a pixel.
    bool draw(const model::Entity& e) {
        if (model::isCompound(e.geometry)) {
            return drawParts(e);
        }
        return std::visit([this](const auto& g) { return drawGeometry(g); }, e.geometry);
    }

    // Draws one shape in the pen's colour, a compound one as its parts.
    void draw(const model::Geometry& g) {
        if (model::isCompound(g)) {
            m_shapes.clear();
            model::explode(g, m_shapes);
            for (const model::Geometry& part : m_shapes) {
                std::visit([this](const auto& simple) { return drawGeometry(simple); }, part);
            }
            return;
        }
        std::visit([this](const auto& simple) { return drawGeometry(simple); }, g);
    }

    void finish() {
        for (const std::size_t index : m_scratch.used) {
            RenderScratch::Bucket& bucket = m_scratch.buckets[index];
            if (bucket.lines.empty()) {
                continue;
            }
            QPen pen(QColor::fromRgba(bucket.colour), bucket.width);
            if (bucket.width > 1) {
                pen.setCapStyle(Qt::RoundCap);
            }
            m_painter.setPen(pen);
            m_painter.drawLines(bucket.lines.data(), static_cast<int>(bucket.lines.size()));
            bucket.lines.clear();
        }
        m_scratch.used.clear();
        for (const RenderScratch::Text& t : m_scratch.texts) {
            drawText(t);
        }
        m_scratch.texts.clear();
        m_lines = nullptr;
    }

private:
    QPointF toScreen(double x, double y) const { return m_view.toScreen({x, y}); }

    void dot(QPointF p) {
        if (m_direct) {
            // One pixel straight into the image: far cheaper than a QPainter call per entity.
            const int x = static_cast<int>(std::floor(p.x()));
            const int y = static_cast<int>(std::floor(p.y()));
            if (x >= 0 && y >= 0 && x < m_width && y < m_height) {
                m_pixels[static_cast<std::size_t>(y) * m_stride + static_cast<std::size_t>(x)] = m_colour;
            }
            return;
        }
        const double w = m_penWidth;
        m_painter.fillRect(QRectF(p.x() - w / 2, p.y() - w / 2, w, w), QColor::fromRgba(m_colour));
    }

    // Liang-Barsky against a rectangle; false when nothing of the segment is inside.
    static bool clip(QPointF& a, QPointF& b, double minX, double minY, double maxX, double maxY) {
        double t0 = 0;
        double t1 = 1;
        const double dx = b.x() - a.x();
        const double dy = b.y() - a.y();
        const std::array<double, 4> p = {-dx, dx, -dy, dy};
        const std::array<double, 4> q = {a.x() - minX, maxX - a.x(), a.y() - minY, maxY - a.y()};
        for (std::size_t i = 0; i < 4; ++i) {
            if (p[i] == 0) {
                if (q[i] < 0) {
                    return false;
                }
                continue;
            }
            const double t = q[i] / p[i];
            if (p[i] < 0) {
                t0 = std::max(t0, t);
            } else {
                t1 = std::min(t1, t);
            }
            if (t0 > t1) {
                return false;
            }
        }
        const QPointF start = a;
        if (t1 < 1) {
            b = QPointF(start.x() + t1 * dx, start.y() + t1 * dy);
        }
        if (t0 > 0) {
            a = QPointF(start.x() + t0 * dx, start.y() + t0 * dy);
        }
        return true;
    }

    void segment(QPointF a, QPointF b) {
        if (!std::isfinite(a.x()) || !std::isfinite(a.y()) || !std::isfinite(b.x()) || !std::isfinite(b.y())) {
            return;
        }
        if (m_direct) {
            plot(a, b);
        } else if (clip(a, b, m_minX, m_minY, m_maxX, m_maxY)) {
            m_lines->emplace_back(a, b);
        }
    }

    // A one-pixel line of an opaque colour, written straight into the image (Bresenham). QPainter's
    // general line path costs several hundred nanoseconds a line; this a few dozen for a short one.
    void plot(QPointF a, QPointF b) {
        // Inside [0, size) after clipping, so truncation is the floor and every pixel is in the image.
        constexpr double kInside = 1e-6;
        if (!clip(a, b, 0, 0, m_width - kInside, m_height - kInside)) {
            return;
        }
        int x0 = static_cast<int>(a.x());
        int y0 = static_cast<int>(a.y());
        const int x1 = static_cast<int>(b.x());
        const int y1 = static_cast<int>(b.y());
        const int dx = std::abs(x1 - x0);
        const int dy = -std::abs(y1 - y0);
        const int sx = x0 < x1 ? 1 : -1;
        const int sy = y0 < y1 ? 1 : -1;
        const std::ptrdiff_t rowStep = sy * static_cast<std::ptrdiff_t>(m_stride);
        QRgb* pixel = m_pixels + static_cast<std::ptrdiff_t>(y0) * static_cast<std::ptrdiff_t>(m_stride) + x0;
        int err = dx + dy;
        while (true) {
            *pixel = m_colour;
            if (x0 == x1 && y0 == y1) {
                break;
            }
            const int e2 = 2 * err;
            if (e2 >= dy) {
                err += dy;
                x0 += sx;
                pixel += sx;
            }
            if (e2 <= dx) {
                err += dx;
                y0 += sy;
                pixel += rowStep;
            }
        }
    }

    static bool subPixel(QPointF a, QPointF b) { return std::abs(a.x() - b.x()) < 1 && std::abs(a.y() - b.y()) < 1; }

    // An arc around screen point c of screen radius r, from angle a0 through the signed sweep (drawing
    // angles, counter-clockwise).
    void arc(QPointF c, double r, double a0, double sweep) {
        if (c.x() + r < m_minX || c.x() - r > m_maxX || c.y() + r < m_minY || c.y() - r > m_maxY) {
            return;
        }
        // A circle around the whole viewport shows nothing of itself.
        const double fx = std::max(std::abs(c.x() - m_minX), std::abs(c.x() - m_maxX));
        const double fy = std::max(std::abs(c.y() - m_minY), std::abs(c.y() - m_maxY));
        if (fx * fx + fy * fy < (r - 1) * (r - 1)) {
            return;
        }
        if (sweep < 0) {
            a0 += sweep;
            sweep = -sweep;
        }
        // Zoomed far into a big curve only a sliver of it can be in view: the angles within which the
        // viewport lies, seen from the centre. Segmenting only those keeps the segments short.
        const double rcx = (m_minX + m_maxX) / 2;
        const double rcy = (m_minY + m_maxY) / 2;
        const double halfDiagonal = std::hypot(m_maxX - m_minX, m_maxY - m_minY) / 2;
        const double d = std::hypot(rcx - c.x(), rcy - c.y());
        if (d <= halfDiagonal || r <= 2 * halfDiagonal) {
            segmentArc(c, r, a0, sweep);
            return;
        }
        const double half = std::asin(halfDiagonal / d);
        const double towards = std::atan2(c.y() - rcy, rcx - c.x()); // screen y runs down
        double offset = std::fmod(towards - half - a0, kTwoPi);
        if (offset < 0) {
            offset += kTwoPi;
        }
        for (const double start : {offset - kTwoPi, offset}) {
            const double from = std::max(start, 0.0);
            const double to = std::min(start + 2 * half, sweep);
            if (from < to) {
                segmentArc(c, r, a0 + from, to - from);
            }
        }
    }

    void segmentArc(QPointF c, double r, double a0, double sweep) {
        const double step = r > kCurveTolerance ? std::min(kPi / 2, 2 * std::acos(1 - kCurveTolerance / r)) : kPi / 2;
        const int n = std::clamp(static_cast<int>(std::ceil(sweep / step)), 1, kMaxCurveSegments);
        const double da = sweep / n;
        const double cosDa = std::cos(da);
        const double sinDa = std::sin(da);
        double vx = r * std::cos(a0);
        double vy = r * std::sin(a0);
        QPointF previous(c.x() + vx, c.y() - vy);
        for (int i = 1; i <= n; ++i) {
            if (i == n) {
                vx = r * std::cos(a0 + sweep); // land exactly on the end point
                vy = r * std::sin(a0 + sweep);
            } else {
                const double x = vx * cosDa - vy * sinDa;
                vy = vx * sinDa + vy * cosDa;
                vx = x;
            }
            const QPointF next(c.x() + vx, c.y() - vy);
            segment(previous, next);
            previous = next;
        }
    }

    bool drawGeometry(const model::LineData& l) {
        const QPointF a = toScreen(l.start.x, l.start.y);
        const QPointF b = toScreen(l.end.x, l.end.y);
        if (subPixel(a, b)) {
            dot(a);
            return true;
        }
        segment(a, b);
        return false;
    }

    bool drawGeometry(const model::CircleData& c) {
        const QPointF centre = toScreen(c.center.x, c.center.y);
        const double r = c.radius * m_view.scale();
        if (r < 0.5) {
            dot(centre);
            return true;
        }
        arc(centre, r, 0, kTwoPi);
        return false;
    }

    bool drawGeometry(const model::ArcData& a) {
        const QPointF centre = toScreen(a.center.x, a.center.y);
        const double r = a.radius * m_view.scale();
        if (r < 0.5) {
            dot(centre);
            return true;
        }
        double sweep = std::fmod(a.endAngle - a.startAngle, kTwoPi);
        if (sweep <= 0) {
            sweep += kTwoPi;
        }
        arc(centre, r, a.startAngle, sweep);
        return false;
    }

    bool drawGeometry(const model::PolylineData& pl) {
        const auto& v = pl.vertices;
        if (v.empty()) {
            return false;
        }
        double minX = 1e300;
        double minY = 1e300;
        double maxX = -1e300;
        double maxY = -1e300;
        double maxBulge = 0;
        for (const auto& vertex : v) {
            const QPointF s = toScreen(vertex.x, vertex.y);
            minX = std::min(minX, s.x());
            maxX = std::max(maxX, s.x());
            minY = std::min(minY, s.y());
            maxY = std::max(maxY, s.y());
            maxBulge = std::max(maxBulge, std::abs(vertex.bulge));
        }
        // A bulge of at most 1 (a half circle) keeps the curve within its chord's length of the vertices.
        if (maxX - minX < 1 && maxY - minY < 1 && maxBulge <= 1) {
            dot(toScreen(v.front().x, v.front().y));
            return true;
        }
        const std::size_t count = pl.closure == model::Closure::Closed ? v.size() : v.size() - 1;
        for (std::size_t i = 0; i < count; ++i) {
            const auto& from = v[i];
            const auto& to = v[(i + 1) % v.size()];
            if (from.bulge == 0) {
                segment(toScreen(from.x, from.y), toScreen(to.x, to.y));
            } else {
                bulgeArc(from, to);
            }
        }
        return false;
    }

    // The arc from `from` to `to` whose sweep is 4 atan(bulge).
    void bulgeArc(const model::PolylineVertex& from, const model::PolylineVertex& to) {
        const double dx = to.x - from.x;
        const double dy = to.y - from.y;
        const double chord = std::hypot(dx, dy);
        if (chord == 0) {
            return;
        }
        const double sweep = 4 * std::atan(from.bulge);
        const double half = chord / 2;
        const double radius = half / std::abs(std::sin(sweep / 2));
        // The centre lies off the chord's middle, to the left for a counter-clockwise arc.
        const double offset = half / std::tan(sweep / 2);
        const double cx = (from.x + to.x) / 2 - dy / chord * offset;
        const double cy = (from.y + to.y) / 2 + dx / chord * offset;
        const double start = std::atan2(from.y - cy, from.x - cx);
        arc(toScreen(cx, cy), radius * m_view.scale(), start, sweep);
    }

    bool drawParts(const model::Entity& e) {
        m_parts.clear();
        model::explode(e, m_parts);
        const QRgb colour = m_colour;
        const int width = m_penWidth;
        bool allDots = !m_parts.empty();
        for (const model::Part& part : m_parts) {
            if (m_drawing != nullptr) {
                int number = part.colour;
                if (number == model::colour::kByLayer || number == model::colour::kByBlock) {
                    const model::Layer* layer = m_drawing->findLayer(part.layer);
                    number = layer != nullptr ? layer->colour : model::colour::kWhite;
                }
                setPen((*m_colours)[static_cast<std::size_t>(std::clamp(number, 0, 255))], width);
            }
            allDots = std::visit([this](const auto& g) { return drawGeometry(g); }, part.geometry) && allDots;
        }
        setPen(colour, width);
        return allDots;
    }

    // Draws compound entities' parts only through drawParts.
    bool drawGeometry(const model::InsertData&) { return false; }
    bool drawGeometry(const model::DimensionData&) { return false; }
    bool drawGeometry(const model::MTextData&) { return false; }

    // Screen points along a curve given by its drawing points.
    void polylineThrough(const std::vector<model::Point3>& points) {
        for (std::size_t i = 0; i + 1 < points.size(); ++i) {
            segment(toScreen(points[i].x, points[i].y), toScreen(points[i + 1].x, points[i + 1].y));
        }
    }

    // Points of an elliptic arc close enough for the screen.
    std::vector<model::Point3> ellipsePoints(const model::EllipseData& e) const {
        const double r = std::hypot(e.majorAxis.x, e.majorAxis.y) * m_view.scale();
        const double sweep = model::parameterSweep(e);
        const double step = r > kCurveTolerance ? std::min(kPi / 2, 2 * std::acos(1 - kCurveTolerance / r)) : kPi / 2;
        const int n = std::clamp(static_cast<int>(std::ceil(sweep / step)), 1, kMaxCurveSegments);
        std::vector<model::Point3> points;
        points.reserve(static_cast<std::size_t>(n) + 1);
        for (int i = 0; i <= n; ++i) {
            points.push_back(model::pointOn(e, e.startParam + sweep * i / n));
        }
        return points;
    }

    bool drawGeometry(const model::EllipseData& e) {
        if (std::hypot(e.majorAxis.x, e.majorAxis.y) * m_view.scale() < 0.5) {
            dot(toScreen(e.center.x, e.center.y));
            return true;
        }
        polylineThrough(ellipsePoints(e));
        return false;
    }

    std::vector<model::Point3> splineScreenPoints(const model::SplineData& s) const {
        // Enough segments per span for the spline's size on screen, within bounds.
        const auto& hull = s.controlPoints.empty() ? s.fitPoints : s.controlPoints;
        double minX = 1e300;
        double minY = 1e300;
        double maxX = -1e300;
        double maxY = -1e300;
        for (const auto& p : hull) {
            minX = std::min(minX, p.x);
            minY = std::min(minY, p.y);
            maxX = std::max(maxX, p.x);
            maxY = std::max(maxY, p.y);
        }
        const double pixels = std::hypot(maxX - minX, maxY - minY) * m_view.scale();
        const int perSpan = std::clamp(static_cast<int>(std::sqrt(std::max(pixels, 0.0))), 2, 64);
        return model::splinePoints(s, perSpan);
    }

    bool drawGeometry(const model::SplineData& s) {
        const std::vector<model::Point3> points = splineScreenPoints(s);
        if (points.empty()) {
            return false;
        }
        if (points.size() == 1) {
            dot(toScreen(points[0].x, points[0].y));
            return true;
        }
        polylineThrough(points);
        return false;
    }

    bool drawGeometry(const model::Polyline2dData& p) {
        double widest = 0;
        for (const auto& w : p.widths) {
            widest = std::max({widest, w.start, w.end});
        }
        const double pixels = widest * m_view.scale();
        if (pixels < 2 || p.path.vertices.size() < 2) {
            return drawGeometry(p.path);
        }
        // A wide polyline: each segment as a band of its mean width.
        const auto& v = p.path.vertices;
        const std::size_t count = p.path.closure == model::Closure::Closed ? v.size() : v.size() - 1;
        m_painter.save();
        for (std::size_t i = 0; i < count && i < p.widths.size(); ++i) {
            const double w = (p.widths[i].start + p.widths[i].end) / 2 * m_view.scale();
            QPen pen(QColor::fromRgba(m_colour), std::max(1.0, w));
            pen.setCapStyle(Qt::FlatCap);
            m_painter.setPen(pen);
            model::PolylineData piece;
            piece.vertices = {v[i], v[(i + 1) % v.size()]};
            std::vector<model::Point3> points = pathPoints(piece);
            QPolygonF line;
            for (const auto& q : points) {
                line << toScreen(q.x, q.y);
            }
            m_painter.drawPolyline(line);
        }
        m_painter.restore();
        return false;
    }

    // A polyline path (bulges as arcs) as drawing points close enough for the screen.
    std::vector<model::Point3> pathPoints(const model::PolylineData& p) const {
        std::vector<model::Point3> points;
        const auto& v = p.vertices;
        if (v.empty()) {
            return points;
        }
        points.push_back({v[0].x, v[0].y, 0});
        const std::size_t count = p.closure == model::Closure::Closed ? v.size() : v.size() - 1;
        for (std::size_t i = 0; i < count; ++i) {
            const auto& from = v[i];
            const auto& to = v[(i + 1) % v.size()];
            if (from.bulge != 0 && (from.x != to.x || from.y != to.y)) {
                const model::ArcData a = model::bulgeArc(from, to);
                auto arcPoints =
                    ellipsePoints(model::EllipseData{a.center, {a.radius, 0, 0}, 1, a.startAngle, a.endAngle});
                if (from.bulge < 0) {
                    std::reverse(arcPoints.begin(), arcPoints.end()); // the arc runs clockwise from `from`
                }
                for (std::size_t k = 1; k < arcPoints.size(); ++k) {
                    points.push_back(arcPoints[k]);
                }
            } else {
                points.push_back({to.x, to.y, 0});
            }
        }
        return points;
    }

    // The drawing points of one hatch edge, in its own direction.
    std::vector<model::Point3> edgePoints(const model::HatchEdge& edge) const {
        struct Visitor {
            const Pass& pass;
            std::vector<model::Point3> operator()(const model::LineData& l) const { return {l.start, l.end}; }
            std::vector<model::Point3> operator()(const model::ArcData& a) const {
                const double sweep = std::fmod(a.endAngle - a.startAngle + 4 * kTwoPi, kTwoPi);
                model::EllipseData e{
                    a.center, {a.radius, 0, 0}, 1, a.startAngle, a.startAngle + (sweep == 0 ? kTwoPi : sweep)};
                return pass.ellipsePoints(e);
            }
            std::vector<model::Point3> operator()(const model::EllipseData& e) const { return pass.ellipsePoints(e); }
            std::vector<model::Point3> operator()(const model::SplineData& s) const {
                return pass.splineScreenPoints(s);
            }
            std::vector<model::Point3> operator()(const model::PolylineData& p) const { return pass.pathPoints(p); }
        };
        return std::visit(Visitor{*this}, edge);
    }

    bool drawGeometry(const model::HatchData& h) {
        if (h.fill == model::HatchFill::Solid) {
            QPainterPath path;
            path.setFillRule(Qt::OddEvenFill);
            for (const model::HatchLoop& loop : h.loops) {
                QPolygonF ring;
                for (const model::HatchEdge& edge : loop.edges) {
                    std::vector<model::Point3> points = edgePoints(edge);
                    // Edges need not all run the same way round: take each from the end nearer the last.
                    if (!ring.isEmpty() && points.size() > 1) {
                        const QPointF last = ring.back();
                        const QPointF first = toScreen(points.front().x, points.front().y);
                        const QPointF end = toScreen(points.back().x, points.back().y);
                        if (QLineF(last, end).length() < QLineF(last, first).length()) {
                            std::reverse(points.begin(), points.end());
                        }
                    }
                    for (const auto& q : points) {
                        ring << toScreen(q.x, q.y);
                    }
                }
                path.addPolygon(ring);
                path.closeSubpath();
            }
            m_painter.fillPath(path, QColor::fromRgba(m_colour));
        }
        for (const model::HatchLoop& loop : h.loops) {
            for (const model::HatchEdge& edge : loop.edges) {
                std::visit([this](const auto& g) { drawGeometry(g); }, edge);
            }
        }
        return false;
    }

    void quad(const std::array<model::Point3, 4>& c, std::array<int, 4> order, int hiddenEdges) {
        for (std::size_t i = 0; i < 4; ++i) {
            if ((hiddenEdges & (1 << i)) == 0) {
                const auto& a = c[static_cast<std::size_t>(order[i])];
                const auto& b = c[static_cast<std::size_t>(order[(i + 1) % 4])];
                segment(toScreen(a.x, a.y), toScreen(b.x, b.y));
            }
        }
    }
    bool drawGeometry(const model::SolidData& q) {
        quad(q.corners, {0, 1, 3, 2}, 0);
        return false;
    }
    bool drawGeometry(const model::TraceData& q) {
        quad(q.corners, {0, 1, 3, 2}, 0);
        return false;
    }
    bool drawGeometry(const model::FaceData& q) {
        quad(q.corners, {0, 1, 2, 3}, q.invisibleEdges & 0xF);
        return false;
    }

    bool drawGeometry(const model::PointData& p) {
        const QPointF s = toScreen(p.position.x, p.position.y);
        segment(s - QPointF(kPointArm, 0), s + QPointF(kPointArm, 0));
        segment(s - QPointF(0, kPointArm), s + QPointF(0, kPointArm));
        return false;
    }

    bool drawGeometry(const model::TextData& t) {
        const double height = t.height * m_view.scale();
        const QPointF at = toScreen(t.position.x, t.position.y);
        if (height < 1 && t.text.size() * 0.6 * height < 1) {
            dot(at);
            return true;
        }
        const auto corners = model::textCorners(t);
        if (height < kSmallestReadableText || height > kLargestDrawnText) {
            // Too small to read or too big for a font: its box stands in for it.
            const QPointF c0 = toScreen(corners[0].x, corners[0].y);
            const QPointF c1 = toScreen(corners[1].x, corners[1].y);
            segment(c0, c1);
            if (height >= kSmallestReadableText) {
                const QPointF c2 = toScreen(corners[2].x, corners[2].y);
                const QPointF c3 = toScreen(corners[3].x, corners[3].y);
                segment(c1, c2);
                segment(c2, c3);
                segment(c3, c0);
            }
            return false;
        }
        double minX = 1e300;
        double minY = 1e300;
        double maxX = -1e300;
        double maxY = -1e300;
        for (const auto& c : corners) {
            const QPointF s = toScreen(c.x, c.y);
            minX = std::min(minX, s.x());
            maxX = std::max(maxX, s.x());
            minY = std::min(minY, s.y());
            maxY = std::max(maxY, s.y());
        }
        if (maxX < m_minX || minX > m_maxX || maxY < m_minY || minY > m_maxY) {
            return false;
        }
        m_scratch.texts.push_back({at, height, t.rotation, QString::fromStdString(t.text), m_colour});
        return false;
    }

    void drawText(const RenderScratch::Text& t) {
        m_painter.save();
        QFont font = m_font;
        font.setPixelSize(std::max(1, static_cast<int>(std::lround(t.height / m_capRatio))));
        m_painter.setFont(font);
        m_painter.setPen(QColor::fromRgba(t.colour));
        m_painter.translate(t.at);
        m_painter.rotate(-t.rotation * 180 / kPi);
        // Picking and selection take a text as its rectangle, 0.6 of the height wide per character: squeeze
        // or stretch the glyphs to fill just that, so what a person sees is what a window catches.
        const double advance = QFontMetricsF(font).horizontalAdvance(t.text);
        const double wanted = 0.6 * t.height * static_cast<double>(t.text.toUcs4().size());
        if (advance > 0 && wanted > 0) {
            m_painter.scale(wanted / advance, 1);
        }
        m_painter.drawText(QPointF(0, 0), t.text);
        m_painter.restore();
    }

    QPainter& m_painter;
    const ViewTransform& m_view;
    RenderScratch& m_scratch;
    std::vector<QLineF>* m_lines = nullptr;
    const QFont& m_font;
    double m_capRatio;
    QRgb* m_pixels;
    std::size_t m_stride;
    int m_width;
    int m_height;
    double m_minX;
    double m_minY;
    double m_maxX;
    double m_maxY;
    QRgb m_colour = 0;
    int m_penWidth = 1;
    bool m_direct = false;
    bool m_painterOnly = false;
    const model::Drawing* m_drawing = nullptr;
    const std::array<QRgb, 256>* m_colours = nullptr;
    std::vector<model::Part> m_parts;
    std::vector<model::Geometry> m_shapes;
};

const QFont& drawingFont() {
    static const QFont font = [] {
        QFont f(QStringLiteral("DejaVu Sans"));
        f.setStyleHint(QFont::SansSerif);
        return f;
    }();
    return font;
}

} // namespace

RenderStats Renderer::render(QImage& target, const model::Drawing& drawing, const ViewTransform& view,
                             const RenderOptions& options) {
    RenderStats stats;
    target.fill(QColor::fromRgb(backgroundRgb(options.background)));
    if (target.isNull() || drawing.isEmpty()) {
        return stats;
    }

    // Ask the index with a margin wide enough for the halo of a highlighted entity just outside.
    model::Box box = view.visibleBox();
    const double margin = (kHaloWidth + kPointArm) / view.scale();
    box.minX -= margin;
    box.minY -= margin;
    box.maxX += margin;
    box.maxY += margin;
    m_slots.clear();
    drawing.index().intersecting(box, m_slots);
    stats.candidates = m_slots.size();

    // Back into drawing order: a bit per slot, read in order, costs less than sorting.
    m_marks.assign((drawing.slotCount() + 63) / 64, 0);
    for (const auto slot : m_slots) {
        m_marks[slot / 64] |= std::uint64_t{1} << (slot % 64);
    }

    std::array<QRgb, 256> colours{};
    for (int i = 0; i < 256; ++i) {
        colours[static_cast<std::size_t>(i)] = paletteRgb(i, options.background);
    }
    const bool highlighting = options.highlighted != nullptr && !options.highlighted->empty();
    const bool keeping = options.kept != nullptr && !options.kept->empty();
    m_highlightSlots.clear();
    m_keptSlots.clear();

    const QFont& font = drawingFont();
    static const double capRatio = capHeightRatio(font);

    // The passes write single pixels straight into the image: make sure it shares its memory with no copy
    // before QPainter starts on it.
    (void)target.bits();
    QPainter painter(&target);
    painter.setRenderHint(QPainter::Antialiasing, false);
    {
        Pass pass(target, painter, view, m_scratch, font, capRatio);
        pass.resolvePartColours(drawing, colours);
        const std::string* lastLayer = nullptr;
        int lastLayerColour = model::colour::kWhite;
        bool lastLayerOn = true;
        const bool layersOff = drawing.hasLayersOff();
        for (std::size_t word = 0; word < m_marks.size(); ++word) {
            std::uint64_t bits = m_marks[word];
            while (bits != 0) {
                const std::size_t slot = word * 64 + static_cast<std::size_t>(std::countr_zero(bits));
                bits &= bits - 1;
                const model::Entity* e = drawing.entityAt(slot);
                if (e == nullptr || !e->visible) {
                    continue;
                }
                int number = e->colour;
                const bool byLayer = number == model::colour::kByLayer || number == model::colour::kByBlock;
                if (byLayer || layersOff) {
                    // Entities come in runs of one layer: look the layer up only when it changes.
                    if (lastLayer == nullptr || *lastLayer != e->layer) {
                        lastLayer = &e->layer;
                        const model::Layer* layer = drawing.findLayer(e->layer);
                        lastLayerColour = layer != nullptr ? layer->colour : model::colour::kWhite;
                        lastLayerOn = layer == nullptr || (layer->on && !layer->frozen);
                    }
                    if (!lastLayerOn) {
                        continue; // an off or frozen layer is not drawn, nor highlighted
                    }
                    if (byLayer) {
                        number = lastLayerColour;
                    }
                }
                pass.setPen(colours[static_cast<std::size_t>(std::clamp(number, 0, 255))], 1);
                if (pass.draw(*e)) {
                    ++stats.dots;
                }
                if (highlighting && options.highlighted->count(e->handle.value()) != 0) {
                    m_highlightSlots.push_back(slot);
                } else if (keeping && options.kept->count(e->handle.value()) != 0) {
                    m_keptSlots.push_back(slot);
                }
            }
        }
    }
    stats.highlighted = m_highlightSlots.size();
    stats.kept = m_keptSlots.size();
    if (!m_keptSlots.empty()) {
        // A translucent amber halo over the entity as drawn; no wider stroke, which marks a selection
        // being made.
        Pass halo(target, painter, view, m_scratch, font, capRatio);
        halo.setPen(kKeptHaloRgb, kHaloWidth);
        for (const std::size_t slot : m_keptSlots) {
            halo.draw(*drawing.entityAt(slot));
        }
    }
    if (!m_highlightSlots.empty()) {
        {
            Pass halo(target, painter, view, m_scratch, font, capRatio);
            halo.setPen(kHaloRgb, kHaloWidth);
            for (const std::size_t slot : m_highlightSlots) {
                halo.draw(*drawing.entityAt(slot));
            }
        }
        Pass over(target, painter, view, m_scratch, font, capRatio);
        for (const std::size_t slot : m_highlightSlots) {
            const model::Entity& e = *drawing.entityAt(slot);
            over.setPen(colours[static_cast<std::size_t>(std::clamp(effectiveColourNumber(e, drawing), 0, 255))],
                        kHighlightWidth);
            over.draw(e);
        }
    }
    return stats;
}

void Renderer::drawShapes(QPainter& painter, QSize size, const ViewTransform& view,
                          const std::vector<model::Geometry>& shapes, QRgb colour) {
    if (shapes.empty()) {
        return;
    }
    static const double capRatio = capHeightRatio(drawingFont());
    Pass pass(painter, size, view, m_scratch, drawingFont(), capRatio);
    pass.setPen(colour, 1);
    for (const model::Geometry& g : shapes) {
        pass.draw(g);
    }
}

model::Box drawingExtents(const model::Drawing& drawing) {
    model::Box all;
    for (const model::Entity& e : drawing) {
        const model::Box b = model::boundingBox(e.geometry);
        if (b.isEmpty()) {
            continue;
        }
        if (all.isEmpty()) {
            all = b;
            continue;
        }
        all.minX = std::min(all.minX, b.minX);
        all.minY = std::min(all.minY, b.minY);
        all.maxX = std::max(all.maxX, b.maxX);
        all.maxY = std::max(all.maxY, b.maxY);
    }
    return all;
}

} // namespace drawhost::gui
