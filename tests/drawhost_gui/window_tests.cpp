// drawhost's main window: File > New, Open, Save and Save As through the dialog seam (a failed open
// changes nothing, a changed drawing is never set aside without asking), the sample drawing on screen with a screenshot
// for people, the status bar and title, and the call log as a table.

#include "drawhost/gui/main_window.h"
#include "drawhost/gui/palette.h"
#include "drawhost/gui/window.h"
#include "drawhost/input/session.h"
#include "drawhost/io/dxf.h"
#include "drawhost/io/sample.h"
#include "drawhost/model/selection.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolButton>
#include <QWindow>
#include <QtTest>

#include <functional>
#include <optional>
#include <vector>

using namespace drawhost;

namespace {

// Drives the main window as a person would, through its menus, close box and mouse, and checks the
// drawing, the title, the files on disk and the call log table. The dialogs are replaced by a
// recorder that gives prepared answers and notes each question, so a test can tell what was asked
// and how often. Input requests run on a loop that plays prepared steps and then cancels. Each
// test gets a new sample drawing, session, window and temporary folder. Files opened by the menu
// are read in the background, so those tests wait until loading has ended before they look.
class RecordingDialogs final : public gui::Dialogs {
public:
    struct Shown {
        QString title;
        QString text;
    };
    QString openPath;
    QString savePath;
    QList<Shown> errors;
    // Cancel is the starting answer, so a question a test did not prepare for stops the command
    // instead of dropping the drawing's change.
    gui::SaveChanges changesAnswer = gui::SaveChanges::Cancel;
    QStringList askedAboutChanges; // the names "Save changes to NAME?" named
    bool takeSaveAs = false;
    QList<QStringList> offeredSaveAs; // the losses each offer listed
    // Counted so a test can tell a save to the known file from one that asked for a path, even
    // when both would end in the same place.
    int savePathsAsked = 0;

    gui::SaveChanges askSaveChanges(QWidget*, const QString& name) override {
        askedAboutChanges.append(name);
        return changesAnswer;
    }
    bool offerSaveAs(QWidget*, const QString&, const QStringList& losses) override {
        offeredSaveAs.append(losses);
        return takeSaveAs;
    }
    QString askOpenPath(QWidget*) override { return openPath; }
    QString askSavePath(QWidget*, const QString&, const QString& format) override {
        ++savePathsAsked;
        saveFormats.append(format);
        return savePath;
    }
    QStringList saveFormats; // the file type each Save As offered
    void showError(QWidget*, const QString& title, const QString& text) override { errors.append({title, text}); }
};

// Looks in the first menu of the bar, which has to stay the File menu. The text is compared with
// its ampersand, as in "&Save", so moving a shortcut letter makes the search return null.
QAction* fileCommand(const QMainWindow& window, const QString& text) {
    const QList<QAction*> fileMenu = window.menuBar()->actions().at(0)->menu()->actions();
    const auto found = std::find_if(fileMenu.begin(), fileMenu.end(), [&](QAction* a) { return a->text() == text; });
    return found != fileMenu.end() ? *found : nullptr;
}

// A failed QVERIFY returns from this helper alone: the test is marked as failed, but its caller
// goes on with whatever is on disk.
void writeFile(const QString& path, const QByteArray& content) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(content), content.size());
}

// Reads the file anew from disk, so the count tells what was saved and not what the window holds.
// A file that cannot be read throws io::DxfError.
int entityCountIn(const QString& path) {
    return int(io::readDxf(QFile::encodeName(path).toStdString()).drawing.size());
}

// A loop that answers by running the test's steps, then cancels.
class StepLoop final : public input::InputLoop {
public:
    // Set after the session exists, because the session is built on the loop. It must be set
    // before a request runs, since an unanswered request is cancelled through it.
    input::InputSession* session = nullptr;
    std::vector<std::function<void()>> steps;
    void runUntil(const std::function<bool()>& finished) override {
        // A step must not add steps: the loop walks this same vector, and growing it would
        // invalidate the walk. The steps after the one that finished the request are passed over.
        for (auto& step : steps) {
            if (!finished()) {
                step();
            }
        }
        // Used or not, the steps are gone after one request, so a later request in the same test
        // needs its own.
        steps.clear();
        // With nothing left to answer, the request would wait for good, so it is cancelled and
        // run() can return.
        if (!finished()) {
            session->cancel(input::CancelReason::InputRanOut);
        }
    }
    void wake() override {}
};

// Copies the entities, so a list taken before a command can be compared with the drawing after it.
std::vector<model::Entity> entitiesOf(const model::Drawing& d) { return {d.begin(), d.end()}; }

// The title as the native window has it, with the star for a changed drawing already in place.
// Before the widget has a native window there is no handle, and the result is empty.
QString shownTitle(const QWidget& w) { return w.windowHandle() != nullptr ? w.windowHandle()->title() : QString(); }

// The fields are set beside the JSON and are not taken from it, so a caller can let the two differ
// and see which one a column shows.
objects::CallRecord record(std::uint64_t seq, const char* object, const char* member, const char* json,
                           bool failed = false) {
    objects::CallRecord r;
    r.seq = seq;
    r.object = object;
    r.member = member;
    r.failed = failed;
    r.json = json;
    return r;
}

} // namespace

