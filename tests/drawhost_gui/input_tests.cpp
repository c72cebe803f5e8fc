// Answering input requests on the canvas and the command line: by mouse the same answers as by typing,
// window against crossing drags, Esc, rubber bands, and what the canvas shows while a selection grows;
// the command line's echo of picks and its prompts on lines of their own.

#include "drawhost/gui/canvas.h"
#include "drawhost/gui/command_line.h"
#include "drawhost/input/command_language.h"
#include "drawhost/input/request.h"
#include "drawhost/input/session.h"
#include "drawhost/model/selection.h"
#include "tests/drawhost_gui/window_fixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QtTest>

#include <cmath>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

using namespace drawhost;
using drawhost::testing::moveTo;
using drawhost::testing::ScriptedLoop;
using input::RequestKind;

namespace {

// 400 x 300 pixels; drawing (50, 30) in the middle, 4 pixels per unit.
const gui::ViewTransform kView(QSize(400, 300), {50, 30}, 4);

// Rounds to the nearest whole pixel, as mouse events carry whole pixels. With (50, 30) at pixel
// (200, 150) and y growing upwards in the drawing, (20, 10) gives x = 200 - 30 * 4 = 80 and y =
// 150 + 20 * 4 = 230.
QPoint pixelOf(double x, double y) { return kView.toScreen({x, y}).toPoint(); }

// Goes back from the pixel instead of taking the coordinates the pixel was made from, so that the
// typed text names the very point a click there gives. One pixel is 0.25 units at this view, so
// these coordinates are short decimals and lose nothing on the way through text.
std::string typedPoint(QPoint pixel) {
    const model::Point2 p = kView.toDrawing(pixel);
    return input::formatPoint({p.x, p.y, 0});
}

// The default colour 1 is what recolouredEntityShowsAtOnce() expects to see as red. Both ends lie
// at z = 0.
model::Entity line(double x1, double y1, double x2, double y2, int colour = 1) {
    model::Entity e;
    e.geometry = model::LineData{{x1, y1, 0}, {x2, y2, 0}};
    e.colour = colour;
    return e;
}

// What a request is set up with, in the terms of the table below.
struct Ask {
    RequestKind kind = RequestKind::Point;
    // Left empty, the angle and distance requests in the table take two points instead of one.
    std::optional<model::Point3> basePoint;
    // The order counts: a keyword button is chosen by its index, so "No" in {"Yes", "No"} is
    // number 1.
    std::vector<std::string> keywords;
};

// One thing a person does with the mouse or keyboard on the canvas.
struct Gesture {
    enum Kind { Click, Drag, RightClick, EnterKey, KeywordButton, MenuItem, TypedLine };
    Kind kind = Click;
    // Where the click or the right click lands, where a drag starts, or where the menu is opened;
    // the other kinds leave it unused.
    QPoint at;
    QPoint to;        // Drag
    int keyword = 0;  // KeywordButton, MenuItem: which one
    std::string line; // TypedLine: typed on the command line between mouse gestures
};

// One row of the comparison: the same request is put twice, answered first by the mouse gestures
// and then by the typed lines, and both answers must agree. A typed "" is a bare Enter.
struct InputCase {
    Ask ask;
    std::vector<Gesture> mouse;
    std::vector<std::string> typed;
};

// The helpers fill Gesture by position (kind, at, to, keyword, line), so a change in the order of
// its fields has to be followed in each of them.
Gesture click(QPoint at) { return {Gesture::Click, at, {}, 0, {}}; }
Gesture drag(QPoint from, QPoint to) { return {Gesture::Drag, from, to, 0, {}}; }
Gesture rightClick(QPoint at) { return {Gesture::RightClick, at, {}, 0, {}}; }
Gesture enterKey() { return {Gesture::EnterKey, {}, {}, 0, {}}; }
// Counted from 0 in the order of CommandLine::keywordButtons(); perform() checks the upper bound
// before it clicks.
Gesture keywordButton(int index) { return {Gesture::KeywordButton, {}, {}, index, {}}; }
// The item of the canvas's right-click menu, counted from the top, separators left out.
Gesture menuItem(QPoint at, int index) { return {Gesture::MenuItem, at, {}, index, {}}; }
// Lets a row mix the two ways of answering, such as W typed first and the corners then dragged.
Gesture typedLine(std::string line) { return {Gesture::TypedLine, {}, {}, 0, std::move(line)}; }

// The drawing every input case works on.
struct Scene {
    model::Drawing drawing;
    model::Handle low;    // (10,10)-(30,10)
    model::Handle high;   // (10,20)-(30,20)
    model::Handle across; // (40,15)-(80,15)
    Scene() {
        // The handles are kept because answers name entities by handle; the tests compare picks
        // with these. All three lines are level and lie at y = 20 or below, which leaves the upper
        // part of the view empty for the rubber band test.
        low = drawing.add(line(10, 10, 30, 10));
        high = drawing.add(line(10, 20, 30, 20));
        across = drawing.add(line(40, 15, 80, 15));
    }
};

} // namespace

// Needed for a test table to hold an InputCase column and for QFETCH to read it back. The macro
// specialises a Qt template, so it has to stand outside the unnamed namespace, after the type is
// complete.
Q_DECLARE_METATYPE(InputCase)

