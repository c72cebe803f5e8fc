// Drawing a drawing into an image: the colour numbers, the view's arithmetic, and which pixels each
// entity kind ends up on.

#include "drawhost/gui/palette.h"
#include "drawhost/gui/renderer.h"
#include "drawhost/gui/view_transform.h"

#include <QPainter>
#include <QtTest>

#include <cmath>
#include <memory>
#include <numbers>
#include <optional>
#include <unordered_set>
#include <vector>

using namespace drawhost;
using gui::Background;

namespace {

// Draws small drawings into 100 x 100 images and asks which pixels took which colour, beside
// checks of the palette, the view's arithmetic and the drawing's extents. A table row is a
// RenderCase: one entity, a view, and probes in drawing units. render() makes the image and
// returns the renderer's counters, and colourNear() and onlyColourNear() compare a small square of
// pixels around a probe with an exact colour. Probes pass through the same ViewTransform as the
// drawing, so the view has tests of its own with numbers worked out by hand.
constexpr double kDeg = std::numbers::pi / 180;

struct Probe {
    model::Point2 at;
    std::optional<QRgb> colour; // nullopt: the background
};

// The probes are given in drawing units and turned into pixels by this case's own view. The
// expected dot count is compared for every row, so a row that leaves it at 0 also states that its
// entity was not reduced to a dot.
struct RenderCase {
    model::Entity entity;
    Background background = Background::Dark;
    gui::ViewTransform view;
    std::vector<Probe> probes;
    std::size_t dots = 0;
};

// Colour numbers are passed as the drawing stores them: the rows below use 256 for by layer and 0
// for by block, and for those two the layer decides what is seen.
model::Entity entity(model::Geometry g, int colour, const char* layer = "0") {
    model::Entity e;
    e.geometry = std::move(g);
    e.colour = colour;
    e.layer = layer;
    return e;
}

// 100 x 100 pixels, drawing (0,0) in the middle, one pixel per unit.
gui::ViewTransform unitView() { return gui::ViewTransform(QSize(100, 100), {0, 0}, 1); }

// qRgb sets the alpha to 255, which is also what QImage::pixel returns for an RGB32 image, so
// whole QRgb values can be compared without masking.
QRgb opaque(int r, int g, int b) { return qRgb(r, g, b); }

// True when a pixel within `radius` of `screen` has exactly `colour`.
bool colourNear(const QImage& image, QPointF screen, QRgb colour, int radius = 1) {
    // Floor picks the pixel that contains the point, also left of or above the image, where a
    // plain cast would round towards zero. With unitView() the drawing point (0, 10) is at screen
    // (50, 40), so radius 1 looks at columns 49 to 51 and rows 39 to 41.
    const int cx = static_cast<int>(std::floor(screen.x()));
    const int cy = static_cast<int>(std::floor(screen.y()));
    for (int y = cy - radius; y <= cy + radius; ++y) {
        for (int x = cx - radius; x <= cx + radius; ++x) {
            if (image.rect().contains(x, y) && image.pixel(x, y) == colour) {
                return true;
            }
        }
    }
    // A square that lies wholly outside the image has no pixel to match and ends here, so a colour
    // probe has to lie in view or within the radius of its edge.
    return false;
}

// True when every pixel within `radius` of `screen` is `colour`.
bool onlyColourNear(const QImage& image, QPointF screen, QRgb colour, int radius = 1) {
    const int cx = static_cast<int>(std::floor(screen.x()));
    const int cy = static_cast<int>(std::floor(screen.y()));
    for (int y = cy - radius; y <= cy + radius; ++y) {
        for (int x = cx - radius; x <= cx + radius; ++x) {
            // Pixels outside the image are skipped rather than counted as wrong, so a probe at the
            // edge is judged by the part of its square that exists.
            if (image.rect().contains(x, y) && image.pixel(x, y) != colour) {
                return false;
            }
        }
    }
    // This is also the answer for a square wholly outside the image. A background probe must
    // therefore be placed in view, or it passes without having looked at anything.
    return true;
}

// The image is handed over unfilled, so the background probes also check that the renderer paints
// the background itself. The highlighted set is passed on as a plain pointer and must live until
// the call returns; stats is written only when the caller gave a place for it.
QImage render(const model::Drawing& d, const gui::ViewTransform& view, Background background,
              const std::unordered_set<std::uint64_t>* highlighted = nullptr, gui::RenderStats* stats = nullptr) {
    QImage image(view.viewportSize(), QImage::Format_RGB32);
    gui::Renderer renderer;
    gui::RenderOptions options;
    options.background = background;
    options.highlighted = highlighted;
    const gui::RenderStats s = renderer.render(image, d, view, options);
    if (stats != nullptr) {
        *stats = s;
    }
    return image;
}

} // namespace

