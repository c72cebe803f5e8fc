// The Properties panel in drawhost's window: it follows the person's current selection, shows what the
// entities share and "*varies*" where they differ, and each edit in it (a typed number, a chosen layer,
// a ticked box) is one step of Edit > Undo over every selected entity; a refusal is said and changes
// nothing.

#include "drawhost/gui/main_window.h"
#include "drawhost/model/history.h"
#include "tests/drawhost_gui/window_fixture.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QSpinBox>
#include <QTableWidget>
#include <QtTest>

#include <memory>
#include <numbers>
#include <vector>

using namespace drawhost;
using drawhost::testing::NoDialogs;
using model::Property;
using model::PropertyKey;

namespace {

// Converts degrees to radians, the unit the arcs are stored in; the panel's text is in degrees, so
// 15 * kDegree (about 0.2618) must read "15".
constexpr double kDegree = std::numbers::pi / 180;

} // namespace

// Qt Test runs each private slot as a test, apart from init() and cleanup(), which it calls before
// and after each one. Every test thus gets its own drawing and window, and none may count on
// another's edits.
class PropertiesTests : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void followsTheSelectionWithWhatItShares();
    void aTypedValueIsOneNamedUndoStepForEverySelectedEntity();
    void anglesReadAndTakeDegrees();
    void aRefusalIsSaidAndChangesNothing();
    void aLayerIsChosenAndALockedOneLeavesNothingEditable();
    void aBoxAndTheVertexChooserEditAPolyline();
    void nothingIsEditableWhileARequestWaits();
    void aClientsSelectionShowsUntilEscOrThePersonsOwn();
    void anEntityClickedOnTheCanvasShows();
    void aSelectionOnScreen();

private:
    gui::PropertiesPanel& panel() const { return m_window->propertiesPanel(); }
    QTableWidget& table() const { return panel().table(); }
    // The value cell of a property's row; fails the test when there is none.
    QTableWidgetItem* cell(PropertyKey key) const;
    // Selects as the person would and returns once the table has caught up, so a test can read
    // cells straight after it.
    void select(std::vector<model::Handle> handles);

    // Declared before the window, which is built on the drawing and the dialogs: members are
    // destroyed in reverse order, so the window goes first even without cleanup().
    std::unique_ptr<model::Drawing> m_drawing;
    std::unique_ptr<NoDialogs> m_dialogs;
    std::unique_ptr<gui::MainWindow> m_window;
    model::Handle m_small, m_large, m_arc, m_line, m_polyline;
};

void PropertiesTests::init() {
    m_drawing = std::make_unique<model::Drawing>();
    m_drawing->setLayerColour("Walls", 3);
    // The two circles agree in centre X and Z but differ in centre Y (2 and 5) and radius (1 and
    // 3), so one selection gives both shared and varying rows.
    m_small = m_drawing->add(model::Entity(model::CircleData{{1, 2, 0}, 1}));
    m_large = m_drawing->add(model::Entity(model::CircleData{{1, 5, 0}, 3}));
    m_arc = m_drawing->add(model::Entity(model::ArcData{{0, 0, 0}, 2, 15 * kDegree, 90 * kDegree}));
    m_line = m_drawing->add(model::Entity(model::LineData{{0, 0, 0}, {10, 0, 0}}));
    m_polyline = m_drawing->add(model::Entity(model::PolylineData{{{0, 0, 0}, {4, 0, 0}, {4, 4, 0}}}));
    m_dialogs = std::make_unique<NoDialogs>(gui::SaveChanges::Discard, true);
    m_window = std::make_unique<gui::MainWindow>(*m_drawing, nullptr, *m_dialogs, QStringLiteral("Drawing1.dxf"));
    m_window->show();
    // The later tests click on the window and grab it, so it has to be on screen first; if this
    // fails, Qt Test doesn't run the test function.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void PropertiesTests::cleanup() {
    m_window.reset();
    m_dialogs.reset();
    m_drawing.reset();
}

