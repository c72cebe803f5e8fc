// The person's commands in the window: typed on the command line or started from the toolbar, answered
// by clicks on the canvas, cancelled with Esc; the Layers panel and what an off layer means for drawing
// and picking; the toolbar while a client's request waits.

#include "drawhost/commands/commands.h"
#include "drawhost/gui/main_window.h"
#include "drawhost/gui/palette.h"
#include "drawhost/input/session.h"
#include "drawhost/model/selection.h"
#include "tests/drawhost_gui/window_fixture.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QToolBar>
#include <QtTest>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>

using namespace drawhost;
using drawhost::testing::NoDialogs;
using drawhost::testing::ScriptedLoop;

namespace {

model::Entity lineOn(std::string layer, double y) {
    model::Entity e;
    e.geometry = model::LineData{{10, y, 0}, {90, y, 0}};
    e.layer = std::move(layer);
    return e;
}

} // namespace

class CommandTests : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void typedAndToolbarCommandsAreAnsweredByClicks();
    void escCancelsEveryCommand_data();
    void escCancelsEveryCommand();
    void zoomWindowShowsTheBoxPicked();
    void layersPanelShowsAndChangesTheLayers();
    void anOffLayerIsNeitherDrawnNorPickedByAPerson();
    void theToolbarWaitsWhileAClientsRequestDoes();
    void aPlanDrawnWithTheCommands();
    void aMoveShowsItsGhostWhereTheClickLands();

private:
    QPoint pixel(double x, double y) const { return m_window->canvas().view().toScreen({x, y}).toPoint(); }
    void click(double x, double y) { QTest::mouseClick(&m_window->canvas(), Qt::LeftButton, {}, pixel(x, y)); }
    void type(const QString& line) {
        QLineEdit* input = m_window->commandLine().inputLine();
        QTest::keyClicks(input, line);
        QTest::keyClick(input, Qt::Key_Return);
    }
    void step(std::function<void()> s) { m_loop->steps.push_back(std::move(s)); }

    std::unique_ptr<model::Drawing> m_drawing;
    std::unique_ptr<ScriptedLoop> m_loop;
    std::unique_ptr<input::InputSession> m_session;
    std::unique_ptr<commands::CommandEngine> m_engine;
    std::unique_ptr<NoDialogs> m_dialogs;
    std::unique_ptr<gui::MainWindow> m_window;
};

void CommandTests::init() {
    m_drawing = std::make_unique<model::Drawing>();
    m_loop = std::make_unique<ScriptedLoop>();
    m_session = std::make_unique<input::InputSession>(*m_loop, input::WhenInputRunsOut::Wait);
    m_loop->session = m_session.get();
    m_engine = std::make_unique<commands::CommandEngine>(*m_drawing, *m_session);
    m_dialogs = std::make_unique<NoDialogs>();
    m_window = std::make_unique<gui::MainWindow>(*m_drawing, m_session.get(), *m_dialogs, QStringLiteral("d.dxf"));
    m_window->setCommandEngine(m_engine.get());
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_window->canvas().zoomWindow({0, 0}, {100, 100});
}

void CommandTests::cleanup() {
    m_window.reset();
    m_dialogs.reset();
    m_engine.reset();
    m_session.reset();
    m_loop.reset();
    m_drawing.reset();
}