// Needed to keep a RenderCase in a QVariant, which is how QtTest stores a table column and QFETCH
// reads it back. The macro specialises a Qt template, so it stands outside the unnamed namespace.
Q_DECLARE_METATYPE(RenderCase)

class RenderTests : public QObject {
    Q_OBJECT

private slots:
    // QtTest finds the tests by their slot names: a slot ending in _data fills the table for the
    // slot of the same name without the ending, so the two have to be renamed together.
    void paletteHasTheStandardColours_data();
    void paletteHasTheStandardColours();
    void colourSevenContrastsWithTheBackground();
    void viewMapsBothWaysWithYUp();
    void zoomAtKeepsThePointUnderTheCursor_data();
    void zoomAtKeepsThePointUnderTheCursor();
    void zoomToBoxFitsTheBoxWithItsMargin();
    void entitiesLandOnTheirPixels_data();
    void entitiesLandOnTheirPixels();
    void textIsDrawnInsideItsRectangle();
    void highlightedEntitiesGetAHalo();
    void shapesAreDrawnOverTheImageInOneColour();
    void onlyWhatTheIndexCallsVisibleIsLookedAt();
    void extentsCoverEveryEntity();
};

// Number 7 is left out because it depends on the background and has its own test. The hue rows fix
// the rounding as well: 30 has 127 where half of 255 is 127.5, and 21 lies halfway between 20 and
// white, (255 + 63) / 2 = 159 and 255 / 2 cut to 127.
void RenderTests::paletteHasTheStandardColours_data() {
    QTest::addColumn<int>("number");
    QTest::addColumn<uint>("rgb");
    QTest::addRow("1 red") << 1 << uint(opaque(255, 0, 0));
    QTest::addRow("2 yellow") << 2 << uint(opaque(255, 255, 0));
    QTest::addRow("3 green") << 3 << uint(opaque(0, 255, 0));
    QTest::addRow("4 cyan") << 4 << uint(opaque(0, 255, 255));
    QTest::addRow("5 blue") << 5 << uint(opaque(0, 0, 255));
    QTest::addRow("6 magenta") << 6 << uint(opaque(255, 0, 255));
    QTest::addRow("8 dark grey") << 8 << uint(opaque(128, 128, 128));
    QTest::addRow("9 light grey") << 9 << uint(opaque(192, 192, 192));
    QTest::addRow("10 first hue, full") << 10 << uint(opaque(255, 0, 0));
    QTest::addRow("11 first hue, pastel") << 11 << uint(opaque(255, 127, 127));
    QTest::addRow("12 first hue, second level") << 12 << uint(opaque(204, 0, 0));
    QTest::addRow("19 first hue, darkest pastel") << 19 << uint(opaque(76, 38, 38));
    QTest::addRow("20 orange-red") << 20 << uint(opaque(255, 63, 0));
    QTest::addRow("21 orange-red pastel") << 21 << uint(opaque(255, 159, 127));
    QTest::addRow("30 orange") << 30 << uint(opaque(255, 127, 0));
    QTest::addRow("60 yellow-green") << 60 << uint(opaque(191, 255, 0));
    QTest::addRow("130 cyan row") << 130 << uint(opaque(0, 255, 255));
    QTest::addRow("170 blue row") << 170 << uint(opaque(0, 0, 255));
    QTest::addRow("240 last hue") << 240 << uint(opaque(255, 0, 63));
    QTest::addRow("250 darkest grey") << 250 << uint(opaque(51, 51, 51));
    QTest::addRow("254 lightest grey") << 254 << uint(opaque(214, 214, 214));
    QTest::addRow("255 white") << 255 << uint(opaque(255, 255, 255));
}