// Looks the row up afresh on each call, as rows come and go with the selection and the chosen
// vertex. The table owns the item it returns.
QTableWidgetItem* PropertiesTests::cell(PropertyKey key) const {
    const int row = panel().rowOf(key);
    if (row < 0) {
        // A stand-in whose text names what is missing, so the comparison that follows fails saying so.
        static QTableWidgetItem missing;
        missing.setText(QStringLiteral("<no row %1>").arg(QString::fromStdString(model::propertyName(key))));
        return &missing;
    }
    return table().item(row, gui::PropertiesPanel::Value);
}

void PropertiesTests::select(std::vector<model::Handle> handles) {
    m_window->currentSelection().set(handles);
    // The panel takes over the new handles at once and in the same order; only its rows are filled
    // in later.
    QVERIFY(panel().shownEntities() == handles);
    // The refresh is queued, so the event loop has to run before it can happen. QTRY_VERIFY runs
    // it; a plain QVERIFY would look once and fail.
    QTRY_VERIFY(!panel().refreshPending());
}

void PropertiesTests::followsTheSelectionWithWhatItShares() {
    QCOMPARE(panel().summary().text(), QStringLiteral("No selection"));
    QCOMPARE(table().rowCount(), 0);

    select({m_small, m_large});
    QCOMPARE(panel().summary().text(), QStringLiteral("2 CIRCLE"));
    QStringList names;
    for (int row = 0; row < table().rowCount(); ++row) {
        names.append(table().item(row, gui::PropertiesPanel::Name)->text());
    }
    // The order matters too: the rows that any entity has come first, then those of a circle.
    QCOMPARE(names, QStringList({"Layer", "Colour", "Linetype", "Center X", "Center Y", "Center Z", "Radius"}));
    QCOMPARE(cell({Property::CenterX})->text(), QStringLiteral("1"));
    QCOMPARE(cell({Property::CenterY})->text(), gui::PropertiesPanel::variesText());
    QCOMPARE(cell({Property::Radius})->text(), gui::PropertiesPanel::variesText());
    QCOMPARE(cell({Property::Colour})->text(), QStringLiteral("ByLayer"));
    // The layer's value is a combo box set into the cell, so it is read from the widget and not
    // from the item's text.
    auto* layer = qobject_cast<QComboBox*>(table().cellWidget(panel().rowOf({Property::Layer}), 1));
    QVERIFY(layer != nullptr);
    QCOMPARE(layer->currentText(), QStringLiteral("0"));

    select({m_small, m_line});
    // The circle was selected first but the line is named first, so the summary doesn't follow the
    // order of selection.
    QCOMPARE(panel().summary().text(), QStringLiteral("1 LINE, 1 CIRCLE"));
    // A line has no centre or radius and a circle no end points, which leaves Layer, Colour and
    // Linetype.
    QCOMPARE(table().rowCount(), 3);

    // An entity changed elsewhere (a client, a command) shows its new value.
    select({m_line});
    QCOMPARE(panel().summary().text(), QStringLiteral("LINE %1").arg(QString::fromStdString(m_line.text())));
    // Goes straight to the drawing, past the panel and the history; the length falls from 10 to 7
    // and the panel must notice by itself.
    m_drawing->setGeometry(m_line, model::LineData{{0, 0, 0}, {7, 0, 0}});
    QTRY_COMPARE(cell({Property::Length})->text(), QStringLiteral("7"));

    m_window->currentSelection().clear();
    QTRY_COMPARE(table().rowCount(), 0);
    QCOMPARE(panel().summary().text(), QStringLiteral("No selection"));
}

