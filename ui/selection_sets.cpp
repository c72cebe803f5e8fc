// Module Unit1: the scenario handlers of the "SelectionSets" group.
//
// Each scenario first obtains the working selection set; every chain starts again at AcadApp, and every
// value is an AutomationValue that releases itself on every way out. Errors leave the handler for the
// event dispatch to show, except the refused first Add of ObtainWorkingSelectionSet.

#include "ui/selection_sets.h"

#include "ui/Unit1.h"
#include "ui/application.h"
#include "ui/boxes.h"
#include "ui/report_text.h"

#include "automation/invoke.h"
#include "automation/value.h"
#include "host/call_sites.h"
#include "host/uautocad.h"
#include "ole/variant.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

using automation::AutomationValue;
using automation::CallArgument;
using automation::InvokeByName;
using UAutoCAD::AcadApp;

namespace {

constexpr std::string_view kSetName = "TestSelSet";

// AcadApp.ActiveDocument.SelectionSets, read afresh.
AutomationValue selectionSets() {
    AutomationValue document;
    InvokeByName(&document, AcadApp, calls::kActiveDocument);
    AutomationValue sets;
    InvokeByName(&sets, document, calls::kSelectionSets);
    return sets;
}

std::int32_t countOf(const AutomationValue& set) {
    AutomationValue count;
    InvokeByName(&count, set, calls::kCount);
    return count.toInt32();
}

void eraseOnConsent(ui::WindowHandle owner, const AutomationValue& set, const std::string& question) {
    if (ui::askYesNo(owner, question) == ui::kIdYes) {
        InvokeByName(nullptr, set, calls::kErase);
    }
}

} // namespace

AutomationValue ObtainWorkingSelectionSet() {
    AutomationValue set;
    try {
        InvokeByName(&set, selectionSets(), calls::kSetsAdd, {kSetName});
        return set;
    } catch (...) {
        // A refused Add means the name is taken, the normal case after the first use in a drawing. Any
        // other cause shows itself in the recovery, which meets it again.
    }
    InvokeByName(&set, selectionSets(), calls::kSetsItemByName, {kSetName});
    InvokeByName(nullptr, set, calls::kDelete);
    InvokeByName(&set, selectionSets(), calls::kSetsAdd, {kSetName});
    return set;
}

std::int32_t polygonSelectionMode(int itemIndex) {
    switch (itemIndex) {
    case 0:
        return 2; // acSelectionSetFence
    case 1:
        return 6; // acSelectionSetWindowPolygon
    case 2:
        return 7; // acSelectionSetCrossingPolygon
    default:
        // The window always keeps one item chosen, so this is a fault of the program. Guessing a mode
        // would select, and then offer to erase, objects the user never asked for; failing before the
        // selection request leaves the drawing as it was.
        throw std::out_of_range("Select By Polygon Mode: no mode is chosen");
    }
}

void ui::ScenarioForm::btnSelectOnScreenClick(TObject* /*Sender*/) {
    AutomationValue set = ObtainWorkingSelectionSet();

    // Arcs or circles: the host's filter pairs a 16-bit type code with a value per element; -4 groups.
    constexpr std::int64_t kFilterTypes[] = {-4, 0, 0, -4};
    constexpr std::string_view kFilterData[] = {"<or", "Arc", "Circle", "or>"};
    AutomationValue filterTypes = automation::createArray({0, 3}, ole::vt::kI2);
    AutomationValue filterData = automation::createArray({0, 3}, ole::vt::kVariant);
    for (std::int32_t i = 0; i < 4; ++i) {
        automation::storeElement(filterTypes, AutomationValue::fromConstant(kFilterTypes[i]), i);
        automation::storeElement(filterData, AutomationValue::fromText(kFilterData[i]), i);
    }
    InvokeByName(nullptr, set, calls::kSelectOnScreenFiltered,
                 {CallArgument::byRef(filterTypes), CallArgument::byRef(filterData)});
}

void ui::ScenarioForm::SelectOnScreenAllClick(TObject* /*Sender*/) {
    AutomationValue set = ObtainWorkingSelectionSet();
    InvokeByName(nullptr, set, calls::kSelectOnScreenMissing);
    ui::showInformation(ui::reportText("Выбрано %d объекта(-ов)", std::int64_t{countOf(set)}, ui::decimalSymbol()));

    // The first object leaves the set; it stays in the drawing.
    AutomationValue removal = automation::createArray({0, 0}, ole::vt::kDispatch);
    AutomationValue first;
    InvokeByName(&first, set, calls::kSetItemByIndex, {std::int32_t{0}});
    automation::storeElement(removal, first, 0);
    InvokeByName(nullptr, set, calls::kRemoveItems, {CallArgument::byRef(removal)});
    ui::showInformation(
        ui::reportText("Осталось в наборе %d объекта(-ов)", std::int64_t{countOf(set)}, ui::decimalSymbol()));
}

void ui::ScenarioForm::btnSelectAtPointClick(TObject* /*Sender*/) {
    AutomationValue set = ObtainWorkingSelectionSet();
    const AutomationValue point = UAutoCAD::MakePoint3D(50, 50, 0);
    InvokeByName(nullptr, set, calls::kSelectAtPoint, {point});

    AutomationValue first;
    InvokeByName(&first, set, calls::kSetItemByIndex, {std::int32_t{0}});
    AutomationValue objectName;
    InvokeByName(&objectName, first, calls::kObjectName);
    const std::string name = objectName.toText();
    // Yes erases the whole set, not only the object named.
    eraseOnConsent(confirmationOwner(), set,
                   ui::reportText("Удалить объект %s?", std::string_view(name), ui::decimalSymbol()));
}

void ui::ScenarioForm::btnSelectByPolygonClick(TObject* /*Sender*/) {
    AutomationValue set = ObtainWorkingSelectionSet();

    // The square 0..100 with a corner at the origin, corner after corner as X, Y, Z.
    constexpr std::int64_t kOutline[] = {0, 0, 0, 100, 0, 0, 100, 100, 0, 0, 100, 0};
    AutomationValue outline = automation::createArray({0, 11}, ole::vt::kR8);
    for (std::int32_t i = 0; i < 12; ++i) {
        automation::storeElement(outline, AutomationValue::fromConstant(kOutline[i]), i);
    }
    std::int32_t mode = polygonSelectionMode(selectByPolygonModeIndex());
    InvokeByName(nullptr, set, calls::kSelectByPolygon, {CallArgument::byRef(mode), CallArgument::byRef(outline)});

    eraseOnConsent(confirmationOwner(), set,
                   ui::reportText("Удалить %d объекта(ов)?", std::int64_t{countOf(set)}, ui::decimalSymbol()));
}
