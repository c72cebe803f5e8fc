// Selecting at Command: in the window: clicks, windows, crossings, Shift to remove, Esc to clear; Delete
// and the edit commands taking the selection; grips on it, made hot by a click and taken to the next
// point through the same input as any point (snaps, typed and relative coordinates), one undo step each.

#include "drawhost/commands/commands.h"
#include "drawhost/commands/grips.h"
#include "drawhost/gui/main_window.h"
#include "drawhost/input/session.h"
#include "tests/drawhost_gui/window_fixture.h"

#include <QAction>
#include <QLineEdit>
#include <QtTest>

#include <cmath>
#include <deque>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

using namespace drawhost;
using drawhost::testing::moveTo;
using drawhost::testing::NoDialogs;
using drawhost::testing::ScriptedLoop;

namespace {

// Wraps a geometry in an entity and puts it on a layer, "0" unless another is named. Nothing
// reaches a drawing until the result is added to one.
model::Entity on(model::Geometry g, std::string layer = "0") {
    model::Entity e(std::move(g));
    e.layer = std::move(layer);
    return e;
}

// An arc made anew through three points is equal to within rounding (its angles a turn apart at most, as
// 0 and just under 2 pi are); the rest exactly.
bool sameShape(const model::Geometry& a, const model::Geometry& b) {
    const auto* x = std::get_if<model::ArcData>(&a);
    const auto* y = std::get_if<model::ArcData>(&b);
    // When either side is not an arc the variants are compared exactly, so an arc against another
    // kind of shape comes out as different.
    if (x == nullptr || y == nullptr) {
        return a == b;
    }
    const auto near = [](double u, double v) { return std::abs(u - v) <= 1e-9; };
    // The remainder lies between -pi and pi, so 0 and a value just under 2 pi differ by almost
    // nothing here, where plain subtraction would make them a whole turn apart.
    const auto sameAngle = [&](double u, double v) { return near(std::remainder(u - v, 2 * std::numbers::pi), 0); };
    // Only the plane is compared: the centres' z values are not looked at.
    return near(x->center.x, y->center.x) && near(x->center.y, y->center.y) && near(x->radius, y->radius) &&
           sameAngle(x->startAngle, y->startAngle) && sameAngle(x->endAngle, y->endAngle);
}

} // namespace

// Runs the whole main window with a real session and command engine over a small drawing. Mouse
// and keys act while no command is running; what a command or a grip edit then asks for is
// answered by steps queued beforehand with step(). The results are read from the drawing, the undo
// history, the session's history and the canvas.
class PickFirstTests : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void clicksWindowsCrossingsAndShiftMakeTheSelection();
    void deleteErasesTheSelectionAsOneUndoStep();
    void anEditCommandFromTheToolbarTakesTheSelection();
    void aGripClickedGoesToTheNextPointAsOneUndoStep();
    void gripsShowOnlyAtCommandAndNotPastTheirLimit();
    void gripsAreDrawnBlueUnderTheCursorPinkAndRedWhileEdited();
    void aGripEditOnScreen();
    void aFloorPlanDrawnWithSnapsAndEditedWithGrips();

private:
    gui::Canvas& canvas() const { return m_window->canvas(); }
    // Uses the canvas's present view, so it holds whatever size the window gave the canvas and
    // whatever zoom is set.
    QPoint pixel(double x, double y) const { return canvas().view().toScreen({x, y}).toPoint(); }
    void click(double x, double y, Qt::KeyboardModifiers m = {}) {
        QTest::mouseClick(&canvas(), Qt::LeftButton, m, pixel(x, y));
    }
    // The modifiers go with the press, both moves and the release, as when a person holds Shift
    // through the whole drag.
    void drag(model::Point2 from, model::Point2 to, Qt::KeyboardModifiers m = {}) {
        const QPoint a = pixel(from.x, from.y);
        const QPoint b = pixel(to.x, to.y);
        QTest::mousePress(&canvas(), Qt::LeftButton, m, a);
        moveTo(&canvas(), (a + b) / 2, Qt::LeftButton, m);
        moveTo(&canvas(), b, Qt::LeftButton, m);
        QTest::mouseRelease(&canvas(), Qt::LeftButton, m, b);
    }
    // Types into the command line as a person would. When no command is running the line starts
    // one; inside a step it answers the question being asked.
    void type(const QString& line) {
        QLineEdit* input = m_window->commandLine().inputLine();
        QTest::keyClicks(input, line);
        QTest::keyClick(input, Qt::Key_Return);
    }
    // Steps wait in the queue until something asks for input, so they are queued before the click
    // or command that will ask.
    void step(std::function<void()> s) { m_loop->steps.push_back(std::move(s)); }
    // In the order of selecting, which the tests compare as well.
    std::vector<model::Handle> selected() const { return m_window->currentSelection().handles(); }
    // Copies the entities, so a list taken before a change can be compared with the drawing after
    // an undo.
    std::vector<model::Entity> entities() const { return {m_drawing->begin(), m_drawing->end()}; }

    // Each member relies on those above it, and the window on nearly all of them, so the
    // declarations follow the order in which init() builds them.
    std::unique_ptr<model::Drawing> m_drawing;
    std::unique_ptr<model::History> m_history;
    std::unique_ptr<ScriptedLoop> m_loop;
    std::unique_ptr<input::InputSession> m_session;
    std::unique_ptr<commands::CommandEngine> m_engine;
    std::unique_ptr<NoDialogs> m_dialogs;
    std::unique_ptr<gui::MainWindow> m_window;
    // The scene: a short line low left, a circle in the middle, a line low right, a long line high up,
    // and a short one on a layer that is off.
    model::Handle m_low, m_circle, m_right, m_high, m_hidden;
};