void PropertiesTests::aTypedValueIsOneNamedUndoStepForEverySelectedEntity() {
    select({m_small, m_large});
    const std::size_t steps = m_window->history().undoCount();
    // Setting the item's text sends the table's itemChanged signal, as a finished edit does. The
    // edit is carried out inside this call, so the model can be checked on the next line without
    // waiting.
    cell({Property::Radius})->setText(QStringLiteral("4.5"));
    QCOMPARE(std::get<model::CircleData>(m_drawing->find(m_small)->geometry).radius, 4.5);
    QCOMPARE(std::get<model::CircleData>(m_drawing->find(m_large)->geometry).radius, 4.5);
    QCOMPARE(m_window->history().undoCount(), steps + 1);
    QCOMPARE(m_window->undoAction().text(), QStringLiteral("&Undo Properties: Radius"));
    // The cell holds "4.5" already because the test put it there. Waiting for the refresh makes
    // the next comparison read what the panel wrote back from the drawing.
    QTRY_VERIFY(!panel().refreshPending());
    QCOMPARE(cell({Property::Radius})->text(), QStringLiteral("4.5"));
    QVERIFY(m_window->isModified());

    m_window->undoAction().trigger();
    // One undo gives each circle its own former radius, not a common one, so the row varies again.
    QCOMPARE(std::get<model::CircleData>(m_drawing->find(m_small)->geometry).radius, 1.0);
    QCOMPARE(std::get<model::CircleData>(m_drawing->find(m_large)->geometry).radius, 3.0);
    QTRY_COMPARE(cell({Property::Radius})->text(), gui::PropertiesPanel::variesText());
    QVERIFY(!m_window->isModified());

    // Colours by name or number.
    cell({Property::Colour})->setText(QStringLiteral("byblock"));
    // Case doesn't matter on input; after the refresh the cell shows the usual spelling,
    // "ByBlock".
    QCOMPARE(m_drawing->find(m_small)->colour, model::colour::kByBlock);
    QTRY_COMPARE(cell({Property::Colour})->text(), QStringLiteral("ByBlock"));
    cell({Property::Colour})->setText(QStringLiteral("5"));
    QCOMPARE(m_drawing->find(m_large)->colour, 5);
    QTRY_VERIFY(!panel().refreshPending());
    QCOMPARE(cell({Property::Colour})->text(), QStringLiteral("5"));
    QVERIFY(!cell({Property::Colour})->icon().isNull()); // a swatch of blue
}

void PropertiesTests::anglesReadAndTakeDegrees() {
    select({m_arc});
    QCOMPARE(cell({Property::StartAngle})->text(), QStringLiteral("15"));
    QCOMPARE(cell({Property::EndAngle})->text(), QStringLiteral("90"));
    cell({Property::StartAngle})->setText(QStringLiteral("30"));
    // QCOMPARE compares doubles with a small relative tolerance, so rounding in the conversion
    // from degrees doesn't fail this.
    QCOMPARE(std::get<model::ArcData>(m_drawing->find(m_arc)->geometry).startAngle, 30 * kDegree);
    QTRY_VERIFY(!panel().refreshPending());
    QCOMPARE(cell({Property::StartAngle})->text(), QStringLiteral("30"));
}

void PropertiesTests::aRefusalIsSaidAndChangesNothing() {
    select({m_small});
    const std::size_t steps = m_window->history().undoCount();
    cell({Property::Radius})->setText(QStringLiteral("0"));
    QCOMPARE(panel().message().text(), QStringLiteral("Radius must be greater than 0; got 0"));
    // The refused "0" stays in the cell until the queued refresh puts the drawing's value back,
    // hence the wait.
    QTRY_COMPARE(cell({Property::Radius})->text(), QStringLiteral("1"));
    // A decimal comma is refused whole, neither cut to 2 nor read as 2.5.
    cell({Property::Radius})->setText(QStringLiteral("2,5"));
    QCOMPARE(panel().message().text(), QStringLiteral("Radius: \"2,5\" is not a number"));
    cell({Property::Colour})->setText(QStringLiteral("red"));
    QCOMPARE(panel().message().text(), QStringLiteral("Colour: \"red\" is not a colour (ByLayer, ByBlock or 0..256)"));
    QCOMPARE(std::get<model::CircleData>(m_drawing->find(m_small)->geometry).radius, 1.0);
    // Three refusals in a row have added no undo step.
    QCOMPARE(m_window->history().undoCount(), steps);
    QTRY_COMPARE(cell({Property::Radius})->text(), QStringLiteral("1"));

    // A change that goes through clears what was said.
    cell({Property::Radius})->setText(QStringLiteral("2"));
    QVERIFY(panel().message().text().isEmpty());
}

