// The main window as it is laid out and bound: controls, captions, geometry, tab order, the radio
// group, the hint label, the information sign, and which handler each click runs.

#include "recording_boxes.h"

#include "ole/dispatch.h"
#include "ole/status.h"
#include "ui/application.h"
#include "ui/event_dispatch.h"
#include "ui/linux/form1.h"

#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTextLayout>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Stored as UTF-8, so it has to be compared through QString::fromUtf8.
const char* const kHintText = "Вызывать методы AcadSelectionSet и GetEntity лучше при сброшенном флаге "
                              "\"Break on C++ exceptions\". Для образца можно загрузить файл \"sample.dwg\".";

// The radio group is covered by the group box branch. Other widgets give a null string, which
// compares equal to the empty text in the table; that is why Label1 is listed there without its
// text.
QString caption(const QWidget* widget) {
    if (const auto* button = qobject_cast<const QPushButton*>(widget)) {
        return button->text();
    }
    if (const auto* group = qobject_cast<const QGroupBox*>(widget)) {
        return group->title();
    }
    return {};
}

// Every widget of the window that Tab can reach, in the order Tab reaches them.
QStringList tabChain(QWidget* window) {
    // The focus chain is a ring that contains the window itself, so the walk ends when it comes
    // back round. isVisibleTo() asks whether a widget would show along with the window, which lets
    // this work before the window is shown.
    QStringList names;
    for (QWidget* w = window->nextInFocusChain(); w != window; w = w->nextInFocusChain()) {
        if ((w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && w->isVisibleTo(window) && w->isEnabled()) {
            // A widget without an object name is taken to be a radio item and named by its text.
            // An unnamed focusable widget of another kind would make the cast null and crash here.
            names.append(w->objectName().isEmpty() ? qobject_cast<QRadioButton*>(w)->text() : w->objectName());
        }
    }
    return names;
}

// Radio items have no object name, so their key is built from the parent and the text, as in
// "rgrpSelectByPolygonMode/acSelectionSetFence". The rectangles are relative to each widget's
// parent.
std::map<QString, QRect> allGeometries(const QWidget* window) {
    std::map<QString, QRect> geometries;
    for (const auto* w : window->findChildren<QWidget*>()) {
        const QString key = w->objectName().isEmpty()
                                ? w->parentWidget()->objectName() + "/" + qobject_cast<const QRadioButton*>(w)->text()
                                : w->objectName();
        geometries[key] = w->geometry();
    }
    return geometries;
}

// The attach as it goes with no host running: nothing is found.
ole::Status noRunningHost(std::string_view /*progId*/, ole::Dispatch** out) {
    *out = nullptr;
    return ole::status::kOperationUnavailable;
}

} // namespace

