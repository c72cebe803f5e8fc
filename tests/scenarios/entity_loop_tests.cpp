// The GetEntity loop against the recording double: pick, highlight, question, restore, and every way
// out of it. No box is ever shown; the transcript would list it.

#include "scenario_fixture.h"

#include "automation/value.h"
#include "host/uautocad.h"

#include <functional>
#include <ostream>
#include <string>

namespace scenarios {
namespace {

using automation::AutomationValue;

// The first pick of a run, or a later one that finds the previous results in its variables.
enum class Pick { First, Again };

// Builds the transcript lines of one pick. In the type codes 4000 marks a reference: 4009 points
// to an object variable, 400C to a Variant. The first time they hold null and empty (0000),
// afterwards the entity and an array of doubles (2005) with the point 5, 5, 0.
std::string pick(Pick which) {
    const bool first = which == Pick::First;
    // The same variables serve every pick: the second sees what the host wrote into them the first time.
    return kUtilityRead + "Utility.GetEntity #1 (4009 -> 0009 " + (first ? "null" : "<Entity>") + ", 400C -> " +
           (first ? "0000" : "2005 [0..2: 5, 5, 0]") + ", 0008 \"Выделите объект \")\n";
}

// The number after # follows the kind of request: 1 for a method call, 3 for a read, 4 for an
// assignment. "named -3" is the id under which an assignment passes its new value.
const std::string kReadColour = "Entity.Color #3 () -> result\n";
const std::string kHighlight = "Entity.Color #4 (0003 1) named -3\n"
                               "Entity.Update #1 ()\n";
// Sent before each question, as the keywords are set up anew in every round.
const std::string kPrepareKeywords = kUtilityRead + "Utility.InitializeUserInput #1 (0003 128, 0008 \"Yes No\")\n";
const std::string kReadName = "Entity.EntityName #3 () -> result\n";
const std::string kAskKeyword = kUtilityRead +
                                "Utility.GetKeyword #1 (0008 \"Тип объекта: AcDbCircle. Продолжить? (<Yes>/No): \") "
                                "-> result\n";

// The saved colour goes back by reference (4003), while the highlight passes its 1 by value
// (0003). The transcript thus tells the two assignments apart even when the entity's own colour is
// 1.
std::string restore(const std::string& colour) {
    return "Entity.Color #4 (4003 -> 0003 " + colour +
           ") named -3\n"
           "Entity.Update #1 ()\n";
}

// One full round with an entity of colour 3. The name is read after the highlight, so an error
// there still owes a restore.
std::string iteration(Pick which) {
    return pick(which) + kReadColour + kHighlight + kPrepareKeywords + kReadName + kAskKeyword + restore("3");
}

// No expected transcript contains this text; a row fails if the error is ever shown.
const char* const kRefusal = "Выбор отменён";

struct LoopRow {
    const char* name;
    // Runs after SetUp's defaults and replaces the answers the row is about.
    std::function<void(Host&)> script;
    std::string expected;
};

// Failures name the row, not its bytes.
void PrintTo(const LoopRow& row, std::ostream* out) { *out << row.name; }

class EntityLoop : public ScenarioTest, public ::testing::WithParamInterface<LoopRow> {
protected:
    void SetUp() override {
        ScenarioTest::SetUp();
        // An entity of colour 3, named AcDbCircle; each row changes what it needs.
        host->utility->on("GetEntity").writes(1, host->entity).writes(2, UAutoCAD::MakePoint3D(5, 5, 0));
        host->utility->on("InitializeUserInput");
        // The default answer ends the loop after one round, so a row that wants more has to script
        // it.
        host->utility->on("GetKeyword").returns(AutomationValue::fromText("No"));
        host->entity->on("Color").returns(AutomationValue::fromInt32(3));
        host->entity->on("Update");
        host->entity->on("EntityName").returns(AutomationValue::fromText("AcDbCircle"));
    }
};

TEST_P(EntityLoop, EndsSilentlyWithTheColourPutBack) {
    // Setting up a member again replaces its default answer. This has to happen before the click,
    // which runs the loop to its end.
    GetParam().script(*host);
    click(form->btnGetEntity);
    EXPECT_EQ(transcript(), GetParam().expected);
}

LoopRow answerRow(const char* name, const char* answer) {
    return {name,
            [answer](Host& h) {
                // The answer under test comes first, then a plain No to stop the loop. Two
                // recorded rounds prove that the first answer did not end it: an empty text, "no"
                // and "NO" all count as going on.
                h.utility->on("GetKeyword")
                    .returns(AutomationValue::fromText(answer))
                    .then()
                    .returns(AutomationValue::fromText("No"));
            },
            iteration(Pick::First) + iteration(Pick::Again)};
}

INSTANTIATE_TEST_SUITE_P(
    Rows, EntityLoop,
    ::testing::Values(
        LoopRow{"AnswerNoEndsAfterTheRestore", [](Host&) {}, iteration(Pick::First)},
        answerRow("AnswerYesPicksAgain", "Yes"), answerRow("EmptyAnswerPicksAgain", ""),
        answerRow("LowerCaseNoPicksAgain", "no"), answerRow("UpperCaseNoPicksAgain", "NO"),
        LoopRow{"ErrorAtThePickChangesNothing", [](Host& h) { h.utility->on("GetEntity").raises(kRefusal); },
                pick(Pick::First)},
        LoopRow{"ErrorAtTheSecondPickEndsTheLoop",
                [](Host& h) {
                    // The answer stays Yes, so nothing but the refused second pick can end the
                    // loop.
                    h.utility->on("GetKeyword").returns(AutomationValue::fromText("Yes"));
                    h.utility->on("GetEntity")
                        .writes(1, h.entity)
                        .writes(2, UAutoCAD::MakePoint3D(5, 5, 0))
                        .then()
                        .raises(kRefusal);
                },
                iteration(Pick::First) + pick(Pick::Again)},
        LoopRow{"ErrorReadingTheColourHasNothingToPutBack", [](Host& h) { h.entity->on("Color").raises(kRefusal); },
                pick(Pick::First) + kReadColour},
        LoopRow{"FailedHighlightStillPutsTheColourBack",
                [](Host& h) {
                    // Reads and assignments of Color share one sequence: the read gives 3, the
                    // highlight is refused, the restore succeeds. The refused highlight skips its
                    // own Update, but the restore sends one.
                    h.entity->on("Color").returns(AutomationValue::fromInt32(3)).then().raises(kRefusal).then();
                },
                pick(Pick::First) + kReadColour + "Entity.Color #4 (0003 1) named -3\n" + restore("3")},
        LoopRow{"ErrorAtTheKeywordPutsTheColourBack", [](Host& h) { h.utility->on("GetKeyword").raises(kRefusal); },
                iteration(Pick::First)},
        LoopRow{"NullEntityNamePutsTheColourBack",
                [](Host& h) {
                    // A Null value is made by setting the type code directly. It cannot be put
                    // into the question, so the keyword is never asked and the restore follows the
                    // name.
                    AutomationValue null;
                    null.variant().vt = ole::vt::kNull;
                    h.entity->on("EntityName").returns(null);
                },
                pick(Pick::First) + kReadColour + kHighlight + kPrepareKeywords + kReadName + restore("3")},
        LoopRow{"ByLayerColourComesBackAsByLayer",
                [](Host& h) { h.entity->on("Color").returns(AutomationValue::fromInt32(256)); },
                pick(Pick::First) + kReadColour + kHighlight + kPrepareKeywords + kReadName + kAskKeyword +
                    restore("256")},
        LoopRow{"ColourOneStaysOne", [](Host& h) { h.entity->on("Color").returns(AutomationValue::fromInt32(1)); },
                pick(Pick::First) + kReadColour + kHighlight + kPrepareKeywords + kReadName + kAskKeyword +
                    restore("1")},
        LoopRow{"ColourKeepsItsLowThirtyTwoBits",
                [](Host& h) { h.entity->on("Color").returns(AutomationValue::fromConstant(0x100000005)); },
                pick(Pick::First) + kReadColour + kHighlight + kPrepareKeywords + kReadName + kAskKeyword +
                    restore("5")},
        LoopRow{"FailedRestoreEndsTheLoopWithoutUpdate",
                [](Host& h) {
                    h.utility->on("GetKeyword").returns(AutomationValue::fromText("Yes"));
                    // Third in the sequence after the read and the highlight, the restore is
                    // refused. Its Update is left out, and despite the Yes no second pick follows.
                    h.entity->on("Color").returns(AutomationValue::fromInt32(3)).then().then().raises(kRefusal);
                },
                pick(Pick::First) + kReadColour + kHighlight + kPrepareKeywords + kReadName + kAskKeyword +
                    "Entity.Color #4 (4003 -> 0003 3) named -3\n"},
        LoopRow{"FailedUpdateAfterTheRestoreEndsTheLoop",
                [](Host& h) {
                    h.utility->on("GetKeyword").returns(AutomationValue::fromText("Yes"));
                    // The highlight's Update passes and the restore's is refused. The round is
                    // recorded in full, and the answer Yes no longer leads to another pick.
                    h.entity->on("Update").then().raises(kRefusal);
                },
                iteration(Pick::First)}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace scenarios