class WindowTests : public QObject {
    Q_OBJECT

private slots:
    // QtTest calls init() and cleanup() around every test function and, for tests with a table,
    // around every row, so no row sees what another did to the drawing or the window.
    void init();
    void cleanup();
    void failedOpenLeavesTheDrawingAsItWas_data();
    void failedOpenLeavesTheDrawingAsItWas();
    void saveAsThenOpenBringsTheDrawingBack();
    void documentNameFollowsOpenAndSaveAs();
    void openWaitsWhileAnInputRequestDoes();
    void saveAsOffersTheVersionTheDrawingIsWrittenIn_data();
    void saveAsOffersTheVersionTheDrawingIsWrittenIn();
    void changedDrawingAsksBeforeItIsSetAside_data();
    void changedDrawingAsksBeforeItIsSetAside();
    void saveDoesNotOverwriteWhatItCannotWriteBack_data();
    void saveDoesNotOverwriteWhatItCannotWriteBack();
    void saveAsAddsTheDxfExtension();
    void kindsNotShownAreToldAndStayInMessages_data();
    void kindsNotShownAreToldAndStayInMessages();
    void sampleDrawingIsShownInItsColours();
    void callLogRowsAreReadable_data();
    void callLogRowsAreReadable();
    void callLogColumnsFitWhatTheyShow();
    void openReadsInTheBackgroundWithProgress();
    void aLoadThatEndsWithoutTheFileKeepsTheDrawing_data();
    void aLoadThatEndsWithoutTheFileKeepsTheDrawing();
    void aLoadReadDuringAnInputRequestWaitsForItsEnd();
    void startFileIsReadWithTheWindowUp_data();
    void startFileIsReadWithTheWindowUp();
    void callLogShowsFloodsInOneBatch_data();
    void callLogShowsFloodsInOneBatch();
    void callLogBatchesComeAtMostThirtyTimesASecond();

private:
    std::unique_ptr<model::Drawing> m_drawing;
    std::unique_ptr<StepLoop> m_loop;
    std::unique_ptr<input::InputSession> m_session;
    std::unique_ptr<RecordingDialogs> m_dialogs;
    std::unique_ptr<gui::MainWindow> m_window;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void WindowTests::init() {
    m_drawing = std::make_unique<model::Drawing>(io::sampleDrawing());
    m_loop = std::make_unique<StepLoop>();
    m_session = std::make_unique<input::InputSession>(*m_loop, input::WhenInputRunsOut::Wait);
    // The loop and the session need each other: the session takes the loop when it is built, and
    // the loop gets the session here.
    m_loop->session = m_session.get();
    m_dialogs = std::make_unique<RecordingDialogs>();
    // The window works on this same drawing object, not on a copy, so the tests change m_drawing
    // directly and expect the title and the modified state to follow.
    m_window =
        std::make_unique<gui::MainWindow>(*m_drawing, m_session.get(), *m_dialogs, QStringLiteral("Drawing1.dxf"));
    m_window->show();
    // The window has to be on screen before a test reads its native title, takes a picture of it
    // or checks that a part of it is visible.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

// Taken down in the reverse order of use: the window goes before the dialogs, the session and the
// drawing it was given, and the session before the loop it was built on.
void WindowTests::cleanup() {
    m_window.reset();
    m_dialogs.reset();
    m_session.reset();
    m_loop.reset();
    m_drawing.reset();
    m_dir.reset();
}

void WindowTests::failedOpenLeavesTheDrawingAsItWas_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content"); // null: no such file
    QTest::addRow("no such file") << QStringLiteral("missing.dxf") << QByteArray();
    // The value after group code 10 must be a number and is the word "ten", so the file breaks
    // inside an entity and not in its outer structure.
    QTest::addRow("a bad number in an entity")
        << QStringLiteral("bad.dxf")
        << QByteArray("0\nSECTION\n2\nENTITIES\n0\nLINE\n8\n0\n10\nten\n20\n0\n0\nENDSEC\n0\nEOF\n");
    // The text stops after a group code without its value, and the section and the file are not
    // closed either.
    QTest::addRow("cut off in the middle")
        << QStringLiteral("short.dxf") << QByteArray("0\nSECTION\n2\nENTITIES\n0\nLINE\n10\n");
}

void WindowTests::failedOpenLeavesTheDrawingAsItWas() {
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    const QString path = m_dir->filePath(name);
    // A null array means that no file is written, which is not the same as an empty one; an empty
    // array would leave a file of no bytes.
    if (!content.isNull()) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    QString expectedReason;
    // The reason is taken from the reader itself, so the test holds the window to passing it on
    // and does not repeat its wording. If the reader accepts the file, the row is no use as a
    // failure and stops here.
    try {
        io::readDxf(QFile::encodeName(path).toStdString());
        QFAIL("the file was read");
    } catch (const io::DxfError& e) {
        expectedReason = QString::fromUtf8(e.what());
    }
    const std::vector<model::Entity> before = entitiesOf(*m_drawing);
    // The revision is noted beside the entities because equal entities alone would not show that
    // the drawing had been replaced and put back.
    const std::uint64_t revision = m_drawing->revision();
    const QString title = shownTitle(*m_window);

    m_dialogs->openPath = path;
    m_window->openAction().trigger();
    // trigger() returns while the file is still being read, so the errors below may be counted
    // only once loading has ended.
    QTRY_VERIFY(!m_window->isLoading()); // the file is read in the background

    QCOMPARE(m_dialogs->errors.size(), 1);
    QCOMPARE(m_dialogs->errors[0].title, QStringLiteral("Open drawing"));
    // The message names the file without its folder, and then gives the reader's reason on a line
    // of its own.
    QCOMPARE(m_dialogs->errors[0].text, QStringLiteral("Could not open %1:\n%2").arg(name, expectedReason));
    QCOMPARE(m_drawing->revision(), revision);
    QVERIFY(entitiesOf(*m_drawing) == before);
    QCOMPARE(shownTitle(*m_window), title);
    QVERIFY(m_window->filePath().isEmpty());
}

void WindowTests::saveAsThenOpenBringsTheDrawingBack() {
    // The sample came from no file, so the title starts with the name handed to the window's
    // constructor.
    QCOMPARE(shownTitle(*m_window), QStringLiteral("Drawing1.dxf - drawhost"));
    const QString path = m_dir->filePath(QStringLiteral("copy.dxf"));
    m_dialogs->savePath = path;
    const QList<QAction*> fileMenu = m_window->menuBar()->actions().at(0)->menu()->actions();
    QAction* saveAs = *std::find_if(fileMenu.begin(), fileMenu.end(),
                                    [](QAction* a) { return a->text() == QStringLiteral("Save &As..."); });
    saveAs->trigger();
    QVERIFY(m_dialogs->errors.isEmpty());
    QVERIFY(QFile::exists(path));
    QCOMPARE(shownTitle(*m_window), QStringLiteral("copy.dxf - drawhost"));

    // Noted after the save and before the extra line, so this is what the file holds.
    const std::vector<model::Entity> saved = entitiesOf(*m_drawing);
    model::Entity extra;
    extra.geometry = model::LineData{{0, 0, 0}, {1, 1, 0}};
    m_drawing->add(extra);
    QVERIFY(m_window->isWindowModified());

    // openFile has the file in place when it returns, without a wait. It takes the place of the
    // changed drawing although the dialogs would answer Cancel to a question.
    QVERIFY(m_window->openFile(path));
    QVERIFY(!m_window->isWindowModified());
    const std::vector<model::Entity> reopened = entitiesOf(*m_drawing);
    // The line added after the save must be gone, which shows that the file replaced the drawing
    // and was not added to it.
    QCOMPARE(reopened.size(), saved.size());
    for (std::size_t i = 0; i < saved.size(); ++i) {
        // Handles are expected back unchanged, so whatever refers to an entity by its handle still
        // finds it after a save and an open.
        QCOMPARE(reopened[i].handle, saved[i].handle);
        QCOMPARE(reopened[i].layer, saved[i].layer);
        QCOMPARE(reopened[i].colour, saved[i].colour);
        QCOMPARE(int(reopened[i].kind()), int(saved[i].kind()));
    }

    // A failed save says so and keeps the file the window knows.
    m_dialogs->savePath = m_dir->filePath(QStringLiteral("no/such/folder/x.dxf"));
    // The folder does not exist, so writing fails. The error is the first of this test, and the
    // window must go on naming the copy that was saved before.
    saveAs->trigger();
    QCOMPARE(m_dialogs->errors.size(), 1);
    QCOMPARE(m_dialogs->errors[0].title, QStringLiteral("Save drawing"));
    QVERIFY(m_dialogs->errors[0].text.startsWith(QStringLiteral("Could not save x.dxf:\n")));
    QCOMPARE(m_window->filePath(), path);
}

void WindowTests::documentNameFollowsOpenAndSaveAs() {
    // This test needs a host model, so it builds its own host and window on the fixture's session
    // and dialogs. The window shows the host's drawing, and the fixture's window stays aside.
    objects::HostModel host(io::sampleDrawing(), *m_session);
    gui::MainWindow window(host.drawing(), m_session.get(), *m_dialogs, QString::fromStdString(host.documentName()));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Held in an optional so the test can end the binding while the window and the host live on,
    // which the last part relies on.
    std::optional<gui::HostBinding> binding(std::in_place, window, host);
    const QList<QAction*> fileMenu = window.menuBar()->actions().at(0)->menu()->actions();
    QAction* saveAs = *std::find_if(fileMenu.begin(), fileMenu.end(),
                                    [](QAction* a) { return a->text() == QStringLiteral("Save &As..."); });

    // Folder and file name are Cyrillic, so the name has to come through the path's encoding, the
    // window's title and the host's std::string without loss.
    QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("Проекты")));
    m_dialogs->savePath = m_dir->filePath(QStringLiteral("Проекты/План этажа.dxf"));
    saveAs->trigger();
    QVERIFY(m_dialogs->errors.isEmpty());
    QCOMPARE(host.documentName(), std::string("План этажа.dxf"));
    QCOMPARE(shownTitle(window), QStringLiteral("План этажа.dxf - drawhost"));

    const QString other = m_dir->filePath(QStringLiteral("other.dxf"));
    // Written by the writer directly, so the window and the host have not met this name before the
    // Open command.
    io::writeDxf(io::sampleDrawing(), QFile::encodeName(other).toStdString());
    m_dialogs->openPath = other;
    window.openAction().trigger();
    QTRY_VERIFY(!window.isLoading());
    QVERIFY(m_dialogs->errors.isEmpty());
    QCOMPARE(host.documentName(), std::string("other.dxf"));
    QCOMPARE(shownTitle(window), QStringLiteral("other.dxf - drawhost"));

    // A failed open keeps the name; so does a save under a new name once the window is no longer bound.
    m_dialogs->openPath = m_dir->filePath(QStringLiteral("missing.dxf"));
    window.openAction().trigger();
    QTRY_VERIFY(!window.isLoading());
    QCOMPARE(m_dialogs->errors.size(), 1);
    QCOMPARE(host.documentName(), std::string("other.dxf"));
    // From here on the window no longer tells the host its file name: the title follows the next
    // save, while the host stays at the name it was last told.
    binding.reset();
    m_dialogs->savePath = m_dir->filePath(QStringLiteral("later.dxf"));
    saveAs->trigger();
    QCOMPARE(shownTitle(window), QStringLiteral("later.dxf - drawhost"));
    QCOMPARE(host.documentName(), std::string("other.dxf"));
}