void RenderTests::paletteHasTheStandardColours() {
    QFETCH(int, number);
    QFETCH(uint, rgb);
    // QColor built from a QRgb ignores the alpha, so this compares red, green and blue alone. The
    // same value is expected on both backgrounds, since none of the rows may follow the
    // background.
    QCOMPARE(QColor(gui::paletteRgb(number, Background::Dark)), QColor(rgb));
    QCOMPARE(QColor(gui::paletteRgb(number, Background::Light)), QColor(rgb));
}

void RenderTests::colourSevenContrastsWithTheBackground() {
    QCOMPARE(QColor(gui::paletteRgb(7, Background::Dark)), QColor(Qt::white));
    QCOMPARE(QColor(gui::paletteRgb(7, Background::Light)), QColor(Qt::black));
    QCOMPARE(QColor(gui::backgroundRgb(Background::Light)), QColor(Qt::white));
    // The dark background is held to a range, not to one colour: its weighted grey has to stay in
    // the lowest quarter of 0 to 255, which leaves the exact shade free to change.
    QVERIFY(qGray(gui::backgroundRgb(Background::Dark)) < 64);
}

void RenderTests::viewMapsBothWaysWithYUp() {
    // The view's centre, (10, 20), falls on the middle pixel position (200, 150). Four units right
    // and up at 2.5 pixels per unit are 10 pixels, which gives (210, 140) below.
    const gui::ViewTransform view(QSize(400, 300), {10, 20}, 2.5);
    QCOMPARE(view.toScreen({10, 20}), QPointF(200, 150));
    QCOMPARE(view.toScreen({14, 24}), QPointF(210, 140)); // up in the drawing is up on the screen
    // The second point is thousands of pixels outside the viewport, so the mapping has to hold
    // beyond what is visible and may not clamp.
    for (const model::Point2 p : {model::Point2{-3.25, 7.5}, model::Point2{1e4, -2e3}}) {
        const model::Point2 back = view.toDrawing(view.toScreen(p));
        QVERIFY(std::abs(back.x - p.x) < 1e-9 && std::abs(back.y - p.y) < 1e-9);
    }
    const model::Box box = view.visibleBox();
    // 400 pixels at 2.5 per unit show 160 units and 300 pixels show 120, so the box reaches 80 and
    // 60 units to either side of the centre.
    QCOMPARE(box, model::Box::of({10 - 80, 20 - 60}, {10 + 80, 20 + 60}));
}

void RenderTests::zoomAtKeepsThePointUnderTheCursor_data() {
    QTest::addColumn<QPointF>("cursor");
    QTest::addColumn<double>("factor");
    QTest::addRow("in at a corner") << QPointF(0, 0) << 1.25;
    QTest::addRow("out off centre") << QPointF(317, 42) << 0.5;
    QTest::addRow("far in") << QPointF(123, 211) << 1e6;
}

void RenderTests::zoomAtKeepsThePointUnderTheCursor() {
    QFETCH(QPointF, cursor);
    QFETCH(double, factor);
    gui::ViewTransform view(QSize(400, 300), {5, -7}, 3);
    // The drawing point under the cursor has to be taken before the zoom, because zoomAt changes
    // the view in place and the same pixel may stand for another point afterwards.
    const model::Point2 before = view.toDrawing(cursor);
    view.zoomAt(cursor, factor);
    QCOMPARE(view.scale(), 3 * factor);
    const QPointF after = view.toScreen(before);
    // The tolerance is in pixels. It leaves room for rounding at the largest factor, where the
    // scale is three million pixels per unit.
    QVERIFY2(std::abs(after.x() - cursor.x()) < 1e-6 && std::abs(after.y() - cursor.y()) < 1e-6,
             qPrintable(QStringLiteral("%1,%2").arg(after.x()).arg(after.y())));
}