class InputTests : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls init() before and cleanup() after every row of a table, not only once for each
    // test function, so no row sees the history, the view or the drawing that another row left.
    void init();
    void cleanup();
    // Qt Test pairs the slots by name: the one ending in _data fills the table, and the one
    // without the ending runs once for each row.
    void mouseGivesTheSameAnswerAsTyping_data();
    void mouseGivesTheSameAnswerAsTyping();
    void dragDirectionChoosesWindowOrCrossing_data();
    void dragDirectionChoosesWindowOrCrossing();
    void clicksPickWithTheCanvasAperture_data();
    void clicksPickWithTheCanvasAperture();
    void escCancels_data();
    void escCancels();
    void rubberBandFollowsTheCursor_data();
    void rubberBandFollowsTheCursor();
    void pendingSelectionIsHighlighted();
    void recolouredEntityShowsAtOnce();
    void commandLineShowsThePromptAndTheAnsweredLines();
    void picksAreEchoedAsShownAndPassedOnExact();
    void eachPromptStartsItsOwnLine();
    void wheelZoomsAtTheCursorAndMiddleDragPansOnTheKeptImage();

private:
    input::Answer run(const Ask& ask);
    void perform(const Gesture& g);
    void type(const std::string& line);

    // Declared in the order they are built, each one relying on those above it: the canvas on the
    // drawing and the session, the session on the loop. Left to the destructor they would go in
    // the reverse order, the same one cleanup() uses.
    std::unique_ptr<Scene> m_scene;
    std::unique_ptr<ScriptedLoop> m_loop;
    std::unique_ptr<input::InputSession> m_session;
    std::unique_ptr<gui::Canvas> m_canvas;
    std::unique_ptr<gui::CommandLine> m_commandLine;
};

// Builds the scene, loop, session, canvas and command line from the bottom up. The canvas and the
// command line are given the same session, which is why a request can be answered from either of
// them, even in turn.
void InputTests::init() {
    m_scene = std::make_unique<Scene>();
    m_loop = std::make_unique<ScriptedLoop>();
    m_session = std::make_unique<input::InputSession>(*m_loop, input::WhenInputRunsOut::Wait);
    // The session takes the loop when it is built and the loop needs the session for its steps, so
    // this half of the link can be made only now.
    m_loop->session = m_session.get();
    m_canvas = std::make_unique<gui::Canvas>(m_scene->drawing);
    m_canvas->resize(kView.viewportSize());
    m_canvas->show();
    // If the window does not come up, the failure here keeps Qt Test from running the row at all.
    // The rows need a shown canvas for mouse events and grabs.
    QVERIFY(QTest::qWaitForWindowExposed(m_canvas.get()));
    // The tests work out most pixels from kView, not from the canvas, so the canvas must have the
    // same size, centre and scale. If they differ, clicks land beside the entities they are meant
    // for.
    m_canvas->setView(kView.centre(), kView.scale());
    m_canvas->setInputSession(m_session.get());
    m_commandLine = std::make_unique<gui::CommandLine>();
    m_commandLine->setInputSession(m_session.get());
    m_commandLine->show();
}

// Takes things down in the reverse of the order init() built them, so nothing outlives what it was
// given: the widgets go before the session, the session before the loop, and the drawing last.
void InputTests::cleanup() {
    m_commandLine.reset();
    m_canvas.reset();
    m_session.reset();
    m_loop.reset();
    m_scene.reset();
}

// Puts one request and returns its answer. The call does not come back until the request is over,
// so the steps that answer it must be in m_loop->steps beforehand; they run while the request
// waits. When the steps run out first, the answer comes back as cancelled.
input::Answer InputTests::run(const Ask& ask) {
    input::InputRequest::Setup setup;
    setup.kind = ask.kind;
    // The command line tests compare the label and the history with this text, including the space
    // at its end.
    setup.prompt = "Answer: ";
    setup.basePoint = ask.basePoint;
    setup.options.keywords = ask.keywords;
    setup.pick.drawing = &m_scene->drawing;
    setup.pick.aperture = 1.0; // 4 pixels at this view: typed points find what clicks find
    input::InputRequest request(setup);
    m_session->run(request);
    return request.answer();
}

