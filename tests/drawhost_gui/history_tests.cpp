// Undo and redo in drawhost's window: Edit > Undo / Redo and their keys over a person's changes and a
// client's calls, the modified mark following undo back to the saved drawing, and File > New and Open
// starting a new history. Also what the window tells of itself (Help > About, its icon), and a client's
// selection kept highlighted while the client asks about it.

#include "drawhost/gui/main_window.h"
#include "drawhost/gui/window.h"
#include "drawhost/input/session.h"
#include "drawhost/io/dxf.h"
#include "drawhost/io/sample.h"
#include "drawhost/model/history.h"

#include "ole/dispatch.h"
#include "ole/object.h"
#include "ole/safearray.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QWindow>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <vector>

using namespace drawhost;

namespace {

// Answers every question with Discard and records what was asked.
class QuietDialogs final : public gui::Dialogs {
public:
    // Names of the drawings asked about, in the order of the questions. Tests compare the whole
    // list, so a question too many fails them as surely as one missing.
    QStringList askedAboutChanges;
    QString openPath;
    gui::SaveChanges askSaveChanges(QWidget*, const QString& name) override {
        askedAboutChanges.append(name);
        return gui::SaveChanges::Discard;
    }
    bool offerSaveAs(QWidget*, const QString&, const QStringList&) override { return false; }
    QString askOpenPath(QWidget*) override { return openPath; }
    QString askSavePath(QWidget*, const QString&, const QString&) override { return {}; }
    // QFAIL marks the running test as failed but returns only from this function, so the test's
    // own body goes on after an unexpected error dialog.
    void showError(QWidget*, const QString&, const QString& text) override { QFAIL(qPrintable(text)); }
};

// Runs the test's steps while a request waits, then cancels it.
class StepLoop final : public input::InputLoop {
public:
    // Not owned. The session takes the loop in its constructor, so this pointer can only be set
    // afterwards, and init() does that before any request runs.
    input::InputSession* session = nullptr;
    // Steps for the next wait only, to be queued before the call that starts the request. Steps
    // that capture a test's locals by reference rely on running before those locals go.
    std::vector<std::function<void()>> steps;
    // Stands in for a blocking event loop: every queued step runs in order, even if an earlier one
    // already finished the request. A step must not queue further steps, since growing the vector
    // here would invalidate the loop over it.
    void runUntil(const std::function<bool()>& finished) override {
        for (auto& step : steps) {
            step();
        }
        // Without this a second request in the same test would replay the clicks and keys meant
        // for the first.
        steps.clear();
        // A request the steps did not answer is cancelled rather than waited for, so a test cannot
        // hang here. With no steps queued, an unfinished request is cancelled at once.
        if (!finished()) {
            session->cancel(input::CancelReason::InputRanOut);
        }
    }
    // Nothing to wake: runUntil() never blocks.
    void wake() override {}
};

// A client's call straight through the dispatch interface, as the bus delivers it.
struct Reply {
    ole::Status status = 0;
    // Whoever receives the reply owns what this holds. object() moves a returned interface into a
    // Ref, and the point helpers clear a returned array with variantClear().
    ole::Variant result{};
};
// Works in two stages as a late-bound client does: the member's name is turned into an id, then
// the id is invoked. A name that is not found returns the lookup's failure with an empty result.
// The arguments are not cleared here, so a caller passing a string or an array clears it after the
// call.
Reply call(ole::Dispatch* object, const char* member, std::uint16_t flags, std::vector<ole::Variant> args = {}) {
    const std::u16string name = ole::utf8ToUtf16(member);
    const ole::OleChar* names[] = {name.c_str()};
    ole::DispId id = 0;
    Reply reply;
    reply.status = object->getIDsOfNames(ole::kNullId, names, 1, 0, &id);
    if (ole::failed(reply.status)) {
        return reply;
    }
    // Declared outside the branch below because params keeps a pointer to it until invoke() has
    // returned.
    ole::DispId put = ole::kDispIdPropertyPut;
    ole::DispParams params;
    // The vector is handed on as it stands, so callers give the arguments in the order the
    // dispatch interface expects. For a point request that is the prompt first and the base point
    // second.
    params.args = args.data();
    params.argCount = static_cast<std::uint32_t>(args.size());
    // Automation requires the new value of a property put to be passed as a named argument with
    // this reserved id; other calls pass positional arguments only.
    if (flags == ole::invoke::kPropertyPut) {
        params.namedArgs = &put;
        params.namedCount = 1;
    }
    ole::ExcepInfo exception;
    reply.status = object->invoke(id, ole::kNullId, 0, flags, params, &reply.result, &exception, nullptr);
    // Only the status is reported to the test, so the strings a failing member may have put in the
    // exception are released here.
    ole::clearExcepInfo(exception);
    return reply;
}

// Asks for method and property get together, so the same helper reaches "ActiveDocument" and "Add"
// alike. The returned reference is adopted, not counted again. A failed call or a result that is
// no object gives an empty Ref, which the tests check before relying on it.
ole::Ref<ole::Dispatch> object(ole::Dispatch* from, const char* member, std::vector<ole::Variant> args = {}) {
    Reply r = call(from, member, ole::invoke::kMethod | ole::invoke::kPropertyGet, std::move(args));
    return r.result.vt == ole::vt::kDispatch ? ole::Ref<ole::Dispatch>::adopt(r.result.dispatch)
                                             : ole::Ref<ole::Dispatch>();
}

ole::Variant int32(std::int32_t v) {
    ole::Variant out{};
    out.vt = ole::vt::kI4;
    out.i4 = v;
    return out;
}

// An array of doubles, as a client sends an outline; the caller clears it.
ole::Variant doubles(std::initializer_list<double> values) {
    // One dimension with lower bound 0. Points are laid flat, three doubles each, so a polygon of
    // four corners is an array of 12.
    const ole::SafeArrayBound bound{static_cast<std::uint32_t>(values.size()), 0};
    ole::Variant out{};
    out.vt = ole::vt::kArray | ole::vt::kR8;
    out.array = ole::safeArrayCreate(ole::vt::kR8, std::span(&bound, 1));
    std::int32_t i = 0;
    for (const double v : values) {
        void* element = nullptr;
        const std::int32_t index[] = {i++};
        if (ole::failed(ole::safeArrayElement(out.array, index, &element))) {
            return out;
        }
        *static_cast<double*>(element) = v;
    }
    return out;
}

// Allocates the string; the caller releases it with variantClear() once the call is over.
ole::Variant text(const char* utf8) {
    ole::Variant out{};
    out.vt = ole::vt::kString;
    out.str = ole::allocStringUtf8(utf8);
    return out;
}

// A copy taken by value, so a test can hold the state before a change and compare it with the
// drawing after undo, entity by entity and in order.
std::vector<model::Entity> entitiesOf(const model::Drawing& d) { return {d.begin(), d.end()}; }

// The doubles of an array a member returned (a point).
std::vector<double> doublesOf(const ole::Variant& v) {
    std::vector<double> out;
    // Anything but an array of doubles, such as the empty result of a failed request, gives an
    // empty vector. Tests therefore check the size, or compare the whole vector, before trusting a
    // coordinate.
    if (v.vt != (ole::vt::kArray | ole::vt::kR8)) {
        return out;
    }
    // Reads three elements at most and stops at the first index the array does not have. The array
    // still belongs to the caller.
    for (std::int32_t i = 0; i < 3; ++i) {
        void* element = nullptr;
        const std::int32_t index[] = {i};
        if (ole::failed(ole::safeArrayElement(v.array, index, &element))) {
            break;
        }
        out.push_back(*static_cast<const double*>(element));
    }
    return out;
}

// Reads the title from the native window, where Qt has already put in or left out the modified
// mark, whereas windowTitle() would return the text with its placeholder. There is no native
// window before the widget is first shown, hence the null check.
QString shownTitle(const QWidget& w) { return w.windowHandle() != nullptr ? w.windowHandle()->title() : QString(); }

// Matches the exact text, ampersands included. Undo and Redo change their text with the history
// ("&Undo" becomes "&Undo Delete"), so look them up while the history is empty and keep the
// pointer.
QAction* menuCommand(const QMainWindow& window, const QString& menu, const QString& text) {
    for (QAction* m : window.menuBar()->actions()) {
        if (m->text() == menu) {
            for (QAction* a : m->menu()->actions()) {
                if (a->text() == text) {
                    return a;
                }
            }
        }
    }
    return nullptr;
}

// A short diagonal whose place tells it apart: lineAt(500) runs from (500, 0) to (505, 5).
model::Entity lineAt(double x) {
    model::Entity e;
    e.geometry = model::LineData{{x, 0, 0}, {x + 5, 5, 0}};
    return e;
}

} // namespace