void PickFirstTests::init() {
    m_drawing = std::make_unique<model::Drawing>();
    m_drawing->setLayerColour("off", 3);
    m_low = m_drawing->add(on(model::LineData{{10, 10, 0}, {30, 10, 0}}));
    m_circle = m_drawing->add(on(model::CircleData{{50, 50, 0}, 5}));
    m_right = m_drawing->add(on(model::LineData{{60, 20, 0}, {90, 20, 0}}));
    m_high = m_drawing->add(on(model::LineData{{20, 70, 0}, {80, 70, 0}}));
    // Lies within the area that the window and crossing rows drag over, so it would turn up in
    // their results if entities on a layer that is off could be selected.
    m_hidden = m_drawing->add(on(model::LineData{{40, 30, 0}, {45, 30, 0}}, "off"));
    m_drawing->setLayerOn("off", false);
    // Made after the scene is drawn, so the scene itself is not an undo step and each test starts
    // from a count of 0.
    m_history = std::make_unique<model::History>(*m_drawing);
    m_loop = std::make_unique<ScriptedLoop>();
    m_session = std::make_unique<input::InputSession>(*m_loop, input::WhenInputRunsOut::Wait);
    // The loop exists before the session that runs on it, so it is told about the session
    // afterwards.
    m_loop->session = m_session.get();
    m_engine = std::make_unique<commands::CommandEngine>(*m_drawing, *m_session);
    m_dialogs = std::make_unique<NoDialogs>();
    m_window = std::make_unique<gui::MainWindow>(*m_drawing, m_session.get(), *m_dialogs, QStringLiteral("d.dxf"));
    m_window->setCommandEngine(m_engine.get());
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // Done once the window is shown and the canvas has its size. The whole scene lies between 0
    // and 100 both ways, so every entity can be clicked.
    canvas().zoomWindow({0, 0}, {100, 100});
    canvas().setFocus();
}

// The reverse of init(): the window goes first, since it was given the drawing, the session, the
// dialogs and the engine, and the drawing goes last.
void PickFirstTests::cleanup() {
    m_window.reset();
    m_dialogs.reset();
    m_engine.reset();
    m_session.reset();
    m_loop.reset();
    m_history.reset();
    m_drawing.reset();
}