// Carries out one gesture as events sent to the widgets. It is called from a queued step, while a
// request is waiting. A QVERIFY that fails in here marks the test as failed but leaves only this
// method, or the lambda it stands in; the test function itself goes on.
void InputTests::perform(const Gesture& g) {
    gui::Canvas* c = m_canvas.get();
    switch (g.kind) {
    case Gesture::Click:
        QTest::mouseClick(c, Qt::LeftButton, {}, g.at);
        break;
    case Gesture::Drag: {
        QTest::mousePress(c, Qt::LeftButton, {}, g.at);
        // Two moves with the button held, one to the middle and one to the end, come between press
        // and release, so the canvas sees the cursor travel as it would under a hand.
        moveTo(c, (g.at + g.to) / 2, Qt::LeftButton);
        moveTo(c, g.to, Qt::LeftButton);
        QTest::mouseRelease(c, Qt::LeftButton, {}, g.to);
        break;
    }
    case Gesture::RightClick:
        QTest::mouseClick(c, Qt::RightButton, {}, g.at);
        break;
    case Gesture::EnterKey:
        QTest::keyClick(c, Qt::Key_Return);
        break;
    case Gesture::MenuItem: {
        // The menu runs its own loop: choose from it by keyboard once it is up.
        QTimer::singleShot(0, [index = g.keyword] {
            QWidget* menu = QApplication::activePopupWidget();
            QVERIFY(menu != nullptr);
            // The first Down lands on the first item, so item n takes n + 1 presses: index 1 takes
            // two and reaches "No" in a menu that starts with "Yes" and "No".
            for (int i = 0; i <= index; ++i) {
                QTest::keyClick(menu, Qt::Key_Down);
            }
            QTest::keyClick(menu, Qt::Key_Return);
        });
        QTest::mouseClick(c, Qt::RightButton, {}, g.at);
        break;
    }
    case Gesture::TypedLine:
        type(g.line);
        break;
    case Gesture::KeywordButton: {
        const QList<QWidget*> buttons = m_commandLine->keywordButtons();
        // Checked first because QList::at() must not be given an index past the end.
        QVERIFY(g.keyword < buttons.size());
        QTest::mouseClick(buttons.at(g.keyword), Qt::LeftButton);
        break;
    }
    }
}

// Sends the keys straight to the input line, whichever widget has the focus. An empty line sends
// Return alone, which ends a selection or answers a point request with Enter.
void InputTests::type(const std::string& line) {
    QTest::keyClicks(m_commandLine->inputLine(), QString::fromStdString(line));
    QTest::keyClick(m_commandLine->inputLine(), Qt::Key_Return);
}

void InputTests::mouseGivesTheSameAnswerAsTyping_data() {
    // The column's name must be the name of the variable in QFETCH, here c.
    QTest::addColumn<InputCase>("c");
    // Pixel (80, 110), well above every line of the scene. It also serves as the place for right
    // clicks, where only the button matters.
    const QPoint p1 = pixelOf(20, 40);
    // The quarter and half units still fall on whole pixels: x = 200 + 23.25 * 4 = 293 and y = 150
    // + 35.5 * 4 = 292, close to the lower edge of the 300 pixel high canvas.
    const QPoint p2 = pixelOf(73.25, -5.5);
    const model::Point3 base{50, 30, 0};
    const QPoint besideLow = pixelOf(20, 10) + QPoint(0, 1); // a pixel below the line
    // One pixel above the long line, at y = 15.25. That is a quarter of a unit off, within the
    // aperture of 1 unit that run() sets for typed points.
    const QPoint besideAcross = pixelOf(60, 15) - QPoint(0, 1);
    // More than 10 units from the nearest line, so a pick finds nothing and a selection takes the
    // point as the first corner of a rectangle.
    const QPoint empty = pixelOf(5, 0);
    // Around both short lines but not the long one.
    const QPoint windowFrom = pixelOf(5, 25);
    // The rectangle spans x 5 to 35 and y 5 to 25. The short lines end at x = 30 and the long one
    // starts at x = 40, so a window and a crossing over it both take the two short lines and no
    // more.
    const QPoint windowTo = pixelOf(35, 5);
    // With windowFrom, around both short lines and over the left end of the long one.
    const QPoint overAcross = pixelOf(50, 5);

    QTest::addRow("point: a click") << InputCase{{RequestKind::Point, {}, {}}, {click(p1)}, {typedPoint(p1)}};
    QTest::addRow("point from a base point")
        << InputCase{{RequestKind::Point, base, {}}, {click(p2)}, {typedPoint(p2)}};
    QTest::addRow("corner: the opposite corner")
        << InputCase{{RequestKind::Corner, base, {}}, {click(p1)}, {typedPoint(p1)}};
    QTest::addRow("angle from its base point")
        << InputCase{{RequestKind::Angle, base, {}}, {click(p2)}, {typedPoint(p2)}};
    // The order of the clicks counts, since the angle is measured from the first point to the
    // second; the typed points keep the same order.
    QTest::addRow("angle from two clicks")
        << InputCase{{RequestKind::Angle, {}, {}}, {click(p1), click(p2)}, {typedPoint(p1), typedPoint(p2)}};
    QTest::addRow("distance from its base point")
        << InputCase{{RequestKind::Distance, base, {}}, {click(p1)}, {typedPoint(p1)}};
    QTest::addRow("distance from two clicks")
        << InputCase{{RequestKind::Distance, {}, {}}, {click(p2), click(p1)}, {typedPoint(p2), typedPoint(p1)}};
    QTest::addRow("entity: a click beside a line")
        << InputCase{{RequestKind::Entity, {}, {}}, {click(besideLow)}, {typedPoint(besideLow)}};
    // The right click at the end does what an empty line does in the typed answer: it closes the
    // selection.
    QTest::addRow("selection: two picks and a right click")
        << InputCase{{RequestKind::Selection, {}, {}},
                     {click(besideLow), click(besideAcross), rightClick(p1)},
                     {typedPoint(besideLow), typedPoint(besideAcross), ""}};
    QTest::addRow("selection: a pick and Enter on the canvas") << InputCase{
        {RequestKind::Selection, {}, {}}, {click(besideAcross), enterKey()}, {typedPoint(besideAcross), ""}};
    // A drag stands for three typed lines: the letter and the two corners. The letter follows from
    // the direction, W to the right and C to the left.
    QTest::addRow("selection: a window drag") << InputCase{{RequestKind::Selection, {}, {}},
                                                           {drag(windowFrom, windowTo), rightClick(p1)},
                                                           {"W", typedPoint(windowFrom), typedPoint(windowTo), ""}};
    QTest::addRow("selection: a crossing drag") << InputCase{{RequestKind::Selection, {}, {}},
                                                             {drag(windowTo, windowFrom), rightClick(p1)},
                                                             {"C", typedPoint(windowTo), typedPoint(windowFrom), ""}};
    // Uses the corner over the long line, because there the two modes differ: a window leaves the
    // long line out and a crossing takes it in. With the smaller rectangle the row would pass
    // whichever mode was used.
    QTest::addRow("selection: W typed, then a drag to the left is still a window")
        << InputCase{{RequestKind::Selection, {}, {}},
                     {typedLine("W"), drag(overAcross, windowFrom), rightClick(p1)},
                     {"W", typedPoint(overAcross), typedPoint(windowFrom), ""}};
    QTest::addRow("selection: C typed, then a drag to the right is still a crossing")
        << InputCase{{RequestKind::Selection, {}, {}},
                     {typedLine("c"), drag(windowFrom, overAcross), rightClick(p1)},
                     {"c", typedPoint(windowFrom), typedPoint(overAcross), ""}};
    // No letter is typed in either answer. The corners go from x = 5 to x = 35, and both ways of
    // giving them must be read alike.
    QTest::addRow("selection: a click on nothing, then the opposite corner")
        << InputCase{{RequestKind::Selection, {}, {}},
                     {click(empty), click(pixelOf(35, 25)), rightClick(p1)},
                     {typedPoint(empty), typedPoint(pixelOf(35, 25)), ""}};
    QTest::addRow("keyword: its button") << InputCase{
        {RequestKind::Keyword, {}, {"Yes", "No"}}, {keywordButton(1)}, {"No"}};
    QTest::addRow("keyword: from the right-click menu")
        << InputCase{{RequestKind::Keyword, {}, {"Yes", "No"}}, {menuItem(p1, 1)}, {"No"}};
    QTest::addRow("point: Enter from the right-click menu")
        << InputCase{{RequestKind::Point, {}, {}}, {menuItem(p1, 0)}, {""}};
    // The typed "u" is a short form of "Undo" in lower case, and it has to give the same answer
    // text as the button.
    QTest::addRow("point request's keyword: its button")
        << InputCase{{RequestKind::Point, {}, {"Undo", "Close"}}, {keywordButton(0)}, {"u"}};
}

