/*
 * Drives a host through rounds of automation calls and adds up in m_calls how many calls each
 * round should have made. One round obtains the working selection set and reads its count; the
 * other picks an entity, recolours it, asks a keyword question and puts the colour back. Console
 * answers go over the separate sd_bus connection and are not counted.
 */
#include "scenario_calls.h"

#include "fault_support.h"

#include "automation/invoke.h"
#include "automation/value.h"
#include "host/call_sites.h"
#include "host/uautocad.h"
#include "ui/selection_sets.h"

#include <stdexcept>

namespace faults {

using automation::AutomationValue;
using automation::CallArgument;
using automation::InvokeByName;
using UAutoCAD::AcadApp;

// The bus connection is borrowed: the destructor does not unref it, so it must outlive the rounds.
ScenarioCalls::ScenarioCalls(sd_bus* console, std::string host) : m_console(console), m_host(std::move(host)) {}

// The picked object outlives its round in m_picked; it stays null if nothing was ever picked.
ScenarioCalls::~ScenarioCalls() {
    if (m_picked != nullptr) {
        m_picked->release();
    }
}

void ScenarioCalls::workingSetRound() {
    const AutomationValue set = ObtainWorkingSelectionSet();
    // The refused Add and the recovery once the set exists; the three of the attempt before that.
    m_calls += m_setExists ? 10 : 3;
    // Set only after the tally above has read it, so the first round adds 3 + 1 = 4 calls and each
    // later one 10 + 1 = 11.
    m_setExists = true;
    AutomationValue count;
    InvokeByName(&count, set, calls::kCount);
    ++m_calls;
}

// A full round adds 15: three utility() lookups of two calls each, plus nine through call.
void ScenarioCalls::entityRound() {
    const auto utility = [this] {
        AutomationValue document;
        AutomationValue u;
        InvokeByName(&document, AcadApp, calls::kActiveDocument);
        InvokeByName(&u, document, calls::kUtility);
        m_calls += 2;
        return u;
    };
    const auto call = [this](AutomationValue* result, const AutomationValue& target,
                             const automation::CallDescriptor& descriptor,
                             std::initializer_list<CallArgument> arguments = {}) {
        InvokeByName(result, target, descriptor, arguments);
        ++m_calls;
    };
    // Queued before GetEntity, which holds this thread until it has its input.
    if (!enqueue(m_console, m_host, "50,50")) {
        throw std::runtime_error("the console does not answer");
    }
    AutomationValue pickPoint;
    call(nullptr, utility(), calls::kGetEntity,
         {CallArgument::byRef(m_picked), CallArgument::byRef(pickPoint), "Выделите объект "});
    const AutomationValue entity = AutomationValue::fromObject(m_picked);
    AutomationValue colour;
    call(&colour, entity, calls::kColorRead);
    // A named variable because the restoring put passes it by reference; read before the colour
    // becomes 1.
    std::int32_t saved = static_cast<std::int32_t>(colour.toInt64());
    call(nullptr, entity, calls::kColorPutByValue, {1});
    call(nullptr, entity, calls::kUpdate);
    call(nullptr, utility(), calls::kInitializeUserInput, {128, "Yes No"});
    AutomationValue name;
    call(&name, entity, calls::kEntityName);
    // Matches a keyword set just above, and again must be waiting before GetKeyword asks.
    if (!enqueue(m_console, m_host, "Yes")) {
        throw std::runtime_error("the console does not answer");
    }
    AutomationValue answer;
    call(&answer, utility(), calls::kGetKeyword, {"Тип объекта: " + name.toText() + ". Продолжить? (<Yes>/No): "});
    call(nullptr, entity, calls::kColorPutByRef, {CallArgument::byRef(saved)});
    call(nullptr, entity, calls::kUpdate);
}

} // namespace faults