// Each test gets its own host, window and sample drawing. A test plays the client through the
// dispatch interface and the person through Qt key and mouse events, then checks that both meet in
// the same drawing and history.
class HistoryWindowTests : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls init() before and cleanup() after each test function, so no history, dialog
    // record or file passes from one test to the next.
    void init();
    void cleanup();
    void editMenuAndKeysUndoAndRedoClientCalls();
    void aPersonsStepIsUndoneAsOne();
    void theModifiedMarkFollowsUndoBackToTheSavedDrawing();
    void nothingIsUndoneWhileARequestWaits();
    void newAndOpenStartANewHistory();
    void aColourSetAndRestoredByAClientLeavesTheDrawingUnmodified();
    void aClientsPointRequestsGetTheAdjustedPick();
    void objectSnapsShowAMarkerAndGiveAClientTheSnappedPoint();
    void helpAboutAndTheIconTellWhatTheProgramIs();
    void aClientsSelectionStaysHighlightedWhileItAsks();
    void aClientsSelectionShowsInThePropertiesPanel();

private:
    std::unique_ptr<StepLoop> m_loop;
    std::unique_ptr<input::InputSession> m_session;
    std::unique_ptr<objects::HostModel> m_host;
    std::unique_ptr<QuietDialogs> m_dialogs;
    std::unique_ptr<gui::MainWindow> m_window;
    // Ties the window to the host. Optional so that it can be built after both of them and taken
    // down before either.
    std::optional<gui::HostBinding> m_binding;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void HistoryWindowTests::init() {
    // Loop and session need each other: the session is built on the loop, then the loop is given
    // the session so that it can cancel what the steps left unanswered.
    m_loop = std::make_unique<StepLoop>();
    m_session = std::make_unique<input::InputSession>(*m_loop, input::WhenInputRunsOut::Wait);
    m_loop->session = m_session.get();
    m_host = std::make_unique<objects::HostModel>(io::sampleDrawing(), *m_session);
    m_dialogs = std::make_unique<QuietDialogs>();
    // The window works on the host's own drawing, not on a copy, so a client's call and a person's
    // command change the same entities.
    m_window = std::make_unique<gui::MainWindow>(m_host->drawing(), m_session.get(), *m_dialogs,
                                                 QStringLiteral("Drawing1.dxf"));
    m_binding.emplace(*m_window, *m_host);
    m_window->show();
    // Key and mouse events, the native title and the render counts all need a window that is
    // really on screen.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

// Takes things down in reverse order of use: the binding refers to window and host, the window to
// drawing, session and dialogs, the host to the session, and the session to the loop.
void HistoryWindowTests::cleanup() {
    m_binding.reset();
    m_window.reset();
    m_dialogs.reset();
    m_host.reset();
    m_session.reset();
    m_loop.reset();
    m_dir.reset();
}

void HistoryWindowTests::editMenuAndKeysUndoAndRedoClientCalls() {
    // Compares addresses: window and host must share one history object, or the menu could not
    // undo a client's calls.
    QCOMPARE(&m_window->history(), &m_host->history());
    QAction* undo = menuCommand(*m_window, QStringLiteral("&Edit"), QStringLiteral("&Undo"));
    QAction* redo = menuCommand(*m_window, QStringLiteral("&Edit"), QStringLiteral("&Redo"));
    QVERIFY(undo != nullptr && redo != nullptr);
    QVERIFY(!undo->isEnabled() && !redo->isEnabled());

    const ole::Ref<ole::Dispatch> app = m_host->application();
    // The temporary document reference lives until the end of the full statement, so the raw
    // pointer taken from it is still valid during the inner call.
    const ole::Ref<ole::Dispatch> space = object(object(app.get(), "ActiveDocument").get(), "ModelSpace");
    const ole::Ref<ole::Dispatch> entity = object(space.get(), "Item", {int32(0)});
    QVERIFY(entity);
    const model::Handle first = m_host->drawing().begin()->handle;
    const std::vector<model::Entity> original = entitiesOf(m_host->drawing());

    // Two steps in a known order: "Color" sets the entity to 1, then "Delete" removes it. The
    // undos and redos below walk back and forth over exactly these two.
    QCOMPARE(call(entity.get(), "Color", ole::invoke::kPropertyPut, {int32(1)}).status, ole::status::kOk);
    QCOMPARE(call(entity.get(), "Delete", ole::invoke::kMethod).status, ole::status::kOk);
    QVERIFY(!m_host->drawing().contains(first));
    QVERIFY(undo->isEnabled());
    // The menu names the step a client's member made, and the status bar what was undone.
    QCOMPARE(undo->text(), QStringLiteral("&Undo Delete"));
    QCOMPARE(redo->text(), QStringLiteral("&Redo"));

    // Each call is one step; the keys of every platform reach them, also from the empty command line.
    QTest::keyClick(m_window.get(), Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(m_host->drawing().contains(first));
    // Only the deletion was undone: the entity is back but still has the colour of the earlier
    // step.
    QCOMPARE(m_host->drawing().find(first)->colour, 1);
    QCOMPARE(m_window->statusBar()->currentMessage(), QStringLiteral("Undo Delete"));
    QCOMPARE(undo->text(), QStringLiteral("&Undo Color"));
    QCOMPARE(redo->text(), QStringLiteral("&Redo Delete"));
    Reply colour = call(entity.get(), "Color", ole::invoke::kPropertyGet);
    QCOMPARE(colour.status, ole::status::kOk);
    QCOMPARE(colour.result.i4, 1); // the object the client kept works on its entity, back again
    // A line edit handles Ctrl+Z itself, so this checks that an empty command line leaves the key
    // to the drawing. This second undo takes back the colour and reaches the original state.
    m_window->commandLine().inputLine()->setFocus();
    QTest::keyClick(m_window->commandLine().inputLine(), Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(entitiesOf(m_host->drawing()) == original);
    QVERIFY(!undo->isEnabled());
    QVERIFY(redo->isEnabled());

    // Ctrl+Y redoes the colour and Ctrl+Shift+Z the deletion, so both redo keys are tried, one
    // step each. After them nothing is left to redo.
    QTest::keyClick(m_window.get(), Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(m_host->drawing().find(first)->colour, 1);
    QTest::keyClick(m_window.get(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(!m_host->drawing().contains(first));
    QVERIFY(!redo->isEnabled());
    undo->trigger();
    undo->trigger();
    QVERIFY(entitiesOf(m_host->drawing()) == original);
    // Redoes the colour only, leaving an undoable step in the history so that the next check would
    // notice a wrong undo.
    redo->trigger();
    QCOMPARE(m_host->drawing().find(first)->colour, 1);

    // With text in the command line, its keys edit the text, not the drawing.
    m_window->commandLine().inputLine()->setText(QStringLiteral("10,20"));
    QTest::keyClick(m_window->commandLine().inputLine(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(m_host->drawing().find(first)->colour, 1);
}

void HistoryWindowTests::aPersonsStepIsUndoneAsOne() {
    model::Drawing& d = m_host->drawing();
    const std::vector<model::Entity> original = entitiesOf(d);
    const model::Handle first = d.begin()->handle;
    {
        // Changes made while the Step lives form one undo step. The braces matter: the step must
        // end before the count is read and undo is triggered.
        const model::History::Step step(d); // what a command of the person's does
        d.add(lineAt(500));
        d.add(lineAt(600));
        d.erase(first);
    }
    QCOMPARE(m_window->history().undoCount(), std::size_t(1));
    m_window->undoAction().trigger();
    QVERIFY(entitiesOf(d) == original);
    m_window->redoAction().trigger();
    // Two lines added and one entity erased leave one more than before, so redo repeated the whole
    // step.
    QCOMPARE(d.size(), original.size() + 1);
    QVERIFY(!d.contains(first));
}

void HistoryWindowTests::theModifiedMarkFollowsUndoBackToTheSavedDrawing() {
    model::Drawing& d = m_host->drawing();
    QVERIFY(!m_window->isWindowModified());
    // The mark compares with the saved state rather than noting that something once changed: one
    // added line sets it and undoing that line clears it.
    d.add(lineAt(0));
    QVERIFY(m_window->isWindowModified());
    m_window->undoAction().trigger();
    QVERIFY(!m_window->isWindowModified());
    QCOMPARE(shownTitle(*m_window), QStringLiteral("Drawing1.dxf - drawhost"));

    d.add(lineAt(1));
    const QString path = m_dir->filePath(QStringLiteral("saved.dxf"));
    QVERIFY(m_window->saveFile(path));
    QVERIFY(!m_window->isWindowModified());
    // The file now holds the sample plus lineAt(1). Undoing past the save takes the line away, so
    // the drawing differs from the file although nothing new was drawn; redo brings the two
    // together again.
    m_window->undoAction().trigger();
    QVERIFY(m_window->isWindowModified());
    QCOMPARE(shownTitle(*m_window), QStringLiteral("saved.dxf* - drawhost"));
    m_window->redoAction().trigger();
    QVERIFY(!m_window->isWindowModified());
    QCOMPARE(shownTitle(*m_window), QStringLiteral("saved.dxf - drawhost"));

    // Undone past the save, then changed otherwise: the saved drawing is out of reach.
    m_window->undoAction().trigger();
    // A new change drops the redo step that led back to the saved drawing. Undoing it returns to
    // the sample without lineAt(1), which is not what the file holds, so the mark must stay.
    d.add(lineAt(2));
    m_window->undoAction().trigger();
    QVERIFY(m_window->isWindowModified());
    QVERIFY(m_dialogs->askedAboutChanges.isEmpty());
    // With the mark set, New has to ask first, and it names the file last saved. The check before
    // this one shows that nothing earlier in the test asked.
    m_window->newAction().trigger();
    QCOMPARE(m_dialogs->askedAboutChanges, QStringList{QStringLiteral("saved.dxf")});
}

// The drafting aids serve a client's requests as they serve a person's commands: the value the client
// gets is the adjusted pick, and the keys and status bar buttons switch them.
void HistoryWindowTests::aClientsPointRequestsGetTheAdjustedPick() {
    const ole::Ref<ole::Dispatch> app = m_host->application();
    const ole::Ref<ole::Dispatch> utility = object(object(app.get(), "ActiveDocument").get(), "Utility");
    gui::Canvas& canvas = m_window->canvas();
    // Drawing units to the nearest pixel under the view of the moment. Rounding can move a pick by
    // part of a unit, hence the tolerance of unitsPerPixel wherever no aid makes the value exact.
    const auto pixel = [&](double x, double y) { return canvas.view().toScreen({x, y}).toPoint(); };
    const double unitsPerPixel = 1 / canvas.view().scale();
    QVERIFY(unitsPerPixel < 1); // so a pixel's rounding stays well inside a grid of 10
    // Queues the click before making the call, because call() returns only when the request is
    // over: the click happens inside it, while the request waits.
    const auto ask = [&](const char* member, std::initializer_list<double> base, QPoint at) {
        m_loop->steps.push_back([&canvas, at] { QTest::mouseClick(&canvas, Qt::LeftButton, {}, at); });
        ole::Variant prompt = text("? ");
        ole::Variant from = doubles(base);
        Reply reply = call(utility.get(), member, ole::invoke::kMethod, {prompt, from});
        ole::variantClear(prompt);
        ole::variantClear(from);
        return reply;
    };
    // Copies the coordinates out before the returned array is released.
    const auto point = [&](const char* member, std::initializer_list<double> base, QPoint at) {
        Reply reply = ask(member, base, at);
        std::vector<double> p = doublesOf(reply.result);
        ole::variantClear(reply.result);
        return p;
    };

    QTest::keyClick(m_window.get(), Qt::Key_F8);
    QVERIFY(m_window->aidAction(gui::MainWindow::Aid::Ortho).isChecked());
    QVERIFY(m_window->findChild<QToolButton*>(QStringLiteral("orthoButton"))->isChecked());
    // From base (10, 10) the pick (30, 13) lies 20 across and 3 up, so ortho takes the horizontal:
    // y becomes exactly 10 and x stays the picked 30, give or take a pixel.
    std::vector<double> p = point("GetPoint", {10, 10, 0}, pixel(30, 13));
    QCOMPARE(p.size(), std::size_t(3));
    QCOMPARE(p[1], 10.0); // on the horizontal through the base point, exactly
    QVERIFY(std::abs(p[0] - 30) <= unitsPerPixel);

    QTest::keyClick(m_window.get(), Qt::Key_F9); // snap, with ortho
    // On a grid of 10 the pick (29.3, 2) becomes (30, 0), so the distance is exactly 30; the raw
    // pick would give about 29.4.
    Reply distance = ask("GetDistance", {0, 0, 0}, pixel(29.3, 2));
    QCOMPARE(distance.status, ole::status::kOk);
    QCOMPARE(distance.result.r8, 30.0);

    QTest::keyClick(m_window.get(), Qt::Key_F10); // polar puts ortho off
    QVERIFY(!m_window->aidAction(gui::MainWindow::Aid::Ortho).isChecked());
    QVERIFY(canvas.draftingAids().polar && !canvas.draftingAids().ortho);
    // Switches polar off again, so that the corner request below is left with the grid snap alone:
    // (21, 38) becomes (20, 40).
    QTest::keyClick(m_window.get(), Qt::Key_F10);
    p = point("GetCorner", {0, 0, 0}, pixel(21, 38)); // a corner: the grid only
    QCOMPARE(p, (std::vector<double>{20, 40, 0}));
    // The coordinate readout follows the snapped point even with no request waiting: (61.5, 18)
    // reads as (60, 20).
    QTest::mouseMove(&canvas, pixel(61.5, 18));
    QCOMPARE(m_window->coordinates().text(), QStringLiteral("60.0000, 20.0000"));

    QCOMPARE(canvas.gridDotsDrawn(), std::size_t(0));
    QTest::keyClick(m_window.get(), Qt::Key_F7);
    // Draws at once, so the dot count read next belongs to a frame painted after F7.
    canvas.refreshNow();
    QVERIFY(canvas.gridDotsDrawn() > 0);
    m_window->findChild<QToolButton*>(QStringLiteral("snapButton"))->click();
    QVERIFY(!canvas.draftingAids().gridSnap);
    // The same pick as before, now with grid snap off by its status bar button: the client gets
    // the raw point instead of (20, 40).
    p = point("GetCorner", {0, 0, 0}, pixel(21, 38));
    QCOMPARE(p.size(), std::size_t(3));
    QVERIFY(std::abs(p[0] - 21) <= unitsPerPixel && std::abs(p[1] - 38) <= unitsPerPixel);
}

// The running snaps (F3, the Object snaps toolbar) and a one-shot override typed on the command line,
// for a client's GetPoint: the marker and its name while the cursor is near, the exact point on a click.
void HistoryWindowTests::objectSnapsShowAMarkerAndGiveAClientTheSnappedPoint() {
    model::Entity line;
    line.geometry = model::LineData{{150, 150, 0}, {170, 150, 0}};
    m_host->drawing().add(line);
    gui::Canvas& canvas = m_window->canvas();
    // Brings the added line into view. This must come before any pixel is computed, since the view
    // decides where (170, 150) lies on screen.
    canvas.zoomExtents();
    const auto pixel = [&](double x, double y) { return canvas.view().toScreen({x, y}).toPoint(); };
    const ole::Ref<ole::Dispatch> app = m_host->application();
    const ole::Ref<ole::Dispatch> utility = object(object(app.get(), "ActiveDocument").get(), "Utility");
    // Runs the given steps as the person while GetPoint waits, and returns the point the client
    // received, or an empty vector if it received none.
    const auto getPoint = [&](std::function<void()> person) {
        m_loop->steps.push_back(std::move(person));
        ole::Variant prompt = text("Pick: ");
        ole::Variant base = doubles({0, 0, 0});
        Reply reply = call(utility.get(), "GetPoint", ole::invoke::kMethod, {prompt, base});
        ole::variantClear(prompt);
        ole::variantClear(base);
        std::vector<double> p = doublesOf(reply.result);
        ole::variantClear(reply.result);
        return p;
    };
    // Close to the line's end at (170, 150) but not on it: 0.4 units short and 0.2 above. An exact
    // 170, 150 can then only come from a snap.
    const QPoint nearEnd = pixel(169.6, 150.2);

    QTest::keyClick(m_window.get(), Qt::Key_F3);
    QVERIFY(canvas.draftingAids().objectSnap);
    std::optional<input::SnapHit> shown;
    std::vector<double> p = getPoint([&] {
        QTest::mouseMove(&canvas, nearEnd);
        // Read inside the step, because a snap is shown only while a request waits; after
        // getPoint() returns there would be nothing to see.
        shown = canvas.shownSnap();
        // The marker and its name, for docs/screenshots.
        QVERIFY(m_window->grab().save(QStringLiteral(DRAWHOST_TEST_OUTPUT_DIR "/drawhost_snap_marker.png")));
        QTest::mouseClick(&canvas, Qt::LeftButton, {}, nearEnd);
    });
    QVERIFY(shown.has_value());
    QCOMPARE(shown->mode, input::SnapMode::Endpoint);
    QCOMPARE(p, (std::vector<double>{170, 150, 0}));

    // The toolbar's modes: without Endpoint the same place gives the line's midpoint; without that
    // too, the nearest point of the line (which ranks after every other mode).
    m_window->snapModeAction(input::SnapMode::Endpoint).setChecked(false);
    // Nearest is switched on while Midpoint is still on, which tests the ranking: the result is
    // the midpoint (150 + 170) / 2 = 160, although a point of the line lies much closer to the
    // cursor.
    m_window->snapModeAction(input::SnapMode::Nearest).setChecked(true);
    p = getPoint([&] { QTest::mouseClick(&canvas, Qt::LeftButton, {}, nearEnd); });
    QCOMPARE(p, (std::vector<double>{160, 150, 0}));
    m_window->snapModeAction(input::SnapMode::Midpoint).setChecked(false);
    p = getPoint([&] {
        QTest::mouseMove(&canvas, nearEnd);
        shown = canvas.shownSnap();
        QTest::mouseClick(&canvas, Qt::LeftButton, {}, nearEnd);
    });
    QCOMPARE(shown->mode, input::SnapMode::Nearest);
    QCOMPARE(p.size(), std::size_t(3));
    // The nearest point of a horizontal line keeps the line's y exactly, while x is the cursor's,
    // about 169.6. It must not be 170, which would mean the endpoint was still being used.
    QCOMPARE(p[1], 150.0);
    QVERIFY(p[0] != 170 && std::abs(p[0] - 169.6) < 1);

    // Running snaps off (F3), a typed END snaps the next click only.
    QTest::keyClick(m_window.get(), Qt::Key_F3);
    p = getPoint([&] {
        // Typed while the request waits: the word and Return choose the snap for the coming pick
        // and do not answer the request themselves.
        QTest::keyClicks(m_window->commandLine().inputLine(), QStringLiteral("end"));
        QTest::keyClick(m_window->commandLine().inputLine(), Qt::Key_Return);
        QTest::mouseMove(&canvas, nearEnd);
        shown = canvas.shownSnap();
        QTest::mouseClick(&canvas, Qt::LeftButton, {}, nearEnd);
    });
    QCOMPARE(shown->mode, input::SnapMode::Endpoint);
    QCOMPARE(p, (std::vector<double>{170, 150, 0}));
    QTest::mouseMove(&canvas, nearEnd);
    QVERIFY(!canvas.shownSnap().has_value()); // no request waits, no snap
}

// drawlink's GetEntity scenario: a client sets an entity's colour to red and then back, two calls.
void HistoryWindowTests::aColourSetAndRestoredByAClientLeavesTheDrawingUnmodified() {
    const ole::Ref<ole::Dispatch> app = m_host->application();
    const ole::Ref<ole::Dispatch> space = object(object(app.get(), "ActiveDocument").get(), "ModelSpace");
    const ole::Ref<ole::Dispatch> entity = object(space.get(), "Item", {int32(0)});
    QVERIFY(entity);
    // Keeps the colour the entity came with, so that the second put restores exactly that value,
    // whatever the sample uses.
    const Reply was = call(entity.get(), "Color", ole::invoke::kPropertyGet);
    QCOMPARE(was.status, ole::status::kOk);
    QCOMPARE(call(entity.get(), "Color", ole::invoke::kPropertyPut, {int32(1)}).status, ole::status::kOk);
    QVERIFY(m_window->isWindowModified());
    QCOMPARE(call(entity.get(), "Color", ole::invoke::kPropertyPut, {int32(was.result.i4)}).status, ole::status::kOk);
    QVERIFY(!m_window->isWindowModified());
    QCOMPARE(shownTitle(*m_window), QStringLiteral("Drawing1.dxf - drawhost"));
    QCOMPARE(m_window->history().undoCount(), std::size_t(2)); // both calls can still be undone
    m_window->undoAction().trigger();
    // Undo takes back the restoring call only, so the entity is red again and differs from the
    // saved drawing.
    QVERIFY2(m_window->isWindowModified(), "red again");
}

void HistoryWindowTests::nothingIsUndoneWhileARequestWaits() {
    m_host->drawing().add(lineAt(0));
    QVERIFY(m_window->undoAction().isEnabled());
    // Starts as true, and the size below as 0, so that the checks at the end fail if the step
    // never ran.
    bool undoOffered = true;
    std::size_t sizeAfterKeys = 0;
    // Tries both ways to undo during the wait: whether the menu offers it, and whether the key
    // does it regardless.
    m_loop->steps.push_back([&] {
        undoOffered = m_window->undoAction().isEnabled();
        QTest::keyClick(m_window.get(), Qt::Key_Z, Qt::ControlModifier);
        sizeAfterKeys = m_host->drawing().size();
    });
    const std::size_t size = m_host->drawing().size();
    input::InputRequest::Setup setup;
    setup.prompt = "Point: ";
    input::InputRequest request(setup);
    // Returns once the loop has run the step and cancelled the unanswered request. Undo must be
    // offered again after that.
    m_session->run(request);
    QVERIFY(!undoOffered);
    QCOMPARE(sizeAfterKeys, size);
    QVERIFY(m_window->undoAction().isEnabled());
}

void HistoryWindowTests::newAndOpenStartANewHistory() {
    model::Drawing& d = m_host->drawing();
    const QString path = m_dir->filePath(QStringLiteral("other.dxf"));
    // A file of known content, written without the window, so that opening it can be checked
    // against a fresh sample.
    io::writeDxf(io::sampleDrawing(), QFile::encodeName(path).toStdString());

    d.add(lineAt(0));
    // openFile() replaces the content of the same Drawing, so the reference d stays valid. It asks
    // nothing about the line just added: the list checked further down holds only New's question.
    QVERIFY(m_window->openFile(path));
    QVERIFY(!m_window->undoAction().isEnabled());
    QVERIFY(!m_window->isWindowModified());
    QCOMPARE(d.size(), io::sampleDrawing().size());

    d.add(lineAt(0));
    // Layer state as well as an entity is changed, so the checks after New can show that layers
    // and the current layer are reset too, not just the entities.
    d.setLayerColour("walls", 3);
    QVERIFY(d.setCurrentLayer("walls"));
    QAction* newCommand = menuCommand(*m_window, QStringLiteral("&File"), QStringLiteral("&New"));
    QVERIFY(newCommand != nullptr);
    newCommand->trigger();
    QCOMPARE(m_dialogs->askedAboutChanges, QStringList{QStringLiteral("other.dxf")});
    QVERIFY(d.isEmpty());
    // Nothing of the file before: layer "0" alone, and current.
    QCOMPARE(d.layers().size(), std::size_t(1));
    QCOMPARE(d.layers().front().name, std::string("0"));
    QCOMPARE(d.currentLayer(), std::string("0"));
    QVERIFY(d.fileContent() == nullptr);
    QVERIFY(!m_window->undoAction().isEnabled());
    QVERIFY(!m_window->redoAction().isEnabled());
    QVERIFY(!m_window->isWindowModified());
    QCOMPARE(shownTitle(*m_window), QStringLiteral("Drawing1.dxf - drawhost"));
    // The host must report the new name as well, since that is the name a client sees.
    QCOMPARE(m_host->documentName(), std::string("Drawing1.dxf"));
}

void HistoryWindowTests::helpAboutAndTheIconTellWhatTheProgramIs() {
    QAction* about = menuCommand(*m_window, QStringLiteral("&Help"), QStringLiteral("&About drawhost"));
    QVERIFY(about != nullptr);
    about->trigger();
    QMessageBox* box = m_window->aboutBox();
    QVERIFY(box != nullptr);
    QVERIFY(box->isVisible());
    // Not modal, which is also why trigger() returns and the test can go on to read the box.
    QVERIFY(!box->isModal());
    const QString text = box->text();
    // Versions come from the build's own macros, so this list needs no change when drawhost or Qt
    // moves to another version.
    for (const QString& part :
         {QStringLiteral("drawhost " DRAWLINK_VERSION), QStringLiteral("BSD 3-Clause"),
          QStringLiteral("Qt " QT_VERSION_STR), QStringLiteral("Boost "), QStringLiteral("sd-bus")}) {
        QVERIFY2(text.contains(part), qPrintable(part + QStringLiteral(" is not in: ") + text));
    }
    about->trigger();
    QCOMPARE(m_window->aboutBox(), box); // raised, not a second one

    // The desktop icon's own pictures, small and large, whatever the theme has.
    const QIcon icon = m_window->windowIcon();
    QVERIFY(!icon.isNull());
    // actualSize() never reports more than a picture has, so getting the full size back shows that
    // the resource exists and is at least that large.
    QCOMPARE(QIcon(QStringLiteral(":/drawhost/16x16/apps/drawhost.png")).actualSize(QSize(16, 16)), QSize(16, 16));
    QCOMPARE(QIcon(QStringLiteral(":/drawhost/256x256/apps/drawhost.png")).actualSize(QSize(256, 256)),
             QSize(256, 256));
}

void HistoryWindowTests::aClientsSelectionStaysHighlightedWhileItAsks() {
    const ole::Ref<ole::Dispatch> app = m_host->application();
    const ole::Ref<ole::Dispatch> document = object(app.get(), "ActiveDocument");
    const ole::Ref<ole::Dispatch> sets = object(document.get(), "SelectionSets");
    ole::Variant name = text("Shown");
    const ole::Ref<ole::Dispatch> set = object(sets.get(), "Add", {name});
    ole::variantClear(name);
    QVERIFY(set);
    // A window polygon (mode 6) around the square 0..100 of the sample drawing.
    ole::Variant outline = doubles({-1, -1, 0, 101, -1, 0, 101, 101, 0, -1, 101, 0});
    QCOMPARE(call(set.get(), "SelectByPolygon", ole::invoke::kMethod, {outline, int32(6)}).status, ole::status::kOk);
    const std::vector<model::Handle> members = m_host->selectionSets().at(0).items;
    // At least two members, so that a highlight covering only one of them could not pass.
    QVERIFY(members.size() >= 2);
    // Sorted because the canvas's order does not matter here; only the set of handles is compared.
    const auto highlighted = [this] {
        std::vector<std::uint64_t> values(m_window->canvas().keptShown().begin(), m_window->canvas().keptShown().end());
        std::sort(values.begin(), values.end());
        return values;
    };
    std::vector<std::uint64_t> expected;
    for (const model::Handle h : members) {
        expected.push_back(h.value());
    }
    std::sort(expected.begin(), expected.end());
    QVERIFY(highlighted() == expected);
    // Shown as kept, not as a selection being made.
    QVERIFY(m_window->canvas().highlighted().empty());
    // Forces a frame, so that the counts read next describe the drawing with the selection already
    // shown.
    m_window->canvas().refreshNow();
    QCOMPARE(m_window->canvas().lastRenderStats().kept, members.size());
    QCOMPARE(m_window->canvas().lastRenderStats().highlighted, std::size_t(0));

    // A read and the question that follows leave them in view.
    QCOMPARE(call(set.get(), "Count", ole::invoke::kPropertyGet).status, ole::status::kOk);
    std::vector<std::uint64_t> whileAsked;
    // Sampled during the wait, when the person would be looking at the highlighted entities to
    // answer the question.
    m_loop->steps.push_back([&] { whileAsked = highlighted(); });
    const ole::Ref<ole::Dispatch> utility = object(document.get(), "Utility");
    ole::Variant question = text("Erase them? ");
    // The reply is not looked at: the step gives no answer, so the loop cancels the request.
    call(utility.get(), "GetInteger", ole::invoke::kMethod, {question});
    ole::variantClear(question);
    QVERIFY(whileAsked == expected);
    QVERIFY(highlighted() == expected);

    // Esc hides them, on the canvas and on the command line alike, until the client shows another set.
    for (QWidget* where :
         {static_cast<QWidget*>(&m_window->canvas()), static_cast<QWidget*>(m_window->commandLine().inputLine())}) {
        // Selected afresh on each pass, because Esc in the pass before has hidden the set.
        QCOMPARE(call(set.get(), "SelectByPolygon", ole::invoke::kMethod, {outline, int32(6)}).status,
                 ole::status::kOk);
        QVERIFY(highlighted() == expected);
        where->setFocus();
        QTest::keyClick(where, Qt::Key_Escape);
        QVERIFY(highlighted().empty());
        m_window->canvas().refreshNow();
        QCOMPARE(m_window->canvas().lastRenderStats().kept, std::size_t(0));
    }
    // Shown once more, so that Erase below has a highlight to take away.
    QCOMPARE(call(set.get(), "SelectByPolygon", ole::invoke::kMethod, {outline, int32(6)}).status, ole::status::kOk);
    ole::variantClear(outline);
    QVERIFY(highlighted() == expected);

    // Erasing them changes the drawing: nothing stays highlighted.
    QCOMPARE(call(set.get(), "Erase", ole::invoke::kMethod).status, ole::status::kOk);
    QVERIFY(highlighted().empty());
    QVERIFY(m_host->shownSelection().empty());
}

void HistoryWindowTests::aClientsSelectionShowsInThePropertiesPanel() {
    const ole::Ref<ole::Dispatch> app = m_host->application();
    const ole::Ref<ole::Dispatch> document = object(app.get(), "ActiveDocument");
    const ole::Ref<ole::Dispatch> sets = object(document.get(), "SelectionSets");
    ole::Variant name = text("Shown");
    const ole::Ref<ole::Dispatch> set = object(sets.get(), "Add", {name});
    ole::variantClear(name);
    QVERIFY(set);
    ole::Variant outline = doubles({-1, -1, 0, 101, -1, 0, 101, 101, 0, -1, 101, 0});
    QCOMPARE(call(set.get(), "SelectByPolygon", ole::invoke::kMethod, {outline, int32(6)}).status, ole::status::kOk);
    ole::variantClear(outline);
    const std::vector<model::Handle> members = m_host->selectionSets().at(0).items;
    QVERIFY(!members.empty());
    gui::PropertiesPanel& panel = m_window->propertiesPanel();
    // Compares the vectors as they are, so the panel must list the members in the set's own order.
    QVERIFY(panel.shownEntities() == members);
    // The panel fills its table later, from the event loop. Looking for the colour row before that
    // could find an outdated table.
    QTRY_VERIFY(!panel.refreshPending());
    // A colour given there goes to every member, and the panel keeps them though the host lets them go.
    const int colour = panel.rowOf({model::Property::Colour});
    QVERIFY(colour >= 0);
    // Changing the item's text is what finishing an edit in the cell does, so the panel applies it
    // as a person's entry; 2 is yellow.
    panel.table().item(colour, gui::PropertiesPanel::Value)->setText(QStringLiteral("2"));
    for (const model::Handle h : members) {
        QCOMPARE(m_host->drawing().find(h)->colour, model::colour::kYellow);
    }
    QVERIFY(m_host->shownSelection().empty());
    QVERIFY(panel.shownEntities() == members);
    // One undo step named after the panel and the property, however many members were changed.
    QCOMPARE(m_window->undoAction().text(), QStringLiteral("&Undo Properties: Colour"));

    // The panel kept the entities after the host let them go, so it must drop them itself when Esc
    // is pressed on the command line.
    m_window->commandLine().inputLine()->setFocus();
    QTest::keyClick(m_window->commandLine().inputLine(), Qt::Key_Escape);
    QVERIFY(panel.shownEntities().empty());
}

// Supplies main() with a QApplication and runs the slots above. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(HistoryWindowTests)
#include "history_tests.moc"