void InputTests::mouseGivesTheSameAnswerAsTyping() {
    QFETCH(InputCase, c);
    for (const Gesture& g : c.mouse) {
        // Captures the gesture by value, so the step has its own copy whenever it is run.
        m_loop->steps.push_back([this, g] { perform(g); });
    }
    // The first request has to be over before the typed lines are queued, otherwise both sets of
    // steps would stand in one queue. The second request then runs on the same session and the
    // same unchanged drawing.
    const input::Answer byMouse = run(c.ask);
    for (const std::string& line : c.typed) {
        m_loop->steps.push_back([this, line] { type(line); });
    }
    const input::Answer byTyping = run(c.ask);

    QCOMPARE(int(byMouse.outcome), int(byTyping.outcome));
    // Without this, two requests that were both cancelled because nothing was accepted would
    // compare as equal and the row would pass.
    QVERIFY(byTyping.outcome != input::Outcome::Cancelled);
    // Every field is compared whatever the kind of request, so a value that only one of the two
    // ways fills in shows up as well.
    QCOMPARE(byMouse.text, byTyping.text);
    QCOMPARE(byMouse.number, byTyping.number);
    QCOMPARE(byMouse.entity, byTyping.entity);
    QCOMPARE(byMouse.selection, byTyping.selection);
    // An entity pick too gives back the point clicked, not a point on the entity.
    QCOMPARE(byMouse.point, byTyping.point);
}

void InputTests::dragDirectionChoosesWindowOrCrossing_data() {
    QTest::addColumn<bool>("leftToRight");
    QTest::addColumn<int>("expectedCount");
    // The two short lines. The long one runs on to x = 80, past the rectangle's side at x = 50.
    QTest::addRow("left to right is a window: only what lies inside") << true << 2;
    QTest::addRow("right to left is a crossing: also what it touches") << false << 3;
}