void RenderTests::zoomToBoxFitsTheBoxWithItsMargin() {
    gui::ViewTransform view(QSize(400, 300), {0, 0}, 1);
    // The margin is taken off at both ends: 400 * 0.9 = 360 pixels for 200 units give 1.8, and 300
    // * 0.9 = 270 for 100 units would give 2.7. The smaller scale wins, or the box would not fit.
    view.zoomToBox(model::Box::of({0, 0}, {200, 100}), 0.05);
    // The width limits: 360 usable pixels for 200 units.
    QCOMPARE(view.scale(), 1.8);
    // The box's centre (100, 50) is at pixel (200, 150), and its left edge lies 100 * 1.8 = 180
    // pixels to the left, at 20. That is the margin of 5 percent of 400.
    QCOMPARE(view.toScreen({0, 50}), QPointF(20, 150));
    QCOMPARE(view.toScreen({200, 50}), QPointF(380, 150));
    // A point keeps the zoom and is centred.
    view.zoomToBox(model::Box::of({7, 8}, {7, 8}));
    // A box without width or height gives no scale to work out, so the scale of the call before
    // has to survive unchanged.
    QCOMPARE(view.scale(), 1.8);
    QCOMPARE(view.toScreen({7, 8}), QPointF(200, 150));
}

void RenderTests::entitiesLandOnTheirPixels_data() {
    QTest::addColumn<RenderCase>("c");
    const QRgb red = opaque(255, 0, 0);
    const QRgb green = opaque(0, 255, 0);
    const QRgb blue = opaque(0, 0, 255);
    const QRgb yellow = opaque(255, 255, 0);
    const QRgb magenta = opaque(255, 0, 255);
    // In unitView() this line covers columns 30 to 70 of row 40, ten pixels above the middle, so a
    // probe at (0, 0) is well clear of it.
    const model::LineData across{{-20, 10, 0}, {20, 10, 0}};

    QTest::addRow("line in its colour number")
        << RenderCase{entity(across, 1), Background::Dark, unitView(), {{{0, 10}, red}, {{0, 0}, std::nullopt}}};
    // Layer "L" gets colour 3 from the test function, not here. Green therefore shows that 256 was
    // looked up through the entity's layer.
    QTest::addRow("by-layer line in its layer's colour")
        << RenderCase{entity(across, 256, "L"), Background::Dark, unitView(), {{{-15, 10}, green}}};
    // Outside a block there is no reference to take a colour from, so colour 0 falls back to the
    // layer.
    QTest::addRow("by-block line in its layer's colour")
        << RenderCase{entity(across, 0, "L"), Background::Dark, unitView(), {{{15, 10}, green}}};
    QTest::addRow("colour 7 white on dark")
        << RenderCase{entity(across, 7), Background::Dark, unitView(), {{{0, 10}, opaque(255, 255, 255)}}};
    QTest::addRow("colour 7 black on light")
        << RenderCase{entity(across, 7), Background::Light, unitView(), {{{0, 10}, opaque(0, 0, 0)}}};
    // The probe halfway to the rim, at (10, 0), catches a filled circle as the centre does, and
    // also a circle drawn with half its radius.
    QTest::addRow("circle on its circumference, not inside")
        << RenderCase{entity(model::CircleData{{0, 0, 0}, 20}, 5),
                      Background::Dark,
                      unitView(),
                      {{{20, 0}, blue}, {{0, -20}, blue}, {{0, 0}, std::nullopt}, {{10, 0}, std::nullopt}}};
    // The sweep runs counterclockwise from 0 to 180 degrees, over the top of the circle. The
    // lowest point, (0, -20), would be coloured if the direction were turned round.
    QTest::addRow("arc on its sweep only")
        << RenderCase{entity(model::ArcData{{0, 0, 0}, 20, 0, 180 * kDeg}, 2),
                      Background::Dark,
                      unitView(),
                      {{{0, 20}, yellow}, {{-20, 0}, yellow}, {{0, -20}, std::nullopt}}};
    // A bulge is the tangent of a quarter of the arc's angle, so 1 means a half circle,
    // counterclockwise when positive. The chord is 40 long, the radius 20 and the centre (0, 0),
    // which puts the lowest point at (0, -20).
    QTest::addRow("polyline bulge bows to its right going left to right")
        << RenderCase{entity(model::PolylineData{{{-20, 0, 1}, {20, 0, 0}}, model::Closure::Open, 0}, 6),
                      Background::Dark,
                      unitView(),
                      {{{0, -20}, magenta}, {{0, 20}, std::nullopt}, {{0, 0}, std::nullopt}}};
    // The side from (20, 20) back to (-20, -20) is not listed as a segment and is the one that
    // passes through (0, 0).
    QTest::addRow("closed polyline draws its closing side") << RenderCase{
        entity(model::PolylineData{{{-20, -20, 0}, {20, -20, 0}, {20, 20, 0}}, model::Closure::Closed, 0}, 1),
        Background::Dark,
        unitView(),
        {{{0, 0}, red}}};
    QTest::addRow("point as a small cross")
        << RenderCase{entity(model::PointData{{10, -10, 0}}, 3), Background::Dark, unitView(), {{{10, -10}, green}}};
    // The circle is 0.4 pixels across, and its centre is at screen (60.5, 39.5), the middle of one
    // pixel. The trailing 1 expects it to be counted as a dot.
    QTest::addRow("circle under a pixel becomes that pixel") << RenderCase{
        entity(model::CircleData{{10.5, 10.5, 0}, 0.2}, 6), Background::Dark, unitView(), {{{10.5, 10.5}, magenta}}, 1};
    // The view shows -50 to 50, so both ends lie outside it. The probes at 49.5 fall into the two
    // corner pixels, where a line cut too short would leave the background.
    QTest::addRow("line through the image's corners")
        << RenderCase{entity(model::LineData{{-100, -100, 0}, {100, 100, 0}}, 1),
                      Background::Dark,
                      unitView(),
                      {{{0, 0}, red}, {{-49.5, -49.5}, red}, {{49.5, 49.5}, red}}};
    // At a million pixels per unit the line's ends are about a billion pixels off to either side,
    // while the image shows a ten-thousandth of a unit.
    QTest::addRow("far zoom into a long line") << RenderCase{entity(model::LineData{{-1e3, 1, 0}, {1e3, 1, 0}}, 1),
                                                             Background::Dark,
                                                             gui::ViewTransform(QSize(100, 100), {0.5, 1}, 1e6),
                                                             {{{0.5, 1}, red}}};
    {
        // A line of the reference's colour and a red circle, placed turned a quarter, doubled, at (-20, -20).
        auto block = std::make_shared<model::Block>(model::Block{
            "B", {}, {entity(model::LineData{{0, 0, 0}, {10, 0, 0}}, 0), entity(model::CircleData{{0, 10, 0}, 5}, 1)}});
        // The line's end (10, 0) is doubled to (20, 0), turned to (0, 20) and moved to (-20, 0),
        // so (-20, -10) is its middle. The circle's centre (0, 10) goes through (0, 20) and (-20,
        // 0) to (-40, -20) with radius 10, which puts its top at (-40, -10) and its right side at
        // (-30, -20).
        QTest::addRow("block reference: parts placed, by block in the reference's colour")
            << RenderCase{entity(model::InsertData{"B", {-20, -20, 0}, 2, 2, 1, 90 * kDeg, {}, block}, 5),
                          Background::Dark,
                          unitView(),
                          {{{-20, -10}, blue}, {{-40, -10}, red}, {{-30, -20}, red}, {{0, -10}, std::nullopt}}};
        auto byLayer = std::make_shared<model::Block>(
            model::Block{"L0", {}, {entity(model::LineData{{-20, 0, 0}, {20, 0, 0}}, 256, "0")}});
        // Two steps are needed to reach green: the part's layer "0" hands the question to the
        // reference, and the reference, itself by layer, takes the colour of "L".
        QTest::addRow("block reference: a by-layer part on layer 0 in the reference's layer's colour")
            << RenderCase{entity(model::InsertData{"L0", {0, 10, 0}, 1, 1, 1, 0, {}, byLayer}, 256, "L"),
                          Background::Dark,
                          unitView(),
                          {{{0, 10}, green}}};
    }
    // The ratio 0.5 makes the short half axis 15. Start and end are both 0 and stand for the whole
    // curve, since points above and below the centre are both expected.
    QTest::addRow("ellipse on its curve only") << RenderCase{
        entity(model::EllipseData{{0, 0, 0}, {30, 0, 0}, 0.5, 0, 0}, 1),
        Background::Dark,
        unitView(),
        {{{30, 0}, red}, {{0, 15}, red}, {{0, -15}, red}, {{0, 30}, std::nullopt}, {{0, 0}, std::nullopt}}};
    {
        model::SplineData arch;
        arch.degree = 2;
        // Three points of degree 2 need 3 + 2 + 1 = 6 knots, and repeating the end knots three
        // times pins the curve to its ends. At the middle the weights are 1/4, 1/2, 1/4, so y = 30
        // / 2 = 15 and the middle control point itself is not touched.
        arch.controlPoints = {{-30, 0, 0}, {0, 30, 0}, {30, 0, 0}};
        arch.knots = {0, 0, 0, 1, 1, 1};
        QTest::addRow("spline through its ends and below its control polygon")
            << RenderCase{entity(arch, 1),
                          Background::Dark,
                          unitView(),
                          {{{-30, 0}, red}, {{0, 15}, red}, {{30, 0}, red}, {{0, 30}, std::nullopt}}};
    }
    {
        model::HatchData square;
        square.loops.push_back({{model::PolylineData{
            {{-20, -20, 0}, {20, -20, 0}, {20, 20, 0}, {-20, 20, 0}}, model::Closure::Closed, 0}}});
        // Copied before the fill is set, so the two hatches differ in their fill alone and the
        // centre pixel tells them apart.
        model::HatchData solid = square;
        solid.fill = model::HatchFill::Solid;
        QTest::addRow("pattern hatch as its boundary")
            << RenderCase{entity(square, 1), Background::Dark, unitView(), {{{20, 0}, red}, {{0, 0}, std::nullopt}}};
        QTest::addRow("solid hatch filled") << RenderCase{
            entity(solid, 1), Background::Dark, unitView(), {{{20, 0}, red}, {{0, 0}, red}, {{30, 0}, std::nullopt}}};
    }
    // The corners are stored in zigzag order. Joined as listed, the side from (20, -20) to (-20,
    // 20) would pass through (0, 0), where the background is expected.
    QTest::addRow("SOLID outline runs 1-2-4-3, without a diagonal")
        << RenderCase{entity(model::SolidData{{{{-20, -20, 0}, {20, -20, 0}, {-20, 20, 0}, {20, 20, 0}}}}, 1),
                      Background::Dark,
                      unitView(),
                      {{{0, 20}, red}, {{0, -20}, red}, {{-20, 0}, red}, {{0, 0}, std::nullopt}}};
    // The circle's top touches (0, 0) and its radius is a hundred million pixels at this scale, so
    // it looks like a straight row. The background probes are 2e-4 * 1e5 = 20 pixels above and
    // below; a curve drawn from coarse chords would miss the middle.
    QTest::addRow("far zoom onto a big circle's top")
        << RenderCase{entity(model::CircleData{{0, -1e3, 0}, 1e3}, 5),
                      Background::Dark,
                      gui::ViewTransform(QSize(100, 100), {0, 0}, 1e5),
                      {{{0, 0}, blue}, {{0, 2e-4}, std::nullopt}, {{0, -2e-4}, std::nullopt}}};
}

