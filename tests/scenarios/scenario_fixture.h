#pragma once
// The main window against a scripted host: the recording double stands behind AcadApp, the boxes are
// answered through the ui seam, and transcript() reads the host's requests with the boxes shown in
// between, in the order they happened.

#include "answering_boxes.h"

#include "ole/dispatch.h"
#include "ole/status.h"
#include "ui/application.h"
#include "ui/boxes.h"
#include "ui/linux/form1.h"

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

inline // The attach as it goes with no host running: nothing is found.
    ole::Status
    noRunningHost(std::string_view /*progId*/, ole::Dispatch** out) {
    *out = nullptr;
    return ole::status::kOperationUnavailable;
}

class ScenarioTest : public testsupport::LiveCountsTest {
public:
    void SetUp() override {
        m_previousSymbol = ui::setDecimalSymbolSource([] { return std::string("."); });
        m_previousBoxes = ui::installMessageBoxes(&boxes);
        form = std::make_unique<TForm1>(noRunningHost);
        // The attach of the creation event found no host: answered.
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
    AnsweringBoxes boxes{host->callLog.get()};
    std::unique_ptr<TForm1> form;

private:
    ui::MessageBoxes* m_previousBoxes = nullptr;
    ui::DecimalSymbolSource m_previousSymbol;
};

} // namespace scenarios