void CommandTests::typedAndToolbarCommandsAreAnsweredByClicks() {
    m_drawing->setLayerColour("walls", 1);
    QVERIFY(m_drawing->setCurrentLayer("walls"));
    // LINE typed, two clicks, Enter on the canvas.
    step([&] { click(10, 10); });
    step([&] { click(60, 10); });
    step([&] { QTest::keyClick(&m_window->canvas(), Qt::Key_Return); });
    type(QStringLiteral("line"));
    QCOMPARE(m_drawing->size(), std::size_t{1});
    const model::Entity& line = *m_drawing->begin();
    const auto& data = std::get<model::LineData>(line.geometry);
    // A click lands on the drawing point under its pixel.
    QVERIFY(std::abs(data.start.x - 10) < 0.5 && std::abs(data.start.y - 10) < 0.5);
    QVERIFY(std::abs(data.end.x - 60) < 0.5 && std::abs(data.end.y - 10) < 0.5);
    QCOMPARE(line.layer, std::string("walls"));

    // CIRCLE from the toolbar: a click for the centre, a typed radius.
    step([&] { click(50, 50); });
    step([&] { type(QStringLiteral("12")); });
    m_window->commandAction(QStringLiteral("CIRCLE"))->trigger();
    QCOMPARE(m_drawing->size(), std::size_t{2});
    const auto& circle = std::get<model::CircleData>(std::next(m_drawing->begin())->geometry);
    QCOMPARE(circle.radius, 12.0);

    // Enter on an empty command line repeats it.
    step([&] { type(QStringLiteral("20,20")); });
    step([&] { type(QStringLiteral("3")); });
    type(QString());
    QCOMPARE(m_drawing->size(), std::size_t{3});
    QCOMPARE(m_engine->lastCommand(), std::string("CIRCLE"));
    QVERIFY(!m_engine->isRunning());
    QCOMPARE(m_window->commandLine().promptLabel()->text(), QString::fromLatin1(gui::CommandLine::kIdlePrompt));
}

void CommandTests::escCancelsEveryCommand_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("clicksFirst"); // answers given before Esc
    for (std::string_view name : commands::CommandEngine::commandNames()) {
        const QString text = QString::fromLatin1(name.data(), qsizetype(name.size()));
        QTest::addRow("%s at its first question", name.data()) << text << 0;
        if (name != "LAYER") {
            QTest::addRow("%s after a click", name.data()) << text << 1;
        }
    }
}

void CommandTests::escCancelsEveryCommand() {
    QFETCH(QString, name);
    QFETCH(int, clicksFirst);
    m_drawing->add(lineOn("0", 30));
    const std::uint64_t revision = m_drawing->revision();
    if (clicksFirst > 0) {
        step([&] { click(50, 30); }); // on the line: picks it where a selection is asked
    }
    step([&] { QTest::keyClick(&m_window->canvas(), Qt::Key_Escape); });
    m_window->commandAction(name)->trigger();
    QVERIFY(!m_engine->isRunning());
    QVERIFY(m_loop->steps.empty());
    QCOMPARE(m_drawing->revision(), revision);
    QVERIFY(m_session->history().ends_with("*Cancel*\n"));
}

void CommandTests::zoomWindowShowsTheBoxPicked() {
    step([&] { click(20, 20); });
    step([&] { click(40, 30); });
    type(QStringLiteral("Z"));
    const gui::ViewTransform& view = m_window->canvas().view();
    const model::Point2 centre = view.centre();
    QVERIFY(std::abs(centre.x - 30) < 0.5 && std::abs(centre.y - 25) < 0.5);
    // The 20-unit-wide box now fills the canvas's width (or its height, whichever binds first).
    const double fill = std::min(view.viewportSize().width() / 20.0, view.viewportSize().height() / 10.0);
    QVERIFY2(std::abs(view.scale() - fill) / fill < 0.2, qPrintable(QString::number(view.scale())));
}