void WindowTests::openWaitsWhileAnInputRequestDoes() {
    QVERIFY(m_window->openAction().isEnabled());
    bool enabledWhileWaiting = true;
    // The step runs inside run(), while the request is waiting, which is the one moment the action
    // can be seen switched off. The variable starts as true, so a step that did not run fails the
    // test.
    m_loop->steps.push_back([&] { enabledWhileWaiting = m_window->openAction().isEnabled(); });
    input::InputRequest::Setup setup;
    setup.prompt = "Point: ";
    input::InputRequest request(setup);
    // No step gives an answer, so the loop cancels the request and run() returns; after that Open
    // has to be enabled again.
    m_session->run(request);
    QVERIFY(!enabledWhileWaiting);
    QVERIFY(m_window->openAction().isEnabled());
}

// A drawing opened from a file and changed; then a command that would set it aside, and an answer to
// "Save changes to NAME?".
void WindowTests::changedDrawingAsksBeforeItIsSetAside_data() {
    QTest::addColumn<QString>("command"); // a File menu entry, or "close" for the window's close box
    QTest::addColumn<int>("answer");      // gui::SaveChanges
    QTest::addColumn<bool>("saveFails");  // the drawing's folder is gone by then
    QTest::addColumn<bool>("goesOn");     // the command was carried out
    QTest::addColumn<bool>("saved");      // the file on disk holds the change
    // The answers are kept as int, so the column needs no registration of the enum with Qt's meta
    // types.
    const int save = int(gui::SaveChanges::Save);
    const int discard = int(gui::SaveChanges::Discard);
    const int cancel = int(gui::SaveChanges::Cancel);
    QTest::addRow("quit, cancel") << "E&xit" << cancel << false << false << false;
    QTest::addRow("quit, discard") << "E&xit" << discard << false << true << false;
    QTest::addRow("quit, save") << "E&xit" << save << false << true << true;
    // The one row in which the answer was to save and the command must still not go on: leaving
    // after a failed save would lose the change.
    QTest::addRow("quit, save fails") << "E&xit" << save << true << false << false;
    QTest::addRow("close box, cancel") << "close" << cancel << false << false << false;
    QTest::addRow("close box, save") << "close" << save << false << true << true;
    QTest::addRow("open, cancel") << "&Open..." << cancel << false << false << false;
    QTest::addRow("open, save") << "&Open..." << save << false << true << true;
    QTest::addRow("new, cancel") << "&New" << cancel << false << false << false;
    QTest::addRow("new, discard") << "&New" << discard << false << true << false;
}

void WindowTests::changedDrawingAsksBeforeItIsSetAside() {
    QFETCH(QString, command);
    QFETCH(int, answer);
    QFETCH(bool, saveFails);
    QFETCH(bool, goesOn);
    QFETCH(bool, saved);
    // The drawing lies in a folder of its own, so that folder can be removed to make the save fail
    // while the temporary folder and the other file stay.
    QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("plans")));
    const QString path = m_dir->filePath(QStringLiteral("plans/floor.dxf"));
    io::writeDxf(io::sampleDrawing(), QFile::encodeName(path).toStdString());
    const QString other = m_dir->filePath(QStringLiteral("other.dxf"));
    // The file to open holds an empty drawing, so a size of 0 shows later that it was taken.
    io::writeDxf(model::Drawing(), QFile::encodeName(other).toStdString());
    QVERIFY(m_window->openFile(path));
    // Counted before the change, this is what the file must still hold in the rows that do not
    // save.
    const int onDisk = entityCountIn(path);
    model::Entity extra;
    extra.geometry = model::LineData{{0, 0, 0}, {1, 1, 0}};
    m_drawing->add(extra);
    const int changed = int(m_drawing->size());
    QCOMPARE(shownTitle(*m_window), QStringLiteral("floor.dxf* - drawhost"));
    if (saveFails) {
        // Removed only after the file was opened and the drawing changed, so nothing but the save
        // itself can fail.
        QVERIFY(QDir(m_dir->filePath(QStringLiteral("plans"))).removeRecursively());
    }
    bool closing = false;
    // The signal is watched beside the window's visibility, so a refused close must not have
    // announced itself either.
    connect(m_window.get(), &gui::MainWindow::closing, this, [&] { closing = true; });
    m_dialogs->changesAnswer = gui::SaveChanges(answer);
    m_dialogs->openPath = other;

    if (command == QStringLiteral("close")) {
        // The close box takes the same way: a close event the window may refuse.
        m_window->close();
    } else {
        QAction* action = fileCommand(*m_window, command);
        QVERIFY(action != nullptr);
        action->trigger();
    }
    // Matters for Open, which goes on reading after trigger() has returned; the other commands
    // start no read and pass at once.
    QTRY_VERIFY(!m_window->isLoading());

    // Exactly one question, with the file's name in it and without the star. Two would mean that
    // closing asks again on its way out.
    QCOMPARE(m_dialogs->askedAboutChanges, QStringList{QStringLiteral("floor.dxf")});
    QCOMPARE(m_dialogs->errors.size(), saveFails ? 1 : 0);
    QCOMPARE(m_dialogs->savePathsAsked, 0); // the drawing has its file
    if (!saveFails) {
        // Read from disk: the sample and one more line when the answer was to save, the sample
        // alone otherwise. The check is left out where the folder is gone.
        QCOMPARE(entityCountIn(path), saved ? changed : onDisk);
    }
    const bool closes = command == QStringLiteral("close") || command == QStringLiteral("E&xit");
    if (!goesOn) {
        // Everything kept: the window, the change and the file the window knows.
        QVERIFY(m_window->isVisible());
        QVERIFY(!closing);
        QCOMPARE(int(m_drawing->size()), changed);
        QCOMPARE(shownTitle(*m_window), QStringLiteral("floor.dxf* - drawhost"));
        QCOMPARE(m_window->filePath(), path);
    } else if (closes) {
        QVERIFY(!m_window->isVisible());
        QVERIFY(closing);
    } else if (command == QStringLiteral("&Open...")) {
        // Having the other file and no entities shows that the open went on after the question and
        // did not stop at the save.
        QCOMPARE(m_window->filePath(), other);
        QCOMPARE(int(m_drawing->size()), 0);
    } else {
        QCOMPARE(int(m_drawing->size()), 0);
        // A new drawing has no file, and the title returns to the name the window was given at its
        // start.
        QVERIFY(m_window->filePath().isEmpty());
        QCOMPARE(shownTitle(*m_window), QStringLiteral("Drawing1.dxf - drawhost"));
    }

    // An unchanged drawing is set aside without a question.
    if (!closes && goesOn) {
        // Open and New have both left an unchanged drawing here. The earlier question is cleared
        // first, so the list shows only what this second New asks.
        m_dialogs->askedAboutChanges.clear();
        fileCommand(*m_window, QStringLiteral("&New"))->trigger();
        QVERIFY(m_dialogs->askedAboutChanges.isEmpty());
    }
}