void InputTests::dragDirectionChoosesWindowOrCrossing() {
    QFETCH(bool, leftToRight);
    QFETCH(int, expectedCount);
    // Around both short lines and over the left end of the long one.
    QPoint from = pixelOf(5, 25);
    QPoint to = pixelOf(50, 5);
    // The same two corners in the other order: the drag then goes from pixel (200, 250) up and
    // left to (20, 170), and only the direction differs between the rows.
    if (!leftToRight) {
        std::swap(from, to);
    }
    QImage during;
    m_loop->steps.push_back([&] {
        QTest::mousePress(m_canvas.get(), Qt::LeftButton, {}, from);
        moveTo(m_canvas.get(), (from + to) / 2, Qt::LeftButton);
        moveTo(m_canvas.get(), to, Qt::LeftButton);
        // Taken with the button still down, as the rectangle belongs to the drag and has to be
        // seen before the release ends it.
        during = m_canvas->grab().toImage();
        QTest::mouseRelease(m_canvas.get(), Qt::LeftButton, {}, to);
    });
    // A step of its own, after the release has added the rectangle's entities, to end the
    // selection.
    m_loop->steps.push_back([&] { QTest::mouseClick(m_canvas.get(), Qt::RightButton, {}, to); });
    const input::Answer answer = run({RequestKind::Selection, {}, {}});

    QCOMPARE(int(answer.outcome), int(input::Outcome::Value));
    QCOMPARE(int(answer.selection.size()), expectedCount);
    QVERIFY(std::find(answer.selection.begin(), answer.selection.end(), m_scene->low) != answer.selection.end());
    QCOMPARE(std::find(answer.selection.begin(), answer.selection.end(), m_scene->across) != answer.selection.end(),
             !leftToRight);

    // The rectangle's top edge, away from its corners: a window's is one unbroken colour, a crossing's
    // dashed; and the two colours differ. The edge is the row by the top that least looks like the
    // background or the rectangle's inside.
    const QRect box = QRect(from, to).normalized();
    const QRgb background = gui::backgroundRgb(gui::Background::Dark);
    // Samples the rectangle's inside five rows below its top edge, at pixel row 175. The upper
    // short line lies on row 190, so no entity is drawn there.
    const QRgb inside = during.pixel(box.center().x(), box.top() + 5);
    QList<QRgb> edge;
    qsizetype best = -1;
    // The edge may be drawn a row above or below the computed one, so three rows are tried and the
    // one with the most marked pixels is kept.
    for (int y = box.top() - 1; y <= box.top() + 1; ++y) {
        QList<QRgb> row;
        // Leaves three pixels out at each end, so that the sides of the rectangle do not count as
        // part of the top edge.
        for (int x = box.left() + 3; x < box.right() - 3; ++x) {
            row.append(during.pixel(x, y));
        }
        const qsizetype marked =
            std::count_if(row.begin(), row.end(), [&](QRgb p) { return p != background && p != inside; });
        // Starting from -1, the first row is taken even when nothing in it is marked, so edge is
        // never left empty. Of rows with equal counts the upper one stays.
        if (marked > best) {
            best = marked;
            edge = row;
        }
    }
    const QRgb first = edge.front();
    const bool unbroken = std::all_of(edge.begin(), edge.end(), [first](QRgb p) { return p == first; });
    QCOMPARE(unbroken, leftToRight);
    QRgb edgeColour = first;
    // A dashed edge may begin with a gap, so its colour is taken from the first pixel that is
    // neither background nor inside.
    if (!leftToRight) {
        edgeColour = *std::find_if(edge.begin(), edge.end(), [&](QRgb p) { return p != background && p != inside; });
    }
    // Static, so that it outlives init() and cleanup() between the rows; the second row finds the
    // first row's colour here. When one row is run alone there is nothing to compare with.
    static QList<QRgb> seen; // one colour per row of this table
    QVERIFY(!seen.contains(edgeColour));
    seen.append(edgeColour);
}

void InputTests::clicksPickWithTheCanvasAperture_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<double>("scale");    // pixels per unit
    QTest::addColumn<int>("pixelsAbove"); // how far above the low line the click is
    // The aperture square's half side is 5 pixels; the request's own aperture is 1 unit.
    QTest::addRow("entity, zoomed out: 3 pixels off is 3 units, inside the square")
        << int(RequestKind::Entity) << 1.0 << 3;
    // At 40 pixels per unit the square reaches 5 / 40 = 0.125 units. The click is 0.5 units off,
    // within the request's aperture of 1 unit, so a pick by the wrong aperture would find the
    // line.
    QTest::addRow("entity, zoomed in: 20 pixels off is half a unit, outside the square")
        << int(RequestKind::Entity) << 40.0 << 20;
    QTest::addRow("selection, zoomed out: the pick reaches as far as the square")
        << int(RequestKind::Selection) << 1.0 << 3;
}

