// The shell around the window: the three boxes as the toolkit shows them, the full-stop rule, the
// event dispatch, the application title, the regional decimal symbol and the numeric C locale.

#include "recording_boxes.h"

#include "ui/application.h"
#include "ui/boxes.h"
#include "ui/event_dispatch.h"

#include "automation/errors.h"
#include "ole/status.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <clocale>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// What a box looked like when it was answered.
struct SeenBox {
    // Copies of the box's properties, because the box may be gone by the time the test compares
    // them.
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QList<QMessageBox::StandardButton> buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    QWidget* parent = nullptr;
    Qt::TextFormat format = Qt::AutoText;
    QRect frame;
};

// Answers the modal boxes the code under test opens: a short polling timer finds each one, notes what
// it looks like and presses `press` (Qt::Key_Escape when `press` is NoButton).
class BoxAnswerer : public QObject {
public:
    // Must exist before the call that opens a box: that call blocks in the box's own event loop,
    // and the timer started here fires inside it.
    explicit BoxAnswerer(QMessageBox::StandardButton press) : m_press(press) {
        connect(&m_timer, &QTimer::timeout, this, &BoxAnswerer::poll);
        m_timer.start(10);
    }

    std::vector<SeenBox> seen;

private:
    void poll() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // Null means no modal message box is up yet; the m_answered test keeps a later tick from
        // recording and pressing the same box twice while it closes.
        if (box == nullptr || !box->isVisible() || box == m_answered) {
            return;
        }
        m_answered = box;
        SeenBox s;
        s.title = box->windowTitle();
        s.text = box->text();
        s.icon = box->icon();
        for (auto* button : box->buttons()) {
            s.buttons.append(box->standardButton(button));
        }
        s.defaultButton = box->defaultButton() ? box->standardButton(box->defaultButton()) : QMessageBox::NoButton;
        s.parent = box->parentWidget();
        s.format = box->textFormat();
        s.frame = box->frameGeometry();
        // Recorded before the press, which ends the box and lets the blocked call return.
        seen.push_back(s);
        if (m_press == QMessageBox::NoButton) {
            QTest::keyClick(box, Qt::Key_Escape);
        } else {
            // The box must offer m_press: button() returns null for a standard button it lacks.
            box->button(m_press)->click();
        }
    }

    QMessageBox::StandardButton m_press;
    QTimer m_timer;
    // Only compared, never dereferenced, so it may outlive the box it points to.
    QMessageBox* m_answered = nullptr;
};

QString q(const std::string& utf8) { return QString::fromStdString(utf8); }

} // namespace

