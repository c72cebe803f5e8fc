// The canvas on a screen of scale 2 (the test runs with QT_SCALE_FACTOR=2): it renders at the screen's
// pixels, so a one-pixel line is one device pixel thin and the drawing's detail is not upscaled.

#include "drawhost/gui/canvas.h"
#include "drawhost/gui/palette.h"

#include <QtTest>

using namespace drawhost;

namespace {

model::Entity line(double x1, double y1, double x2, double y2) {
    model::Entity e;
    e.geometry = model::LineData{{x1, y1, 0}, {x2, y2, 0}};
    e.colour = 1; // red, apart from the background
    e.layer = "0";
    return e;
}

// How many device pixels of column `x` (rows of `y`) differ from the background.
int inked(const QImage& image, int x, bool column, QRgb background) {
    int count = 0;
    const int length = column ? image.height() : image.width();
    for (int i = 0; i < length; ++i) {
        const QRgb p = column ? image.pixel(x, i) : image.pixel(i, x);
        count += (p & 0xffffff) != (background & 0xffffff) ? 1 : 0;
    }
    return count;
}

} // namespace

class ScaledTests : public QObject {
    Q_OBJECT

private slots:
    void canvasRendersAtTheScreensPixels();
};

void ScaledTests::canvasRendersAtTheScreensPixels() {
    model::Drawing drawing;
    drawing.add(line(0, 50, 100, 50)); // horizontal
    drawing.add(line(30, 0, 30, 100)); // vertical
    gui::Canvas canvas(drawing);
    canvas.resize(200, 150);
    canvas.show();
    QVERIFY(QTest::qWaitForWindowExposed(&canvas));
    QCOMPARE(canvas.devicePixelRatioF(), 2.0);
    canvas.setView({50, 50}, 1); // one logical pixel per unit: two device pixels
    const QImage shot = canvas.grab().toImage();
    QCOMPARE(shot.size(), QSize(400, 300));
    const QRgb background = gui::backgroundRgb(gui::Background::Dark);
    // Upscaled from half the resolution, each line would be two device pixels thick.
    QCOMPARE(inked(shot, 250, true, background), 1);  // a column right of the vertical line: the horizontal one
    QCOMPARE(inked(shot, 200, false, background), 1); // a row below the horizontal line: the vertical one
    // And the lines are where the view puts them: unit 30 at device pixel 2 * (100 + 30 - 50) = 160.
    const QRgb red = shot.pixel(160, 200);
    QVERIFY((red & 0xffffff) != (background & 0xffffff));
}

QTEST_MAIN(ScaledTests)
#include "scaled_tests.moc"
