// The "SelectionSets" scenarios against the recording double: the working selection set rule, the
// filter arrays, the missing argument, the counts, the removal list, the polygon modes and the erase
// question, request for request and box for box.

#include "scenario_fixture.h"

#include "ui/boxes.h"
#include "ui/selection_sets.h"

#include "automation/value.h"

#include <deque>
#include <functional>
#include <ostream>
#include <string>

namespace scenarios {
namespace {

using automation::AutomationValue;

using Button = QPushButton* Ui::TForm1::*;

// A line as the call log describes it: object, member, a number for the kind of call, the
// arguments in brackets and "-> result" where the caller takes a value back.
const std::string kAdd = "Sets.Add #1 (0008 \"TestSelSet\") -> result\n";
// No set of that name yet: three requests.
const std::string kFirstUse = kSetsRead + kAdd;
// The name is taken: the refused Add, then the set found, deleted and added again; ten requests.
const std::string kLaterUse = kSetsRead + kAdd + kSetsRead + "Sets.Item #1 (0008 \"TestSelSet\") -> result\n" +
                              "Set.Delete #1 ()\n" + kSetsRead + kAdd;

// The two arrays are read in pairs by position: -4 goes with "<or" and "or>", which open and close
// the group, and 0 goes with "Arc" and "Circle". Both must therefore keep the same length and
// order. The object's name is left out so that the rows can put "Set." or "NewSet." in front.
const std::string kFilteredSelection = "SelectOnScreen #1 (400C -> 2002 [0..3: -4, 0, 0, -4], 400C -> 200C [0..3: "
                                       "0008 \"<or\", 0008 \"Arc\", 0008 \"Circle\", 0008 \"or>\"])\n";
// Twelve numbers, three to a corner: (0,0,0), (100,0,0), (100,100,0) and (0,100,0). The first
// corner is not repeated at the end.
const std::string kOutline = "400C -> 2005 [0..11: 0, 0, 0, 100, 0, 0, 100, 100, 0, 0, 100, 0]";

// Given without a full stop; the box is expected to show it with one added.
const char* const kRefusal = "Набор не найден";

// One case: what to change in the scripted host or the form, which button to press, and the
// complete transcript that must follow.
struct SelectionRow {
    const char* name;
    // A pointer to a member, so that a row can name its button while no form exists yet.
    Button button;
    // Runs after the fixture's SetUp, so it overrides the defaults given there.
    std::function<void(Host&, TForm1&)> script;
    // Given in the order of the questions; a case in which nothing may be asked leaves it empty.
    std::deque<int> answers;
    std::string expected;
};

// Failures name the row, not its bytes.
void PrintTo(const SelectionRow& row, std::ostream* out) { *out << row.name; }

class SelectionScenario : public ScenarioTest, public ::testing::WithParamInterface<SelectionRow> {
protected:
    // Sets up a host on which everything succeeds, so that a row scripts only what differs.
    // "Delete" is left out, as a first use has no old set to delete; the rows that replace a set
    // add it.
    void SetUp() override {
        // Must come first: it builds the form and puts the scripted application behind AcadApp.
        ScenarioTest::SetUp();
        // A drawing without the set; an arc and three more objects at hand.
        host->sets->on("Add").returns(host->set);
        host->set->on("SelectOnScreen");
        host->set->on("SelectAtPoint");
        host->set->on("SelectByPolygon");
        host->set->on("RemoveItems");
        host->set->on("Erase");
        // This default is where the number 4 in the expected box texts comes from, whenever a row
        // does not script its own count.
        host->set->on("Count").returns(AutomationValue::fromInt32(4));
        host->set->on("Item").returns(host->entity);
        host->entity->on("ObjectName").returns(AutomationValue::fromText("AcDbArc"));
    }
};

// The whole transcript is compared as one text, so a missing, extra or reordered request fails the
// case just as a wrong box does.
TEST_P(SelectionScenario, SendsExactlyItsRequestsAndShowsItsBoxes) {
    GetParam().script(*host, *form);
    boxes.confirmations = GetParam().answers;
    // The plain pointer is needed because unique_ptr has no ->* operator.
    click(form.get()->*GetParam().button);
    EXPECT_EQ(transcript(), GetParam().expected);
    // An answer still waiting means that an expected question did not come.
    EXPECT_TRUE(boxes.confirmations.empty()) << "questions left unasked";
}

// For the rows that need no more than the defaults of SetUp.
void nothing(Host&, TForm1&) {}

// The name is taken: the second Add gives a new set, and everything after it goes there.
void setLeftByAnEarlierRun(Host& h, TForm1&) {
    auto fresh = h.app->child("NewSet");
    fresh->on("SelectOnScreen");
    // The first Add is refused and the next one succeeds, which is the sequence that kLaterUse
    // spells out.
    h.sets->on("Add").raises("Имя набора занято").then().returns(fresh);
    // Item hands out the old set and Delete is scripted on that one alone, while the selection is
    // scripted on the new one. The name before the dot in the transcript then tells which set a
    // request went to.
    h.sets->on("Item").returns(h.set);
    h.set->on("Delete");
}

// These rows share the filtered selection and vary how the set is obtained. The refusal of the
// first Add never appears as a box of its own: it either leads to the replacement or gives way to
// the error of the step that failed later.
INSTANTIATE_TEST_SUITE_P(
    WorkingSet, SelectionScenario,
    ::testing::Values(SelectionRow{"FirstUseAddsTheSetAndSelectsArcsAndCircles",
                                   &Ui::TForm1::btnSelectOnScreen,
                                   nothing,
                                   {},
                                   kFirstUse + "Set." + kFilteredSelection},
                      SelectionRow{"LaterUseReplacesTheSetWithoutAWord",
                                   &Ui::TForm1::btnSelectOnScreen,
                                   setLeftByAnEarlierRun,
                                   {},
                                   kLaterUse + "NewSet." + kFilteredSelection},
                      SelectionRow{"FailingItemInTheRecoveryIsShownAndNothingIsDeleted",
                                   &Ui::TForm1::btnSelectOnScreen,
                                   [](Host& h, TForm1&) {
                                       h.sets->on("Add").raises("Имя набора занято");
                                       h.sets->on("Item").raises(kRefusal);
                                       // The double knows Delete here, yet the expected text has
                                       // no such request: the recovery stops at the failed Item.
                                       h.set->on("Delete");
                                   },
                                   {},
                                   kSetsRead + kAdd + kSetsRead + "Sets.Item #1 (0008 \"TestSelSet\") -> result\n" +
                                       "[Error] Набор не найден.\n"},
                      SelectionRow{"FailingDeleteIsShownAndNoSetIsAdded",
                                   &Ui::TForm1::btnSelectOnScreen,
                                   [](Host& h, TForm1& f) {
                                       setLeftByAnEarlierRun(h, f);
                                       // Fails with a bare status instead of a raised text, so the
                                       // box is expected to carry the general message for that
                                       // status. The second Add, though scripted to succeed, is
                                       // not reached.
                                       h.set->on("Delete").failsWith(ole::status::kAccessDenied);
                                   },
                                   {},
                                   kSetsRead + kAdd + kSetsRead + "Sets.Item #1 (0008 \"TestSelSet\") -> result\n" +
                                       "Set.Delete #1 ()\n" + "[Error] " +
                                       ole::statusMessage(ole::status::kAccessDenied) + ".\n"},
                      SelectionRow{"FailingSelectionIsShown",
                                   &Ui::TForm1::btnSelectOnScreen,
                                   [](Host& h, TForm1&) { h.set->on("SelectOnScreen").raises("Выбор отменён"); },
                                   {},
                                   kFirstUse + "Set." + kFilteredSelection + "[Error] Выбор отменён.\n"}),
    [](const auto& row) { return std::string(row.param.name); });

// A selection without a filter still sends one argument, the marker for a missing one, not an
// empty argument list.
const std::string kUnfilteredSelection = "Set.SelectOnScreen #1 (000A 80020004)\n";
const std::string kCount = "Set.Count #3 () -> result\n";
// Items are counted from 0, so this asks for the first object.
const std::string kFirstObject = "Set.Item #1 (0003 0) -> result\n";

// The count is read from the host again after the removal, not worked out from the first number,
// which is why kCount appears twice in the successful row. When the removal fails, the second
// reading and its box are both absent.
INSTANTIATE_TEST_SUITE_P(
    CountAndRemove, SelectionScenario,
    ::testing::Values(
        SelectionRow{
            "CountsRemovesTheFirstObjectAndCountsAgain",
            &Ui::TForm1::SelectOnScreenAll,
            [](Host& h, TForm1&) {
                // The double does not track the set's contents; the drop from 3 to 2 is scripted
                // and has to match the two box texts.
                h.set->on("Count").returns(AutomationValue::fromInt32(3)).then().returns(AutomationValue::fromInt32(2));
            },
            {},
            kFirstUse + kUnfilteredSelection + kCount + "[Information] Выбрано 3 объекта(-ов)\n" + kFirstObject +
                "Set.RemoveItems #1 (400C -> 2009 [0..0: <Entity>])\n" + kCount +
                "[Information] Осталось в наборе 2 объекта(-ов)\n"},
        SelectionRow{"EmptySelectionStillAsksForTheFirstObject",
                     &Ui::TForm1::SelectOnScreenAll,
                     [](Host& h, TForm1&) {
                         // A count of 0 does not stop the scenario. It is shown, the first object
                         // is requested all the same, and the host's refusal of that request ends
                         // the run before any removal.
                         h.set->on("Count").returns(AutomationValue::fromInt32(0));
                         h.set->on("Item").raises("Набор пуст");
                     },
                     {},
                     kFirstUse + kUnfilteredSelection + kCount + "[Information] Выбрано 0 объекта(-ов)\n" +
                         kFirstObject + "[Error] Набор пуст.\n"},
        SelectionRow{"FailingRemovalShowsNoSecondCount",
                     &Ui::TForm1::SelectOnScreenAll,
                     [](Host& h, TForm1&) { h.set->on("RemoveItems").raises("Объект не в наборе"); },
                     {},
                     kFirstUse + kUnfilteredSelection + kCount + "[Information] Выбрано 4 объекта(-ов)\n" +
                         kFirstObject + "Set.RemoveItems #1 (400C -> 2009 [0..0: <Entity>])\n" +
                         "[Error] Объект не в наборе.\n"}),
    [](const auto& row) { return std::string(row.param.name); });

// The part that both answers share, up to and including the question. The name in the question,
// AcDbArc, is the ObjectName scripted in SetUp.
const std::string kAtPoint = kFirstUse + "Set.SelectAtPoint #1 (2005 [0..2: 50, 50, 0])\n" + kFirstObject +
                             "Entity.ObjectName #3 () -> result\n" + "[Confirmation] Удалить объект AcDbArc?\n";

// Builds a row from the position in the mode group and the mode number expected in the request.
// The two differ: positions 0, 1 and 2 are sent as 2, 6 and 7. The position is captured by value
// because the script outlives this call, and the Erase request is expected only when the answer is
// Yes.
SelectionRow polygonRow(const char* name, int itemIndex, int mode, int answer) {
    return {name,
            &Ui::TForm1::btnSelectByPolygon,
            [itemIndex](Host&, TForm1& f) { f.rgrpSelectByPolygonMode->setItemIndex(itemIndex); },
            {answer},
            kFirstUse + "Set.SelectByPolygon #1 (4003 -> 0003 " + std::to_string(mode) + ", " + kOutline + ")\n" +
                kCount + "[Confirmation] Удалить 4 объекта(ов)?\n" + (answer == ui::kIdYes ? "Set.Erase #1 ()\n" : "")};
}

// Covers the question before erasing, for the point and for the polygon. Rows that fail before the
// question have no answers queued and expect no Confirmation line. The polygon rows that leave the
// mode group alone expect mode 2, so they also rely on the window starting with its first mode
// chosen.
INSTANTIATE_TEST_SUITE_P(
    EraseQuestion, SelectionScenario,
    ::testing::Values(
        SelectionRow{"AtPointYesErasesTheSet",
                     &Ui::TForm1::btnSelectAtPoint,
                     nothing,
                     {ui::kIdYes},
                     kAtPoint + "Set.Erase #1 ()\n"},
        SelectionRow{"AtPointNoErasesNothing", &Ui::TForm1::btnSelectAtPoint, nothing, {ui::kIdNo}, kAtPoint},
        SelectionRow{"NothingAtThePointShowsTheRefusalAndAsksNothing",
                     &Ui::TForm1::btnSelectAtPoint,
                     [](Host& h, TForm1&) { h.set->on("Item").raises("Набор пуст"); },
                     {},
                     kFirstUse + "Set.SelectAtPoint #1 (2005 [0..2: 50, 50, 0])\n" + kFirstObject +
                         "[Error] Набор пуст.\n"},
        SelectionRow{"FailingEraseAfterYesIsShown",
                     &Ui::TForm1::btnSelectAtPoint,
                     [](Host& h, TForm1&) { h.set->on("Erase").raises("Слой заблокирован"); },
                     {ui::kIdYes},
                     kAtPoint + "Set.Erase #1 ()\n" + "[Error] Слой заблокирован.\n"},
        polygonRow("FenceYesErases", 0, 2, ui::kIdYes), polygonRow("WindowPolygonNoErasesNothing", 1, 6, ui::kIdNo),
        polygonRow("CrossingPolygonYesErases", 2, 7, ui::kIdYes),
        SelectionRow{"EmptyPolygonSelectionStillAsks",
                     &Ui::TForm1::btnSelectByPolygon,
                     [](Host& h, TForm1&) { h.set->on("Count").returns(AutomationValue::fromInt32(0)); },
                     {ui::kIdYes},
                     kFirstUse + "Set.SelectByPolygon #1 (4003 -> 0003 2, " + kOutline + ")\n" + kCount +
                         "[Confirmation] Удалить 0 объекта(ов)?\n" + "Set.Erase #1 ()\n"},
        SelectionRow{"FailingPolygonSelectionAsksNothing",
                     &Ui::TForm1::btnSelectByPolygon,
                     [](Host& h, TForm1&) { h.set->on("SelectByPolygon").raises("Неизвестный режим выбора"); },
                     {},
                     kFirstUse + "Set.SelectByPolygon #1 (4003 -> 0003 2, " + kOutline + ")\n" +
                         "[Error] Неизвестный режим выбора.\n"},
        // The window cannot get there; should it ever, nothing is selected and nothing is offered for erasing.
        SelectionRow{"NoModeChosenSendsNoSelection",
                     &Ui::TForm1::btnSelectByPolygon,
                     [](Host&, TForm1& f) { f.rgrpSelectByPolygonMode->setItemIndex(-1); },
                     {},
                     kFirstUse + "[Error] Select By Polygon Mode: no mode is chosen.\n"}),
    [](const auto& row) { return std::string(row.param.name); });

// Checks the owner and the caption of the box, which the transcript does not contain. It uses the
// plain fixture, so the host's members for this path are scripted here.
TEST_F(ScenarioTest, QuestionBelongsToTheMainWindowAndCarriesTheTitle) {
    host->sets->on("Add").returns(host->set);
    host->set->on("SelectAtPoint");
    host->set->on("Item").returns(host->entity);
    host->entity->on("ObjectName").returns(AutomationValue::fromText("AcDbLine"));
    boxes.confirmations = {ui::kIdNo};
    click(form->btnSelectAtPoint);
    // Stops the test before shown[0] is read from an empty list.
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].request.kind, ui::BoxKind::Confirmation);
    EXPECT_EQ(boxes.shown[0].request.owner, form.get());
    EXPECT_EQ(boxes.shown[0].request.caption, ui::applicationTitle());
}

