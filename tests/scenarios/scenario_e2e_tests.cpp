// The eleven scenarios end to end: the real `drawhost --headless` with its sample drawing on a private
// session bus, the main window of this process attached to it as at start-up, and each button clicked
// with the host's input queued beforehand on its console. What the scenario did is read back from the
// host's Describe: the drawing, its selection sets and its command line.

#include "answering_boxes.h"

#include "bus/attach.h"
#include "ui/application.h"
#include "ui/boxes.h"
#include "ui/linux/form1.h"

#include "bus/services.h"
#include "drawhost/io/sample.h"
#include "drawhost/model/selection.h"
#include "host/uautocad.h"
#include "testsupport/bus/private_session.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QPushButton>
#include <QString>

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <memory>
#include <ostream>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace scenarios {
namespace {

using namespace std::chrono_literals;

// drawhost's control interface (drawhost/app/linux/console.h).
constexpr const char* kHostName = "org.drawlink.Host";
// With kHostName these address enqueue() and describe(); both send over the services' own bus
// connection, so bus::startServices() must have succeeded first.
constexpr const char* kConsolePath = "/org/drawlink/console";
constexpr const char* kConsoleInterface = "org.drawlink.Console1";

// Handles become text because Describe's JSON gives them as strings, and the polygon test compares
// the two.
std::vector<std::string> handlesOf(const std::vector<drawhost::model::Handle>& handles) {
    std::vector<std::string> texts;
    for (const auto h : handles) {
        texts.push_back(h.text());
    }
    return texts;
}

// An element that is not a string becomes an empty text, so a wrong type shows up as a mismatch in
// the caller's comparison.
std::vector<std::string> strings(const QJsonArray& array) {
    std::vector<std::string> texts;
    for (const QJsonValue& v : array) {
        texts.push_back(v.toString().toStdString());
    }
    return texts;
}

// Gives each test its own session bus, drawhost process and form, so erased or added entities do
// not carry over. The message boxes, the decimal symbol source, the bus services and AcadApp are
// shared by the whole process, which is why TearDown puts them back.
class DrawhostScenario : public ::testing::Test {
protected:
    void SetUp() override {
        // The private session comes first because the host and this process find each other on its
        // bus.
        m_session = std::make_unique<testsupport::PrivateSession>();
        m_host = std::make_unique<testsupport::ChildProcess>(DRAWLINK_DRAWHOST, std::vector<std::string>{"--headless"});
        // A second drawhost run serves as the readiness check: its exit code 0 lets SetUp go on.
        // Without this wait the form could try to attach before the host is serving.
        testsupport::ChildProcess running(DRAWLINK_DRAWHOST, {"--wait-running", "20"});
        ASSERT_EQ(running.wait(25s), 0) << "drawhost did not start serving";

        ASSERT_EQ(bus::startServices(), ole::status::kOk);
        // Pins the decimal symbol to a point, so expected texts such as "90.00" do not depend on
        // the machine's locale.
        m_previousSymbol = ui::setDecimalSymbolSource([] { return std::string("."); });
        // Installed before the form is built, because the form attaches while it is being created
        // and an error box from that must land in the recorder.
        m_previousBoxes = ui::installMessageBoxes(&boxes);
        // The creation event attaches to the running host.
        form = std::make_unique<TForm1>(bus::attachRunningObject);
        // The streamed message is evaluated only when the assertion fails, so front() is not
        // reached on an empty list.
        ASSERT_TRUE(boxes.shown.empty()) << "the attach failed: " << boxes.shown.front().request.text;
        ASSERT_FALSE(UAutoCAD::AcadApp.isEmpty());
    }

    void TearDown() override {
        // The order is the reverse of SetUp: the form and then the held application go while the
        // bus services still run, the host is stopped next, and the session it lives on is removed
        // last.
        form.reset();
        UAutoCAD::finalizeModule();
        bus::stopServices();
        // The installed pointer refers to a member of this fixture and would dangle in the next
        // test if it stayed.
        ui::installMessageBoxes(m_previousBoxes);
        ui::setDecimalSymbolSource(m_previousSymbol);
        // googletest runs TearDown even when SetUp failed, so the host may not have been created.
        if (m_host) {
            m_host->kill(SIGTERM);
            m_host->wait(10s);
        }
        m_host.reset();
        m_session.reset();
    }

