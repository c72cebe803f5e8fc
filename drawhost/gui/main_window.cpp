/*
 * Builds the window around one drawing and carries that drawing through opening, saving, starting
 * anew and closing. A file is read either at once by openFile, or on the loader's thread by
 * startOpening, whose result passes through onLoaded and takeLoadedWhenIdle; both ways end in
 * takeRead. The path, the name, the losses on save, the read report and the history's saved mark
 * describe the current document and have to change together with it. A request waiting in the
 * input session holds back undo, redo, New, Open and the taking over of a drawing already read.
 * Observers on the drawing, history, selection and session keep the title, menus and panels up to
 * date.
 */
#include "drawhost/gui/main_window.h"

#include "drawhost/commands/commands.h"
#include "drawhost/input/command_language.h"
#include "drawhost/io/dxf.h"

#include <QAction>
#include <QCloseEvent>
#include <QDockWidget>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <boost/version.hpp>

#include <algorithm>
#include <filesystem>

namespace drawhost::gui {
namespace {

// encodeName gives the bytes the file system uses for the name, so names outside ASCII reach the
// same file that Qt means.
std::filesystem::path toPath(const QString& path) {
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

// What the file just read holds that writing the drawing back would not keep, as the reader tells it.
QStringList whatSaveWouldLose(const std::vector<std::string>& lostOnSave) {
    QStringList losses;
    for (const std::string& line : lostOnSave) {
        losses.append(QString::fromStdString(line));
    }
    return losses;
}

// How long the status bar shows what Undo and Redo did.
constexpr int kStatusMessageMs = 5000;

// The name a drawing made with File > New carries until it is saved.
QString newDrawingName() { return QStringLiteral("Drawing1.dxf"); }

// The file type Save As offers: the one version drawhost writes this drawing in (a file's own, which
// keeps what the model does not hold, or 2007 for a drawing of its own).
QString saveFormat(const model::Drawing& drawing) {
    const io::SavedVersion version = io::savedVersion(drawing);
    const QString acadver = QString::fromStdString(version.acadver);
    // Without a release name the version code stands alone. A release of "2007" with the code
    // "AC1021" would read "DXF, AutoCAD 2007 (AC1021) (*.dxf)".
    return version.release.empty()
               ? QObject::tr("DXF, version %1 (*.dxf)").arg(acadver)
               : QObject::tr("DXF, AutoCAD %1 (%2) (*.dxf)").arg(QString::fromStdString(version.release), acadver);
}

// A suffix of whatever kind is kept: "plan" becomes "plan.dxf", while "plan.txt" stays as it is,
// and so does "plan.v2", whose suffix is "v2".
QString withDxfExtension(const QString& path) {
    return QFileInfo(path).suffix().isEmpty() ? path + QStringLiteral(".dxf") : path;
}

// The desktop icon in every size it is drawn in; the theme's, where one is installed, comes first.
QIcon drawhostIcon() {
    QIcon own;
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        // The one argument fills both places of %1, so 16 gives
        // ":/drawhost/16x16/apps/drawhost.png".
        own.addFile(QStringLiteral(":/drawhost/%1x%1/apps/drawhost.png").arg(size), QSize(size, size));
    }
    return QIcon::fromTheme(QStringLiteral("drawhost"), own);
}

} // namespace

QString MainWindow::aboutText() {
    // BOOST_VERSION packs three numbers into one: 108300 gives 108300 / 100000 = 1, 1083 % 1000 =
    // 83 and 108300 % 100 = 0, so "1.83.0".
    const QString boost =
        QStringLiteral("%1.%2.%3").arg(BOOST_VERSION / 100000).arg(BOOST_VERSION / 100 % 1000).arg(BOOST_VERSION % 100);
    // %2 is the Qt the program was built with, %3 the one it runs on; they can differ. The four
    // values are filled in by a single arg call, so a percent sign inside one is not read as a
    // place for the next.
    return tr("<h3>drawhost %1</h3>"
              "<p>A drawing host for drawlink: it serves a drawing program's automation objects on the session "
              "bus, and is a small drawing program of its own.</p>"
              "<p>Licence: BSD 3-Clause. Copyright (c) 2026, the drawlink developers.</p>"
              "<p>Made with Qt %2 (running on %3), Boost %4 (Geometry's R-tree) and sd-bus of systemd.</p>")
        .arg(QStringLiteral(DRAWLINK_VERSION), QStringLiteral(QT_VERSION_STR), QString::fromLatin1(qVersion()), boost);
}
// ZOOM's view: the canvas.
struct MainWindow::CanvasView : commands::View {
    // Holds a reference and owns nothing, so the canvas has to outlive it.
    explicit CanvasView(Canvas& canvas) : m_canvas(canvas) {}
    void zoomExtents() override { m_canvas.zoomExtents(); }
    void zoomWindow(model::Point2 corner1, model::Point2 corner2) override { m_canvas.zoomWindow(corner1, corner2); }
    Canvas& m_canvas;
};

// What a command that asks for objects takes first: the selection made at Command:.
struct MainWindow::CanvasPreselection : commands::Preselection {
    explicit CanvasPreselection(model::CurrentSelection& selection) : m_selection(selection) {}
    // Hands the selection over once: the handles are copied before the clear, and a second call
    // gets an empty list. Clearing also tells the selection's observer, which refreshes the
    // properties panel.
    std::vector<model::Handle> take() override {
        std::vector<model::Handle> taken = m_selection.handles();
        m_selection.clear();
        return taken;
    }
    model::CurrentSelection& m_selection;
};

// `session` may be null; the window then counts as having no request waiting. The drawing, the
// dialogs and the session are not owned here.
MainWindow::MainWindow(model::Drawing& drawing, input::InputSession* session, Dialogs& dialogs, const QString& name,
                       QWidget* parent)
    : QMainWindow(parent), m_drawing(drawing), m_selection(drawing), m_session(session), m_dialogs(dialogs),
      m_name(name) {
    setObjectName(QStringLiteral("drawhostWindow"));
    setWindowIcon(drawhostIcon());
    // The object model's drawing comes with its history; a drawing of the window's own gets one here.
    if (m_drawing.history() == nullptr) {
        // Making a History attaches it to the drawing, which is why history() below gives a
        // pointer in both cases. m_ownHistory only keeps it alive; the rest of the code uses
        // m_history.
        m_ownHistory = std::make_unique<model::History>(m_drawing);
    }
    m_history = m_drawing.history();
    m_history->markSaved(); // the drawing as given is the one to compare with

    // The order matters. Later steps connect to the canvas and the command line, the messages dock
    // is tabbed onto the call log, and the menus use the docks' toggle actions. watchModel comes
    // after the panels, since it may call onRequestChanged at once, which touches the menu actions
    // and the properties panel.
    buildDrawingArea();
    buildCallLog();
    buildMessages();
    buildStatusBar();
    QMenu* view = buildMenus();
    buildPanels(view);
    watchModel();
    updateTitle();
    updateEditCommands();
    resize(1100, 780);
    m_canvas->setFocus(Qt::OtherFocusReason);
}

MainWindow::~MainWindow() {
    // The engine holds plain pointers to the view and the preselection, which go with this window,
    // so they are taken back first.
    if (m_engine != nullptr) {
        m_engine->setView(nullptr);
        m_engine->setPreselection(nullptr);
    }
    m_canvas->setCurrentSelection(nullptr); // the canvas, a child, outlives the selection, a member
}

void MainWindow::buildDrawingArea() {
    m_canvas = new Canvas(m_drawing, this);
    m_canvas->setObjectName(QStringLiteral("canvas"));
    // What a screen reader says for each part of the window.
    m_canvas->setAccessibleName(tr("Drawing"));
    m_canvas->setAccessibleDescription(
        tr("The drawing: click to pick a point, drag to select, the wheel zooms, a middle drag pans"));
    // The canvas and the command line answer the same session, so a request can be met by a pick
    // or by typing.
    m_canvas->setInputSession(m_session);
    m_canvas->setCurrentSelection(&m_selection);
    m_commandLine = new CommandLine(this);
    m_commandLine->setObjectName(QStringLiteral("commandLine"));
    m_commandLine->setInputSession(m_session);
    // Text typed while the canvas has the focus ends up on the command line.
    connect(m_canvas, &Canvas::textTyped, m_commandLine, &CommandLine::typeText);
    connect(m_commandLine, &CommandLine::escaped, m_canvas, &Canvas::dismissKeptSelection);
    connect(m_commandLine, &CommandLine::escaped, m_canvas, [this] {
        // While a request waits, Esc leaves the selection as it is.
        if (m_session == nullptr || m_session->current() == nullptr) {
            m_selection.clear();
        }
    });
    // Queued: the command runs its requests in a modal wait, which must not start inside the canvas's
    // mouse or key handler.
    const auto eraseSelection = [this] {
        // As the call is queued, these conditions are tested when it is delivered, not when the
        // key was pressed: the selection may be empty by then, or a request may have begun.
        if (m_engine != nullptr && !m_selection.isEmpty() &&
            (m_session == nullptr || m_session->current() == nullptr)) {
            // ERASE is not told what to erase; it finds the selection through
            // CanvasPreselection::take.
            m_engine->execute("ERASE");
        }
    };
    connect(m_canvas, &Canvas::eraseRequested, this, eraseSelection, Qt::QueuedConnection);
    connect(m_commandLine, &CommandLine::deleteOnEmptyLine, this, eraseSelection, Qt::QueuedConnection);
    connect(
        m_canvas, &Canvas::gripsPicked, this,
        [this] {
            std::vector<commands::CommandEngine::GripRef> grips;
            // The picked grips are copied into the engine's own form first, so the edit does not
            // depend on what the canvas holds while it runs.
            for (const Canvas::ShownGrip& g : m_canvas->hotGrips()) {
                grips.push_back({g.entity, g.index});
            }
            if (m_engine != nullptr && !grips.empty()) {
                m_engine->editGrips(grips);
            }
            // Outside the test above, so the grip is let go even when there is no engine to edit
            // it.
            m_canvas->releaseHotGrip();
        },
        Qt::QueuedConnection);

    auto* split = new QSplitter(Qt::Vertical, this);
    split->addWidget(m_canvas);
    split->addWidget(m_commandLine);
    // When the window grows, the canvas gets five parts of the new height for one part of the
    // command line.
    split->setStretchFactor(0, 5);
    split->setStretchFactor(1, 1);
    split->setChildrenCollapsible(false);
    setCentralWidget(split);
}

void MainWindow::buildCallLog() {
    m_callLog = new CallLogModel(this);
    m_callLogView = new QTableView(this);
    m_callLogView->setObjectName(QStringLiteral("callLogTable"));
    m_callLogView->setAccessibleName(tr("Call log"));
    m_callLogView->setModel(m_callLog);
    m_callLogView->verticalHeader()->hide();
    m_callLogView->horizontalHeader()->setStretchLastSection(true);
    m_callLogView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_callLogView->setWordWrap(false);
    m_callLogView->setAlternatingRowColors(true);
    m_callLogView->verticalHeader()->setDefaultSectionSize(m_callLogView->fontMetrics().height() + 4);
    // Follow new calls while the view is at the bottom; leave a person reading older ones alone.
    connect(m_callLog, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first, int last) {
        QScrollBar* bar = m_callLogView->verticalScrollBar();
        // One step short of the end still counts as the bottom: with a maximum of 40, the values
        // 39 and 40 follow new calls, and 38 stays where it is.
        if (bar->value() >= bar->maximum() - 1) {
            m_callLogView->scrollToBottom();
        }
        // Only the rows just added are looked at; older ones were measured when they came.
        fitCallLogColumns(first, last);
    });
    m_callLogDock = new QDockWidget(tr("Call log"), this);
    m_callLogDock->setObjectName(QStringLiteral("callLogDock"));
    m_callLogDock->setWidget(m_callLogView);
    addDockWidget(Qt::BottomDockWidgetArea, m_callLogDock);
    resizeDocks({m_callLogDock}, {170}, Qt::Vertical);
    // Measures calls already in the model. With none, the last row is -1 and the columns are
    // fitted to their titles alone.
    fitCallLogColumns(0, m_callLog->rowCount() - 1);
}