void InputTests::clicksPickWithTheCanvasAperture() {
    QFETCH(int, kind);
    QFETCH(double, scale);
    QFETCH(int, pixelsAbove);
    // Puts the middle of the low line in the middle of the canvas. The view is no longer kView, so
    // pixelOf() cannot be used here and the pixel comes from the canvas's own view.
    m_canvas->setView({20, 10}, scale);
    const QPoint at = m_canvas->view().toScreen({20, 10}).toPoint() - QPoint(0, pixelsAbove);
    const model::Point2 clicked = m_canvas->view().toDrawing(at);
    // What the pick should find, by the canvas's aperture. Zoomed out, the click is 3 units from
    // the low line and 7 from the high one, so the reach of 5 units takes in the low line only.
    const auto expected = model::pickAt(m_scene->drawing, clicked, m_canvas->apertureUnits());
    QVERIFY(expected != model::pickAt(m_scene->drawing, clicked, 1.0)); // the row tells the apertures apart

    m_loop->steps.push_back([this, at] { QTest::mouseClick(m_canvas.get(), Qt::LeftButton, {}, at); });
    // An entity request ends with its first hit, while a selection goes on asking until Enter.
    if (RequestKind(kind) == RequestKind::Selection) {
        m_loop->steps.push_back([this] { QTest::keyClick(m_canvas.get(), Qt::Key_Return); });
    }
    const input::Answer answer = run({RequestKind(kind), {}, {}});

    if (RequestKind(kind) == RequestKind::Selection) {
        QCOMPARE(answer.selection, std::vector<model::Handle>{*expected});
    } else if (expected) {
        QCOMPARE(int(answer.outcome), int(input::Outcome::Value));
        QCOMPARE(answer.entity, *expected);
        QCOMPARE(answer.point, (model::Point3{clicked.x, clicked.y, 0}));
    } else {
        QCOMPARE(int(answer.outcome), int(input::Outcome::Cancelled)); // the steps ran out after the miss
        // The click was taken as an answer and refused, not overlooked, and the request went on
        // waiting after it.
        QVERIFY(m_session->history().find("Nothing found at that point.\n") != std::string::npos);
    }
}

void InputTests::escCancels_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("onCanvas");
    QTest::addRow("point, Esc on the canvas") << int(RequestKind::Point) << true;
    QTest::addRow("entity, Esc in the command line") << int(RequestKind::Entity) << false;
    QTest::addRow("selection with a pick made, Esc on the canvas") << int(RequestKind::Selection) << true;
    QTest::addRow("keyword, Esc in the command line") << int(RequestKind::Keyword) << false;
}

void InputTests::escCancels() {
    QFETCH(int, kind);
    QFETCH(bool, onCanvas);
    // The selection row first picks the low line, to show that Esc cancels the whole request
    // instead of answering with what has been picked so far.
    if (RequestKind(kind) == RequestKind::Selection) {
        m_loop->steps.push_back([this] { QTest::mouseClick(m_canvas.get(), Qt::LeftButton, {}, pixelOf(20, 10)); });
    }
    m_loop->steps.push_back([this, onCanvas] {
        if (onCanvas) {
            QTest::keyClick(m_canvas.get(), Qt::Key_Escape);
        } else {
            QTest::keyClick(m_commandLine->inputLine(), Qt::Key_Escape);
        }
    });
    const input::Answer answer = run({RequestKind(kind), {}, {"Yes", "No"}});
    QCOMPARE(int(answer.outcome), int(input::Outcome::Cancelled));
    // The outcome alone would not tell Esc from a script that ran out of steps, which ends as
    // cancelled too; the reason does.
    QCOMPARE(int(answer.cancelReason), int(input::CancelReason::Escape));
    QVERIFY(QString::fromStdString(m_session->history()).endsWith(QStringLiteral("*Cancel*\n")));
}

void InputTests::rubberBandFollowsTheCursor_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("withBase");
    QTest::addColumn<bool>("lineExpected");
    QTest::addColumn<bool>("rectangleExpected");
    QTest::addRow("point from a base point: a line") << int(RequestKind::Point) << true << true << false;
    QTest::addRow("distance from a base point: a line") << int(RequestKind::Distance) << true << true << false;
    QTest::addRow("corner: a rectangle") << int(RequestKind::Corner) << true << false << true;
    QTest::addRow("point without a base point: nothing") << int(RequestKind::Point) << false << false << false;
}

void InputTests::rubberBandFollowsTheCursor() {
    QFETCH(int, kind);
    QFETCH(bool, withBase);
    QFETCH(bool, lineExpected);
    QFETCH(bool, rectangleExpected);
    // Base and cursor where the drawing is empty, so only the rubber band can put the contrast colour there.
    const QPoint base = pixelOf(20, 45);
    // Pixels (80, 90) and (280, 130). The two differ in both directions, so the straight line
    // between them and the sides of the rectangle over them are far enough apart to be told from
    // each other.
    const QPoint cursor = pixelOf(70, 35);
    QImage shown;
    m_loop->steps.push_back([&] {
        moveTo(m_canvas.get(), cursor);
        // The picture has to be taken while the request waits; Esc then ends the request, and its
        // answer is not looked at.
        shown = m_canvas->grab().toImage();
        QTest::keyClick(m_canvas.get(), Qt::Key_Escape);
    });
    const model::Point2 b = kView.toDrawing(base);
    run({RequestKind(kind), withBase ? std::optional<model::Point3>({b.x, b.y, 0}) : std::nullopt, {}});

    const QRgb contrast = gui::paletteRgb(7, gui::Background::Dark);
    // Share of contrast-coloured pixels along a path, ends left out.
    auto share = [&](QPointF a, QPointF z) {
        int hits = 0;
        const int n = 100;
        // Steps 10 to 89 of 100, so 80 samples. Near its ends the slanted line comes close to the
        // rectangle's side and would be counted for both.
        for (int i = 10; i < n - 10; ++i) {
            const QPointF p = a + (z - a) * (double(i) / n);
            const QPoint px = p.toPoint();
            bool hit = false;
            // A sample counts when any pixel of the 3 x 3 block around it has the colour, which
            // allows for a line drawn one pixel off the computed path.
            for (int dy = -1; dy <= 1 && !hit; ++dy) {
                for (int dx = -1; dx <= 1 && !hit; ++dx) {
                    hit = shown.pixel(px + QPoint(dx, dy)) == contrast;
                }
            }
            hits += hit ? 1 : 0;
        }
        return hits / double(n - 20);
    };
    const double onLine = share(base, cursor);
    const double onFarSide = share(QPointF(base.x(), cursor.y()), cursor); // the rectangle's side at the cursor
    // More than 24 of the 80 samples must hit, which leaves room for a line with gaps. Each row
    // checks both paths, so a line drawn where a rectangle is due fails too.
    QCOMPARE(onLine > 0.3, lineExpected);
    QCOMPARE(onFarSide > 0.3, rectangleExpected);
}

