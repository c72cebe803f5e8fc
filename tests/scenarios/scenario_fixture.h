#pragma once
// The main window against a scripted host: the recording double stands behind AcadApp, the boxes are
// answered through the ui seam, and transcript() reads the host's requests with the boxes shown in
// between, in the order they happened.

#include "ui/Unit1.h"
#include "ui/application.h"
#include "ui/boxes.h"

#include "host/uautocad.h"
#include "testsupport/checks.h"
#include "testsupport/recording_dispatch.h"

#include <QPushButton>
#include <QString>

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace scenarios {

using testsupport::RecordingDispatch;
using Recorder = ole::Ref<RecordingDispatch>;

// The chains every scenario starts with, as the log describes them.
inline const std::string kUtilityRead = "App.ActiveDocument #3 () -> result\n"
                                        "Doc.Utility #3 () -> result\n";
inline const std::string kModelSpaceRead = "App.ActiveDocument #3 () -> result\n"
                                           "Doc.ModelSpace #3 () -> result\n";
inline const std::string kSetsRead = "App.ActiveDocument #3 () -> result\n"
                                     "Doc.SelectionSets #3 () -> result\n";

// The host's objects; each knows only the members a test scripts with on().
struct Host {
    std::shared_ptr<testsupport::CallLog> callLog = std::make_shared<testsupport::CallLog>();
    Recorder app = RecordingDispatch::create("App", callLog);
    Recorder doc = app->child("Doc");
    Recorder utility = app->child("Utility");
    Recorder modelSpace = app->child("ModelSpace");
    Recorder sets = app->child("Sets");
    Recorder set = app->child("Set");
    Recorder entity = app->child("Entity");

    Host() {
        app->on("ActiveDocument").returns(doc);
        app->on("Update");
        doc->on("Utility").returns(utility);
        doc->on("ModelSpace").returns(modelSpace);
        doc->on("SelectionSets").returns(sets);
    }
};

// Records every box with the number of host requests made before it, and answers it.
class AnsweringBoxes final : public ui::MessageBoxes {
public:
    struct Shown {
        ui::BoxRequest request;
        std::size_t requestsBefore;
    };

    explicit AnsweringBoxes(const testsupport::CallLog& log) : m_log(log) {}

    int show(const ui::BoxRequest& request) override {
        shown.push_back({request, m_log.calls.size()});
        if (request.kind != ui::BoxKind::Confirmation) {
            return ui::kIdOk;
        }
        if (confirmations.empty()) {
            ADD_FAILURE() << "unexpected question: " << request.text;
            return ui::kIdNo;
        }
        const int answer = confirmations.front();
        confirmations.pop_front();
        return answer;
    }

    std::vector<Shown> shown;
    // The answers of the confirmation boxes, in order.
    std::deque<int> confirmations;

private:
    const testsupport::CallLog& m_log;
};

class ScenarioTest : public testsupport::LiveCountsTest {
public:
    void SetUp() override {
        m_previousSymbol = ui::setDecimalSymbolSource([] { return QStringLiteral("."); });
        m_previousBoxes = ui::installMessageBoxes(&boxes);
        form = std::make_unique<TForm1>();
        // The attach of the creation event found no host (no services started here): answered.
        boxes.shown.clear();
        UAutoCAD::AcadApp = automation::AutomationValue::fromObject(host->app.get());
    }

    void TearDown() override {
        UAutoCAD::AcadApp.clear();
        form.reset();
        ui::installMessageBoxes(m_previousBoxes);
        ui::setDecimalSymbolSource(m_previousSymbol);
        host.reset();
        testsupport::LiveCountsTest::TearDown();
    }

    // A click as the user makes it: through the layout's binding and the event dispatch.
    static void click(QPushButton* button) { button->click(); }

    // The host's requests, one line each, with "[Kind] text" for each box where it was shown.
    std::string transcript() const {
        const auto& calls = host->callLog->calls;
        std::string text;
        std::size_t nextBox = 0;
        for (std::size_t i = 0; i <= calls.size(); ++i) {
            for (; nextBox < boxes.shown.size() && boxes.shown[nextBox].requestsBefore == i; ++nextBox) {
                text +=
                    "[" + kindName(boxes.shown[nextBox].request.kind) + "] " + boxes.shown[nextBox].request.text + "\n";
            }
            if (i < calls.size()) {
                text += calls[i].describe() + "\n";
            }
        }
        return text;
    }

    static std::string kindName(ui::BoxKind kind) {
        switch (kind) {
        case ui::BoxKind::Error:
            return "Error";
        case ui::BoxKind::Information:
            return "Information";
        case ui::BoxKind::Confirmation:
            return "Confirmation";
        }
        return "?";
    }

    // The boxes read the host's log: declared after it.
    std::unique_ptr<Host> host = std::make_unique<Host>();
    AnsweringBoxes boxes{*host->callLog};
    std::unique_ptr<TForm1> form;

private:
    ui::MessageBoxes* m_previousBoxes = nullptr;
    ui::DecimalSymbolSource m_previousSymbol;
};

} // namespace scenarios