void PickFirstTests::clicksWindowsCrossingsAndShiftMakeTheSelection() {
    // A row is a name for the failure message, the gestures to make and the handles that must be
    // selected afterwards.
    struct Row {
        const char* name;
        std::function<void()> act;
        std::vector<model::Handle> expected; // in the order selected
    };
    const Qt::KeyboardModifiers shift = Qt::ShiftModifier;
    // All rows run in one window, one after another, so a first corner left waiting by one row
    // would change the next. Each row therefore ends with no rectangle half made.
    const Row rows[] = {
        {"a click picks what lies under it", [&] { click(20, 10); }, {m_low}},
        {"clicks add in their order",
         [&] {
             click(70, 20);
             click(20, 10);
             // The right line is picked a second time: it neither appears twice nor moves behind
             // the low line.
             click(70, 20);
         },
         {m_right, m_low}},
        {"a click on nothing then another to the right is a window",
         [&] {
             click(5, 5);
             // The window spans x 5 to 35 and y 5 to 15, around the low line from (10, 10) to (30,
             // 10).
             click(35, 15);
         },
         {m_low}},
        {"two clicks to the left make a crossing",
         [&] {
             click(65, 25);
             // The rectangle spans x 25 to 65 and y 5 to 25. It cuts the low line, which ends at x
             // = 30, and the right line, which starts at x = 60; neither lies inside it, so a
             // window would give nothing.
             click(25, 5);
         },
         {m_low, m_right}},
        {"a drag to the right is a window: wholly inside, off layers left out",
         [&] {
             // The circle fits, from 45 to 55 both ways. The right line starts inside the window
             // but runs on to x = 90, and the line on the layer that is off lies wholly inside and
             // is still left out.
             drag({5, 5}, {70, 60});
         },
         {m_low, m_circle}},
        {"a drag to the left is a crossing: touching too",
         [&] {
             drag({70, 60}, {5, 5});
         },
         {m_low, m_circle, m_right}},
        {"Shift and a click removes",
         [&] {
             drag({5, 5}, {70, 60});
             click(20, 10, shift);
         },
         {m_circle}},
        {"Shift and a click on what is not selected changes nothing",
         [&] {
             click(20, 10);
             click(70, 20, shift);
         },
         {m_low}},
        {"Shift and a drag removes",
         [&] {
             drag({95, 95}, {5, 5});
             // The crossing before it takes all four visible entities. This window with Shift
             // takes the low line and the circle away again, and the two that remain keep their
             // order.
             drag({5, 5}, {70, 60}, shift);
         },
         {m_right, m_high}},
        {"Esc clears",
         [&] {
             drag({95, 95}, {5, 5});
             QTest::keyClick(&canvas(), Qt::Key_Escape);
         },
         {}},
        {"Esc on the command line clears too",
         [&] {
             click(20, 10);
             QTest::keyClick(m_window->commandLine().inputLine(), Qt::Key_Escape);
         },
         {}},
        {"a client's request coming between drops a window's first corner",
         [&] {
             click(5, 5);
             input::InputRequest::Setup setup;
             setup.kind = input::RequestKind::Point;
             setup.prompt = "Pick: ";
             input::InputRequest request(setup);
             // Queued before the request is run, because run() returns only when the request has
             // been answered.
             step([&] { type(QStringLiteral("1,1")); });
             m_session->run(request);
             // Had the corner at (5, 5) been kept, this click would close a window up to (20, 10).
             // The low line reaches x = 30, so it would not be inside and nothing would be
             // selected.
             click(20, 10);
         },
         {m_low}},
        {"Esc drops a window's first corner",
         [&] {
             click(5, 5);
             QTest::keyClick(&canvas(), Qt::Key_Escape);
             click(20, 10);
         },
         {m_low}},
    };
    for (const Row& row : rows) {
        // Goes straight to the selection instead of through Esc, which is itself under test in
        // some of the rows.
        m_window->currentSelection().clear();
        row.act();
        const std::vector<model::Handle> got = selected();
        // Reported by hand so that the message carries the row's name and both counts; the order
        // of the handles matters to this comparison too.
        if (got != row.expected) {
            QFAIL(qPrintable(QStringLiteral("%1: %2 selected, %3 expected")
                                 .arg(QString::fromLatin1(row.name))
                                 .arg(got.size())
                                 .arg(row.expected.size())));
        }
        // Drawn as a selection being made, not as a client's kept one.
        std::unordered_set<std::uint64_t> expected;
        // The canvas gives its highlight as a set of plain handle values, so the order is left out
        // here; it was checked above.
        for (const model::Handle h : row.expected) {
            expected.insert(h.value());
        }
        QVERIFY2(canvas().highlighted() == expected, row.name);
        QVERIFY2(canvas().keptShown().empty(), row.name);
    }
    // Selecting without a command must not start one behind the scenes, which would have left its
    // prompt in the history.
    QVERIFY(m_session->history().find("Select objects") == std::string::npos);
    QCOMPARE(m_history->undoCount(), std::size_t{0}); // selecting changes no drawing
}