void CommandTests::layersPanelShowsAndChangesTheLayers() {
    gui::LayersPanel& panel = m_window->layersPanel();
    QTableWidget& table = panel.table();
    QCOMPARE(table.rowCount(), 1);
    QCOMPARE(table.item(0, gui::LayersPanel::Name)->text(), QStringLiteral("0"));
    QCOMPARE(table.item(0, gui::LayersPanel::Current)->text(), QStringLiteral("\u2713"));

    // A new layer from the panel, then made current.
    QTest::keyClicks(&panel.newName(), QStringLiteral("doors"));
    QTest::mouseClick(&panel.newButton(), Qt::LeftButton);
    QCOMPARE(table.rowCount(), 2);
    QCOMPARE(table.item(1, gui::LayersPanel::Name)->text(), QStringLiteral("doors"));
    table.setCurrentCell(1, gui::LayersPanel::Name);
    QTest::mouseClick(&panel.currentButton(), Qt::LeftButton);
    QCOMPARE(m_drawing->currentLayer(), std::string("doors"));
    QCOMPARE(table.item(1, gui::LayersPanel::Current)->text(), QStringLiteral("\u2713"));
    QCOMPARE(table.item(0, gui::LayersPanel::Current)->text(), QString());

    // Colour and visibility edited in the table reach the drawing; a colour out of range does not.
    table.item(1, gui::LayersPanel::Colour)->setData(Qt::EditRole, 5);
    QCOMPARE(m_drawing->findLayer("doors")->colour, 5);
    QCOMPARE(m_window->undoAction().text(), QStringLiteral("&Undo Layers")); // the panel's changes are named
    table.item(1, gui::LayersPanel::Colour)->setData(Qt::EditRole, 300);
    QCOMPARE(m_drawing->findLayer("doors")->colour, 5);
    QCOMPARE(table.item(1, gui::LayersPanel::Colour)->data(Qt::EditRole).toInt(), 5);
    table.item(1, gui::LayersPanel::On)->setCheckState(Qt::Unchecked);
    QVERIFY(!m_drawing->findLayer("doors")->on);
    // Frozen and locked: the current layer's Frozen box stays clear; another layer's is set, and a
    // client's change shows.
    table.item(1, gui::LayersPanel::Frozen)->setCheckState(Qt::Checked);
    QVERIFY(!m_drawing->findLayer("doors")->frozen);
    QCOMPARE(table.item(1, gui::LayersPanel::Frozen)->checkState(), Qt::Unchecked);
    table.item(0, gui::LayersPanel::Frozen)->setCheckState(Qt::Checked);
    QVERIFY(m_drawing->findLayer("0")->frozen);
    table.item(1, gui::LayersPanel::Locked)->setCheckState(Qt::Checked);
    QVERIFY(m_drawing->findLayer("doors")->locked);
    m_drawing->setLayerFrozen("0", false);
    QCOMPARE(table.item(0, gui::LayersPanel::Frozen)->checkState(), Qt::Unchecked);

    // A change made elsewhere (the LAYER command, a client) shows in the panel.
    step([&] { type(QStringLiteral("ON")); });
    step([&] { type(QStringLiteral("doors")); });
    step([&] { type(QString()); });
    type(QStringLiteral("LA"));
    QCOMPARE(table.item(1, gui::LayersPanel::On)->checkState(), Qt::Checked);
    m_drawing->add(lineOn("notes", 5));
    QCOMPARE(table.rowCount(), 3);
}

void CommandTests::anOffLayerIsNeitherDrawnNorPickedByAPerson() {
    m_drawing->setLayerColour("hidden", 1); // red on the dark background
    const model::Handle hidden = m_drawing->add(lineOn("hidden", 50));
    const QRgb red = gui::paletteRgb(1, gui::Background::Dark);
    const QPoint onLine = pixel(50, 50);
    QCOMPARE(m_window->canvas().grab().toImage().pixel(onLine), red);

    m_window->layersPanel().table().item(1, gui::LayersPanel::On)->setCheckState(Qt::Unchecked);
    QCOMPARE(m_window->canvas().grab().toImage().pixel(onLine), gui::backgroundRgb(gui::Background::Dark));

    // ERASE with a click on it and a crossing drag over it: neither finds it.
    step([&] { click(50, 50); });
    step([&] { click(40, 45); }); // the click found nothing: it opened a window to this corner
    step([&] { type(QStringLiteral("C")); });
    step([&] { type(QStringLiteral("0,0")); });
    step([&] { type(QStringLiteral("100,100")); });
    step([&] { type(QString()); });
    type(QStringLiteral("ERASE"));
    QVERIFY(m_loop->steps.empty());
    QVERIFY(m_drawing->contains(hidden));
    // A client's selection, which asks the model directly, still finds it.
    QCOMPARE(model::selectCrossing(*m_drawing, {0, 0}, {100, 100}), std::vector<model::Handle>{hidden});

    m_window->layersPanel().table().item(1, gui::LayersPanel::On)->setCheckState(Qt::Checked);
    step([&] { click(50, 50); });
    step([&] { type(QString()); });
    type(QStringLiteral("E"));
    QVERIFY(!m_drawing->contains(hidden));
}