void InputTests::pendingSelectionIsHighlighted() {
    std::size_t afterOnePick = 0;
    m_loop->steps.push_back([&] {
        QTest::mouseClick(m_canvas.get(), Qt::LeftButton, {}, pixelOf(20, 10));
        // The grab makes the canvas paint, so that the figures read next belong to the drawing
        // with the pick in it.
        m_canvas->grab();
        afterOnePick = m_canvas->lastRenderStats().highlighted;
        QTest::keyClick(m_canvas.get(), Qt::Key_Return);
    });
    const input::Answer answer = run({RequestKind::Selection, {}, {}});
    QCOMPARE(answer.selection, std::vector<model::Handle>{m_scene->low});
    QCOMPARE(afterOnePick, std::size_t{1});
    m_canvas->grab();
    QCOMPARE(m_canvas->lastRenderStats().highlighted, std::size_t{0}); // the request is over
}

void InputTests::recolouredEntityShowsAtOnce() {
    const QPoint on = pixelOf(20, 10);
    auto colourAt = [&] {
        const QImage image = m_canvas->grab().toImage();
        // Looks one row either side of the computed one and takes the first that is not
        // background. If none is, the 0 below turns into black, and the comparison fails on the
        // colour.
        for (int dy = -1; dy <= 1; ++dy) {
            const QRgb p = image.pixel(on + QPoint(0, dy));
            if (p != gui::backgroundRgb(gui::Background::Dark)) {
                return p;
            }
        }
        return QRgb(0);
    };
    QCOMPARE(QColor(colourAt()), QColor(Qt::red));
    m_scene->drawing.setColour(m_scene->low, 3);
    // Nothing asks the canvas to update between the change and the grab, so it must notice the new
    // colour by itself.
    QCOMPARE(QColor(colourAt()), QColor(Qt::green));
}

void InputTests::commandLineShowsThePromptAndTheAnsweredLines() {
    QString promptWhileWaiting;
    m_loop->steps.push_back([&] {
        // Read inside the step because the label goes back to the idle prompt as soon as the
        // request is answered.
        promptWhileWaiting = m_commandLine->promptLabel()->text();
        type("12.5,-3");
    });
    run({RequestKind::Point, {}, {}});
    QCOMPARE(promptWhileWaiting, QStringLiteral("Answer: "));
    QCOMPARE(m_commandLine->promptLabel()->text(), QString::fromLatin1(gui::CommandLine::kIdlePrompt));
    QCOMPARE(m_commandLine->historyView()->toPlainText(), QStringLiteral("Answer: 12.5,-3"));
}

// At 3 pixels per unit a pixel is a third of a unit: the echo reads as the status bar does, the answer
// keeps every digit.
void InputTests::picksAreEchoedAsShownAndPassedOnExact() {
    // Pixel (100, 52) is then x = 50 - 100 / 3 = 16.666... and y = 30 + 98 / 3 = 62.666..., echoed
    // as 16.6667,62.6667.
    m_canvas->setView({50, 30}, 3);
    const QPoint at(100, 52);
    const model::Point2 exact = m_canvas->view().toDrawing(at);
    QVERIFY(exact.x != std::round(exact.x * 1e4) / 1e4); // more digits than are shown
    m_loop->steps.push_back([&] { QTest::mouseClick(m_canvas.get(), Qt::LeftButton, {}, at); });
    const input::Answer answer = run({RequestKind::Point, {}, {}});
    QCOMPARE(answer.point.x, exact.x);
    QCOMPARE(answer.point.y, exact.y);
    const QString echo = QStringLiteral("Answer: %1,%2").arg(exact.x, 0, 'f', 4).arg(exact.y, 0, 'f', 4);
    QCOMPARE(m_commandLine->historyView()->toPlainText(), echo);

    // A drag's corners too.
    m_loop->steps.push_back([&] { perform(drag(pixelOf(5, 25), pixelOf(35, 5))); });
    m_loop->steps.push_back([&] { type(""); });
    run({RequestKind::Selection, {}, {}});
    const model::Point2 from = m_canvas->view().toDrawing(pixelOf(5, 25));
    const model::Point2 to = m_canvas->view().toDrawing(pixelOf(35, 5));
    QVERIFY2(m_commandLine->historyView()->toPlainText().contains(QStringLiteral("Window %1,%2 %3,%4")
                                                                      .arg(from.x, 0, 'f', 4)
                                                                      .arg(from.y, 0, 'f', 4)
                                                                      .arg(to.x, 0, 'f', 4)
                                                                      .arg(to.y, 0, 'f', 4)),
             qPrintable(m_commandLine->historyView()->toPlainText()));
}