void PickFirstTests::deleteErasesTheSelectionAsOneUndoStep() {
    const std::vector<model::Entity> before = entities();
    click(20, 10);
    click(70, 20);
    QTest::keyClick(&canvas(), Qt::Key_Delete);
    // Waits with events running, as the erase may come after the key press has returned. Two of
    // the five entities go, the one on the layer that is off being among the three left.
    QTRY_COMPARE(m_drawing->size(), std::size_t{3});
    QVERIFY(m_drawing->find(m_low) == nullptr && m_drawing->find(m_right) == nullptr);
    QVERIFY(selected().empty());
    QVERIFY(canvas().highlighted().empty());
    QCOMPARE(m_history->undoCount(), std::size_t{1});
    QCOMPARE(m_window->undoAction().text(), QStringLiteral("&Undo ERASE"));
    QTest::keyClick(&canvas(), Qt::Key_Delete);
    // Lets anything the key may have queued run before the count is read; otherwise the check
    // could pass too early.
    QCoreApplication::processEvents();
    QCOMPARE(m_history->undoCount(), std::size_t{1}); // Delete with nothing selected does nothing

    type(QStringLiteral("U"));
    QVERIFY(m_session->history().find("Undo ERASE\n") != std::string::npos);
    // The undo has to bring back equal entities in the same places in the drawing's order, as the
    // lists are compared item by item.
    QVERIFY(entities() == before);
    QVERIFY(selected().empty()); // an undo does not select again

    // Delete on the command line: the line's own while it holds text, the selection's when empty.
    click(50, 55);
    QLineEdit* line = m_window->commandLine().inputLine();
    QTest::keyClicks(line, QStringLiteral("ab"));
    // Puts the cursor before the "a", so that Delete has a character to remove; at the end of the
    // text it would have none.
    QTest::keyClick(line, Qt::Key_Home);
    QTest::keyClick(line, Qt::Key_Delete);
    QCoreApplication::processEvents();
    QCOMPARE(line->text(), QStringLiteral("b"));
    // The circle is still selected at this point, so it would be gone if the key had also reached
    // the selection.
    QVERIFY(m_drawing->find(m_circle) != nullptr);
    line->clear();
    QTest::keyClick(line, Qt::Key_Delete);
    QTRY_VERIFY(m_drawing->find(m_circle) == nullptr);
}

void PickFirstTests::anEditCommandFromTheToolbarTakesTheSelection() {
    // The top of the circle. A pick needs the curve itself, and the centre at (50, 50) is 5 units
    // away from it.
    click(50, 55);
    step([&] { type(QStringLiteral("0,0")); });
    // Relative to the base point 0,0, so the move is by (10, -5) and the centre goes from (50, 50)
    // to (60, 45).
    step([&] { type(QStringLiteral("@10,-5")); });
    // The command asks for its points before trigger() returns, which is why both answers were
    // queued first.
    m_window->commandAction(QStringLiteral("MOVE"))->trigger();
    QCOMPARE(m_drawing->find(m_circle)->geometry, model::Geometry(model::CircleData{{60, 45, 0}, 5}));
    QVERIFY(m_session->history().find("Select objects") == std::string::npos);
    QVERIFY(m_session->history().find("1 found\n") != std::string::npos);
    QVERIFY(selected().empty());
    // Both answers were used up, so MOVE asked for exactly a base point and a second point and did
    // not ask which objects to move.
    QVERIFY(m_loop->steps.empty());
}