class FormTests : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { ui::prepareApplication(); }

    // The boxes come first because the form's constructor already attaches, fails and shows an
    // error, which has to land in the recorder.
    void init() {
        m_boxes = std::make_unique<RecordingBoxes>();
        m_form = std::make_unique<TForm1>(noRunningHost);
        // Whatever the attach found, it has been answered; the tests below start from a quiet window.
        m_boxes->requests.clear();
    }

    // The observer goes first: the tests' observers hold references to local variables that are
    // gone by now. The form goes before the boxes, so a box shown while it is torn down would
    // still be recorded.
    void cleanup() {
        ui::setDispatchObserver({});
        m_form.reset();
        m_boxes.reset();
    }

    void controlsAsLaidOut_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QRect>("geometry");

        // Builds QString values so that the streamed types match the declared columns. The row's
        // name is the control's object name, which the test uses to find it; the rectangle is x,
        // y, width, height within the parent.
        auto row = [](const char* name, const char* kind, const char* parent, const char* text, QRect rect) {
            QTest::newRow(name) << QString(kind) << QString(parent) << QString(text) << rect;
        };
        // The box ends at 8 + 97 = 105, seven pixels before GroupBox3 at 112. Its buttons stand 32
        // pixels apart, from 24 to 216, and the last ends at 216 + 25 = 241, inside the height of
        // 249.
        row("GroupBox2", "QGroupBox", "Form1", "User Input", {8, 8, 97, 249});
        row("btnPrompt", "QPushButton", "GroupBox2", "Prompt", {8, 24, 75, 25});
        row("btnGetPoint", "QPushButton", "GroupBox2", "GetPoint", {8, 56, 75, 25});
        row("btnGetCorner", "QPushButton", "GroupBox2", "GetCorner", {8, 88, 75, 25});
        row("btnGetAngle", "QPushButton", "GroupBox2", "GetAngle", {8, 120, 75, 25});
        row("btnGetDistance", "QPushButton", "GroupBox2", "GetDistance", {8, 152, 75, 25});
        row("btnGetInteger", "QPushButton", "GroupBox2", "GetInteger", {8, 184, 75, 25});
        row("btnGetEntity", "QPushButton", "GroupBox2", "GetEntity", {8, 216, 75, 25});
        row("GroupBox3", "QGroupBox", "Form1", "SelectionSets", {112, 8, 249, 249});
        row("btnSelectOnScreen", "QPushButton", "GroupBox3", "SelectOnScreen (Use Filter)", {8, 16, 233, 25});
        row("SelectOnScreenAll", "QPushButton", "GroupBox3", "SelectOnScreen (All)", {8, 48, 121, 25});
        row("btnSelectAtPoint", "QPushButton", "GroupBox3", "SelectAtPoint", {144, 48, 97, 25});
        // Nested in GroupBox3, so its position counts from there: 8 + 233 and 80 + 161 both come
        // to 241, leaving eight pixels to the right and bottom edges.
        row("GroupBox1", "QGroupBox", "GroupBox3", "Select By Polygon", {8, 80, 233, 161});
        row("rgrpSelectByPolygonMode", "ui::RadioGroup", "GroupBox1", "Select By Polygon Mode", {16, 24, 201, 97});
        row("btnSelectByPolygon", "QPushButton", "GroupBox1", "SelectByPolygon", {104, 128, 113, 25});
        row("Label1", "QLabel", "Form1", "", {72, 264, 281, 39});
        row("Image1", "ui::ImageControl", "Form1", "", {40, 268, 20, 20});
    }

    void controlsAsLaidOut() {
        QFETCH(QString, kind);
        QFETCH(QString, parent);
        QFETCH(QString, text);
        QFETCH(QRect, geometry);

        const auto* control = m_form->findChild<QWidget*>(QTest::currentDataTag());
        QVERIFY(control != nullptr);
        // This is the exact class name, so a control replaced by a subclass with its own
        // meta-object fails here even though a cast would accept it.
        QCOMPARE(QString(control->metaObject()->className()), kind);
        QCOMPARE(control->parentWidget()->objectName(), parent);
        QCOMPARE(caption(control), text);
        QCOMPARE(control->geometry(), geometry);
        // Each control is expected to use the window's font; one with a font of its own would
        // stand out here.
        QCOMPARE(control->font(), m_form->font());
        if (!text.isEmpty()) {
            // A screen reader names each control by its own caption, not by the group box around it.
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(const_cast<QWidget*>(control));
            QVERIFY(accessible != nullptr);
            QCOMPARE(accessible->text(QAccessible::Name), text);
        }
        // A default or auto-default button can be pressed by Enter in a dialog, and an ampersand
        // would be read as a shortcut marker instead of being shown.
        if (const auto* button = qobject_cast<const QPushButton*>(control)) {
            QVERIFY(!button->isDefault());
            QVERIFY(!button->autoDefault());
            QVERIFY(!button->text().contains('&'));
        }
    }

    void windowAsLaidOut() {
        QCOMPARE(m_form->objectName(), QString("Form1"));
        QCOMPARE(m_form->windowTitle(), QString("Form1"));
        // What a 375 x 341 window leaves inside a 4-pixel sizing frame and a 19-pixel caption bar.
        QCOMPARE(m_form->size(), QSize(367, 314));
        // Equal limits would mean a window of fixed size; this one can be resized.
        QVERIFY(m_form->minimumSize() != m_form->maximumSize());
        QVERIFY(m_form->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(m_form->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
        QVERIFY(m_form->windowFlags().testFlag(Qt::WindowSystemMenuHint));

        // The font object reports what was asked for, QFontInfo what is really used, so the two
        // families differ on purpose. At 96 dots per inch 8 points are 8 * 96 / 72 = 10.67,
        // rounded to 11 pixels.
        QCOMPARE(m_form->font().family(), QString("MS Sans Serif"));
        QCOMPARE(m_form->font().pointSize(), 8);
        const QFontInfo used(m_form->font());
        QCOMPARE(used.family(), QString("Liberation Sans"));
        QCOMPARE(used.pixelSize(), 11);

        // An icon isn't scaled up on request, so getting 32 x 32 back shows that it holds an image
        // of at least that size.
        QCOMPARE(m_form->windowIcon().pixmap(32, 32).size(), QSize(32, 32));
        const QImage icon = m_form->windowIcon().pixmap(32, 32).toImage();
        // A clear corner and a solid inner pixel show that the icon's transparency survived
        // loading.
        QCOMPARE(icon.pixelColor(0, 31).alpha(), 0);
        QVERIFY(icon.pixelColor(10, 10).alpha() == 255);
    }

    // Compares pointers, so a field that was assigned the wrong control is caught even if both
    // controls exist and look right.
    void controlsAreTheFormsFields() {
        const std::vector<std::pair<QWidget*, const char*>> fields = {
            {m_form->GroupBox2, "GroupBox2"},
            {m_form->btnPrompt, "btnPrompt"},
            {m_form->btnGetPoint, "btnGetPoint"},
            {m_form->btnGetCorner, "btnGetCorner"},
            {m_form->btnGetAngle, "btnGetAngle"},
            {m_form->btnGetDistance, "btnGetDistance"},
            {m_form->btnGetInteger, "btnGetInteger"},
            {m_form->btnGetEntity, "btnGetEntity"},
            {m_form->GroupBox3, "GroupBox3"},
            {m_form->btnSelectOnScreen, "btnSelectOnScreen"},
            {m_form->SelectOnScreenAll, "SelectOnScreenAll"},
            {m_form->btnSelectAtPoint, "btnSelectAtPoint"},
            {m_form->GroupBox1, "GroupBox1"},
            {m_form->rgrpSelectByPolygonMode, "rgrpSelectByPolygonMode"},
            {m_form->btnSelectByPolygon, "btnSelectByPolygon"},
            {m_form->Label1, "Label1"},
            {m_form->Image1, "Image1"},
        };
        for (const auto& [field, name] : fields) {
            QCOMPARE(field, m_form->findChild<QWidget*>(name));
        }
    }

    void tabOrderFollowsTheLayout() {
        const QStringList expected = {"btnPrompt",        "btnGetPoint",         "btnGetCorner",
                                      "btnGetAngle",      "btnGetDistance",      "btnGetInteger",
                                      "btnGetEntity",     "btnSelectOnScreen",   "SelectOnScreenAll",
                                      "btnSelectAtPoint", "acSelectionSetFence", "btnSelectByPolygon"};
        QCOMPARE(tabChain(m_form.get()), expected);

        // Pressing Tab walks the same chain, and the radio group is one stop: its chosen item.
        m_form->show();
        // Active and not merely exposed: without an active window there is no focus widget, and
        // the calls below would work on null.
        QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
        m_form->btnPrompt->setFocus();
        QStringList reached{QApplication::focusWidget()->objectName()};
        // The first name is already in the list, so the twelve stops take eleven presses. Each key
        // goes to whatever holds the focus at that moment, which the previous press has moved.
        for (int i = 1; i < expected.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            auto* focus = QApplication::focusWidget();
            reached.append(focus->objectName().isEmpty() ? qobject_cast<QRadioButton*>(focus)->text()
                                                         : focus->objectName());
        }
        QCOMPARE(reached, expected);

        // Another chosen item takes the group's stop.
        QTest::mouseClick(m_form->rgrpSelectByPolygonMode->buttons().at(2), Qt::LeftButton);
        QStringList afterChoice = expected;
        // Counting from zero, entry 10 is the radio group's stop, between btnSelectAtPoint and
        // btnSelectByPolygon. A new stop added before it shifts this index.
        afterChoice[10] = "acSelectionSetCrossingPolygon";
        QCOMPARE(tabChain(m_form.get()), afterChoice);
    }

    void radioGroupStartsWithTheFirstItem() {
        const auto* group = m_form->rgrpSelectByPolygonMode;
        QCOMPARE(group->itemIndex(), 0);
        // The order counts: other tests here pick items by index and expect the matching name.
        QCOMPARE(group->items(),
                 QStringList({"acSelectionSetFence", "acSelectionSetWindowPolygon", "acSelectionSetCrossingPolygon"}));
        const auto buttons = group->buttons();
        QCOMPARE(buttons.size(), 3);
        QVERIFY(buttons.at(0)->isChecked());
        // One column inside the box, below its caption.
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(buttons.at(i)->x(), buttons.at(0)->x());
            QVERIFY(group->rect().contains(buttons.at(i)->geometry()));
            // An item must start at least one text line below the top edge, or it would run into
            // the group's caption.
            QVERIFY(buttons.at(i)->y() >= QFontMetrics(group->font()).height());
            if (i > 0) {
                // QRect::bottom() is the last row that still belongs to the rectangle, so items
                // that touch pass.
                QVERIFY(buttons.at(i)->y() >= buttons.at(i - 1)->geometry().bottom());
            }
        }
    }

    void choosingAnItemChangesOnlyTheIndex() {
        m_form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
        std::vector<std::string> ran;
        // Set after the form was made, so its creation event isn't in the list.
        ui::setDispatchObserver([&ran](std::string_view name) { ran.emplace_back(name); });

        auto* group = m_form->rgrpSelectByPolygonMode;
        QTest::mouseClick(group->buttons().at(2), Qt::LeftButton);
        QCOMPARE(group->itemIndex(), 2);
        // An arrow key both moves the focus and chooses: Up from item 2 lands on item 1.
        QTest::keyClick(group->buttons().at(2), Qt::Key_Up);
        QCOMPARE(group->itemIndex(), 1);
        // With no host this click ends in an error, which the recorder answers, so no modal box
        // holds up the test. It also shows that the choice outlasts another control taking the
        // focus.
        QTest::mouseClick(m_form->btnPrompt, Qt::LeftButton);
        QCOMPARE(group->itemIndex(), 1);
        // Choosing runs no handler; only the button did.
        QCOMPARE(ran, std::vector<std::string>{"btnPromptClick"});
    }

    void resizingMovesNothing() {
        m_form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
        // Positions are relative to the parent, so the snapshot doesn't change when the window
        // itself is placed elsewhere.
        const auto before = allGeometries(m_form.get());
        QCOMPARE(before.size(), std::size_t{20}); // 17 controls and the three radio items

        // One size larger than the layout, one too small to hold it, and then the starting size
        // again. Events are processed after each so that a late layout pass would be seen.
        for (const QSize size : {QSize(800, 600), QSize(120, 90), QSize(367, 314)}) {
            m_form->resize(size);
            QCoreApplication::processEvents();
            QCOMPARE(allGeometries(m_form.get()), before);
        }
        m_form->showMaximized();
        QCoreApplication::processEvents();
        QCOMPARE(allGeometries(m_form.get()), before);
    }

    void windowIsCentredWhenFirstShown() {
        m_form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
        const QRect screen = m_form->screen()->availableGeometry();
        // Measured on the frame, title bar included, against the screen area that panels leave
        // free. Integer centres can be off by a pixel, so a total of one is allowed; one pixel off
        // in both directions makes two and fails.
        const QPoint offset = m_form->frameGeometry().center() - screen.center();
        QVERIFY2(offset.manhattanLength() <= 1, qPrintable(QString("off by %1,%2").arg(offset.x()).arg(offset.y())));
    }

    void hintLabelWrapsToThreeLines() {
        const QLabel* label = m_form->Label1;
        QCOMPARE(label->text(), QString::fromUtf8(kHintText));
        QVERIFY(label->wordWrap());
        // The alignment also carries horizontal bits, which the mask removes before the
        // comparison.
        QCOMPARE(label->alignment() & Qt::AlignVertical_Mask, Qt::AlignTop);

        // Breaks the text again independently of the label, with the label's font and width, to
        // count the lines; the label itself offers only a height.
        QTextLayout layout(label->text(), label->font());
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        int lines = 0;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // The width has to be set before the next line is created, because it decides where
            // this line ends and the next begins. An invalid line means the text is used up.
            line.setLineWidth(label->width());
            ++lines;
        }
        layout.endLayout();
        QCOMPARE(lines, 3);
        // Three lines at the window's font fill the label's height exactly.
        QCOMPARE(label->heightForWidth(label->width()), label->height());
    }

    void informationSignIsDrawnCentredAndTransparent() {
        const auto* image = m_form->Image1;
        QCOMPARE(image->picture().size(), QSize(19, 18));
        QFile stored(":/ui/information.bmp");
        QVERIFY(stored.open(QIODevice::ReadOnly));
        const QByteArray bytes = stored.readAll();
        // A picture stored at 24 bits per pixel has no alpha channel, so the transparency checked
        // below has to come from how the control draws it.
        QCOMPARE(static_cast<int>(static_cast<unsigned char>(bytes.at(28))), 24); // bits per pixel

        // The 19 x 18 picture is centred in the 20 x 20 control: (20 - 19) / 2 gives 0 in whole
        // numbers and (20 - 18) / 2 gives 1.
        QCOMPARE(image->pictureOrigin(), QPoint(0, 1));
        m_form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
        const QImage window = m_form->grab().toImage();
        const QColor face = m_form->palette().color(QPalette::Window);
        const QImage picture = image->picture().toImage();
        // Comes to (40, 269) in the window, from the control at (40, 268) and the origin (0, 1).
        // Adding them like this is right only while Image1 sits directly on the form.
        const QPoint at = image->pos() + image->pictureOrigin();
        // The white around the disc is left out; the disc and its letter are drawn as stored.
        QCOMPARE(picture.pixelColor(0, 17), QColor(Qt::white));
        QCOMPARE(window.pixelColor(at + QPoint(0, 17)), face);
        QCOMPARE(window.pixelColor(at + QPoint(0, 0)), face);
        QCOMPARE(window.pixelColor(at + QPoint(9, 9)), picture.pixelColor(9, 9));
        QCOMPARE(window.pixelColor(at + QPoint(1, 9)), picture.pixelColor(1, 9));
        // The picture covers columns 0 to 18 and rows 1 to 18 of the control, so (19, 19) lies
        // outside it.
        QCOMPARE(window.pixelColor(image->pos() + QPoint(19, 19)), face); // the control's own margin
    }

    void eachButtonRunsItsOwnHandler_data() {
        QTest::addColumn<QString>("handler");
        const std::pair<const char*, const char*> bindings[] = {
            {"btnPrompt", "btnPromptClick"},
            {"btnGetPoint", "btnGetPointClick"},
            {"btnGetCorner", "btnGetCornerClick"},
            {"btnGetAngle", "btnGetAngleClick"},
            {"btnGetDistance", "btnGetDistanceClick"},
            {"btnGetInteger", "btnGetIntegerClick"},
            {"btnGetEntity", "btnGetEntityClick"},
            {"btnSelectOnScreen", "btnSelectOnScreenClick"},
            {"SelectOnScreenAll", "SelectOnScreenAllClick"},
            {"btnSelectAtPoint", "btnSelectAtPointClick"},
            {"btnSelectByPolygon", "btnSelectByPolygonClick"},
        };
        // The row's name is the button's object name, by which the test finds the button to click.
        for (const auto& [button, handler] : bindings) {
            QTest::newRow(button) << QString(handler);
        }
    }

    void eachButtonRunsItsOwnHandler() {
        QFETCH(QString, handler);
        m_form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
        std::vector<std::string> ran;
        ui::setDispatchObserver([&ran](std::string_view name) { ran.emplace_back(name); });

        // The whole list is compared, so a click that runs a second handler, or runs its own
        // twice, fails as well.
        QTest::mouseClick(m_form->findChild<QPushButton*>(QTest::currentDataTag()), Qt::LeftButton);
        QCOMPARE(ran, std::vector<std::string>{handler.toStdString()});
        // The window is still usable after whatever the handler met: the next click runs again.
        QTest::mouseClick(m_form->findChild<QPushButton*>(QTest::currentDataTag()), Qt::LeftButton);
        QCOMPARE(ran.size(), std::size_t{2});
    }

    void creationEventRunsOnceWithAllControlsBeforeTheWindowShows() {
        // The form from init() must go first, or the observer would find two top-level windows
        // called Form1.
        m_form.reset();
        // The starting values are chosen to fail: if no window is found while the event runs, zero
        // controls and a visible window are reported.
        struct Seen {
            std::string handler;
            int controls = 0;
            bool visible = true;
        };
        std::vector<Seen> seen;
        ui::setDispatchObserver([&seen](std::string_view name) {
            Seen s{std::string(name)};
            // The window is looked up among the top-level widgets because the event runs inside
            // the constructor, when m_form is still null.
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (w->objectName() == "Form1") {
                    s.controls = static_cast<int>(w->findChildren<QWidget*>(Qt::FindChildrenRecursively).size());
                    s.visible = w->isVisible();
                }
            }
            seen.push_back(s);
        });
        m_form = std::make_unique<TForm1>(noRunningHost);
        // Checked before the element is read; a mismatch leaves the test here, so an empty list is
        // never indexed.
        QCOMPARE(seen.size(), std::size_t{1});
        QCOMPARE(seen[0].handler, std::string("FormCreate"));
        // The 17 named controls plus the three radio items, which the recursive search includes.
        QCOMPARE(seen[0].controls, 20);
        QVERIFY(!seen[0].visible);
    }

    // Compares nothing: it fails only if the window doesn't appear or the picture can't be
    // written, and leaves the image for a person to look at.
    void screenshot() {
        m_form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
        const QString path = QStringLiteral(DRAWLINK_TEST_OUTPUT_DIR "/Form1.png");
        QVERIFY(m_form->grab().save(path));
        qInfo("screenshot: %s", qPrintable(path));
    }

private:
    // Declared before the form, so that the form is destroyed first here too, as in cleanup().
    std::unique_ptr<RecordingBoxes> m_boxes;
    std::unique_ptr<TForm1> m_form;
};

// Supplies main() with the application object that widgets need. The generated file included after
// it holds the meta-object code, which a Q_OBJECT class defined in a source file needs in the same
// translation unit.
QTEST_MAIN(FormTests)
#include "form_tests.moc"
