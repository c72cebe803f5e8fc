// Module Unit1: the scenario handlers of the "User Input" group.
//
// Every request starts its chain again at AcadApp: the utility object and model space are read anew
// (ActiveDocument, then Utility or ModelSpace) right before each request to them, so nothing of the
// host is kept from one request to the next. Every value is an AutomationValue and releases itself on
// every way out; errors leave the handler for the event dispatch to show.

#include "ui/Unit1.h"

#include "ui/application.h"
#include "ui/boxes.h"
#include "ui/report_text.h"

#include "automation/invoke.h"
#include "automation/value.h"
#include "host/call_sites.h"
#include "host/uautocad.h"
#include "ole/dispatch.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

using automation::AutomationValue;
using automation::CallArgument;
using automation::InvokeByName;
using UAutoCAD::AcadApp;

namespace {

// 180/π to the 20 digits it is written with; long double (the x87 extended type on x86-64 and on
// i686) keeps them, where a double would lose the last four and turn ties at the third decimal.
constexpr long double kDegreesPerRadian = 57.295779513082320877L;

// AcadApp.ActiveDocument.<member>, read afresh.
AutomationValue documentPart(const automation::CallDescriptor& member) {
    AutomationValue document;
    InvokeByName(&document, AcadApp, calls::kActiveDocument);
    AutomationValue part;
    InvokeByName(&part, document, member);
    return part;
}

AutomationValue utilityObject() { return documentPart(calls::kUtility); }
AutomationValue modelSpace() { return documentPart(calls::kModelSpace); }

// A point the host picked, kept the way values for the host are kept (normalised): it goes back to the
// host as an argument.
AutomationValue requestPoint(const automation::CallDescriptor& request, std::initializer_list<CallArgument> arguments) {
    AutomationValue point;
    InvokeByName(&point, utilityObject(), request, arguments);
    return automation::normalized(point);
}

void addLine(AutomationValue& start, AutomationValue& end) {
    InvokeByName(nullptr, modelSpace(), calls::kAddLine, {CallArgument::byRef(start), CallArgument::byRef(end)});
}

// The picked object variable of the entity loop: the host writes each pick into it (releasing the
// one before), and the last one is released when the loop is done.
class PickedObject {
public:
    PickedObject() = default;
    PickedObject(const PickedObject&) = delete;
    PickedObject& operator=(const PickedObject&) = delete;
    ~PickedObject() {
        if (m_object != nullptr) {
            m_object->release();
        }
    }
    ole::Dispatch*& variable() { return m_object; }

private:
    ole::Dispatch* m_object = nullptr;
};

enum class Continue { Yes, No };

// One pick, highlight, question and restore. Every error ends the loop; once the highlight may have
// been written, the saved colour goes back before the loop ends, whatever failed.
Continue highlightAndAsk(PickedObject& picked, AutomationValue& pickPoint) noexcept {
    AutomationValue entity;
    std::int32_t savedColour = 0;
    try {
        InvokeByName(nullptr, utilityObject(), calls::kGetEntity,
                     {CallArgument::byRef(picked.variable()), CallArgument::byRef(pickPoint), "Выделите объект "});
        entity = AutomationValue::fromObject(picked.variable());
        AutomationValue colour;
        InvokeByName(&colour, entity, calls::kColorRead);
        // Colours are kept as the host's 32-bit integer: the low half of the 64-bit conversion.
        savedColour = static_cast<std::int32_t>(colour.toInt64());
    } catch (...) {
        return Continue::No;
    }

    Continue next = Continue::Yes;
    try {
        InvokeByName(nullptr, entity, calls::kColorPutByValue, {std::int32_t{1}});
        InvokeByName(nullptr, entity, calls::kUpdate);
        InvokeByName(nullptr, utilityObject(), calls::kInitializeUserInput, {std::int32_t{128}, "Yes No"});
        AutomationValue entityName;
        InvokeByName(&entityName, entity, calls::kEntityName);
        const std::string name = entityName.toText();
        const std::string question =
            ui::reportText("Тип объекта: %s. Продолжить? (<Yes>/No): ", std::string_view(name), ui::decimalSymbol());
        AutomationValue answer;
        InvokeByName(&answer, utilityObject(), calls::kGetKeyword, {question});
        if (answer.toText() == "No") {
            next = Continue::No;
        }
    } catch (...) {
        next = Continue::No;
    }

    try {
        InvokeByName(nullptr, entity, calls::kColorPutByRef, {CallArgument::byRef(savedColour)});
        InvokeByName(nullptr, entity, calls::kUpdate);
    } catch (...) {
        return Continue::No;
    }
    return next;
}

} // namespace