void PickFirstTests::aGripClickedGoesToTheNextPointAsOneUndoStep() {
    input::DraftingAids aids;
    aids.objectSnap = true;
    // Endpoints only, so that a click near the right line's start cannot be drawn to another kind
    // of point.
    aids.snapModes = static_cast<input::SnapModes>(input::SnapMode::Endpoint);
    canvas().setDraftingAids(aids);
    model::Handle arc = m_drawing->add(on(model::ArcData{{80, 50, 0}, 5, 0, std::numbers::pi / 2}));
    model::PolylineData path;
    path.vertices = {{10, 40, 0}, {30, 40, 0}, {30, 55, 0}};
    model::Handle polyline = m_drawing->add(on(path));
    // The arc and the polyline were added with the history already recording. Clearing it lets
    // each row below start and end with a count of 0.
    m_history->clear();
    struct Row {
        const char* name;
        // A pointer, so that a row can name a member or one of the entities made above.
        model::Handle* entity;
        // The index into commands::gripsOf(). A line has start, middle and end as 0, 1 and 2; a
        // circle has its centre first; a polyline has all its vertices first and then the middles
        // of its segments.
        std::size_t grip;
        std::function<void()> answer;
        model::Geometry expected;
        QString undo;
    };
    // The expected shapes follow from the grip and the typed offset. The circle's top grip at (50,
    // 55) goes by @0,3 to (50, 58), which is 8 from the centre, so the radius is 8. The polyline
    // has three vertices, so grip 3 is the middle of its first segment, and moving it by @0,-5
    // takes both of that segment's ends from y = 40 to y = 35.
    const Row rows[] = {
        // Clicked two pixels off the right line's start: the endpoint snap takes it there exactly.
        {"a line's end clicked onto another's end with a snap", &m_low, 2,
         [&] { QTest::mouseClick(&canvas(), Qt::LeftButton, {}, pixel(60, 20) + QPoint(2, -1)); },
         model::LineData{{10, 10, 0}, {60, 20, 0}}, QStringLiteral("&Undo STRETCH")},
        {"a line's start typed", &m_low, 0, [&] { type(QStringLiteral("0,0")); },
         model::LineData{{0, 0, 0}, {30, 10, 0}}, QStringLiteral("&Undo STRETCH")},
        {"a line's midpoint moves it, relative to the grip", &m_low, 1, [&] { type(QStringLiteral("@0,5")); },
         model::LineData{{10, 15, 0}, {30, 15, 0}}, QStringLiteral("&Undo MOVE")},
        {"a circle's centre moves it", &m_circle, 0, [&] { type(QStringLiteral("@-10,0")); },
         model::CircleData{{40, 50, 0}, 5}, QStringLiteral("&Undo MOVE")},
        {"a circle's top quadrant sets its radius", &m_circle, 2, [&] { type(QStringLiteral("@0,3")); },
         model::CircleData{{50, 50, 0}, 8}, QStringLiteral("&Undo STRETCH")},
        {"an arc's end: made anew through the other grips", &arc, 2, [&] { type(QStringLiteral("75,50")); },
         model::ArcData{{80, 50, 0}, 5, 0, std::numbers::pi}, QStringLiteral("&Undo STRETCH")},
        {"a polyline's vertex", &polyline, 1, [&] { type(QStringLiteral("@5,0")); },
         model::PolylineData{{{10, 40, 0}, {35, 40, 0}, {30, 55, 0}}, model::Closure::Open, 0},
         QStringLiteral("&Undo STRETCH")},
        {"a polyline's segment middle moves the segment", &polyline, 3, [&] { type(QStringLiteral("@0,-5")); },
         model::PolylineData{{{10, 35, 0}, {30, 35, 0}, {30, 55, 0}}, model::Closure::Open, 0},
         QStringLiteral("&Undo STRETCH")},
    };
    for (const Row& row : rows) {
        const std::vector<model::Entity> before = entities();
        // All four are selected in each row, so the click has to find the one grip meant among the
        // grips of all of them.
        const std::vector<model::Handle> chosen{m_low, m_circle, arc, polyline};
        m_window->currentSelection().set(chosen);
        // Asked for anew in each row, from the geometry that the undo at the end of the last row
        // has restored.
        const auto grips = commands::gripsOf(m_drawing->find(*row.entity)->geometry);
        const model::Point3 at = grips[row.grip].point;
        bool hotWhileAsked = false;
        step([&] {
            const auto& hot = canvas().hotGrips();
            // Looked at before the answer is given: exactly one grip is hot, and it is the one
            // clicked.
            hotWhileAsked = hot.size() == 1 && hot[0].entity == *row.entity && hot[0].index == row.grip;
            row.answer();
        });
        QTest::mouseClick(&canvas(), Qt::LeftButton, {}, pixel(at.x, at.y));
        // The edit is over only when its answer has been used and the session has no request left;
        // the drawing is not looked at before that.
        QTRY_VERIFY2(m_loop->steps.empty() && m_session->current() == nullptr, row.name);
        QVERIFY2(hotWhileAsked, row.name);
        QVERIFY2(canvas().hotGrips().empty(), row.name);
        QVERIFY2(sameShape(m_drawing->find(*row.entity)->geometry, row.expected), row.name);
        QCOMPARE(m_window->undoAction().text(), row.undo);
        QCOMPARE(selected(), chosen); // the selection stays, its grips move
        // Puts the drawing back for the next row and shows that one undo is enough, as the count
        // is 0 afterwards.
        QVERIFY2(m_history->undo(), row.name);
        QVERIFY2(entities() == before, row.name);
        QCOMPARE(m_history->undoCount(), std::size_t{0});
    }
    QVERIFY(m_session->history().find("** STRETCH **\nSpecify stretch point: ") != std::string::npos);
    QVERIFY(m_session->history().find("** MOVE **\nSpecify move point: ") != std::string::npos);

    // Two walls meeting at a corner, both selected: the corner's grips go together, in one step.
    const model::Handle wall = m_drawing->add(on(model::LineData{{30, 10, 0}, {30, 30, 0}}));
    // Adding the wall was recorded too, and the count of 1 expected below must stand for the
    // corner edit alone.
    m_history->clear();
    const std::vector<model::Entity> beforeCorner = entities();
    m_window->currentSelection().set(std::vector<model::Handle>{m_low, wall});
    std::size_t hotAtCorner = 0;
    step([&] {
        hotAtCorner = canvas().hotGrips().size();
        type(QStringLiteral("35,15"));
    });
    // The end of the low line and the start of the wall are both at (30, 10), so one click makes
    // two grips hot.
    QTest::mouseClick(&canvas(), Qt::LeftButton, {}, pixel(30, 10));
    QTRY_VERIFY(m_loop->steps.empty() && m_session->current() == nullptr);
    QCOMPARE(hotAtCorner, std::size_t{2});
    // Only the shared ends go to (35, 15); the far ends at (10, 10) and (30, 30) stay where they
    // were.
    QCOMPARE(m_drawing->find(m_low)->geometry, model::Geometry(model::LineData{{10, 10, 0}, {35, 15, 0}}));
    QCOMPARE(m_drawing->find(wall)->geometry, model::Geometry(model::LineData{{35, 15, 0}, {30, 30, 0}}));
    QCOMPARE(m_history->undoCount(), std::size_t{1});
    QVERIFY(m_history->undo());
    QVERIFY(entities() == beforeCorner);

    // Esc while it asks leaves the entity and keeps the selection.
    m_window->currentSelection().set(std::vector<model::Handle>{m_low});
    // Esc takes the place of the point, so the edit ends without an undo step.
    step([&] { QTest::keyClick(&canvas(), Qt::Key_Escape); });
    QTest::mouseClick(&canvas(), Qt::LeftButton, {}, pixel(30, 10));
    QTRY_VERIFY(m_session->current() == nullptr && m_loop->steps.empty());
    QCOMPARE(m_history->undoCount(), std::size_t{0});
    QCOMPARE(selected(), std::vector<model::Handle>{m_low});
}