    // Queues input lines for the host's next requests.
    void enqueue(const std::string& lines) {
        // One call can carry several answers separated by a line break: "0,0\n3,4" supplies two
        // points. Tests call this before the click, since a request that finds no input is
        // cancelled.
        sd_bus_error error = SD_BUS_ERROR_NULL;
        const int r = sd_bus_call_method(bus::servicesBus(), kHostName, kConsolePath, kConsoleInterface, "Enqueue",
                                         &error, nullptr, "s", lines.c_str());
        // The error owns its message, so the text is copied before the error is freed.
        const std::string message = error.message != nullptr ? error.message : "";
        sd_bus_error_free(&error);
        // A fatal assertion needs a void function and leaves only this helper; the calling test
        // carries on after a failure.
        ASSERT_GE(r, 0) << "Enqueue: " << message;
    }

    // Throws on a failed call, because a function that returns a value cannot use ASSERT. Text
    // that is not a JSON object gives an empty object. Each call is a fresh snapshot, so tests
    // take one before the click and another after it.
    QJsonObject describe() {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        int r = sd_bus_call_method(bus::servicesBus(), kHostName, kConsolePath, kConsoleInterface, "Describe", &error,
                                   &reply, "");
        const std::string message = error.message != nullptr ? error.message : "";
        sd_bus_error_free(&error);
        if (r < 0) {
            throw std::runtime_error("Describe: " + message);
        }
        const char* text = nullptr;
        r = sd_bus_message_read(reply, "s", &text);
        // The text points into the reply, so it must be copied before the reply is released below.
        const QByteArray json(r >= 0 && text != nullptr ? text : "");
        sd_bus_message_unref(reply);
        return QJsonDocument::fromJson(json).object();
    }

    static QJsonArray entities(const QJsonObject& d) { return d["entities"].toArray(); }
    static std::string commandLine(const QJsonObject& d) { return d["commandLine"].toString().toStdString(); }

    // Keeps the drawing's order, which the unfiltered selection test relies on to know which
    // object is first.
    static std::vector<std::string> handles(const QJsonArray& list) {
        std::vector<std::string> texts;
        for (const QJsonValue& e : list) {
            texts.push_back(e.toObject()["handle"].toString().toStdString());
        }
        return texts;
    }

    // The items of "TestSelSet"; fails when the drawing does not hold exactly one such set.
    static std::vector<std::string> workingSet(const QJsonObject& d) {
        std::vector<std::string> items;
        int found = 0;
        for (const QJsonValue& s : d["selectionSets"].toArray()) {
            if (s.toObject()["name"].toString() == "TestSelSet") {
                ++found;
                items = strings(s.toObject()["items"].toArray());
            }
        }
        // This check does not stop the test: with no such set the result is empty, and with
        // several it holds the items of the last one.
        EXPECT_EQ(found, 1) << "sets named TestSelSet";
        return items;
    }

    // Texts come in the order shown. Comparing the whole list with the expected one therefore also
    // catches a missing, repeated or extra box of that kind.
    std::vector<std::string> texts(ui::BoxKind kind) const {
        std::vector<std::string> out;
        for (const auto& s : boxes.shown) {
            if (s.request.kind == kind) {
                out.push_back(s.request.text);
            }
        }
        return out;
    }