TEST_F(ScenarioTest, WithoutAHostEachSelectionScenarioShowsOneError) {
    // Leaves an empty value in place of the application, so that the first access to it fails
    // before a request is made.
    UAutoCAD::AcadApp.clear();
    for (QPushButton* button :
         {form->btnSelectOnScreen, form->SelectOnScreenAll, form->btnSelectAtPoint, form->btnSelectByPolygon}) {
        // Keeps each transcript to the box of one button. The call log needs no clearing, since a
        // request by any of the buttons would itself make the comparison fail.
        boxes.shown.clear();
        click(button);
        EXPECT_EQ(transcript(), "[Error] Invalid variant operation.\n") << button->objectName().toStdString();
    }
}

// Running a scenario twice in a row: the second run finds the set of the first and replaces it.
TEST_F(ScenarioTest, ObtainingTheSetTwiceReplacesIt) {
    auto second = host->app->child("SecondSet");
    // Three calls of Add in two runs: the first run gets the set, the second is refused and, after
    // deleting the old set, gets the new one.
    host->sets->on("Add").returns(host->set).then().raises("Имя набора занято").then().returns(second);
    host->sets->on("Item").returns(host->set);
    host->set->on("Delete");
    {
        // The block ends the life of this value before the set is obtained again.
        const AutomationValue first = ObtainWorkingSelectionSet();
        // Compares the pointers, so the function must return the very object that Add gave.
        EXPECT_EQ(first.variant().dispatch, host->set.get());
    }
    const AutomationValue replaced = ObtainWorkingSelectionSet();
    EXPECT_EQ(replaced.variant().dispatch, second.get());
    // 3 requests for the first run and 10 for the second, with no box in between: the refused Add
    // is not reported to the user.
    EXPECT_EQ(transcript(), kFirstUse + kLaterUse);
}

} // namespace
} // namespace scenarios