void WindowTests::kindsNotShownAreToldAndStayInMessages_data() {
    QTest::addColumn<bool>("atStart"); // read by drawhost before the window existed (--open)
    QTest::addRow("opened in the window") << false;
    QTest::addRow("opened at start") << true;
}

void WindowTests::kindsNotShownAreToldAndStayInMessages() {
    QFETCH(bool, atStart);
    const QString path = m_dir->filePath(QStringLiteral("unknown.dxf"));
    // The entity's first line is the fifth of the file: 0, SECTION, 2 and ENTITIES come before it.
    // The second one stands after the line entity, so the two have to be gathered under one
    // message with a count of 2.
    writeFile(path, "0\nSECTION\n2\nENTITIES\n0\nWIDGETX\n8\n0\n0\nLINE\n8\n0\n10\n0\n20\n0\n11\n1\n21\n1\n"
                    "0\nWIDGETX\n8\n0\n0\nENDSEC\n0\nEOF\n");
    if (atStart) {
        io::ReadResult read = io::readDxf(QFile::encodeName(path).toStdString());
        *m_drawing = std::move(read.drawing);
        // At start the drawing is filled before the window is told of it, so the path, the losses
        // and the reader's report are handed over separately. The same notice is expected as from
        // openFile.
        m_window->adoptFile(path, read.lostOnSave, read.report);
    } else {
        QVERIFY(m_window->openFile(path));
    }
    const QString line = QStringLiteral("line 5: 2 WIDGETX entities not shown (not supported; kept as read)");
    QMessageBox* notice = m_window->unshownNotice();
    // Checked before use, since the window returns null when it has no notice to show.
    QVERIFY(notice != nullptr);
    QVERIFY(notice->isVisible());
    QCOMPARE(notice->windowModality(), Qt::NonModal);
    QVERIFY2(notice->informativeText().startsWith(line), qPrintable(notice->informativeText()));
    QVERIFY(m_window->isActiveWindow() || !notice->isModal()); // the drawing stays usable
    // The panel puts the file's name before the same line, so messages from several files can be
    // told apart.
    QCOMPARE(m_window->messages().toPlainText(), QStringLiteral("unknown.dxf: ") + line);

    // A file with nothing unshown closes the old notice; the panel keeps what it was told.
    const QString clean = m_dir->filePath(QStringLiteral("clean.dxf"));
    // The same line entity without the unknown kind. Opening it takes the notice away, while the
    // line from the first file has to stay in the panel.
    writeFile(clean, "0\nSECTION\n2\nENTITIES\n0\nLINE\n8\n0\n10\n0\n20\n0\n11\n1\n21\n1\n0\nENDSEC\n0\nEOF\n");
    QVERIFY(m_window->openFile(clean));
    QVERIFY(m_window->unshownNotice() == nullptr);
    QVERIFY(m_window->messages().toPlainText().contains(line));
}

void WindowTests::saveDoesNotOverwriteWhatItCannotWriteBack_data() {
    QTest::addColumn<bool>("atStart"); // read by drawhost before the window existed (--open)
    QTest::addRow("opened in the window") << false;
    QTest::addRow("opened at start") << true;
}

void WindowTests::saveDoesNotOverwriteWhatItCannotWriteBack() {
    QFETCH(bool, atStart);
    // Text after the end-of-file marker: kept by nothing, so writing back would drop it.
    const QString path = m_dir->filePath(QStringLiteral("mixed.dxf"));
    const QByteArray content("0\nSECTION\n2\nENTITIES\n0\nLINE\n8\n0\n10\n0\n20\n0\n11\n1\n21\n1\n"
                             "0\nENDSEC\n0\nEOF\nnotes of another program\n");
    writeFile(path, content);
    if (atStart) {
        io::ReadResult read = io::readDxf(QFile::encodeName(path).toStdString());
        *m_drawing = std::move(read.drawing);
        // The reader must already have listed the loss; otherwise the window would have nothing to
        // warn of and the test would prove nothing.
        QVERIFY(!read.lostOnSave.empty());
        // Adopting the file gives the window its name without marking the drawing as changed, so
        // the title has no star.
        m_window->adoptFile(path, read.lostOnSave);
        QCOMPARE(shownTitle(*m_window), QStringLiteral("mixed.dxf - drawhost"));
    } else {
        QVERIFY(m_window->openFile(path));
    }
    model::Entity extra;
    extra.geometry = model::LineData{{0, 0, 0}, {1, 1, 0}};
    // The change gives Save something to write, and isModified() below shows whether it was
    // written.
    m_drawing->add(extra);
    QAction* save = fileCommand(*m_window, QStringLiteral("&Save"));
    QVERIFY(save != nullptr);

    const QString copy = m_dir->filePath(QStringLiteral("copy.dxf"));
    m_dialogs->savePath = copy;
    // First the offer is refused. Save must then do nothing more: one offer with one loss that
    // names the EOF marker, no path asked for, and the drawing still changed.
    m_dialogs->takeSaveAs = false;
    save->trigger();
    QCOMPARE(m_dialogs->offeredSaveAs.size(), 1);
    QCOMPARE(m_dialogs->offeredSaveAs[0].size(), 1);
    QVERIFY2(m_dialogs->offeredSaveAs[0][0].contains(QStringLiteral("EOF")),
             qPrintable(m_dialogs->offeredSaveAs[0][0]));
    QCOMPARE(m_dialogs->savePathsAsked, 0);
    QVERIFY(m_window->isModified());

    // Now the offer is taken, and the same Save command goes on as Save As: it asks for a path
    // once and the window moves to the copy.
    m_dialogs->takeSaveAs = true;
    save->trigger();
    QCOMPARE(m_dialogs->savePathsAsked, 1);
    QCOMPARE(m_window->filePath(), copy);
    QVERIFY(!m_window->isModified());
    // The file's own line and the added one.
    QCOMPARE(entityCountIn(copy), 2);
    QFile original(path);
    QVERIFY(original.open(QIODevice::ReadOnly));
    // Compared byte for byte, with the text after the marker, so neither of the two saves may have
    // touched the first file.
    QCOMPARE(original.readAll(), content);

    // The new file holds exactly what the drawing does: saving to it asks nothing.
    m_drawing->add(extra);
    // The copy has no losses, so this Save writes straight to it: the offers stay at two and the
    // file goes from 2 to 3 entities.
    save->trigger();
    QCOMPARE(m_dialogs->offeredSaveAs.size(), 2);
    QCOMPARE(entityCountIn(copy), 3);
}

// Save As offers the version drawhost writes the drawing in: its own 2007 for a drawing of its own, and a
// file's own version once it is read (which keeps what drawhost does not show).
void WindowTests::saveAsOffersTheVersionTheDrawingIsWrittenIn_data() {
    QTest::addColumn<QByteArray>("acadver"); // of the file opened first; empty for none
    QTest::addColumn<QString>("format");
    QTest::addRow("a drawing of its own") << QByteArray() << "DXF, AutoCAD 2007 (AC1021) (*.dxf)";
    QTest::addRow("an R12 file") << QByteArray("AC1009") << "DXF, AutoCAD R12 (AC1009) (*.dxf)";
    QTest::addRow("a 2000 file") << QByteArray("AC1015") << "DXF, AutoCAD 2000 (AC1015) (*.dxf)";
    // A version without a product name is still offered by its number, and it is still the version
    // written.
    QTest::addRow("a version drawhost has no name for") << QByteArray("AC1099") << "DXF, version AC1099 (*.dxf)";
}