void RenderTests::entitiesLandOnTheirPixels() {
    QFETCH(RenderCase, c);
    model::Drawing d;
    // Colour 3 is green, which the by-layer rows expect. It is set for every row and changes
    // nothing for entities with a colour number of their own.
    d.setLayerColour("L", 3);
    d.add(c.entity);
    gui::RenderStats stats;
    const QImage image = render(d, c.view, c.background, nullptr, &stats);
    const QRgb background = gui::backgroundRgb(c.background);
    for (const Probe& probe : c.probes) {
        const QPointF at = c.view.toScreen(probe.at);
        const QString where =
            QStringLiteral("at %1,%2 (pixel %3,%4)").arg(probe.at.x).arg(probe.at.y).arg(at.x()).arg(at.y());
        if (probe.colour) {
            QVERIFY2(colourNear(image, at, *probe.colour), qPrintable(where));
        } else {
            // The background is held to all nine pixels of the square, while a colour needs one
            // match, so a stroke that strays next to a background probe fails the row.
            QVERIFY2(onlyColourNear(image, at, background), qPrintable(where));
        }
    }
    QCOMPARE(stats.dots, c.dots);
}

void RenderTests::textIsDrawnInsideItsRectangle() {
    model::Drawing d;
    model::TextData t{{-40, -10, 0}, 20, 0, "HHHH"};
    d.add(entity(t, 4));
    const gui::ViewTransform view = unitView();
    const QImage image = render(d, view, Background::Dark);
    const QRgb cyan = opaque(0, 255, 255);
    int inside = 0;
    int outside = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != cyan) {
                continue;
            }
            // Half a pixel is added to take the pixel's centre, so the conversion does not lean to
            // its upper left corner. The rectangle's right side is -40 + 4 * 0.6 * 20 = 8.
            const model::Point2 p = view.toDrawing(QPointF(x + 0.5, y + 0.5));
            // The rectangle is 0.6 of the height per character wide and the height tall (a pixel of slack).
            const bool within = p.x > -41 && p.x < -40 + 4 * 0.6 * 20 + 1 && p.y > -11 && p.y < 11;
            ++(within ? inside : outside);
        }
    }
    // Without a least amount of ink the check on the outside would also pass for text that was not
    // drawn at all.
    QVERIFY2(inside > 100, qPrintable(QString::number(inside)));
    QCOMPARE(outside, 0);
}