void CommandTests::theToolbarWaitsWhileAClientsRequestDoes() {
    QToolBar* bar = m_window->findChild<QToolBar*>(QStringLiteral("commandBar"));
    QVERIFY(bar != nullptr);
    QVERIFY(bar->isEnabled());
    bool enabledDuringClientRequest = true;
    step([&] {
        enabledDuringClientRequest = bar->isEnabled();
        // Typed, the command's name is an answer to the client's request, not a command.
        type(QStringLiteral("LINE"));
        type(QStringLiteral("5,5"));
    });
    input::InputRequest::Setup setup;
    setup.kind = input::RequestKind::Point;
    setup.prompt = "Client asks: ";
    setup.requester = ":1.9";
    input::InputRequest request(setup);
    m_session->run(request);
    QVERIFY(!enabledDuringClientRequest);
    QCOMPARE(request.answer().point, (model::Point3{5, 5, 0}));
    QVERIFY(m_drawing->isEmpty());
    QVERIFY(bar->isEnabled());

    // While the person's own command waits, the toolbar stays usable: another button takes over.
    bool enabledDuringCommand = false;
    step([&] {
        enabledDuringCommand = bar->isEnabled();
        m_window->commandAction(QStringLiteral("CIRCLE"))->trigger();
    });
    step([&] { type(QStringLiteral("0,0")); });
    step([&] { type(QStringLiteral("4")); });
    m_window->commandAction(QStringLiteral("LINE"))->trigger();
    QVERIFY(enabledDuringCommand);
    QCOMPARE(m_drawing->size(), std::size_t{1});
    QCOMPARE(m_engine->lastCommand(), std::string("CIRCLE"));
}

// A small plan on three layers (outline with an arc, walls, doors, labels), typed as a person would;
// the window's picture goes to the test's output folder for the documentation.
void CommandTests::aPlanDrawnWithTheCommands() {
    const QStringList lines = {
        "LA",
        "N",
        "walls",
        "C",
        "2",
        "walls",
        "N",
        "doors",
        "C",
        "3",
        "doors",
        "N",
        "notes",
        "C",
        "6",
        "notes",
        "S",
        "walls",
        "",
        // The outline: straight, a tangent arc round the corner, straight, closed.
        "PL",
        "10,10",
        "90,10",
        "90,55",
        "A",
        "70,75",
        "L",
        "10,75",
        "C",
        "L",
        "50,10",
        "@0,35",
        "",
        "L",
        "50,55",
        "50,75",
        "",
        "LA",
        "S",
        "doors",
        "",
        "A",
        "50,45",
        "@5,3",
        "50,55",
        "C",
        "30,40",
        "4",
        "LA",
        "S",
        "notes",
        "",
        "TEXT",
        "15,60",
        "4",
        "0",
        "Kitchen",
        "DT",
        "60,25",
        "3",
        "0",
        "Hall",
        "DT",
        "60,62",
        "3",
        "0",
        "Bay",
        "Z",
        "E",
    };
    // Everything is queued at once, as a script gives it, and typed as one Enter after another.
    for (const QString& line : lines) {
        m_session->enqueueLines({line.toStdString()});
    }
    m_engine->runQueued();
    QCOMPARE(m_session->queuedLines(), std::size_t{0});
    QVERIFY(!m_engine->isRunning());

    std::map<std::string, int> perLayer;
    int arcsInPolylines = 0;
    for (const model::Entity& e : *m_drawing) {
        ++perLayer[e.layer];
        if (const auto* path = std::get_if<model::PolylineData>(&e.geometry)) {
            arcsInPolylines += int(std::count_if(path->vertices.begin(), path->vertices.end(),
                                                 [](const model::PolylineVertex& v) { return v.bulge != 0; }));
            QCOMPARE(path->closure, model::Closure::Closed);
        }
    }
    QCOMPARE(perLayer, (std::map<std::string, int>{{"walls", 3}, {"doors", 2}, {"notes", 3}}));
    QCOMPARE(arcsInPolylines, 1);
    QCOMPARE(m_drawing->findLayer("doors")->colour, 3);

    // The walls are drawn in their layer's yellow where the outline runs.
    m_window->resize(1000, 700);
    QCoreApplication::processEvents(); // the layout gives the canvas its new size
    m_window->canvas().zoomExtents();
    const QImage canvas = m_window->canvas().grab().toImage();
    const QPoint onOutline = pixel(30, 10);
    bool yellow = false; // within a pixel of where the outline runs, for the rounding of the view
    for (int dy = -1; dy <= 1; ++dy) {
        yellow = yellow || canvas.pixel(onOutline + QPoint(0, dy)) == gui::paletteRgb(2, gui::Background::Dark);
    }
    QVERIFY(yellow);
    const QString path = QStringLiteral(DRAWHOST_TEST_OUTPUT_DIR "/drawhost-commands.png");
    QVERIFY(m_window->grab().save(path));
}