void MainWindow::buildMessages() {
    m_messages = new QPlainTextEdit(this);
    m_messages->setObjectName(QStringLiteral("messages"));
    m_messages->setAccessibleName(tr("Messages"));
    m_messages->setReadOnly(true);
    m_messagesDock = new QDockWidget(tr("Messages"), this);
    m_messagesDock->setObjectName(QStringLiteral("messagesDock"));
    m_messagesDock->setWidget(m_messages);
    addDockWidget(Qt::BottomDockWidgetArea, m_messagesDock);
    // Both docks share one place as tabs, so both must have been added to the window by now. The
    // call log is then brought to the front.
    tabifyDockWidget(m_callLogDock, m_messagesDock);
    m_callLogDock->raise();
}

void MainWindow::buildStatusBar() {
    m_coordinates = new QLabel(this);
    m_coordinates->setObjectName(QStringLiteral("cursorCoordinates"));
    m_coordinates->setMinimumWidth(220);
    // A permanent widget stays visible while the status bar shows a message, such as the one
    // walkHistory gives.
    statusBar()->addPermanentWidget(m_coordinates);
    addDraftingAids();
    addSnapModes();

    m_loader = new DrawingLoader(this);
    m_loadProgress = new QProgressBar(this);
    m_loadProgress->setObjectName(QStringLiteral("loadProgress"));
    // The same scale as the loader's permille, so its signal can drive the bar directly.
    m_loadProgress->setRange(0, 1000);
    m_loadProgress->setMaximumWidth(260);
    m_loadProgress->hide();
    m_cancelLoad = new QToolButton(this);
    m_cancelLoad->setObjectName(QStringLiteral("cancelLoad"));
    m_cancelLoad->setText(tr("Cancel"));
    m_cancelLoad->hide();
    // Ordinary widgets, unlike the coordinates: a temporary status message covers them while it is
    // shown.
    statusBar()->addWidget(m_loadProgress);
    statusBar()->addWidget(m_cancelLoad);
    connect(m_cancelLoad, &QToolButton::clicked, this, &MainWindow::cancelLoading);
    connect(m_loader, &DrawingLoader::progress, m_loadProgress, &QProgressBar::setValue);
    connect(m_loader, &DrawingLoader::loaded, this, &MainWindow::onLoaded);
    connect(m_loader, &DrawingLoader::failed, this, [this](const QString& path, const QString& reason) {
        updateFileCommands();
        // When the caller asked for no error box, the reason still goes out through loadFailed.
        // loadFinished follows in both cases, so a listener waiting for the end of a load hears of
        // it.
        if (m_onFailure == OnFailure::ShowError) {
            showOpenError(path, reason);
        }
        emit loadFailed(reason);
        emit loadFinished(false);
    });
    // Covers a read stopped while the loader was still at work; cancelLoading itself reports the
    // end of one that was only waiting to be taken over.
    connect(m_loader, &DrawingLoader::cancelled, this, [this](const QString&) {
        updateFileCommands();
        emit loadFinished(false);
    });
    connect(m_canvas, &Canvas::cursorMoved, this, [this](double x, double y) {
        m_coordinates->setText(
            QStringLiteral("%1, %2").arg(x, 0, 'f', input::kShownDecimals).arg(y, 0, 'f', input::kShownDecimals));
    });
}