void PropertiesTests::aLayerIsChosenAndALockedOneLeavesNothingEditable() {
    select({m_line, m_small});
    auto* layer = qobject_cast<QComboBox*>(table().cellWidget(panel().rowOf({Property::Layer}), 1));
    QVERIFY(layer != nullptr);
    layer->setCurrentText(QStringLiteral("Walls"));
    // Qt sends activated only when a person picks an entry, not when code sets the current text,
    // so the test has to send it itself.
    emit layer->activated(layer->currentIndex());
    QCOMPARE(m_drawing->find(m_line)->layer, std::string("Walls"));
    QCOMPARE(m_drawing->find(m_small)->layer, std::string("Walls"));
    QCOMPARE(m_window->history().undoName(), std::string_view("Properties: Layer"));

    m_drawing->setLayerLocked("Walls", true);
    // The locked layer takes the combo box away at the next refresh, so waiting for that also
    // makes the rows below current.
    QTRY_VERIFY(table().cellWidget(panel().rowOf({Property::Layer}), 1) == nullptr);
    for (int row = 0; row < table().rowCount(); ++row) {
        QVERIFY(!(table().item(row, gui::PropertiesPanel::Value)->flags() & Qt::ItemIsEditable));
    }
    QCOMPARE(cell({Property::Colour})->toolTip(),
             QStringLiteral("LINE %1 is on locked layer \"Walls\"").arg(QString::fromStdString(m_line.text())));
}

void PropertiesTests::aBoxAndTheVertexChooserEditAPolyline() {
    select({m_polyline});
    QVERIFY(panel().vertex().isVisibleTo(&panel()));
    // The chooser counts from 1 and the property index from 0: choosing 3 shows the rows of index
    // 2, the vertex (4, 4, 0).
    QCOMPARE(panel().vertex().maximum(), 3);
    QCOMPARE(cell({Property::Vertices})->text(), QStringLiteral("3"));
    QVERIFY(!(cell({Property::Vertices})->flags() & Qt::ItemIsEditable));
    QCOMPARE(cell({Property::Closed})->checkState(), Qt::Unchecked);
    cell({Property::Closed})->setCheckState(Qt::Checked);
    QCOMPARE(std::get<model::PolylineData>(m_drawing->find(m_polyline)->geometry).closure, model::Closure::Closed);

    panel().vertex().setValue(3);
    QCOMPARE(cell({Property::VertexY, 2})->text(), QStringLiteral("4"));
    // Only the chosen vertex has rows, so the first vertex has none now.
    QCOMPARE(panel().rowOf({Property::VertexY, 0}), -1);
    cell({Property::VertexX, 2})->setText(QStringLiteral("-1"));
    QCOMPARE(std::get<model::PolylineData>(m_drawing->find(m_polyline)->geometry).vertices[2].x, -1.0);

    select({m_line});
    // isVisibleTo asks whether the chooser itself is hidden, whatever the state of the windows
    // around the panel.
    QVERIFY(!panel().vertex().isVisibleTo(&panel()));
}