void RenderTests::highlightedEntitiesGetAHalo() {
    model::Drawing d;
    const model::Handle h = d.add(entity(model::LineData{{-20, 10, 0}, {20, 10, 0}}, 1));
    d.add(entity(model::LineData{{-20, -10, 0}, {20, -10, 0}}, 1));
    const gui::ViewTransform view = unitView();
    const std::unordered_set<std::uint64_t> highlighted{h.value()};
    gui::RenderStats stats;
    const QImage plain = render(d, view, Background::Dark);
    const QImage lit = render(d, view, Background::Dark, &highlighted, &stats);
    const QRgb background = gui::backgroundRgb(Background::Dark);
    QCOMPARE(stats.highlighted, std::size_t{1});
    // Two pixels beside the highlighted line the halo shows; beside the other line nothing changes.
    QVERIFY(onlyColourNear(plain, view.toScreen({0, 12}), background, 0));
    // The line is on row 40 and this probe on row 38, looked at with radius 0, so the line itself
    // cannot be what is found there. The plain image has the background at the same pixel.
    QVERIFY(!onlyColourNear(lit, view.toScreen({0, 12}), background, 0));
    QVERIFY(colourNear(lit, view.toScreen({0, 10}), opaque(255, 0, 0)));
    QVERIFY(onlyColourNear(lit, view.toScreen({0, -12}), background, 0));
}