// Returns the View menu so that buildPanels can add the toggles of docks that do not exist yet.
// The call log and messages docks must exist already, as their toggles are added here.
QMenu* MainWindow::buildMenus() {
    QMenu* file = menuBar()->addMenu(tr("&File"));
    m_new = file->addAction(tr("&New"), QKeySequence::New, this, &MainWindow::newDrawing);
    m_open = file->addAction(tr("&Open..."), this, &MainWindow::open);
    m_open->setShortcut(QKeySequence::Open);
    file->addAction(tr("&Save"), QKeySequence::Save, this, &MainWindow::save);
    file->addAction(tr("Save &As..."), QKeySequence::SaveAs, this, &MainWindow::saveAs);
    file->addSeparator();
    file->addAction(tr("E&xit"), QKeySequence::Quit, this, &QWidget::close);
    QMenu* edit = menuBar()->addMenu(tr("&Edit"));
    // walkHistory gets the history member to call and the function that words the step, so Undo
    // and Redo share one body.
    m_undo = edit->addAction(tr("&Undo"), this, [this] { walkHistory(&model::History::undo, commands::undoText); });
    m_undo->setObjectName(QStringLiteral("undoAction"));
    m_undo->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
    m_redo = edit->addAction(tr("&Redo"), this, [this] { walkHistory(&model::History::redo, commands::redoText); });
    m_redo->setObjectName(QStringLiteral("redoAction"));
    m_redo->setShortcuts({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)});
    QMenu* view = menuBar()->addMenu(tr("&View"));
    view->addAction(tr("Zoom &extents"), m_canvas, &Canvas::zoomExtents);
    view->addSeparator();
    view->addAction(m_callLogDock->toggleViewAction());
    view->addAction(m_messagesDock->toggleViewAction());

    QMenu* help = menuBar()->addMenu(tr("&Help"));
    help->addAction(tr("&About drawhost"), this, &MainWindow::showAbout);
    return view;
}