void WindowTests::saveAsOffersTheVersionTheDrawingIsWrittenIn() {
    QFETCH(QByteArray, acadver);
    QFETCH(QString, format);
    // With an empty version no file is opened, and the fixture's sample stands for a drawing that
    // came from nowhere.
    if (!acadver.isEmpty()) {
        const QString path = m_dir->filePath(QStringLiteral("in.dxf"));
        writeFile(path, "  0\nSECTION\n  2\nHEADER\n  9\n$ACADVER\n  1\n" + acadver +
                            "\n  0\nENDSEC\n  0\nSECTION\n  2\nENTITIES\n  0\nENDSEC\n  0\nEOF\n");
        QVERIFY(m_window->openFile(path));
    }
    m_dialogs->savePath = m_dir->filePath(QStringLiteral("out.dxf"));
    fileCommand(*m_window, QStringLiteral("Save &As..."))->trigger();
    QVERIFY(m_dialogs->errors.isEmpty());
    // The whole list is compared, so it also says that Save As asked for a path once.
    QCOMPARE(m_dialogs->saveFormats, QStringList{format});
    QFile out(m_dialogs->savePath);
    QVERIFY(out.open(QIODevice::ReadOnly));
    // The offered name alone could be wrong about the file, so the version is looked up in what
    // was written: an AC1009 file has to come out as AC1009, the sample as AC1021.
    QVERIFY(out.readAll().contains("$ACADVER\n  1\n" + (acadver.isEmpty() ? QByteArray("AC1021") : acadver)));
}

void WindowTests::saveAsAddsTheDxfExtension() {
    m_dialogs->savePath = m_dir->filePath(QStringLiteral("plan"));
    // The chosen name has no ending. The window must add it before writing and remember the full
    // name, so that a later save goes to the same file; nothing may be left under the bare name.
    fileCommand(*m_window, QStringLiteral("Save &As..."))->trigger();
    QVERIFY(m_dialogs->errors.isEmpty());
    QCOMPARE(m_window->filePath(), m_dir->filePath(QStringLiteral("plan.dxf")));
    QVERIFY(QFile::exists(m_dir->filePath(QStringLiteral("plan.dxf"))));
    QVERIFY(!QFile::exists(m_dir->filePath(QStringLiteral("plan"))));
    QCOMPARE(shownTitle(*m_window), QStringLiteral("plan.dxf - drawhost"));
}

void WindowTests::sampleDrawingIsShownInItsColours() {
    gui::Canvas& canvas = m_window->canvas();
    // Screen positions from the view are used directly as positions in this picture, so the test
    // counts on one image pixel per logical pixel.
    const QImage image = canvas.grab().toImage();
    const gui::ViewTransform& view = canvas.view();
    // Accepts the colour anywhere in a square of three pixels, because rounding may put a thin
    // line one pixel off. There is no check of the image's edge, so the points asked for must lie
    // inside it.
    auto colourNear = [&](model::Point2 at, QRgb colour) {
        const QPoint p = view.toScreen(at).toPoint();
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                if (image.pixel(p + QPoint(dx, dy)) == colour) {
                    return true;
                }
            }
        }
        return false;
    };
    // The line through (50, 50) lies on layer "Centre", which is red; the circle at (25, 25) is blue of
    // its own; the text on layer "Notes" magenta.
    QVERIFY(colourNear({50, 50}, qRgb(255, 0, 0)));
    QVERIFY(colourNear({40, 60}, qRgb(255, 0, 0)));
    QVERIFY(colourNear({35, 25}, qRgb(0, 0, 255)));
    // Background where nothing lies within a few pixels.
    const model::Point2 empty{50, 70};
    // First makes sure that the point is empty in the drawing as well: three pixels divided by the
    // scale are the search distance in units. If the sample gets an entity here, this line fails
    // and not the pixel check.
    QVERIFY(!model::pickAt(*m_drawing, empty, 3 / view.scale()));
    const QPoint e = view.toScreen(empty).toPoint();
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            QCOMPARE(QColor(image.pixel(e + QPoint(dx, dy))), QColor(gui::backgroundRgb(gui::Background::Dark)));
        }
    }
    // The whole sample is in view.
    const model::Box extents = gui::drawingExtents(*m_drawing);
    const model::Box visible = view.visibleBox();
    QVERIFY(visible.minX <= extents.minX && visible.maxX >= extents.maxX && visible.minY <= extents.minY &&
            visible.maxY >= extents.maxY);

    // The status bar follows the cursor in drawing units.
    const QPoint cursor = view.toScreen({12.5, -3.25}).toPoint();
    QMouseEvent move(QEvent::MouseMove, QPointF(cursor), QPointF(canvas.mapToGlobal(cursor)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    // Sent to the canvas directly, so the real pointer and its place on the screen have no part in
    // the test.
    QApplication::sendEvent(&canvas, &move);
    const model::Point2 at = view.toDrawing(cursor);
    QCOMPARE(m_window->coordinates().text(), QStringLiteral("%1, %2").arg(at.x, 0, 'f', 4).arg(at.y, 0, 'f', 4));

    const QString shot = QStringLiteral(DRAWHOST_TEST_OUTPUT_DIR "/drawhost_window.png");
    // The picture is for people to look at. The test asks only that it could be written.
    QVERIFY(m_window->grab().save(shot));

    // View > Zoom extents brings the whole drawing back after zooming in.
    auto showsAll = [&] {
        const model::Box v = canvas.view().visibleBox();
        return v.minX <= extents.minX && v.maxX >= extents.maxX && v.minY <= extents.minY && v.maxY >= extents.maxY;
    };
    // Twenty times closer near a corner pushes part of the sample out of view. The check after it
    // makes sure of that, so the menu command has something to bring back.
    canvas.zoomAt(QPointF(10, 10), 20);
    QVERIFY(!showsAll());
    const QList<QAction*> menus = m_window->menuBar()->actions();
    const QList<QAction*> viewMenu =
        (*std::find_if(menus.begin(), menus.end(), [](QAction* a) { return a->text() == QStringLiteral("&View"); }))
            ->menu()
            ->actions();
    (*std::find_if(viewMenu.begin(), viewMenu.end(), [](QAction* a) {
        return a->text() == QStringLiteral("Zoom &extents");
    }))->trigger();
    QVERIFY(showsAll());
}

// Types are shown as four hexadecimal digits: 10 as 0x000A, and 8197, which is 8192 + 5, as
// 0x2005. The invoke number 1 reads as "method" and 4 as "put", and a value of type 0 leaves the
// Result cell empty.
void WindowTests::callLogRowsAreReadable_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<bool>("failed");
    QTest::addColumn<QStringList>("cells"); // Call, Arguments, Written back, Result
    QTest::addRow("a method with a missing base point and a prompt")
        << QStringLiteral(R"({"seq":7,"object":"Utility","member":"GetPoint","invoke":1,)"
                          R"("args":[{"entry":1,"vt":10,"value":2147614724},{"entry":0,"vt":8,"value":"Pick: "}],)"
                          R"("named":[],"byrefOut":[],"result":{"vt":8197,"value":[10,20.5,0]}})")
        << false << QStringList{"method", R"(0x000A missing; 0x0008 "Pick: ")", "", "0x2005 [10, 20.5, 0]"};
    // The entries count from the last argument, but the cell counts from the first. With three
    // arguments entry 2 is number 3 - 2 = 1 and entry 1 is number 2, which is how the row gets "1
    // = " and "2 = ".
    QTest::addRow("an entity written back through a reference")
        << QStringLiteral(R"({"seq":8,"object":"Utility","member":"GetEntity","invoke":1,"args":[)"
                          R"({"entry":2,"vt":16396,"ref":{"vt":9,"value":null}},)"
                          R"({"entry":1,"vt":16396,"ref":{"vt":0,"value":null}},)"
                          R"({"entry":0,"vt":8,"value":"Select: "}],)"
                          R"("named":[],"byrefOut":[{"entry":2,"vt":9,"value":"Entity 1A3"},)"
                          R"({"entry":1,"vt":8197,"value":[1,2,0]}],"result":{"vt":0,"value":null}})")
        << false
        << QStringList{"method", R"(0x400C -> 0x0009 Nothing; 0x400C -> 0x0000 null; 0x0008 "Select: ")",
                       "1 = 0x0009 Entity 1A3; 2 = 0x2005 [1, 2, 0]", ""};
    // The record has an error in place of a result, so the Result column shows it, with the status
    // 2147614729 written as 0x80020009.
    QTest::addRow("a property write refused by the host")
        << QStringLiteral(R"({"seq":9,"object":"Entity 1A3","member":"Color","invoke":4,)"
                          R"("args":[{"entry":0,"vt":3,"value":300}],"named":[-3],"byrefOut":[],)"
                          R"("error":{"status":2147614729,"description":"Color: 300 is not a colour number"}})")
        << true << QStringList{"put", "0x0003 300", "", "error 0x80020009: Color: 300 is not a colour number"};
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, and 18446744073709551615 is the
    // largest unsigned 64-bit number. Reading the JSON numbers as doubles would change their last
    // digits. The array lists its first elements and its full count.
    QTest::addRow("64-bit integers and currency with every digit, zero, an abridged array")
        << QStringLiteral(R"({"seq":10,"object":"Utility","member":"Prompt","invoke":1,"args":[)"
                          R"({"entry":4,"vt":20,"value":9007199254740993},)"
                          R"({"entry":3,"vt":21,"value":18446744073709551615},)"
                          R"({"entry":2,"vt":6,"value":-922337203685477.5808},)"
                          R"({"entry":1,"vt":5,"value":0},)"
                          R"({"entry":0,"vt":8197,"value":{"count":4000002,"first":[0.25,1e+300]}}],)"
                          R"("named":[],"byrefOut":[],"result":{"vt":3,"value":-2147483648}})")
        << false
        << QStringList{"method",
                       "0x0014 9007199254740993; 0x0015 18446744073709551615; 0x0006 -922337203685477.5808; "
                       "0x0005 0; 0x2005 [0.25, 1e+300, …] (4000002 elements)",
                       "", "0x0003 -2147483648"};
}