void PickFirstTests::gripsShowOnlyAtCommandAndNotPastTheirLimit() {
    click(20, 10);
    click(50, 55);
    const auto grips = canvas().shownGrips();
    QCOMPARE(grips.size(), std::size_t{3 + 5}); // a line's ends and middle, a circle's centre and quadrants
    // Grips come entity by entity in the order of selecting: 0 to 2 belong to the line, with its
    // middle at 1, and the circle's start at 3 with its centre.
    QCOMPARE(grips[1].point, (model::Point3{20, 10, 0}));
    QCOMPARE(grips[3].point, (model::Point3{50, 50, 0}));

    // A client's request hides them and the selection's highlight; its own selection is the one shown.
    bool hiddenMeanwhile = false;
    step([&] {
        hiddenMeanwhile = canvas().shownGrips().empty() && canvas().highlighted().empty();
        // Ends the request. It must not clear the selection as Esc does when nothing is asked: all
        // 8 grips have to be back afterwards.
        QTest::keyClick(&canvas(), Qt::Key_Escape);
    });
    input::InputRequest::Setup setup;
    setup.kind = input::RequestKind::Point;
    setup.prompt = "Pick: ";
    input::InputRequest request(setup);
    m_session->run(request);
    QVERIFY(hiddenMeanwhile);
    QCOMPARE(canvas().shownGrips().size(), std::size_t{8});

    std::vector<model::Handle> many;
    {
        // Holds the many additions together as one step for as long as the block lasts.
        const model::History::Step bulk(*m_drawing, "AddLine");
        for (std::size_t i = 0; i < gui::Canvas::kMaxGripEntities; ++i) {
            many.push_back(m_drawing->add(on(model::LineData{{0, double(i), 0}, {1, double(i), 0}})));
        }
    }
    m_window->currentSelection().set(many);
    // Exactly as many entities as are allowed, at three grips each, so all of them show.
    QCOMPARE(canvas().shownGrips().size(), 3 * gui::Canvas::kMaxGripEntities);
    // One entity past the limit hides every grip, not only those of the last one.
    many.push_back(m_low);
    m_window->currentSelection().set(many);
    QVERIFY(canvas().shownGrips().empty());

    // A polyline's vertices and segment middles: exactly the limit of grips shows, one more none.
    const auto zigzag = [&](std::size_t vertices) {
        model::PolylineData path;
        for (std::size_t i = 0; i < vertices; ++i) {
            // Heights of 0 and 1 in turn make a real corner at each vertex. With n vertices there
            // are n - 1 segments, so 2n - 1 grips.
            path.vertices.push_back({double(i), double(i % 2), 0});
        }
        return m_drawing->add(on(path));
    };
    // Solves 3 + 2n - 1 = kMaxGrips for n. The division drops a remainder, so an odd limit would
    // not be met exactly, and the comparison with kMaxGrips below would fail.
    const std::size_t atLimit = (gui::Canvas::kMaxGrips - 2) / 2; // a line's three grips and 2n - 1
    m_window->currentSelection().set(std::vector<model::Handle>{m_low, zigzag(atLimit)});
    QCOMPARE(canvas().shownGrips().size(), 3 + 2 * atLimit - 1);
    QCOMPARE(canvas().shownGrips().size(), gui::Canvas::kMaxGrips);
    // One vertex more brings one more segment as well, so this is two grips over the limit.
    m_window->currentSelection().set(std::vector<model::Handle>{m_low, zigzag(atLimit + 1)});
    QVERIFY(canvas().shownGrips().empty());
}