void MainWindow::buildPanels(QMenu* view) {
    m_layers = new LayersPanel(m_drawing, this);
    m_layers->setObjectName(QStringLiteral("layersPanel"));
    m_layersDock = new QDockWidget(tr("Layers"), this);
    m_layersDock->setObjectName(QStringLiteral("layersDock"));
    m_layersDock->setWidget(m_layers);
    m_layers->table().setAccessibleName(tr("Layers"));
    addDockWidget(Qt::RightDockWidgetArea, m_layersDock);
    view->addAction(m_layersDock->toggleViewAction());
    m_properties = new PropertiesPanel(m_drawing, this);
    m_properties->setObjectName(QStringLiteral("propertiesPanel"));
    m_propertiesDock = new QDockWidget(tr("Properties"), this);
    m_propertiesDock->setObjectName(QStringLiteral("propertiesDock"));
    m_propertiesDock->setWidget(m_properties);
    addDockWidget(Qt::RightDockWidgetArea, m_propertiesDock);
    view->addAction(m_propertiesDock->toggleViewAction());
    // A drawing has a few layers; a selection's properties want the room.
    resizeDocks({m_layersDock, m_propertiesDock}, {200, 380}, Qt::Vertical);
    resizeDocks({m_layersDock}, {300}, Qt::Horizontal);
    // Fires when the person's own selection changes; a client's selection comes in through
    // setClientSelection instead.
    m_selectionObserver = m_selection.subscribe([this] { showSelectionProperties(); });
    // Esc hides a client's kept selection on the canvas (and the command line says so): the panel lets
    // it go too.
    m_canvas->installEventFilter(this);
    connect(m_commandLine, &CommandLine::escaped, this, [this] {
        m_clientSelection.clear();
        showSelectionProperties();
    });
}

void MainWindow::watchModel() {
    // A change of the drawing may switch the modified mark, so the title is set again each time.
    m_drawingObserver = m_drawing.subscribe([this](const model::Change& change) {
        if (change.kind == model::ChangeKind::Reset) {
            m_clientSelection.clear(); // its handles are another drawing's
        }
        updateTitle();
    });
    // Marking the drawing as saved or walking the history changes the title's mark and the names
    // of the Undo and Redo steps.
    m_historyObserver = m_history->subscribe([this] {
        updateTitle();
        updateEditCommands();
    });
    if (m_session != nullptr) {
        m_requestObserver =
            m_session->onRequest([this](const input::InputRequest* request) { onRequestChanged(request); });
        // onRequest tells of later changes; a request already waiting when the window is made is
        // taken into account here.
        onRequestChanged(m_session->current());
    }
}

// Reads on the calling thread, so the window stands still until the file is done. The drawing is
// replaced only after a full read: when readDxf throws, it stays as it was. Unsaved changes are
// not asked about here, so a caller that wants the question asks maySetAside first.
bool MainWindow::openFile(const QString& path) {
    io::ReadResult read;
    try {
        read = io::readDxf(toPath(path));
    } catch (const std::exception& e) {
        showOpenError(path, QString::fromUtf8(e.what()));
        return false;
    }
    takeRead(path, read);
    return true;
}

void MainWindow::showOpenError(const QString& path, const QString& reason) {
    m_dialogs.showError(this, tr("Open drawing"), tr("Could not open %1:\n%2").arg(QFileInfo(path).fileName(), reason));
}

bool MainWindow::startOpening(const QString& path, OnFailure onFailure) {
    // A read already under way refuses the new one before the notes about the first are
    // overwritten.
    if (!m_loader->start(path)) {
        return false;
    }
    m_onFailure = onFailure;
    // Compared again in takeLoadedWhenIdle, to tell whether the drawing was changed during the
    // read.
    m_revisionAtLoad = m_drawing.revision();
    // arg fills %1 and leaves %p for the progress bar, which puts its percentage there: at 250 of
    // 1000 it shows 25%.
    m_loadProgress->setFormat(tr("Reading %1: %p%").arg(QFileInfo(path).fileName()));
    m_loadProgress->setValue(0);
    updateFileCommands();
    return true;
}