void WindowTests::callLogRowsAreReadable() {
    QFETCH(QString, json);
    QFETCH(bool, failed);
    QFETCH(QStringList, cells);
    gui::CallLogModel& log = m_window->callLog();
    log.append(record(7, "Utility", "Member", json.toUtf8().constData(), failed));
    QCOMPARE(log.rowCount(), 1);
    auto cell = [&](int column) { return log.data(log.index(0, column)).toString(); };
    // The JSON of the other rows says 8, 9 and 10, and the column must still show 7: the number
    // comes from the record's own field.
    QCOMPARE(cell(gui::CallLogModel::Seq), QStringLiteral("7"));
    QCOMPARE(cell(gui::CallLogModel::Call), cells[0]);
    QCOMPARE(cell(gui::CallLogModel::Arguments), cells[1]);
    QCOMPARE(cell(gui::CallLogModel::WrittenBack), cells[2]);
    QCOMPARE(cell(gui::CallLogModel::Result), cells[3]);
    // The text colour is set for failed calls alone; for the others the role has no value and the
    // view keeps its normal colour.
    QCOMPARE(log.data(log.index(0, 0), Qt::ForegroundRole).isValid(), failed);
    QCOMPARE(m_window->callLogView().model(), &log);
}

namespace {

// Unlike the rows above, the number in the JSON and the number of the record agree here, so the
// floods below are told apart by it.
objects::CallRecord numbered(std::uint64_t seq) {
    const std::string json = R"({"seq":)" + std::to_string(seq) +
                             R"(,"object":"Application","member":"Name","invoke":2,"args":[],"named":[],)"
                             R"("byrefOut":[],"result":{"vt":8,"value":"drawhost"}})";
    return record(seq, "Application", "Name", json.c_str());
}

// The sequence numbers the table shows, top to bottom.
std::vector<std::uint64_t> shownSeqs(const gui::CallLogModel& log) {
    std::vector<std::uint64_t> seqs;
    for (int row = 0; row < log.rowCount(); ++row) {
        // Read back from the cell's text, so it checks what a person sees. Text that is not a
        // number would come out as 0 and break the comparison.
        seqs.push_back(log.data(log.index(row, gui::CallLogModel::Seq)).toString().toULongLong());
    }
    return seqs;
}

// Both ends belong to the range; range(8, 10) is 8, 9, 10.
std::vector<std::uint64_t> range(std::uint64_t first, std::uint64_t last) {
    std::vector<std::uint64_t> seqs;
    for (std::uint64_t s = first; s <= last; ++s) {
        seqs.push_back(s);
    }
    return seqs;
}

// The view shows the table's last row, wholly.
bool showsLastRow(const QTableView& view) {
    const QAbstractItemModel& model = *view.model();
    // The last row's rectangle must lie wholly inside the viewport and the scroll bar must stand
    // at its end, so a row that is half cut off does not count.
    const QRect last = view.visualRect(model.index(model.rowCount() - 1, 0));
    return view.viewport()->rect().contains(last) &&
           view.verticalScrollBar()->value() == view.verticalScrollBar()->maximum();
}

} // namespace

// Each column (but the last, which takes the rest) widens to its longest text in view, and keeps that
// width; a text longer than any column may be is cut, not given the whole table.
void WindowTests::callLogColumnsFitWhatTheyShow() {
    gui::CallLogModel& log = m_window->callLog();
    QTableView& view = m_window->callLogView();
    // The set's name is made long enough to need a wide column, and the argument of 400 letters is
    // longer than a column is allowed to show.
    const QString setName = QStringLiteral("SelectionSet ") + QString(24, QLatin1Char('S'));
    const QString arguments = QString(400, QLatin1Char('a'));
    const std::string json = R"({"seq":1,"object":")" + setName.toStdString() +
                             R"(","member":"SelectByPolygon","invoke":1,"args":[{"entry":0,"vt":8,"value":")" +
                             arguments.toStdString() +
                             R"("}],"named":[],"byrefOut":[],"result":{"vt":0,"value":null}})";
    log.append(record(1, setName.toUtf8().constData(), "SelectByPolygon", json.c_str()));
    // Measured with the view's own font from the text the model returns, so the expected width
    // does not depend on the machine's fonts.
    const auto textWidth = [&](int column) {
        return view.fontMetrics().horizontalAdvance(log.data(log.index(0, column)).toString());
    };
    for (const int column : {int(gui::CallLogModel::Object), int(gui::CallLogModel::Member)}) {
        QVERIFY2(
            view.columnWidth(column) >= textWidth(column),
            qPrintable(QStringLiteral("%1: %2 < %3").arg(column).arg(view.columnWidth(column)).arg(textWidth(column))));
    }
    // The long argument is cut, yet the column keeps room for 40 average characters, so it stays
    // readable.
    QVERIFY(view.columnWidth(gui::CallLogModel::Arguments) < textWidth(gui::CallLogModel::Arguments));
    QVERIFY(view.columnWidth(gui::CallLogModel::Arguments) >= view.fontMetrics().averageCharWidth() * 40);

    const int objectWidth = view.columnWidth(gui::CallLogModel::Object);
    // This record's object name is much shorter. The column must not shrink to it, or the table
    // would jump about while calls arrive.
    log.append(numbered(2));
    QCOMPARE(view.columnWidth(gui::CallLogModel::Object), objectWidth);
}

namespace {

// A file of `n` lines (each a little apart), written into `dir`.
QString linesFile(const QTemporaryDir& dir, const QString& name, int n) {
    // n must not be negative, since it becomes the vector's size. The entities are handed to the
    // drawing in one call and written by the same writer the window uses.
    std::vector<model::Entity> lines(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        lines[std::size_t(i)].geometry = model::LineData{{double(i), 0, 0}, {double(i) + 0.5, 1, 0}};
    }
    model::Drawing d;
    d.addAll(std::move(lines));
    const QString path = dir.filePath(name);
    io::writeDxf(d, QFile::encodeName(path).toStdString());
    return path;
}

} // namespace