void PickFirstTests::gripsAreDrawnBlueUnderTheCursorPinkAndRedWhileEdited() {
    click(20, 10);
    const auto fill = [&](double x, double y) {
        // One pixel right of and below the grip's centre is still inside its square but off the
        // line that runs through it. Passing through QColor makes the colour opaque, so that only
        // red, green and blue are compared.
        return QColor(canvas().grab().toImage().pixel(pixel(x, y) + QPoint(1, 1))).rgb();
    };
    const QRgb normal = gui::Canvas::gripRgb(gui::Canvas::GripLook::Normal);
    QCOMPARE(fill(10, 10), normal);
    QCOMPARE(fill(30, 10), normal);
    // Near the grip, not on its centre: a grip takes the hover colour while the cursor is anywhere
    // over its square.
    moveTo(&canvas(), pixel(30, 10) + QPoint(2, 1), Qt::NoButton);
    QCOMPARE(fill(30, 10), gui::Canvas::gripRgb(gui::Canvas::GripLook::Hover));
    QCOMPARE(fill(10, 10), normal);
    QRgb whileEdited = 0;
    step([&] {
        // Takes the cursor off the grip first, so that the colour read next can come only from the
        // grip being edited, not from the cursor being over it.
        moveTo(&canvas(), pixel(50, 30), Qt::NoButton);
        whileEdited = fill(30, 10);
        // Ends the edit where it began, so the grip can be looked for at (30, 10) again
        // afterwards.
        type(QStringLiteral("@0,0"));
    });
    QTest::mouseClick(&canvas(), Qt::LeftButton, {}, pixel(30, 10));
    QTRY_VERIFY(m_loop->steps.empty() && m_session->current() == nullptr);
    QCOMPARE(whileEdited, gui::Canvas::gripRgb(gui::Canvas::GripLook::Hot));
    QCOMPARE(fill(30, 10), normal);
}

void PickFirstTests::aGripEditOnScreen() {
    input::DraftingAids aids;
    // The snap modes are left at their defaults here; the endpoint snap has to be among them for
    // the line's end to come out exact.
    aids.objectSnap = true;
    canvas().setDraftingAids(aids);
    // Right to left, a crossing over the whole scene, so the picture shows the grips of every
    // visible entity.
    drag({95, 95}, {5, 5});
    QImage shot;
    step([&] {
        // On the way to the right line's start: the rubber band from the hot grip, the endpoint marker.
        moveTo(&canvas(), pixel(60, 20) + QPoint(2, -1), Qt::NoButton);
        // Within reach of the line's start the snap is already known before any click. If it
        // fails, only this step is left, so the click below is not sent.
        QVERIFY(canvas().shownSnap().has_value());
        shot = m_window->grab().toImage();
        QTest::mouseClick(&canvas(), Qt::LeftButton, {}, pixel(60, 20) + QPoint(2, -1));
    });
    QTest::mouseClick(&canvas(), Qt::LeftButton, {}, pixel(30, 10));
    QTRY_VERIFY(m_loop->steps.empty() && m_session->current() == nullptr);
    // The click was two pixels right and one up from (60, 20), yet the end lies there exactly, as
    // the snapped point is used and not the cursor's.
    QCOMPARE(m_drawing->find(m_low)->geometry, model::Geometry(model::LineData{{10, 10, 0}, {60, 20, 0}}));
    QVERIFY(!shot.isNull());
    // Kept for a person to look at; only that it could be written is checked. The output folder
    // comes from the build as a string and has to exist already, as saving does not make it.
    QVERIFY(shot.save(QStringLiteral(DRAWHOST_TEST_OUTPUT_DIR "/drawhost-grip.png")));
}