void ui::ScenarioForm::btnPromptClick(TObject* /*Sender*/) {
    InvokeByName(nullptr, utilityObject(), calls::kPrompt, {"Press any key..."});
    InvokeByName(nullptr, AcadApp, calls::kUpdate);
}

void ui::ScenarioForm::btnGetPointClick(TObject* /*Sender*/) {
    AutomationValue first = requestPoint(calls::kGetPointMissingBase, {"Укажите первую точку: "});
    AutomationValue second =
        requestPoint(calls::kGetPointWithBase, {CallArgument::byRef(first), "Укажите вторую точку: "});
    addLine(first, second);
}

void ui::ScenarioForm::btnGetCornerClick(TObject* /*Sender*/) {
    AutomationValue first = requestPoint(calls::kGetPointMissingBase, {"Укажите первый угол: "});
    AutomationValue second = requestPoint(calls::kGetCorner, {CallArgument::byRef(first), "Укажите второй угол: "});

    // The two other corners of the rectangle, on Z = 0; the picked corners keep the Z they came with.
    const double x1 = automation::readElement(first, 0).toDouble();
    const double y2 = automation::readElement(second, 1).toDouble();
    AutomationValue third = UAutoCAD::MakePoint3D(x1, y2, 0);
    const double x2 = automation::readElement(second, 0).toDouble();
    const double y1 = automation::readElement(first, 1).toDouble();
    AutomationValue fourth = UAutoCAD::MakePoint3D(x2, y1, 0);

    // The outline visits first, third, second, fourth corner and closes.
    addLine(first, third);
    addLine(third, second);
    addLine(second, fourth);
    addLine(fourth, first);
}

void ui::ScenarioForm::btnGetAngleClick(TObject* /*Sender*/) {
    AutomationValue angle;
    InvokeByName(&angle, utilityObject(), calls::kGetAngle, {"Укажите значение угла: "});
    const long double degrees = static_cast<long double>(angle.toDouble()) * kDegreesPerRadian;
    ui::showInformation(ui::reportText("Задан угол %f градусов", degrees, ui::decimalSymbol()));
}

void ui::ScenarioForm::btnGetDistanceClick(TObject* /*Sender*/) {
    AutomationValue distance;
    InvokeByName(&distance, utilityObject(), calls::kGetDistance, {"Select first point: "});
    const std::string report = ui::reportText("Distance = %f", distance.toDouble(), ui::decimalSymbol());
    InvokeByName(nullptr, utilityObject(), calls::kPrompt, {report});
}

void ui::ScenarioForm::btnGetIntegerClick(TObject* /*Sender*/) {
    AutomationValue number;
    InvokeByName(&number, utilityObject(), calls::kGetInteger, {"Введите целое число <-32768...32767>: "});
    const std::int16_t narrowed = ui::narrowTo16(number.toInt32());
    const std::string report = ui::reportText("Число = %d", std::int64_t{narrowed}, ui::decimalSymbol());
    InvokeByName(nullptr, utilityObject(), calls::kPrompt, {report});
}

void ui::ScenarioForm::btnGetEntityClick(TObject* /*Sender*/) {
    // The same picked-object and pick-point variables serve every pick.
    PickedObject picked;
    AutomationValue pickPoint;
    while (highlightAndAsk(picked, pickPoint) == Continue::Yes) {
    }
}