// What a client writes without ending the line stays on a line of its own above the next prompt, in
// the view; the session's history (what Describe reports) keeps the text exactly as written.
void InputTests::eachPromptStartsItsOwnLine() {
    // Written before any request is put and without a line end, so the next prompt finds a line
    // that is still open.
    m_session->write("Distance = 50.00");
    QString promptWhileWaiting;
    m_loop->steps.push_back([&] {
        promptWhileWaiting = m_commandLine->promptLabel()->text();
        type("7");
    });
    input::InputRequest::Setup setup;
    setup.kind = RequestKind::Integer;
    setup.prompt = "Введите целое число: ";
    input::InputRequest request(setup);
    m_session->run(request);
    QCOMPARE(promptWhileWaiting, QStringLiteral("Введите целое число: "));
    // The line break after 50.00 exists only in the view; the history compared next has the prompt
    // directly after the number.
    QCOMPARE(m_commandLine->historyView()->toPlainText(), QStringLiteral("Distance = 50.00\nВведите целое число: 7"));
    QCOMPARE(m_session->history(), std::string("Distance = 50.00Введите целое число: 7\n"));

    // A prompt after an ended line is shown as it is.
    m_session->write("Число = 7\n");
    m_loop->steps.push_back([&] {
        promptWhileWaiting = m_commandLine->promptLabel()->text();
        type("8");
    });
    // Each question needs a request of its own, as the answer is kept in the request; the setup
    // can be used again.
    input::InputRequest second(setup);
    m_session->run(second);
    QCOMPARE(promptWhileWaiting, QStringLiteral("Введите целое число: "));
    QVERIFY(m_commandLine->historyView()->toPlainText().endsWith(QStringLiteral("Число = 7\nВведите целое число: 8")));
}

void InputTests::wheelZoomsAtTheCursorAndMiddleDragPansOnTheKeptImage() {
    const QPoint at = pixelOf(20, 10);
    const model::Point2 before = m_canvas->view().toDrawing(at);
    // Makes the canvas render once before the frames are counted, so that there is a kept image to
    // shift.
    m_canvas->grab();
    const std::uint64_t frames = m_canvas->framesRendered();
    QTest::mousePress(m_canvas.get(), Qt::MiddleButton, {}, at);
    moveTo(m_canvas.get(), at + QPoint(10, -5), Qt::MiddleButton);
    m_canvas->grab();
    // Both moves are measured from the pressed point, so the pan adds up to (30, -20), not to the
    // sum of the two offsets.
    moveTo(m_canvas.get(), at + QPoint(30, -20), Qt::MiddleButton);
    m_canvas->grab();
    // While the view moves the kept image is shifted, not rendered anew.
    QCOMPARE(m_canvas->framesRendered(), frames);
    QTest::mouseRelease(m_canvas.get(), Qt::MiddleButton, {}, at + QPoint(30, -20));
    m_canvas->grab();
    // The release ends the shifting and costs exactly one new frame, which fills in what the pan
    // brought into view.
    QCOMPARE(m_canvas->framesRendered(), frames + 1);
    // What was under the cursor moved with it.
    const QPointF moved = m_canvas->view().toScreen(before);
    QVERIFY(std::abs(moved.x() - (at.x() + 30)) < 1e-9 && std::abs(moved.y() - (at.y() - 20)) < 1e-9);

    // Taken again after the pan, as another point of the drawing now lies under the same pixel.
    const model::Point2 under = m_canvas->view().toDrawing(at);
    const double scale = m_canvas->view().scale();
    // An angle of 120 is one notch of an ordinary wheel, so one zoom step is expected.
    QWheelEvent wheel(at, m_canvas->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(m_canvas.get(), &wheel);
    QCOMPARE(m_canvas->view().scale(), scale * gui::Canvas::kWheelStep);
    const QPointF still = m_canvas->view().toScreen(under);
    // The scale has changed but the point under the cursor has not moved. The small tolerance is
    // for rounding in the conversion there and back.
    QVERIFY(std::abs(still.x() - at.x()) < 1e-9 && std::abs(still.y() - at.y()) < 1e-9);

    // A middle double click shows everything again.
    const model::Box extents = gui::drawingExtents(m_scene->drawing);
    auto showsAll = [&] {
        const model::Box visible = m_canvas->view().visibleBox();
        return visible.minX <= extents.minX && visible.maxX >= extents.maxX && visible.minY <= extents.minY &&
               visible.maxY >= extents.maxY;
    };
    m_canvas->zoomAt(at, 8);
    // Checks that the zoom really put part of the drawing out of view; otherwise the double click
    // would have nothing to prove.
    QVERIFY(!showsAll());
    QTest::mouseDClick(m_canvas.get(), Qt::MiddleButton, {}, at);
    QVERIFY(showsAll());
}

// Makes the program's main() with a QApplication, which widgets need. The moc output is included
// after it because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(InputTests)
#include "input_tests.moc"