// Needs only the class declaration above, so the last test can still be defined after it.
QTEST_MAIN(PickFirstTests)
// A small floor plan as a person draws it: the outline typed, the rest clicked a few pixels off what it
// meets, each point put exactly there by a running snap; the inner face offset, a door swing centred on
// a wall's end, and the partition taken up to the inner face by its grip. Every point comes out exact.
void PickFirstTests::aFloorPlanDrawnWithSnapsAndEditedWithGrips() {
    // Clears the scene that init() drew, including the line on the layer that is off, since the
    // whole drawing is compared below.
    for (const model::Handle h : {m_low, m_circle, m_right, m_high, m_hidden}) {
        QVERIFY(m_drawing->erase(h));
    }
    // The erasing is not to count, so that the five steps at the end are those of the plan alone.
    m_history->clear();
    input::DraftingAids aids;
    aids.objectSnap = true;
    aids.snapModes = input::SnapMode::Endpoint | input::SnapMode::Midpoint |
                     static_cast<input::SnapModes>(input::SnapMode::Perpendicular);
    canvas().setDraftingAids(aids);
    const QPoint off(2, -2); // where a hand lands beside the point it means
    // Every click goes through the same offset, so without a snap no coordinate would come out as
    // a round number.
    const auto near = [&](double x, double y) { QTest::mouseClick(&canvas(), Qt::LeftButton, {}, pixel(x, y) + off); };
    // Geometry alone, in the drawing's order, so that layers and colours do not enter into the
    // comparison.
    const auto drawn = [&]() {
        std::vector<model::Geometry> all;
        for (const model::Entity& e : *m_drawing) {
            all.push_back(e.geometry);
        }
        return all;
    };
    // Starts a command whose answers are already queued and waits until they are used up and
    // nothing is asked. When the wait fails, only the lambda returns, and the comparisons below
    // show the rest.
    const auto run = [&](const QString& command) {
        type(command);
        QTRY_VERIFY2(m_loop->steps.empty() && m_session->current() == nullptr, qPrintable(command));
    };

    // The outline, typed.
    for (const char* line : {"10,10", "90,10", "90,70", "10,70", "C"}) {
        // Takes the pointer by value, as the loop variable changes before the step runs. The last
        // answer, C, closes the outline back to its start.
        step([this, line] { type(QString::fromLatin1(line)); });
    }
    run(QStringLiteral("PL"));
    // A partition from the bottom wall's middle, square to the top wall.
    step([&] { near(50, 10); });
    // Clicked at x = 60, ten units to the right of where the partition ends up. The x of 50 comes
    // from the snap on the top wall, not from the click.
    step([&] { near(60, 70); });
    step([&] { type(QString()); });
    run(QStringLiteral("L"));
    // The inner face of the walls: the outline offset by 2 towards the inside.
    step([&] { type(QStringLiteral("2")); });
    // Picks the outline on its bottom wall, to the left of the partition's foot at x = 50, so that
    // the wall is what is found there.
    step([&] { near(30, 10); });
    // Tells the side to offset to; any point within the outline will do, so it does not matter
    // that the partition runs through this one.
    step([&] { near(50, 40); });
    step([&] { type(QString()); });
    run(QStringLiteral("O"));
    // A door swing centred on the outline's corner.
    step([&] { near(90, 10); });
    step([&] { type(QStringLiteral("8")); });
    // The same letter that closed the outline inside PL starts a circle when no command is
    // running.
    run(QStringLiteral("C"));

    const model::PolylineData outline{{{10, 10, 0}, {90, 10, 0}, {90, 70, 0}, {10, 70, 0}}, model::Closure::Closed, 0};
    // Each wall has moved 2 inwards: 10 becomes 12, 90 becomes 88 and 70 becomes 68.
    const model::PolylineData inner{{{12, 12, 0}, {88, 12, 0}, {88, 68, 0}, {12, 68, 0}}, model::Closure::Closed, 0};
    const model::LineData partition{{50, 10, 0}, {50, 70, 0}};
    const model::CircleData swing{{90, 10, 0}, 8};
    // The order is that of drawing: outline, partition, inner face, swing. The comparison is
    // exact, with no tolerance for rounding.
    QCOMPARE(drawn(), (std::vector<model::Geometry>{outline, partition, inner, swing}));

    // The partition's top grip taken to the inner face's top edge, at its middle.
    click(50, 40);
    QCOMPARE(selected().size(), std::size_t{1});
    // The inner face's top edge runs from x = 12 to x = 88 at y = 68, so its middle is (50, 68),
    // straight below the grip, and the partition stays upright.
    step([&] { near(50, 68); });
    QTest::mouseClick(&canvas(), Qt::LeftButton, {}, pixel(50, 70));
    QTRY_VERIFY(m_loop->steps.empty() && m_session->current() == nullptr);
    QCOMPARE(drawn(), (std::vector<model::Geometry>{outline, model::LineData{{50, 10, 0}, {50, 68, 0}}, inner, swing}));
    QCOMPARE(m_window->undoAction().text(), QStringLiteral("&Undo STRETCH"));
    // One step each for PL, L, O and C, and one for the grip; the clicks that select add none.
    QCOMPARE(m_history->undoCount(), std::size_t{5});
}

#include "pick_first_tests.moc"