    // Made without a call log, so requestsBefore stays 0 here; these tests look only at the
    // requests and the queued confirmations.
    AnsweringBoxes boxes;
    std::unique_ptr<TForm1> form;

private:
    std::unique_ptr<testsupport::PrivateSession> m_session;
    std::unique_ptr<testsupport::ChildProcess> m_host;
    ui::MessageBoxes* m_previousBoxes = nullptr;
    ui::DecimalSymbolSource m_previousSymbol;
};

QJsonArray point(double x, double y, double z) { return QJsonArray{x, y, z}; }

// Relies on new entities being appended: with 5 entities before and 6 after, it returns the one at
// index 5. It does not check types, so callers do that.
QJsonArray linesAddedBy(const QJsonArray& before, const QJsonArray& after) {
    QJsonArray added;
    for (qsizetype i = before.size(); i < after.size(); ++i) {
        added.append(after[i]);
    }
    return added;
}

// --- User Input ---

TEST_F(DrawhostScenario, PromptWritesItsTextOnTheCommandLine) {
    // The result is read straight after click(), so the tests depend on the button's handler
    // finishing before click() returns.
    form->btnPrompt->click();
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_NE(commandLine(describe()).find("Press any key..."), std::string::npos);
}

TEST_F(DrawhostScenario, ReadoutsReportWhatWasTyped) {
    enqueue("90");
    form->btnGetAngle->click();
    EXPECT_EQ(texts(ui::BoxKind::Information), std::vector<std::string>{"Задан угол 90.00 градусов"});

    enqueue("0,0\n3,4");
    // The points lie 3 and 4 apart along the axes, so the distance is the square root of 9 + 16,
    // shown as 5.00. Unlike the angle, this readout and the integer go to the command line.
    form->btnGetDistance->click();
    enqueue("-5");
    form->btnGetInteger->click();
    const std::string line = commandLine(describe());
    EXPECT_NE(line.find("Distance = 5.00"), std::string::npos) << line;
    EXPECT_NE(line.find("Число = -5"), std::string::npos) << line;
    EXPECT_EQ(texts(ui::BoxKind::Error), std::vector<std::string>{});
}

TEST_F(DrawhostScenario, CancelledInputIsShownAndNothingIsWritten) {
    // No input queued: the host cancels the request and refuses the call.
    form->btnGetDistance->click();
    ASSERT_EQ(texts(ui::BoxKind::Error).size(), 1u);
    EXPECT_EQ(commandLine(describe()).find("Distance = "), std::string::npos);
}

TEST_F(DrawhostScenario, GetPointAddsTheLineBetweenTheTypedPoints) {
    const QJsonArray before = entities(describe());
    enqueue("10,20\n30,40,5");
    form->btnGetPoint->click();
    EXPECT_TRUE(boxes.shown.empty());
    const QJsonArray added = linesAddedBy(before, entities(describe()));
    ASSERT_EQ(added.size(), 1);
    EXPECT_EQ(added[0].toObject()["type"].toString(), "AcDbLine");
    // A point typed without a third number gets z = 0, while the second point keeps its typed 5.
    EXPECT_EQ(added[0].toObject()["start"].toArray(), point(10, 20, 0));
    EXPECT_EQ(added[0].toObject()["end"].toArray(), point(30, 40, 5));
}

TEST_F(DrawhostScenario, GetCornerAddsTheFourSides) {
    const QJsonArray before = entities(describe());
    enqueue("0,0,7\n10,5");
    form->btnGetCorner->click();
    EXPECT_TRUE(boxes.shown.empty());
    const QJsonArray added = linesAddedBy(before, entities(describe()));
    ASSERT_EQ(added.size(), 4);
    // Each side starts where the previous one ended, and the last returns to the start. The typed
    // z of 7 appears only at the first corner; the other three have z = 0.
    const QJsonArray expected[4][2] = {{point(0, 0, 7), point(0, 5, 0)},
                                       {point(0, 5, 0), point(10, 5, 0)},
                                       {point(10, 5, 0), point(10, 0, 0)},
                                       {point(10, 0, 0), point(0, 0, 7)}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(added[i].toObject()["start"].toArray(), expected[i][0]) << "side " << i + 1;
        EXPECT_EQ(added[i].toObject()["end"].toArray(), expected[i][1]) << "side " << i + 1;
    }
}

TEST_F(DrawhostScenario, GetEntityLeavesThePickedEntityAsItWas) {
    const QJsonObject before = describe();
    // The by-layer line through (50, 50), "Yes" to go on, then the blue circle around (25, 25), "No".
    enqueue("50,50\nYes\n35,25\nNo");
    // Each round takes two queued lines, a pick and a keyword, so the four lines make two rounds.
    // The second pick, 35,25, lies 10 to the right of the circle's centre.
    form->btnGetEntity->click();
    const QJsonObject after = describe();
    EXPECT_TRUE(boxes.shown.empty());
    // Whole entity records are compared, so a described property that the loop changed and did not
    // restore fails here.
    EXPECT_EQ(entities(after), entities(before));
    const std::string line = commandLine(after);
    const auto first = line.find("Тип объекта: AcDbLine. Продолжить? (<Yes>/No): ");
    const auto second = line.find("Тип объекта: AcDbCircle. Продолжить? (<Yes>/No): ");
    ASSERT_NE(first, std::string::npos) << line;
    ASSERT_NE(second, std::string::npos) << line;
    EXPECT_LT(first, second);
}

// --- SelectionSets ---

TEST_F(DrawhostScenario, FilteredSelectionKeepsOnlyArcsAndCircles) {
    enqueue("ALL");
    enqueue(""); // Enter ends the selection
    form->btnSelectOnScreen->click();
    const QJsonObject d = describe();
    EXPECT_TRUE(boxes.shown.empty());
    // The expected handles come from the host's own description, so the test does not depend on
    // particular handles in the sample.
    std::vector<std::string> arcsAndCircles;
    for (const QJsonValue& e : entities(d)) {
        const QString type = e.toObject()["type"].toString();
        if (type == "AcDbArc" || type == "AcDbCircle") {
            arcsAndCircles.push_back(e.toObject()["handle"].toString().toStdString());
        }
    }
    // Without this, an empty selection would match an empty expectation and the test would prove
    // nothing.
    ASSERT_FALSE(arcsAndCircles.empty());
    // Compared as sets because order does not matter here. The lambda calls workingSet once, so
    // both iterators belong to the same vector.
    EXPECT_EQ(std::set<std::string>(arcsAndCircles.begin(), arcsAndCircles.end()), [&] {
        const auto items = workingSet(d);
        return std::set<std::string>(items.begin(), items.end());
    }());
}

TEST_F(DrawhostScenario, UnfilteredSelectionRemovesTheFirstObjectAndErasesNothing) {
    const QJsonArray before = entities(describe());
    enqueue("ALL");
    enqueue(""); // Enter ends the selection
    form->SelectOnScreenAll->click();
    const QJsonObject d = describe();
    const auto all = handles(before);
    // The first box counts the whole drawing and the second one object fewer. The sample must hold
    // at least one entity, or the subtraction here and begin() + 1 below would be invalid.
    EXPECT_EQ(texts(ui::BoxKind::Information),
              (std::vector<std::string>{"Выбрано " + std::to_string(all.size()) + " объекта(-ов)",
                                        "Осталось в наборе " + std::to_string(all.size() - 1) + " объекта(-ов)"}));
    EXPECT_EQ(entities(d), before);
    EXPECT_EQ(workingSet(d), std::vector<std::string>(all.begin() + 1, all.end()));
}

TEST_F(DrawhostScenario, SelectAtPointNamesTheObjectAndErasesItOnYes) {
    // The expectation comes from the model's own picking on a sample drawing built in this
    // process, which works as long as its handles equal those of the host's sample.
    const auto sample = drawhost::io::sampleDrawing();
    const auto atPoint = drawhost::model::pickAt(sample, {50, 50}, 1.0);
    ASSERT_TRUE(atPoint.has_value());
    const std::string name(drawhost::model::objectName(sample.find(*atPoint)->kind()));

    // No first: the set holds the object and the drawing keeps it. Then again, Yes: the set is
    // replaced and its object erased.
    boxes.confirmations = {ui::kIdNo, ui::kIdYes};
    form->btnSelectAtPoint->click();
    const QJsonObject afterNo = describe();
    EXPECT_EQ(workingSet(afterNo), std::vector<std::string>{atPoint->text()});
    const auto kept = handles(entities(afterNo));
    EXPECT_NE(std::find(kept.begin(), kept.end(), atPoint->text()), kept.end());

    form->btnSelectAtPoint->click();
    const auto left = handles(entities(describe()));
    EXPECT_EQ(std::find(left.begin(), left.end(), atPoint->text()), left.end());
    // Exactly one entity fewer shows that Yes erased the picked object and nothing else.
    EXPECT_EQ(left.size(), kept.size() - 1);
    EXPECT_EQ(texts(ui::BoxKind::Confirmation),
              (std::vector<std::string>{"Удалить объект " + name + "?", "Удалить объект " + name + "?"}));
    EXPECT_EQ(texts(ui::BoxKind::Error), std::vector<std::string>{});
}

// Pairs a position in the form's mode group with the model function that computes the expected
// selection for that mode.
struct PolygonRow {
    const char* name;
    int itemIndex;
    std::vector<drawhost::model::Handle> (*select)(const drawhost::model::Drawing&,
                                                   std::span<const drawhost::model::Point2>,
                                                   const drawhost::model::Filter&, drawhost::model::Search);
};

// googletest finds this by the argument's namespace and prints the row's name in place of its raw
// bytes.
void PrintTo(const PolygonRow& row, std::ostream* out) { *out << row.name; }

// DrawhostScenario already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class DrawhostPolygon : public DrawhostScenario, public ::testing::WithParamInterface<PolygonRow> {};

TEST_P(DrawhostPolygon, SelectsWhatTheModelSelectsForTheSquareAndErasesItOnYes) {
    const drawhost::model::Point2 square[] = {{0, 0}, {100, 0}, {100, 100}, {0, 100}};
    // The empty braces are a default filter, so the model's selection is computed without any
    // criteria set by this test.
    const auto expected =
        handlesOf(GetParam().select(drawhost::io::sampleDrawing(), std::span<const drawhost::model::Point2>(square), {},
                                    drawhost::model::Search::Indexed));
    ASSERT_FALSE(expected.empty());
    const auto before = handles(entities(describe()));

    // The mode must be set before the click, since it decides which selection the button performs.
    form->rgrpSelectByPolygonMode->setItemIndex(GetParam().itemIndex);
    boxes.confirmations = {ui::kIdNo, ui::kIdYes};
    form->btnSelectByPolygon->click();
    const auto selected = workingSet(describe());
    EXPECT_EQ(std::set<std::string>(selected.begin(), selected.end()),
              std::set<std::string>(expected.begin(), expected.end()));

    // Twice in a row: the set is replaced, and Yes erases what it holds.
    form->btnSelectByPolygon->click();
    const auto left = handles(entities(describe()));
    // The count catches entities erased by mistake, and the loop below names any expected one that
    // is still there.
    EXPECT_EQ(left.size(), before.size() - expected.size());
    for (const auto& h : expected) {
        EXPECT_EQ(std::find(left.begin(), left.end(), h), left.end()) << h << " was not erased";
    }
    // Both questions carry the same count: No kept the objects, and the second click replaced the
    // set instead of adding to it.
    const std::string question = "Удалить " + std::to_string(expected.size()) + " объекта(ов)?";
    EXPECT_EQ(texts(ui::BoxKind::Confirmation), (std::vector<std::string>{question, question}));
    EXPECT_EQ(texts(ui::BoxKind::Error), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Modes, DrawhostPolygon,
                         ::testing::Values(PolygonRow{"Fence", 0, drawhost::model::selectFence},
                                           PolygonRow{"WindowPolygon", 1, drawhost::model::selectWindowPolygon},
                                           PolygonRow{"CrossingPolygon", 2, drawhost::model::selectCrossingPolygon}),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace scenarios