// A load has two stages: the loader reading, and a finished result waiting in m_loaded for a
// request to end. Both count, so the Cancel button stays until the drawing is taken or dropped.
bool MainWindow::isLoading() const { return m_loader->busy() || m_loaded != nullptr; }

// In the second stage the loader has nothing left to stop, so the result is dropped and the end is
// announced here. In the first, the loader's own signals do that later.
void MainWindow::cancelLoading() {
    if (m_loaded != nullptr) { // read already, waiting for an input request to end
        m_loaded.reset();
        updateFileCommands();
        emit loadFinished(false);
        return;
    }
    m_loader->cancel();
}

void MainWindow::onLoaded(const QString& path, std::shared_ptr<io::ReadResult> result) {
    // Parked before the attempt to take it, so that onRequestChanged can try again if a request is
    // waiting now.
    m_loaded = std::move(result);
    m_loadedPath = path;
    takeLoadedWhenIdle();
}

void MainWindow::takeLoadedWhenIdle() {
    // Called straight from onLoaded and also from a timer. By the time the timer fires, the result
    // may have been cancelled or another request may have begun; in the latter case its end brings
    // the next try.
    if (m_loaded == nullptr || (m_session != nullptr && m_session->current() != nullptr)) {
        return;
    }
    // Moved out of the member first: maySetAside may put a question to the person, and a second
    // call during that time then finds nothing to take.
    const std::shared_ptr<io::ReadResult> read = std::move(m_loaded);
    m_loaded.reset();
    // Changes made while the file was read are not set aside without asking either.
    const bool take = m_drawing.revision() == m_revisionAtLoad || maySetAside();
    // With revision 12 at the start and 12 now, the drawing is taken without a question; with 13,
    // maySetAside decides. If the answer is no, the result is dropped here and loadFinished says
    // false.
    if (take) {
        takeRead(m_loadedPath, *read);
    }
    updateFileCommands();
    emit loadFinished(take);
}

// Replaces the document by the one read. The closing signal goes out while m_drawing and m_path
// still belong to the old document, the opening signal once both are the new one's.
void MainWindow::takeRead(const QString& path, io::ReadResult& read) {
    emit documentClosed(m_path);
    // Assigned into the same object, because the panels and the selection were built on a
    // reference to it. Only the drawing is moved out of `read`; its losses and report are used
    // below.
    m_drawing = std::move(read.drawing);
    m_path = path;
    emit documentOpened(path);
    // Putting in the drawing is itself a change, so the mark has to come after it.
    m_history->markSaved();
    m_losses = whatSaveWouldLose(read.lostOnSave);
    if (m_session != nullptr) {
        for (const std::string& line : read.report) {
            m_session->write(QFileInfo(path).fileName().toStdString() + ": " + line + "\n");
        }
    }
    setName(QFileInfo(path).fileName());
    showReadReport(QFileInfo(path).fileName(), read.report);
    m_readReport = read.report;
    m_canvas->zoomExtents();
}

bool MainWindow::saveFile(const QString& path) {
    try {
        // Path, name, losses and saved mark change only after this has succeeded. When it throws,
        // the window still describes the old file and the drawing keeps its modified state.
        io::writeDxf(m_drawing, toPath(path));
    } catch (const std::exception& e) {
        m_dialogs.showError(this, tr("Save drawing"),
                            tr("Could not save %1:\n%2").arg(QFileInfo(path).fileName(), QString::fromUtf8(e.what())));
        return false;
    }
    m_path = path;
    m_history->markSaved();
    emit documentSaved(path);
    // The file now holds exactly what the drawing does.
    m_losses.clear();
    setName(QFileInfo(path).fileName());
    return true;
}

// Brings the window's records in line with a drawing that is already in place, so unlike takeRead
// it neither touches the drawing nor sends the closed and opened signals.
void MainWindow::adoptFile(const QString& path, const std::vector<std::string>& lostOnSave,
                           const std::vector<std::string>& report) {
    m_path = path;
    m_losses = whatSaveWouldLose(lostOnSave);
    m_history->markSaved();
    setName(QFileInfo(path).fileName());
    showReadReport(QFileInfo(path).fileName(), report);
    m_readReport = report;
}

// The counterpart of adoptFile for a drawing without a file: the empty path makes the next Save
// ask for one.
void MainWindow::adoptNew(const QString& name) {
    m_path.clear();
    m_losses.clear();
    m_readReport.clear();
    m_history->markSaved();
    setName(name);
    m_canvas->zoomExtents();
}

std::vector<std::string> MainWindow::lostOnSave() const {
    std::vector<std::string> out;
    for (const QString& line : m_losses) {
        out.push_back(line.toStdString());
    }
    return out;
}

QMessageBox* MainWindow::unshownNotice() const { return m_notice; }
QMessageBox* MainWindow::aboutBox() const { return m_about; }