// File > Open: the window shows a progress bar with a Cancel button and offers no other Open or New
// while the file is read; the drawing stays the old one until the read ends, then is the file's.
void WindowTests::openReadsInTheBackgroundWithProgress() {
    const QString path = linesFile(*m_dir, QStringLiteral("lines.dxf"), 60000);
    QSignalSpy finished(m_window.get(), &gui::MainWindow::loadFinished);
    std::vector<int> progress;
    // Every value the bar takes is kept, so the order of the progress can be judged after the
    // read.
    connect(&m_window->loadProgress(), &QProgressBar::valueChanged, this, [&](int v) { progress.push_back(v); });
    const std::vector<model::Entity> before = entitiesOf(*m_drawing);
    m_dialogs->openPath = path;
    m_window->openAction().trigger();

    // These checks run before the test returns to the event loop. What they describe is the window
    // right after the command, with the read started and its result not yet taken.
    QVERIFY(m_window->isLoading());
    QVERIFY(m_window->loadProgress().isVisible());
    QVERIFY(m_window->cancelLoadButton().isVisible());
    // The percent sign with p is the progress bar's own placeholder, so the format is compared
    // before Qt puts the number in.
    QCOMPARE(m_window->loadProgress().format(), QStringLiteral("Reading lines.dxf: %p%"));
    QVERIFY(!m_window->openAction().isEnabled());
    // New is switched off too: it would replace the drawing that the file is about to replace.
    QVERIFY(!m_window->newAction().isEnabled());
    QVERIFY(entitiesOf(*m_drawing) == before);

    // Waits for the signal and not for isLoading(), so the result it carries can be checked: true
    // means that the file was taken.
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
    QCOMPARE(finished[0][0].toBool(), true);
    QCOMPARE(int(m_drawing->size()), 60000);
    QCOMPARE(m_window->filePath(), path);
    QCOMPARE(shownTitle(*m_window), QStringLiteral("lines.dxf - drawhost"));
    QVERIFY(!m_window->isModified());
    QVERIFY(m_dialogs->errors.isEmpty());
    QVERIFY(!m_window->isLoading());
    QVERIFY(!m_window->loadProgress().isVisible());
    QVERIFY(!m_window->cancelLoadButton().isVisible());
    QVERIFY(m_window->openAction().isEnabled());
    QVERIFY(m_window->newAction().isEnabled());
    // Checked first, because back() below needs at least one value.
    QVERIFY(!progress.empty());
    // Progress may stand still but not go back, and it has to end at 1000, the full bar.
    QVERIFY(std::is_sorted(progress.begin(), progress.end()));
    QCOMPARE(progress.back(), 1000);
}

// The read is cancelled (by the button), or the drawing was changed meanwhile and the person keeps the
// change: the drawing, its file and its title stay, and no error is shown. Discarding the change takes
// the file.
void WindowTests::aLoadThatEndsWithoutTheFileKeepsTheDrawing_data() {
    QTest::addColumn<bool>("cancel");    // the Cancel button is pressed
    QTest::addColumn<int>("answer");     // to "Save changes?" when the drawing was changed meanwhile; -1: unchanged
    QTest::addColumn<bool>("takesFile"); // the file's drawing is shown in the end
    QTest::addRow("cancelled") << true << -1 << false;
    // Discard is prepared here but must not be asked for: a cancelled read has no drawing to
    // offer, so there is no question to answer.
    QTest::addRow("cancelled after a change") << true << int(gui::SaveChanges::Discard) << false;
    QTest::addRow("changed meanwhile, kept") << false << int(gui::SaveChanges::Cancel) << false;
    QTest::addRow("changed meanwhile, discarded") << false << int(gui::SaveChanges::Discard) << true;
}

void WindowTests::aLoadThatEndsWithoutTheFileKeepsTheDrawing() {
    QFETCH(bool, cancel);
    QFETCH(int, answer);
    QFETCH(bool, takesFile);
    const QString path = linesFile(*m_dir, QStringLiteral("lines.dxf"), 20000);
    QSignalSpy finished(m_window.get(), &gui::MainWindow::loadFinished);
    const QString title = shownTitle(*m_window);
    QVERIFY(m_window->startOpening(path));
    // The second call is refused and must leave the first read running, which the single
    // loadFinished below depends on.
    QVERIFY(!m_window->startOpening(path)); // one read at a time
    if (answer >= 0) {
        model::Entity extra;
        extra.geometry = model::LineData{{0, 0, 0}, {1, 1, 0}};
        // Changed while the file is being read, so the window has to ask when the read ends and
        // not when it starts.
        m_drawing->add(extra);
        m_dialogs->changesAnswer = gui::SaveChanges(answer);
    }
    // Taken after the change, so keeping the drawing means keeping the added line too.
    const std::vector<model::Entity> before = entitiesOf(*m_drawing);
    const std::uint64_t revision = m_drawing->revision();
    if (cancel) {
        // Pressed before the read's result is taken, however fast the read was.
        QTest::mouseClick(&m_window->cancelLoadButton(), Qt::LeftButton);
    }
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
    QCOMPARE(finished[0][0].toBool(), takesFile);
    QVERIFY(m_dialogs->errors.isEmpty());
    // One question when the drawing was changed and the read was allowed to end, none otherwise.
    // It is asked for Discard as for Cancel; the answer then decides whether the file is taken.
    QCOMPARE(m_dialogs->askedAboutChanges.size(), !cancel && answer >= 0 ? 1 : 0);
    QVERIFY(!m_window->isLoading());
    QVERIFY(!m_window->loadProgress().isVisible());
    QVERIFY(m_window->openAction().isEnabled());
    if (takesFile) {
        QCOMPARE(int(m_drawing->size()), 20000);
        QCOMPARE(m_window->filePath(), path);
        // The file has taken the drawing's place, so the checks that everything stayed do not
        // apply.
        return;
    }
    QVERIFY(entitiesOf(*m_drawing) == before);
    QCOMPARE(m_drawing->revision(), revision);
    QVERIFY(m_window->filePath().isEmpty());
    // A drawing changed during the read stays marked as changed and gets the star; an untouched
    // one keeps the title noted at the start.
    QCOMPARE(m_window->isModified(), answer >= 0);
    QCOMPARE(shownTitle(*m_window), answer >= 0 ? QStringLiteral("Drawing1.dxf* - drawhost") : title);
}

// A file read while a client's input request waits is put in place only once the request has ended: the
// request works on the drawing's entities.
void WindowTests::aLoadReadDuringAnInputRequestWaitsForItsEnd() {
    const QString path = linesFile(*m_dir, QStringLiteral("lines.dxf"), 5000);
    const std::vector<model::Entity> before = entitiesOf(*m_drawing);
    bool heldWhileWaiting = false;
    // Everything in this step happens inside the request's wait. A check that fails in here leaves
    // the step only, and heldWhileWaiting then stays false and fails the test outside.
    m_loop->steps.push_back([&] {
        QVERIFY(m_window->startOpening(path));
        // Read whole, and still not in place.
        QTRY_VERIFY_WITH_TIMEOUT(m_window->loadProgress().value() == 1000, 30000);
        // Gives the event loop time to put the file in place too early, if it were going to;
        // without the pause the next line might look too soon.
        QTest::qWait(50);
        heldWhileWaiting = m_window->isLoading() && entitiesOf(*m_drawing) == before;
    });
    input::InputRequest::Setup setup;
    setup.prompt = "Point: ";
    input::InputRequest request(setup);
    // Returns once the step is done and the loop has cancelled the request. From then on the file
    // may replace the entities, which the wait below allows time for.
    m_session->run(request);
    QVERIFY(heldWhileWaiting);
    QTRY_COMPARE(int(m_drawing->size()), 5000);
    QCOMPARE(m_window->filePath(), path);
    QVERIFY(!m_window->isLoading());
}

// What drawhost does with --open: the window is up first, then reads the file; cancelled, the window's
// empty drawing stays under its own name.
void WindowTests::startFileIsReadWithTheWindowUp_data() {
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<bool>("missing"); // no such file: told, without an error box
    QTest::addRow("read") << false << false;
    QTest::addRow("cancelled") << true << false;
    QTest::addRow("no such file") << false << true;
}

