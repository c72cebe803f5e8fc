#pragma once
// Inside the object model: one table per object kind. A row is a member's description (id, name, the
// invoke kinds it accepts, its parameters, its result, one line of help) and the code that runs it.
// Dispatch (name lookup, invoke kinds, argument counts), the type information clients ask for and the
// reference page are all read from the same rows, so they cannot disagree.
//
// A kind's table lives beside the code of its members, built once on first use:
//
//   const KindTable& LayerObject::kindTable() {
//       static const KindTable table = KindTable::of<LayerObject>("Layer", "a layer of the drawing", {
//           {1, "Name", kGet, {}, vt::kString, "the layer's name",
//            [](LayerObject& self, Call& call, HostState& state) { ... }},
//           ...
//       });
//       return table;
//   }
//
// Rows written in a static member function of the object's class may use its private members. Every
// kind is listed once in allKindTables() (kinds.cpp), which the reference page walks.

#include "ole/dispatch.h"
#include "ole/type_info.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace drawhost::objects::detail {

class Call;
class HostObject;
struct HostState;

// The invoke kinds of a row.
constexpr ole::InvokeKinds kMethod = ole::invoke::kMethod;
constexpr ole::InvokeKinds kGet = ole::invoke::kPropertyGet;
constexpr ole::InvokeKinds kGetPut = ole::invoke::kPropertyGet | ole::invoke::kPropertyPut;
constexpr ole::InvokeKinds kGetPutRef = ole::invoke::kPropertyGet | ole::invoke::kPropertyPutRef;
constexpr ole::InvokeKinds kGetPutBoth =
    ole::invoke::kPropertyGet | ole::invoke::kPropertyPut | ole::invoke::kPropertyPutRef;

// One row of the table of objects of class T. A put runs the same code as the get: Call::isWrite()
// tells them apart.
template <class T>
struct Row {
    ole::DispId id;
    std::string name;
    ole::InvokeKinds kinds;
    std::vector<ole::ParamDescription> params;
    ole::VarType result;
    std::string help;
    void (*run)(T& self, Call& call, HostState& state);
};

// What a table checks before a row changes its object: `check` runs before every put and before each
// method that `changes` names (an entity on a locked layer refuses them all in one place).
bool isWrite(const Call& call); // the header sees Call only declared

template <class T>
struct WriteGuard {
    bool (*changes)(std::string_view method) = nullptr;
    void (*check)(T& self, Call& call, HostState& state) = nullptr;
};

class KindTable {
public:
    using Run = std::function<void(HostObject& self, Call& call, HostState& state)>;

    // The table of kind `kind`. A row that could not be served (see ole::descriptionProblem) throws
    // std::logic_error: the tables are fixed, so this shows the first time a test reaches the kind.
    template <class T>
    static KindTable of(std::string kind, std::string help, std::vector<Row<T>> rows, WriteGuard<T> guard = {}) {
        ole::TypeDescription description{std::move(kind), std::move(help), {}};
        std::vector<Run> runs;
        for (Row<T>& r : rows) {
            const bool changingMethod = guard.changes != nullptr && guard.changes(r.name);
            runs.emplace_back(
                [run = r.run, changingMethod, check = guard.check](HostObject& self, Call& call, HostState& state) {
                    if (check != nullptr && (changingMethod || isWrite(call))) {
                        check(static_cast<T&>(self), call, state);
                    }
                    run(static_cast<T&>(self), call, state);
                });
            description.members.push_back(
                {r.id, std::move(r.name), r.kinds, std::move(r.params), r.result, std::move(r.help)});
        }
        return KindTable(std::move(description), std::move(runs));
    }

    const ole::TypeDescription& description() const { return m_description; }
    // The member with this id or name (ASCII case ignored); null when there is none.
    const ole::MemberDescription* find(ole::DispId id) const;
    const ole::MemberDescription* find(std::string_view name) const;
    // Runs `member`, a description of this table.
    void run(const ole::MemberDescription& member, HostObject& self, Call& call, HostState& state) const;

private:
    KindTable(ole::TypeDescription description, std::vector<Run> runs);

    ole::TypeDescription m_description;
    std::vector<Run> m_runs; // in the order of m_description.members
};

// Every kind the host serves, in the order the reference page lists them.
const std::vector<const KindTable*>& allKindTables();

// The reference page of the object model (Markdown), made from allKindTables().
std::string referencePage();

} // namespace drawhost::objects::detail