void MainWindow::showReadReport(const QString& fileName, const std::vector<std::string>& report) {
    QStringList unshown;
    for (const std::string& line : report) {
        const QString text = QString::fromStdString(line);
        m_messages->appendPlainText(fileName + QStringLiteral(": ") + text);
        // The choice rests on the reader's wording. Lines go to Messages in either case, but if
        // the phrase " not shown" changed there, the notice would no longer appear.
        if (text.contains(QStringLiteral(" not shown"))) {
            unshown.append(text);
        }
    }
    // Done before the early return, so a file with nothing to tell also removes the old notice.
    delete m_notice; // a notice of the previous file
    if (unshown.isEmpty()) {
        return;
    }
    // Not modal: the drawing is there to look at while the notice stays open.
    m_notice = new QMessageBox(QMessageBox::Information, tr("Open drawing"),
                               tr("%1 holds what this window does not show:").arg(fileName), QMessageBox::Close, this);
    m_notice->setObjectName(QStringLiteral("unshownNotice"));
    m_notice->setInformativeText(
        unshown.join(QLatin1Char('\n')) +
        tr("\n\nIt is kept as read and saved unchanged. These lines stay in View > Messages."));
    m_notice->setWindowModality(Qt::NonModal);
    m_notice->setAttribute(Qt::WA_DeleteOnClose);
    m_notice->show();
}

bool MainWindow::isModified() const { return m_history->isModified(); }

// True when the current drawing may be replaced or closed: it has no unsaved changes, it was saved
// just now, or the person gave the changes up.
bool MainWindow::maySetAside() {
    if (!isModified()) {
        return true;
    }
    switch (m_dialogs.askSaveChanges(this, m_name)) {
    case SaveChanges::Save:
        // A save that fails or is broken off gives false, so the caller stops and the changes are
        // still there.
        return save();
    case SaveChanges::Discard:
        return true;
    case SaveChanges::Cancel:
        break;
    }
    return false;
}

void MainWindow::newDrawing() {
    if (!maySetAside()) {
        return;
    }
    // Sent before the path is cleared, so listeners learn which document is closing.
    emit documentClosed(m_path);
    // A new drawing of its own: layer "0" alone and current, nothing of the last file's kept.
    m_drawing = model::Drawing();
    m_path.clear();
    m_losses.clear();
    m_readReport.clear();
    // After the new drawing is in place, or the empty drawing would count as modified.
    m_history->markSaved();
    setName(newDrawingName());
    m_canvas->zoomExtents();
}

void MainWindow::open() {
    // Asked before the file question. Changes made later, while the file is being read, are dealt
    // with in takeLoadedWhenIdle.
    if (!maySetAside()) {
        return;
    }
    const QString path = m_dialogs.askOpenPath(this);
    if (!path.isEmpty()) {
        startOpening(path);
    }
}

// Takes one of three ways: no path yet leads to Save As, a file whose content would not survive
// the writing leads to an offer of Save As, and otherwise the file is written in place.
bool MainWindow::save() {
    if (m_path.isEmpty()) {
        return saveAs();
    }
    if (!m_losses.isEmpty()) {
        // The && means that declining the offer gives false without a file dialog, and maySetAside
        // reads that as "not saved".
        return m_dialogs.offerSaveAs(this, m_name, m_losses) && saveAs();
    }
    return saveFile(m_path);
}

bool MainWindow::saveAs() {
    const QString suggestion = m_path.isEmpty() ? m_name : m_path;
    const QString path = m_dialogs.askSavePath(this, suggestion, saveFormat(m_drawing));
    // An empty path means the dialog was cancelled, which counts as not saved.
    return !path.isEmpty() && saveFile(withDxfExtension(path));
}

void MainWindow::setName(const QString& name) {
    const bool changed = name != m_name;
    m_name = name;
    // Runs even when the name stays the same, since the modified mark may have changed;
    // nameChanged is kept for a new name.
    updateTitle();
    if (changed) {
        emit nameChanged(m_name);
    }
}

void MainWindow::updateTitle() {
    // Qt puts the modified mark where [*] stands: "plan.dxf* - drawhost" when modified, "plan.dxf
    // - drawhost" when not.
    setWindowTitle(tr("%1[*] - drawhost").arg(m_name));
    setWindowModified(isModified());
}

void MainWindow::setClientSelection(const std::vector<model::Handle>& handles) {
    // An empty list is ignored, so the properties of the client's last selection stay until Esc, a
    // new list or a drawing reset.
    if (!handles.empty()) {
        m_clientSelection = handles;
        showSelectionProperties();
    }
}

void MainWindow::showSelectionProperties() {
    // The person's own selection goes first; the client's shows again once that one is empty.
    m_properties->showEntities(m_selection.isEmpty() ? m_clientSelection : m_selection.handles());
}

// Watches the canvas for Esc without using the key up: the event is passed on, so the canvas still
// gets it.
bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_canvas && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        m_clientSelection.clear();
        showSelectionProperties();
    }
    return QMainWindow::eventFilter(watched, event);
}

// Called when a request begins and, with null, when it has ended; setCommandEngine calls it too,
// to set the state of a new tool bar.
void MainWindow::onRequestChanged(const input::InputRequest* request) {
    updateFileCommands();
    updateEditCommands();
    // Properties cannot be edited while a request waits.
    m_properties->setEditable(request == nullptr);
    if (m_commandBar != nullptr) {
        // A command cannot start while a client's request waits; a person's own command gives way.
        m_commandBar->setEnabled(request == nullptr || m_engine->isRunning());
    }
    if (request == nullptr && m_loaded != nullptr) {
        // Not inside the request's end: its member may still read the drawing on the way out.
        QTimer::singleShot(0, this, &MainWindow::takeLoadedWhenIdle);
    }
}