QTEST_MAIN(CommandTests)
void CommandTests::aMoveShowsItsGhostWhereTheClickLands() {
    // A room, a table and its label; MOVE takes the table and label with ortho on, so the ghost follows
    // the point a click would give, not the cursor.
    for (const auto& [a, b] : std::vector<std::pair<model::Point3, model::Point3>>{{{10, 10, 0}, {90, 10, 0}},
                                                                                   {{90, 10, 0}, {90, 90, 0}},
                                                                                   {{90, 90, 0}, {10, 90, 0}},
                                                                                   {{10, 90, 0}, {10, 10, 0}}}) {
        m_drawing->add(model::Entity(model::LineData{a, b}));
    }
    m_drawing->add(model::Entity(model::CircleData{{60, 60, 0}, 10}));
    model::TextData label;
    label.position = {52, 45, 0};
    label.height = 4;
    label.text = "Table";
    m_drawing->add(model::Entity(label));
    gui::Canvas& canvas = m_window->canvas();
    input::DraftingAids aids;
    aids.setOrtho(true);
    canvas.setDraftingAids(aids);
    const QColor background = QColor::fromRgb(gui::backgroundRgb(canvas.background()));
    // Where only the ghost's circle can be: its left quadrant after a move 25 to the left.
    const auto ghostPixelDrawn = [&] {
        const QImage image = canvas.grab().toImage();
        const QPoint at = pixel(25, 60);
        for (int dx = -1; dx <= 1; ++dx) {
            if (image.pixelColor(at + QPoint(dx, 0)) != background) {
                return true;
            }
        }
        return false;
    };

    std::vector<model::Geometry> shown;
    model::Point3 landing;
    step([&] { type(QStringLiteral("W")); });
    step([&] { type(QStringLiteral("45,40")); });
    step([&] { type(QStringLiteral("75,75")); });
    step([&] { type(QString()); });
    step([&] { type(QStringLiteral("60,60")); });
    step([&] {
        QVERIFY(!ghostPixelDrawn());
        const QPoint cursor = pixel(35, 63);
        QTest::mouseMove(&canvas, cursor);
        QVERIFY(ghostPixelDrawn());
        shown = canvas.shownPreview();
        landing = canvas.landingPoint(cursor);
        QVERIFY(m_window->grab().save(QStringLiteral(DRAWHOST_TEST_OUTPUT_DIR "/drawhost_move_ghost.png")));
        QTest::mouseClick(&canvas, Qt::LeftButton, {}, cursor);
    });
    type(QStringLiteral("MOVE"));
    QVERIFY(!m_engine->isRunning());
    QCOMPARE(landing.y, 60.0); // ortho kept it level with the base point
    // The ghost was the table and label where the click put them, exactly.
    std::vector<model::Geometry> moved;
    for (const model::Entity& e : *m_drawing) {
        if (!std::holds_alternative<model::LineData>(e.geometry)) {
            moved.push_back(e.geometry);
        }
    }
    QCOMPARE(moved.size(), std::size_t{2});
    QVERIFY(shown == moved);
    QCOMPARE(std::get<model::CircleData>(moved[0]).center, (model::Point3{landing.x, 60, 0}));
}

#include "command_tests.moc"
