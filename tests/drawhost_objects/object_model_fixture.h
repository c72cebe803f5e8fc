#pragma once
// The object model in process, reached from the application object through the client's own
// InvokeByName; script lines stand in for the person at the command line.

#include "automation/errors.h"
#include "automation/invoke.h"
#include "automation/value.h"
#include "host/call_sites.h"
#include "host/uautocad.h"
#include "testsupport/checks.h"

#include "drawhost/input/session.h"
#include "drawhost/io/sample.h"
#include "drawhost/objects/host_model.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace objects_test {

using automation::AutomationValue;
using automation::CallArgument;
using automation::InvokeByName;
namespace model = drawhost::model;

// Requests never wait here: an empty queue cancels them (headless without --wait-input).
class NoWait : public drawhost::input::InputLoop {
public:
    // Returning at once with a recorded failure keeps a stray request from hanging the run.
    void runUntil(const std::function<bool()>&) override { ADD_FAILURE() << "a request waited"; }
    void wake() override {}
};

// A read without arguments (invoke kind 3) of `descriptor` on `target`.
inline AutomationValue read(const AutomationValue& target, const automation::CallDescriptor& descriptor) {
    AutomationValue out;
    InvokeByName(&out, target, descriptor);
    return out;
}

class ObjectModel : public testsupport::LiveCountsTest {
protected:
    ObjectModel() {
        m_logged =
            m_host->callLog().subscribe([this](const drawhost::objects::CallRecord& r) { m_records.push_back(r); });
    }
    void TearDown() override {
        m_app.clear();
        m_host.reset();
        LiveCountsTest::TearDown();
    }

    AutomationValue document() { return read(m_app, calls::kActiveDocument); }
    AutomationValue utility() { return read(document(), calls::kUtility); }
    AutomationValue modelSpace() { return read(document(), calls::kModelSpace); }
    AutomationValue sets() { return read(document(), calls::kSelectionSets); }
    AutomationValue newSet(const char* name = "TestSelSet") {
        AutomationValue set;
        InvokeByName(&set, sets(), calls::kSetsAdd, {name});
        return set;
    }
    void type(const std::string& lines) { m_session.enqueue(lines); }

    // The copy in m_sets keeps the returned reference valid after the call; the next setItems()
    // replaces it, so don't hold two results at once.
    const std::vector<model::Handle>& setItems(std::size_t i = 0) {
        m_sets = m_host->selectionSets();
        return m_sets.at(i).items;
    }
    QJsonObject lastRecord() const {
        return QJsonDocument::fromJson(QByteArray::fromStdString(m_records.back().json)).object();
    }
    const model::Drawing& drawing() const { return m_host->drawing(); }

    NoWait m_loop;
    drawhost::input::InputSession m_session{m_loop, drawhost::input::WhenInputRunsOut::Cancel};
    std::unique_ptr<drawhost::objects::HostModel> m_host =
        std::make_unique<drawhost::objects::HostModel>(drawhost::io::sampleDrawing(), m_session);
    AutomationValue m_app = AutomationValue::fromObject(m_host->application().get());
    std::vector<drawhost::objects::CallRecord> m_records;
    drawhost::model::Subscription m_logged;
    std::vector<drawhost::objects::HostModel::SelectionSetView> m_sets;
};

// The client's filter for arcs and circles, built as the client builds it.
inline void arcAndCircleFilter(AutomationValue& types, AutomationValue& data) {
    types = automation::createArray({0, 3}, ole::vt::kI2);
    data = automation::createArray({0, 3}, ole::vt::kVariant);
    // Codes and texts pair up by index: -4 marks the opening and closing of the group, 0 goes with
    // the two names.
    const std::int64_t codes[] = {-4, 0, 0, -4};
    const char* texts[] = {"<or", "Arc", "Circle", "or>"};
    for (std::int32_t i = 0; i < 4; ++i) {
        automation::storeElement(types, AutomationValue::fromConstant(codes[i]), i);
        automation::storeElement(data, AutomationValue::fromText(texts[i]), i);
    }
}

} // namespace objects_test