void WindowTests::startFileIsReadWithTheWindowUp() {
    QFETCH(bool, cancel);
    QFETCH(bool, missing);
    // The window session brings its own window, so the fixture's is closed first; the input
    // session stays in use, now for this host.
    m_window.reset();
    const QString path =
        missing ? m_dir->filePath(QStringLiteral("missing.dxf")) : linesFile(*m_dir, QStringLiteral("start.dxf"), 3000);
    objects::HostSettings settings;
    settings.documentName = "Drawing1.dxf";
    // The host starts with an empty drawing under its own name, so 0 entities and "Drawing1.dxf"
    // at the end mean that no file was taken.
    objects::HostModel host(model::Drawing(), *m_session, settings);
    gui::WindowSession session(host);
    QVERIFY(session.window().isVisible());
    if (cancel) {
        // The first progress is told as the read starts, before its result can be taken.
        connect(&session.window().loadProgress(), &QProgressBar::valueChanged, &session.window(),
                [&session] { session.window().cancelLoading(); });
    }
    // Returns when the read is over and tells how it ended, so the result can be checked without a
    // further wait.
    const gui::WindowSession::StartReadResult read = session.readStartFile(QFile::encodeName(path).toStdString());
    const bool opened = !cancel && !missing;
    QCOMPARE(int(read.outcome), int(opened   ? gui::WindowSession::StartRead::Opened
                                    : cancel ? gui::WindowSession::StartRead::Cancelled
                                             : gui::WindowSession::StartRead::Failed));
    if (missing) {
        try {
            io::readDxf(QFile::encodeName(path).toStdString());
            QFAIL("the missing file was read");
        } catch (const io::DxfError& e) {
            // The caller gets the reader's own reason to report as it likes, which is why no error
            // box may be up.
            QCOMPARE(QString::fromStdString(read.reason), QString::fromUtf8(e.what()));
        }
        QVERIFY(QApplication::activeModalWidget() == nullptr);
    } else {
        // A cancelled read is not an error: it has its own outcome and gives no reason.
        QVERIFY(read.reason.empty());
    }
    QVERIFY(!session.window().isLoading());
    QCOMPARE(int(host.drawing().size()), opened ? 3000 : 0);
    QCOMPARE(host.documentName(), std::string(opened ? "start.dxf" : "Drawing1.dxf"));
    QCOMPARE(session.window().filePath(), opened ? path : QString());
}

// Calls published within one turn of the event loop (a client's flood) go into the table as one
// insertion, in order and complete up to the row limit, and the view follows to the last row.
void WindowTests::callLogShowsFloodsInOneBatch_data() {
    QTest::addColumn<int>("calls");
    QTest::addRow("one call") << 1;
    QTest::addRow("a flood") << 2500;
    // Seven calls more than the table keeps, so the seven oldest have to give way.
    QTest::addRow("past the row limit") << int(gui::CallLogModel::kMaxRows) + 7;
}

void WindowTests::callLogShowsFloodsInOneBatch() {
    QFETCH(int, calls);
    const auto n = std::uint64_t(calls);
    gui::CallLogModel& table = m_window->callLog();
    objects::CallLog log;
    // The table now follows this test's own log, which is empty, so the sequence numbers start at
    // 1.
    table.attach(&log);
    QSignalSpy inserted(&table, &QAbstractItemModel::rowsInserted);
    QSignalSpy batches(&table, &gui::CallLogModel::batchShown);
    for (std::uint64_t seq = 1; seq <= n; ++seq) {
        log.publish(numbered(log.nextSeq()));
    }
    // The event loop has not run since the first call was published, so the table must still be
    // empty however many calls came.
    QCOMPARE(table.rowCount(), 0); // nothing is laid out while the calls are served
    QTRY_COMPARE(table.pending(), std::size_t(0));
    QCOMPARE(batches.size(), 1);
    // One signal for the whole flood: inserting row by row would make the view lay itself out
    // thousands of times.
    QCOMPARE(inserted.size(), 1);
    // With kMaxRows + 7 calls the first row shown is 8, and the rows 8 to n are exactly kMaxRows;
    // a smaller flood is shown from 1.
    const std::uint64_t first = n > gui::CallLogModel::kMaxRows ? n - gui::CallLogModel::kMaxRows + 1 : 1;
    QCOMPARE(shownSeqs(table), range(first, n));
    QTRY_VERIFY(showsLastRow(m_window->callLogView()));

    // The next flood goes after it and the view follows again.
    for (int i = 0; i < 3; ++i) {
        log.publish(numbered(log.nextSeq()));
    }
    QTRY_COMPARE(table.pending(), std::size_t(0));
    // The three new calls make one more batch, the second in all, added after the rows that were
    // there.
    QCOMPARE(batches.size(), 2);
    QCOMPARE(shownSeqs(table).back(), n + 3);
    QTRY_VERIFY(showsLastRow(m_window->callLogView()));
    // The log is a local variable and ends before the table does, so the table has to let go of it
    // first.
    table.attach(nullptr);
}

// Calls that keep coming (one every millisecond) are shown in batches at least the batch interval
// apart, in order, none lost; a person reading older rows is left where they are.
void WindowTests::callLogBatchesComeAtMostThirtyTimesASecond() {
    gui::CallLogModel& table = m_window->callLog();
    objects::CallLog log;
    table.attach(&log);
    QTableView& view = m_window->callLogView();
    QElapsedTimer clock;
    clock.start();
    std::vector<qint64> shownAt;
    connect(&table, &gui::CallLogModel::batchShown, this, [&] { shownAt.push_back(clock.elapsed()); });
    QTimer caller;
    // Precise, because Qt's coarse timers may be moved to fire together, and the test wants calls
    // to keep coming close behind each other.
    caller.setTimerType(Qt::PreciseTimer);
    connect(&caller, &QTimer::timeout, this, [&] { log.publish(numbered(log.nextSeq())); });
    caller.start(1);
    // Six batches give five intervals to measure.
    QTRY_VERIFY(shownAt.size() >= 6);
    caller.stop();
    // Calls published since the last batch are still waiting after the timer has stopped. They
    // have to be shown too before the rows are compared with the log.
    QTRY_COMPARE(table.pending(), std::size_t(0));
    const std::uint64_t calls = log.size();
    QVERIFY(shownAt.size() < calls); // batched, not a row at a time
    for (std::size_t i = 1; i < shownAt.size(); ++i) {
        // 30 ms, not 33: the clock here starts a little after the model's.
        QVERIFY2(
            shownAt[i] - shownAt[i - 1] >= 30,
            qPrintable(
                QStringLiteral("batch %1 came %2 ms after the one before").arg(i).arg(shownAt[i] - shownAt[i - 1])));
    }
    // In order, without gaps or repeats, from the first call to the last.
    QCOMPARE(shownSeqs(table), range(1, calls));
    QTRY_VERIFY(showsLastRow(view));

    // Scrolled to the top, the view stays there while rows arrive.
    view.scrollToTop();
    // Makes sure that the view really is at the top, since the check at the end compares with this
    // position.
    QCOMPARE(view.verticalScrollBar()->value(), 0);
    for (int i = 0; i < 50; ++i) {
        log.publish(numbered(log.nextSeq()));
    }
    QTRY_COMPARE(table.pending(), std::size_t(0));
    QCOMPARE(shownSeqs(table).back(), calls + 50);
    // Lets a scroll that the new rows may have queued take place now; without it the next line
    // could pass before the view had moved.
    QCoreApplication::processEvents();
    QCOMPARE(view.verticalScrollBar()->value(), 0);
    // Detached for the same reason as above: the table lives on in the fixture while this log ends
    // with the function.
    table.attach(nullptr);
}

QTEST_MAIN(WindowTests)
#include "window_tests.moc"