void PropertiesTests::nothingIsEditableWhileARequestWaits() {
    select({m_small});
    panel().setEditable(false);
    // Refreshes within the call, so the checks below need no waiting.
    panel().refreshNow();
    for (int row = 0; row < table().rowCount(); ++row) {
        QVERIFY(!(table().item(row, gui::PropertiesPanel::Value)->flags() & Qt::ItemIsEditable));
        QVERIFY(table().cellWidget(row, gui::PropertiesPanel::Value) == nullptr);
    }
    QCOMPARE(cell({Property::Radius})->toolTip(), QStringLiteral("Not while a command or a client waits for input"));
    panel().setEditable(true);
    panel().refreshNow();
    QVERIFY(cell({Property::Radius})->flags() & Qt::ItemIsEditable);
    QVERIFY(cell({Property::Radius})->toolTip().isEmpty());
}

void PropertiesTests::aClientsSelectionShowsUntilEscOrThePersonsOwn() {
    m_window->setClientSelection({m_small, m_large});
    QTRY_COMPARE(panel().summary().text(), QStringLiteral("2 CIRCLE"));
    // The host lets a client's set go at the drawing's next change, this panel's too: it stays shown.
    cell({Property::Radius})->setText(QStringLiteral("2"));
    // The radius edit was the drawing's next change, so this empty set plays the host letting go.
    // Both radii are now 2, which is why the row reads "2" and no longer varies.
    m_window->setClientSelection({});
    panel().refreshNow();
    QCOMPARE(panel().summary().text(), QStringLiteral("2 CIRCLE"));
    QCOMPARE(cell({Property::Radius})->text(), QStringLiteral("2"));

    select({m_line});
    QCOMPARE(panel().summary().text(), QStringLiteral("LINE %1").arg(QString::fromStdString(m_line.text())));
    // The person's own selection only covered the client's set; clearing it brings the two circles
    // back.
    m_window->currentSelection().clear();
    QTRY_COMPARE(panel().summary().text(), QStringLiteral("2 CIRCLE"));

    m_window->canvas().setFocus();
    // With nothing selected by the person, Esc drops the client's set.
    QTest::keyClick(&m_window->canvas(), Qt::Key_Escape);
    QTRY_COMPARE(panel().summary().text(), QStringLiteral("No selection"));
}

void PropertiesTests::anEntityClickedOnTheCanvasShows() {
    gui::Canvas& canvas = m_window->canvas();
    canvas.zoomWindow({-5, -5}, {15, 15});
    // (2, 2) is the small circle's centre (1, 2) plus its radius of 1. The large circle's edge
    // passes only about 0.16 away, so take care when changing the zoom or the shapes: the click
    // must still pick the small one.
    QTest::mouseClick(&canvas, Qt::LeftButton, {}, canvas.view().toScreen({2, 2}).toPoint()); // m_small's edge
    QTRY_COMPARE(panel().summary().text(), QStringLiteral("CIRCLE %1").arg(QString::fromStdString(m_small.text())));
    QCOMPARE(cell({Property::Radius})->text(), QStringLiteral("1"));
    canvas.setFocus();
    QTest::keyClick(&canvas, Qt::Key_Escape);
    QTRY_COMPARE(panel().summary().text(), QStringLiteral("No selection"));
}

void PropertiesTests::aSelectionOnScreen() {
    m_window->resize(1100, 700);
    // Takes in both circles whole: the large one reaches from -2 to 4 in X and from 2 to 8 in Y.
    m_window->canvas().zoomWindow({-6, -4}, {12, 9});
    select({m_small, m_large});
    QCOMPARE(cell({Property::Radius})->text(), gui::PropertiesPanel::variesText());
    const QImage shot = m_window->grab().toImage();
    QVERIFY(!shot.isNull());
    // The picture is saved for a person to look at and compared with nothing. The directory is
    // joined on as a string literal, so the build has to define the macro as one.
    QVERIFY(shot.save(QStringLiteral(DRAWHOST_TEST_OUTPUT_DIR "/drawhost-properties.png")));
}

// Supplies main() with a QApplication. The moc output is included after it because the Q_OBJECT
// class is defined in this source file and not in a header.
QTEST_MAIN(PropertiesTests)
#include "properties_tests.moc"