void RenderTests::shapesAreDrawnOverTheImageInOneColour() {
    // A command's preview: a block reference of a red line, drawn in the preview's colour as its parts, and
    // a circle; through the painter of a widget, onto what is drawn already.
    auto block = std::make_shared<model::Block>();
    block->name = "B";
    block->entities.push_back(entity(model::LineData{{0, 0, 0}, {10, 0, 0}}, 1));
    model::InsertData insert;
    insert.blockName = "B";
    insert.block = block;
    insert.position = {-20, 20, 0};
    // The block's line, 10 units long, becomes 20 and runs from (-20, 20) to (0, 20). The probe at
    // (2, 20) covers columns 51 to 53, just past the end at 50.
    insert.xScale = insert.yScale = 2;
    const std::vector<model::Geometry> shapes = {insert, model::CircleData{{0, 0, 0}, 30}};
    const gui::ViewTransform view = unitView();
    QImage image(view.viewportSize(), QImage::Format_RGB32);
    const QRgb background = gui::backgroundRgb(Background::Dark);
    // Here the test fills the image itself, since the shapes go on top of what is there and the
    // background probes need a known colour.
    image.fill(background);
    const QRgb green = opaque(0, 255, 0);
    {
        // The braces end the painter before the image is read, so the painting is finished and
        // nothing holds the image any longer.
        QPainter painter(&image);
        gui::Renderer renderer;
        renderer.drawShapes(painter, image.size(), view, shapes, green);
    }
    QVERIFY(colourNear(image, view.toScreen({-10, 20}), green)); // the block's line, scaled twice
    QVERIFY(colourNear(image, view.toScreen({-20, 20}), green));
    QVERIFY(onlyColourNear(image, view.toScreen({2, 20}), background)); // past the scaled line's end
    QVERIFY(colourNear(image, view.toScreen({30, 0}), green));
    QVERIFY(colourNear(image, view.toScreen({0, -30}), green));
    QVERIFY(onlyColourNear(image, view.toScreen({0, 0}), background));
}

