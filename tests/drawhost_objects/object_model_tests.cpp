// The member tables: the ids clients keep, the kinds dispatch enforces, the type information served,
// and the reference page made from them.

#include "host_calls.h"

#include "ole/type_info.h"

#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace {

using namespace host_calls;
namespace vt = ole::vt;

// Members that existed before the tables, in id order from 1: their ids must never move (clients
// keep ids per kind, and drawlink's own calls are traced by them).
const std::map<std::string, std::vector<std::string>> kFixedIds = {
    {"Application", {"ActiveDocument", "Update", "Name"}},
    {"Document", {"Utility", "ModelSpace", "SelectionSets", "Name"}},
    {"Utility",
     {"Prompt", "GetPoint", "GetCorner", "GetAngle", "GetDistance", "GetInteger", "GetReal", "GetString", "GetKeyword",
      "GetEntity", "GetInput", "InitializeUserInput"}},
    {"ModelSpace", {"AddLine", "AddCircle", "AddArc", "Count", "Item"}},
    {"SelectionSets", {"Add", "Item", "Count"}},
    {"SelectionSet",
     {"Name", "Count", "Item", "AddItems", "RemoveItems", "Clear", "Erase", "Delete", "Select", "SelectAtPoint",
      "SelectByPolygon", "SelectOnScreen"}},
    {"Entity", {"ObjectName", "EntityName", "Handle", "Layer", "Color", "Update", "Delete"}},
};

const std::set<std::string> kEntityKinds = {
    "Line",   "Arc",   "Circle", "LightWeightPolyline", "Point", "Text",  "Polyline", "BlockReference", "Ellipse",
    "Spline", "MText", "Hatch",  "Dimension",           "Solid", "Trace", "Face"};

class MemberTables : public HostTest {
protected:
    // One object of each kind above, reached as a script reaches it.
    std::vector<AutomationValue> oneOfEachKind() {
        const AutomationValue doc = document();
        const AutomationValue sets = get(doc, "SelectionSets");
        const AutomationValue ms = get(doc, "ModelSpace");
        return {
            m_app, doc, get(doc, "Utility"), ms, sets, call(sets, "Add", {text("S")}), call(ms, "Item", {number(0)})};
    }
};

TEST_F(MemberTables, TodaysMembersKeepTheirIdsInDispatchAndTypeInformation) {
    for (const AutomationValue& object : oneOfEachKind()) {
        const ole::TypeDescription* type = drawhost::objects::HostModel::typeOf(object.variant().dispatch);
        ASSERT_NE(type, nullptr);
        // Every kind of entity keeps the entity members of old.
        const bool entity = kEntityKinds.contains(type->kind);
        const auto fixed = kFixedIds.find(entity ? "Entity" : type->kind);
        ASSERT_NE(fixed, kFixedIds.end()) << type->kind;
        for (std::size_t i = 0; i < fixed->second.size(); ++i) {
            const std::string& name = fixed->second[i];
            const auto id = static_cast<ole::DispId>(i + 1);
            EXPECT_EQ(idOf(object, name), id) << type->kind << "." << name;
            const ole::MemberDescription* described = ole::findMember(*type, name);
            ASSERT_NE(described, nullptr) << type->kind << "." << name;
            EXPECT_EQ(described->id, id) << type->kind << "." << name;
        }
    }
}

// Dispatch takes its rules from the same rows: every member refuses the invoke kinds and argument
// counts its row does not allow, with the texts a client sees.
TEST_F(MemberTables, DispatchRefusesWhatTheRowsDoNotAllow) {
    for (const AutomationValue& object : oneOfEachKind()) {
        const ole::TypeDescription* type = drawhost::objects::HostModel::typeOf(object.variant().dispatch);
        ASSERT_NE(type, nullptr);
        for (const ole::MemberDescription& m : type->members) {
            SCOPED_TRACE(type->kind + "." + m.name);
            const bool readable = (m.kinds & kGet) != 0;
            if ((m.kinds & (kPut | kPutRef)) == 0) {
                EXPECT_EQ(refusal(invoke(object, m.name, kPut, {AutomationValue::fromInt32(1)})),
                          m.name + (readable ? " is read-only" : " is a method; it cannot be written"));
            }
            if (!readable) {
                EXPECT_EQ(refusal(invoke(object, m.name, kGet)), m.name + " is a method; call it with invoke kind 1");
            }
            const std::vector<AutomationValue> tooMany(m.params.size() + 1, AutomationValue::fromInt32(0));
            EXPECT_EQ(refusal(invoke(object, m.name, readable ? kGet : kMethod, tooMany)).rfind(m.name + " takes ", 0),
                      0u);
        }
    }
}

TEST(TypeDescriptions, ProblemsThatWouldMisleadAClientAreFound) {
    using ole::MemberDescription;
    using ole::Optional;
    const MemberDescription a{1, "Name", kGet, {}, vt::kString, "x"};
    const MemberDescription method{2, "Add", kMethod, {{"a", vt::kI4}, {"b", vt::kI4, Optional::Yes}}, vt::kVoid, ""};
    struct Case {
        const char* name;
        std::vector<MemberDescription> members;
        std::string problem;
    };
    const Case cases[] = {
        {"a sound table", {a, method}, ""},
        {"an id twice", {a, {1, "Other", kGet, {}, vt::kI4, ""}}, "K.Other: id 1 is taken twice"},
        {"a name twice in another case", {a, {2, "NAME", kGet, {}, vt::kI4, ""}}, "K.NAME: the name is taken twice"},
        {"an id of 0", {{0, "Zero", kGet, {}, vt::kI4, ""}}, "K.Zero: id 0 is below 1"},
        {"no invoke kind", {{3, "None", 0, {}, vt::kI4, ""}}, "K.None: invoke kinds 0 are not a set of 1, 2, 4 and 8"},
        {"an unknown invoke kind",
         {{3, "Odd", 16, {}, vt::kI4, ""}},
         "K.Odd: invoke kinds 16 are not a set of 1, 2, 4 and 8"},
        {"a required parameter after an optional one",
         {{3, "Late", kMethod, {{"a", vt::kI4, Optional::Yes}, {"b", vt::kI4}}, vt::kVoid, ""}},
         "K.Late: the required parameter b follows an optional one"},
        {"no name", {{3, "", kMethod, {}, vt::kVoid, ""}}, "K.a member has no name"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ole::descriptionProblem({"K", "", c.members}), c.problem) << c.name;
    }
}

TEST(ReferencePage, TheCheckedInPageIsTheOneTheTablesMake) {
    std::ifstream file(DRAWLINK_SOURCE_DIR "/docs/object-model.md", std::ios::binary);
    ASSERT_TRUE(file) << "docs/object-model.md is missing";
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_TRUE(text.str() == drawhost::objects::objectModelPage())
        << "docs/object-model.md differs from the member tables; make it anew with\n"
           "  build/normal/drawhost/objects/drawhost-object-model > docs/object-model.md";
}

TEST(ReferencePage, EveryKindAndMemberIsOnThePage) {
    const std::string page = drawhost::objects::objectModelPage();
    for (const ole::TypeDescription* kind : drawhost::objects::objectModelKinds()) {
        EXPECT_NE(page.find("\n## " + kind->kind + "\n"), std::string::npos) << kind->kind;
        for (const ole::MemberDescription& m : kind->members) {
            EXPECT_NE(page.find("| " + std::to_string(m.id) + " | " + m.name + " | "), std::string::npos)
                << kind->kind << "." << m.name;
        }
    }
}

} // namespace