void MainWindow::fitCallLogColumns(int first, int last) {
    // Each column as wide as its title and the longest text it has been given, up to a bound (the last
    // one takes the rest); never narrower than before, so columns do not jump while calls stream in. Only
    // a text longer (in characters) than any measured before in its column is measured: laying out
    // text is what a stream of calls would otherwise pay for on every batch.
    const int widest = m_callLogView->fontMetrics().averageCharWidth() * 60;
    QHeaderView* header = m_callLogView->horizontalHeader();
    const QAbstractItemView* view = m_callLogView; // the table's own measure, public through its base
    // The last column is left out, as it stretches to the edge by itself.
    for (int column = 0; column + 1 < m_callLog->columnCount(); ++column) {
        int wanted = header->sectionSizeHint(column);
        for (int row = first; row <= last; ++row) {
            const QModelIndex index = m_callLog->index(row, column);
            const auto length = m_callLog->data(index).toString().size();
            // Characters are counted, not pixels. With 12 as the longest so far, a text of 12 is
            // skipped and one of 13 is measured and becomes the new mark.
            if (length > m_longestMeasured[column]) {
                m_longestMeasured[column] = length;
                wanted = std::max(wanted, view->sizeHintForIndex(index).width());
            }
        }
        // The bound also applies to the title. With an average character of 7 pixels it is 60 * 7
        // = 420.
        wanted = std::min(widest, wanted);
        if (wanted > m_callLogView->columnWidth(column)) {
            m_callLogView->setColumnWidth(column, wanted);
        }
    }
}

void MainWindow::showAbout() {
    // One box at a time: a second call brings the open one to the front.
    if (m_about != nullptr) {
        m_about->raise();
        return;
    }
    // Not modal, like the notice of what a file holds: nothing waits on it.
    m_about = new QMessageBox(QMessageBox::NoIcon, tr("About drawhost"), aboutText(), QMessageBox::Close, this);
    m_about->setObjectName(QStringLiteral("aboutBox"));
    m_about->setIconPixmap(windowIcon().pixmap(64, 64));
    m_about->setTextFormat(Qt::RichText);
    m_about->setWindowModality(Qt::NonModal);
    m_about->setAttribute(Qt::WA_DeleteOnClose);
    m_about->show();
}

void MainWindow::updateEditCommands() {
    // Nothing is undone under a waiting request: its member works on the drawing as it is.
    const bool idle = m_session == nullptr || m_session->current() == nullptr;
    // Depends on the session and on the history, which is why onRequestChanged and the history's
    // observer both call this.
    m_undo->setEnabled(idle && m_history->canUndo());
    m_redo->setEnabled(idle && m_history->canRedo());
    // The menu names the step, as U does ("Undo LINE").
    m_undo->setText(QLatin1Char('&') + QString::fromStdString(commands::undoText(*m_history)));
    m_redo->setText(QLatin1Char('&') + QString::fromStdString(commands::redoText(*m_history)));
}

void MainWindow::addDraftingAids() {
    struct Switch {
        Aid aid;
        const char* text;
        const char* name;
        Qt::Key key;
        const char* tip;
    };
    // One row per aid: the button's text, the stem of the object names ("grid" gives "gridAction"
    // and "gridButton"), the key and the tool tip.
    static constexpr Switch kSwitches[] = {
        {Aid::Grid, "GRID", "grid", Qt::Key_F7, "Show the grid (F7)"},
        {Aid::Ortho, "ORTHO", "ortho", Qt::Key_F8, "Keep picks horizontal or vertical from the base point (F8)"},
        {Aid::Snap, "SNAP", "snap", Qt::Key_F9, "Put picks on the grid (F9)"},
        {Aid::Polar, "POLAR", "polar", Qt::Key_F10, "Keep picks on 45 degree rays from the base point (F10)"},
        {Aid::ObjectSnap, "OSNAP", "objectSnap", Qt::Key_F3,
         "Snap picks to the points of objects the Object snaps toolbar chooses (F3)"},
    };
    for (const Switch& s : kSwitches) {
        auto* action = new QAction(QString::fromLatin1(s.text), this);
        action->setObjectName(QString::fromLatin1(s.name) + QStringLiteral("Action"));
        action->setCheckable(true);
        action->setShortcut(QKeySequence(s.key));
        action->setShortcutContext(Qt::WindowShortcut);
        action->setToolTip(tr(s.tip));
        addAction(action); // the key works wherever the focus is in the window
        auto* button = new QToolButton(this);
        button->setObjectName(QString::fromLatin1(s.name) + QStringLiteral("Button"));
        button->setDefaultAction(action);
        button->setAutoRaise(true);
        statusBar()->addPermanentWidget(button);
        // Stored under the aid's enum value, not the row's place in the table, so the rows can be
        // put in another order.
        m_aidActions.at(static_cast<std::size_t>(s.aid)) = action;
        const Aid aid = s.aid;
        connect(action, &QAction::toggled, this, [this, aid](bool on) {
            // Ortho and polar exclude each other: switching one on switches the other's button off.
            if (on && aid == Aid::Ortho) {
                // If Polar was on, this fires its own toggled signal with false, which applies the
                // aids once and goes no further; the call below applies them again. The exclusion
                // therefore cannot run in a circle.
                aidAction(Aid::Polar).setChecked(false);
            } else if (on && aid == Aid::Polar) {
                aidAction(Aid::Ortho).setChecked(false);
            }
            applyDraftingAids();
        });
    }
}