void RenderTests::onlyWhatTheIndexCallsVisibleIsLookedAt() {
    // One short line in each 10 x 10 cell of a 1000 x 1000 area.
    model::Drawing d;
    std::vector<model::Entity> grid;
    for (int i = 0; i < 100; ++i) {
        for (int j = 0; j < 100; ++j) {
            grid.push_back(
                entity(model::LineData{{i * 10.0 + 1, j * 10.0 + 1, 0}, {i * 10.0 + 8, j * 10.0 + 8, 0}}, 1));
        }
    }
    d.addAll(std::move(grid));
    gui::RenderStats stats;
    // 480 to 530 is in view on both axes, which takes in 5 x 5 cells. One more cell all round
    // makes 7 x 7 = 49, the most candidates allowed below out of 10000 lines.
    const gui::ViewTransform view(QSize(100, 100), {505, 505}, 2); // 50 x 50 units
    const QImage image = render(d, view, Background::Dark, nullptr, &stats);
    QVERIFY2(stats.candidates > 0 && stats.candidates <= 49, qPrintable(QString::number(stats.candidates)));
    // The centre lies on the diagonal of the cell that starts at 500, whose line runs from 501 to
    // 508, so the few candidates include the right one.
    QVERIFY(colourNear(image, view.toScreen({505, 505}), opaque(255, 0, 0)));
}

void RenderTests::extentsCoverEveryEntity() {
    model::Drawing d;
    // A drawing without entities has an empty box, not a box at the origin, so a caller has to ask
    // isEmpty() before using its corners.
    QVERIFY(gui::drawingExtents(d).isEmpty());
    d.add(entity(model::LineData{{0, 0, 0}, {10, 5, 0}}, 1));
    d.add(entity(model::CircleData{{20, 20, 0}, 5}, 1));
    // The circle has to count with its radius: 20 + 5 = 25 on both axes. Its centre alone would
    // end the box at 20.
    QCOMPARE(gui::drawingExtents(d), model::Box::of({0, 0}, {25, 25}));
}

QTEST_MAIN(RenderTests)
#include "render_tests.moc"