// Qt Test runs each private slot as a test, apart from initTestCase and the _data slots, which
// fill the rows for the slot of the same name. A failed QCOMPARE or QVERIFY returns from its
// function at once.
class ShellTests : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { ui::prepareApplication(); }

    // The expected texts fit one rule: a stop is added when the last character's code is above
    // that of the full stop, 0x2E. So a slash, 0x2F, gains one, while a comma, 0x2C, and a blank,
    // 0x20, do not.
    void fullStopRule_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        auto row = [](const char* name, const char* message, const char* shown) {
            QTest::newRow(name) << QString::fromUtf8(message) << QString::fromUtf8(shown);
        };
        row("latin letter", "Invalid variant operation", "Invalid variant operation.");
        // In UTF-8 this ends in byte 0xB8, negative as a signed char, so a signed comparison with
        // the full stop would leave the stop out.
        row("cyrillic letter", "Ошибка операции", "Ошибка операции.");
        row("cyrillic capital", "ОШИБКА Ж", "ОШИБКА Ж.");
        row("digit", "OLE error 800401F3", "OLE error 800401F3.");
        row("colon", "Reason:", "Reason:.");
        row("question mark", "Why?", "Why?.");
        row("slash, just above the full stop", "a/", "a/.");
        row("full stop", "Done.", "Done.");
        row("closing parenthesis", "(Double)", "(Double)");
        row("comma", "one,", "one,");
        row("hyphen", "well-", "well-");
        row("exclamation mark", "Stop!", "Stop!");
        row("blank", "trailing ", "trailing ");
        row("empty", "", "");
    }

    void fullStopRule() {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(q(ui::withFullStop(message.toStdString())), shown);
    }

    void errorBoxShowsTheMessageWithItsFullStop() {
        BoxAnswerer answerer(QMessageBox::Ok);
        // The angle brackets would be lost if the text were taken for markup; the checks below
        // expect them intact and the format plain.
        ui::showErrorBox("Invalid <variant> operation");
        QCOMPARE(answerer.seen.size(), std::size_t{1});
        const SeenBox& box = answerer.seen.front();
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.buttons, QList<QMessageBox::StandardButton>{QMessageBox::Ok});
        QCOMPARE(box.title, QString("ui_shell_tests"));
        QCOMPARE(box.text, QString("Invalid <variant> operation."));
        QCOMPARE(box.format, Qt::PlainText);
        QCOMPARE(box.parent, nullptr);
    }

    void informationBoxIsPlainAndCentredOnTheScreen() {
        BoxAnswerer answerer(QMessageBox::Ok);
        ui::showInformation("Задан угол 90.00 градусов");
        QCOMPARE(answerer.seen.size(), std::size_t{1});
        const SeenBox& box = answerer.seen.front();
        QCOMPARE(box.icon, QMessageBox::NoIcon);
        QCOMPARE(box.buttons, QList<QMessageBox::StandardButton>{QMessageBox::Ok});
        QCOMPARE(box.title, q(ui::applicationTitle()));
        // Ends in a letter yet gains no stop, unlike the error box text.
        QCOMPARE(box.text, QString::fromUtf8("Задан угол 90.00 градусов"));
        QCOMPARE(box.format, Qt::PlainText);
        // The check adds the horizontal and vertical distances in pixels: an offset of 1,1 passes,
        // 2,1 fails. The margin absorbs rounding of the centres.
        const QPoint offset = box.frame.center() - QGuiApplication::primaryScreen()->availableGeometry().center();
        QVERIFY2(offset.manhattanLength() <= 2, qPrintable(QString("off by %1,%2").arg(offset.x()).arg(offset.y())));
    }

    void confirmationBoxAsksYesOrNo_data() {
        QTest::addColumn<int>("press");
        QTest::addColumn<int>("answer");
        QTest::newRow("Yes") << int(QMessageBox::Yes) << ui::kIdYes;
        QTest::newRow("No") << int(QMessageBox::No) << ui::kIdNo;
        // NoButton makes BoxAnswerer press Escape, which must count as No although Yes is the
        // default button.
        QTest::newRow("Escape") << int(QMessageBox::NoButton) << ui::kIdNo;
    }

    void confirmationBoxAsksYesOrNo() {
        QFETCH(int, press);
        QFETCH(int, answer);
        QWidget owner;
        owner.resize(200, 100);
        owner.show();
        QVERIFY(QTest::qWaitForWindowExposed(&owner));

        BoxAnswerer answerer(static_cast<QMessageBox::StandardButton>(press));
        QCOMPARE(ui::askYesNo(&owner, "Удалить 3 объекта(ов)?"), answer);
        QCOMPARE(answerer.seen.size(), std::size_t{1});
        const SeenBox& box = answerer.seen.front();
        QCOMPARE(box.icon, QMessageBox::NoIcon);
        // The extra parentheses keep the preprocessor from splitting the braced list at its comma
        // into two macro arguments.
        QCOMPARE(box.buttons, (QList<QMessageBox::StandardButton>{QMessageBox::Yes, QMessageBox::No}));
        QCOMPARE(box.defaultButton, QMessageBox::Yes);
        QCOMPARE(box.parent, &owner);
        QCOMPARE(box.title, q(ui::applicationTitle()));
        QCOMPARE(box.text, QString::fromUtf8("Удалить 3 объекта(ов)?"));
    }

    void dispatchShowsEveryEscapingError_data() {
        // Each number selects the case in dispatchShowsEveryEscapingError that throws the matching
        // error; the expected text is the one after the full-stop rule.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("shown");
        QTest::newRow("value error") << 0 << "Invalid variant operation.";
        // Ends in a closing parenthesis, 0x29, so the full-stop rule adds nothing.
        QTest::newRow("conversion error") << 1 << "Could not convert variant of type (Null) into type (Double)";
        QTest::newRow("array-access error") << 2 << "Variant or safe array index out of bounds.";
        QTest::newRow("automation error with status") << 3 << "The class string is not valid.";
        QTest::newRow("automation error, status unknown to the services") << 4 << "OLE error 80041234.";
        QTest::newRow("host exception") << 5 << QString::fromUtf8("Отменено пользователем.");
        QTest::newRow("standard exception") << 6 << "bad thing.";
        QTest::newRow("not an exception class") << 7 << "Unexpected error.";
    }

    void dispatchShowsEveryEscapingError() {
        QFETCH(int, kind);
        QFETCH(QString, shown);
        // Takes the place of the modal boxes, so an error is recorded and dispatchEvent can return
        // without a button being pressed.
        RecordingBoxes boxes;
        std::vector<std::string> ran;
        ui::setDispatchObserver([&ran](std::string_view name) { ran.emplace_back(name); });
        bool handlerEnded = false;
        ui::dispatchEvent("btnPromptClick", [&] {
            switch (kind) {
            case 0:
                throw automation::ValueError("Invalid variant operation");
            case 1:
                throw automation::ConversionError("Could not convert variant of type (Null) into type (Double)");
            case 2:
                throw automation::ArrayAccessError("Variant or safe array index out of bounds");
            case 3:
                throw automation::AutomationError(ole::status::kInvalidClassString);
            case 4:
                throw automation::AutomationError(0x80041234u);
            case 5:
                throw automation::HostException("Отменено пользователем", ole::status::kFail, "drawhost", "", 0);
            case 6:
                throw std::runtime_error("bad thing");
            default:
                throw 42;
            }
            handlerEnded = true;
        });
        // Cleared before the checks: a failing check returns at once, and the observer would be
        // left with a reference to the destroyed ran.
        ui::setDispatchObserver({});
        QVERIFY(!handlerEnded);
        QCOMPARE(ran, std::vector<std::string>{"btnPromptClick"});
        QCOMPARE(boxes.errorTexts().size(), std::size_t{1});
        QCOMPARE(q(boxes.errorTexts().front()), shown);
        QCOMPARE(boxes.requests.front().caption, ui::applicationTitle());
    }

    void dispatchOfAHandlerThatEndsNormallyShowsNothing() {
        RecordingBoxes boxes;
        int runs = 0;
        ui::dispatchEvent("FormCreate", [&runs] { ++runs; });
        // Checked right after the call, so dispatchEvent has to run the handler before it returns.
        QCOMPARE(runs, 1);
        QVERIFY(boxes.requests.empty());
    }

    // The expected titles follow these steps: drop the folder, cut at the first dot, keep at most
    // 255 characters, lower-case everything after the first. /opt/Draw.Link.exe gives
    // Draw.Link.exe, then Draw.
    void titleRule_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("title");
        auto row = [](const char* name, const QString& path, const QString& title) {
            QTest::newRow(name) << path << title;
        };
        row("plain name", "/usr/bin/drawlink", "drawlink");
        row("first character keeps its case", "/opt/DrawLink", "Drawlink");
        row("the rest in lower case", "DRAWLINK", "Drawlink");
        row("cut before the first dot", "/opt/Draw.Link.exe", "Draw");
        // Cutting at the first dot before removing the folder would leave /opt/v1 here.
        row("dots in the folder do not count", "/opt/v1.2/drawlink", "drawlink");
        row("cyrillic", QString::fromUtf8("/home/u/ЧЕРТЁЖ.exe"), QString::fromUtf8("Чертёж"));
        row("name starting with a dot", "/tmp/.hidden", "");
        row("at most 255 characters", "/x/" + QString(300, 'A'), "A" + QString(254, 'a'));
        // Each of these letters takes two bytes in UTF-8, so the 255 characters expected are 510
        // bytes.
        row("255 characters, not bytes", "/x/" + QString(300, QChar(0x0416)),
            QChar(0x0416) + QString(254, QChar(0x0436)));
    }

    void titleRule() {
        QFETCH(QString, path);
        QFETCH(QString, title);
        QCOMPARE(q(ui::titleFromExecutablePath(path.toStdString())), title);
    }

    void titleComesFromThisExecutable() { QCOMPARE(q(ui::applicationTitle()), QString("ui_shell_tests")); }

    void decimalSymbolIsReadAtStartFromTheRegionalSettings() {
        // The environment of this run says which regional settings apply (see tests/ui/CMakeLists.txt).
        const char* expected = std::getenv("DRAWLINK_EXPECT_DECIMAL");
        QCOMPARE(q(ui::decimalSymbol()), QString(expected != nullptr ? expected : "."));
    }

    void decimalSymbolIsReadAgainWhenTheLocaleChanges() {
        std::string regional = ",";
        // The lambda reads regional by reference, so each assignment below changes what the source
        // would report. The earlier source is kept to be put back at the end.
        const auto previous = ui::setDecimalSymbolSource([&regional] { return regional; });
        QCOMPARE(q(ui::decimalSymbol()), QString(","));

        regional = "٫";
        QCOMPARE(q(ui::decimalSymbol()), QString(",")); // nothing announced yet
        QEvent change(QEvent::LocaleChange);
        // sendEvent delivers before it returns and does not take ownership, so one event on the
        // stack can be sent repeatedly.
        QCoreApplication::sendEvent(QCoreApplication::instance(), &change);
        QCOMPARE(q(ui::decimalSymbol()), QString::fromUtf8("٫"));

        regional = "";
        QCoreApplication::sendEvent(QCoreApplication::instance(), &change);
        QCOMPARE(q(ui::decimalSymbol()), QString("."));
        // 0xD9 is the lead byte of the two-byte symbol used above, here without its second byte.
        regional = "\xD9"; // half a character: unreadable
        QCoreApplication::sendEvent(QCoreApplication::instance(), &change);
        QCOMPARE(q(ui::decimalSymbol()), QString("."));
        // Of several characters only the first is expected back.
        regional = ",.";
        QCoreApplication::sendEvent(QCoreApplication::instance(), &change);
        QCOMPARE(q(ui::decimalSymbol()), QString(","));

        ui::setDecimalSymbolSource(previous);
    }

    void numericLocaleStaysC() {
        // Qt applied the user's locale from the environment; everything but the numbers keeps it.
        const char* ctype = std::setlocale(LC_CTYPE, nullptr);
        // In the C locale the next checks would pass even if nothing had kept the numbers apart.
        QVERIFY2(QString(ctype) != "C", "this run must give the process a locale other than C");
        QCOMPARE(QString(std::setlocale(LC_NUMERIC, nullptr)), QString("C"));
        // With a decimal comma in force strtod would stop at the point and return 1.
        QCOMPARE(std::strtod("1.5", nullptr), 1.5);
    }
};

// Provides main, which creates the QApplication before initTestCase and the tests run.
QTEST_MAIN(ShellTests)
#include "shell_tests.moc"