void MainWindow::addSnapModes() {
    QToolBar* bar = addToolBar(tr("Object snaps"));
    bar->setObjectName(QStringLiteral("objectSnapBar"));
    for (const input::SnapMode mode : input::snapModesInOrder()) {
        const std::string_view name = input::snapName(mode);
        const QString text = QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
        QAction* action = bar->addAction(text);
        action->setObjectName(QStringLiteral("snap") + text);
        action->setCheckable(true);
        // Set before the signal is connected. Otherwise applyDraftingAids would run while the bar
        // is half built and give the canvas an incomplete set of modes.
        action->setChecked(input::has(input::kDefaultSnapModes, mode));
        action->setToolTip(tr("Running snap to the %1 of objects (with OSNAP, F3)").arg(text.toLower()));
        connect(action, &QAction::toggled, this, &MainWindow::applyDraftingAids);
        // Kept in the order of snapModesInOrder; snapModeAction and applyDraftingAids both find an
        // action by its place in that order.
        m_snapModeActions.push_back(action);
    }
}

QAction& MainWindow::snapModeAction(input::SnapMode mode) const {
    const auto modes = input::snapModesInOrder();
    // The third mode in the order gives index 2. A mode not in the list gives an index past the
    // end, and at() throws.
    return *m_snapModeActions.at(static_cast<std::size_t>(std::find(modes.begin(), modes.end(), mode) - modes.begin()));
}

void MainWindow::applyDraftingAids() {
    // Starts from what the canvas has now, so settings without a button here keep their values.
    input::DraftingAids aids = m_canvas->draftingAids();
    aids.objectSnap = aidAction(Aid::ObjectSnap).isChecked();
    // The mask is built from zero, so a mode switched off drops out. Checked modes with the bits 1
    // and 4, for example, give 5.
    aids.snapModes = 0;
    for (std::size_t i = 0; i < m_snapModeActions.size(); ++i) {
        if (m_snapModeActions[i]->isChecked()) {
            aids.snapModes |= static_cast<input::SnapModes>(input::snapModesInOrder()[i]);
        }
    }
    aids.gridShown = aidAction(Aid::Grid).isChecked();
    aids.gridSnap = aidAction(Aid::Snap).isChecked();
    aids.setOrtho(aidAction(Aid::Ortho).isChecked());
    aids.setPolar(aidAction(Aid::Polar).isChecked());
    m_canvas->setDraftingAids(aids);
}

void MainWindow::walkHistory(bool (model::History::*walk)(), std::string (*said)(const model::History&)) {
    // Worded before the step is walked, because afterwards the history would name the next one.
    // The text is shown only if a step was really walked.
    const QString text = QString::fromStdString(said(*m_history));
    if ((m_history->*walk)()) {
        statusBar()->showMessage(text, kStatusMessageMs);
    }
}

// To be called after a change in the request or in the loading state: New and Open need both to be
// idle, and the progress bar and Cancel follow the loading alone.
void MainWindow::updateFileCommands() {
    const bool idle = (m_session == nullptr || m_session->current() == nullptr) && !isLoading();
    m_open->setEnabled(idle);
    m_new->setEnabled(idle);
    m_loadProgress->setVisible(isLoading());
    m_cancelLoad->setVisible(isLoading());
}

// Attaches the window to an engine it does not own; null detaches it and leaves the window without
// the Draw tool bar.
void MainWindow::setCommandEngine(commands::CommandEngine* engine) {
    // Comes first: the new view and preselection made below destroy the old ones, to which the
    // previous engine still points.
    if (m_engine != nullptr) {
        m_engine->setView(nullptr);
        m_engine->setPreselection(nullptr);
    }
    // The old buttons go with their bar, so the button actions are built anew for the new engine.
    delete m_commandBar;
    m_commandBar = nullptr;
    m_engine = engine;
    if (m_engine == nullptr) {
        return;
    }
    m_view = std::make_unique<CanvasView>(*m_canvas);
    m_engine->setView(m_view.get());
    m_preselection = std::make_unique<CanvasPreselection>(m_selection);
    m_engine->setPreselection(m_preselection.get());
    m_commandBar = addToolBar(tr("Draw"));
    m_commandBar->setObjectName(QStringLiteral("commandBar"));
    m_commandBar->setAccessibleName(tr("Draw commands"));
    for (std::string_view name : commands::CommandEngine::commandNames()) {
        const QString text = QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
        QAction* action = m_commandBar->addAction(text);
        action->setObjectName(QStringLiteral("command") + text);
        action->setToolTip(tr("Start %1 (or type it on the command line)").arg(text));
        // The lambda keeps a string_view, not a copy, so the text behind commandNames() must live
        // as long as the tool bar.
        connect(action, &QAction::triggered, this, [this, name] {
            m_engine->request(name);
            // The button would otherwise leave the focus elsewhere; on the canvas, the person can
            // pick or type at once.
            m_canvas->setFocus(Qt::OtherFocusReason);
        });
    }
    // Sets the new bar's enabled state for a request that may be waiting already.
    onRequestChanged(m_session != nullptr ? m_session->current() : nullptr);
}

QAction* MainWindow::commandAction(const QString& name) const {
    // Looks the action up by the object name given in setCommandEngine: "ERASE" looks for
    // "commandERASE". The result is null without a tool bar or for an unknown name.
    return m_commandBar != nullptr ? m_commandBar->findChild<QAction*>(QStringLiteral("command") + name) : nullptr;
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (!maySetAside()) {
        // Ignoring the event keeps the window open; `closing` is sent only once it is settled that
        // the window may go.
        event->ignore();
        return;
    }
    emit closing();
    QMainWindow::closeEvent(event);
}

} // namespace drawhost::gui
