// The "User Input" scenarios against the recording double: every request with its invoke kind and
// argument type codes, every box, in the order they happen.

#include "scenario_fixture.h"

#include "automation/value.h"
#include "host/uautocad.h"

#include <array>
#include <functional>
#include <numbers>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace scenarios {
namespace {

using automation::AutomationValue;

using Button = QPushButton* Ui::TForm1::*;

// One scenario as data. The script programs the recording double before the click, and expected is
// the complete transcript the click must leave. The button is a pointer to member, because the
// rows are built before a form exists; the test applies it to the form its fixture made.
struct ScenarioRow {
    const char* name;
    Button button;
    std::function<void(Host&)> script;
    std::string expected;
};

// Failures name the row, not its bytes.
void PrintTo(const ScenarioRow& row, std::ostream* out) { *out << row.name; }

// GoogleTest builds the test's name from this text, so a row name may hold only letters, digits
// and underscores and must be unique within its suite.
std::string rowName(const ::testing::TestParamInfo<ScenarioRow>& row) { return row.param.name; }

// Joins the shared fixture, which supplies the host, the form, click() and transcript(), with one
// row as parameter. The three suites below all feed the single test body that follows.
class UserInputScenario : public ScenarioTest, public ::testing::WithParamInterface<ScenarioRow> {};

// The script has to run before the click, since the handler sends its requests while click() runs.
// The comparison takes the transcript as one string, so a missing, extra or reordered request or
// box fails the row just as a wrong argument does.
TEST_P(UserInputScenario, SendsExactlyItsRequestsAndShowsItsBoxes) {
    GetParam().script(*host);
    click(form.get()->*GetParam().button);
    EXPECT_EQ(transcript(), GetParam().expected);
}

// A picked point as the scripts hand it out. It is built from doubles, which is why it comes back
// in a transcript as an array of type 2005, for example "2005 [0..2: 1, 2, 0]".
AutomationValue point(double x, double y, double z) { return UAutoCAD::MakePoint3D(x, y, z); }

// The transcript up to and including the GetDistance request. The rows where the request fails use
// the same text, so "-> result" says that the caller asked for a result, not that one arrived.
const std::string kGetDistance =
    kUtilityRead + "Utility.GetDistance #1 (000A 80020004, 0008 \"Select first point: \") -> result\n";
// The range is only text in the prompt. The rows below answer with 32768 and more, and the handler
// accepts the answer and wraps it.
const std::string kGetInteger =
    kUtilityRead + "Utility.GetInteger #1 (0008 \"Введите целое число <-32768...32767>: \") -> result\n";
const std::string kGetAngle =
    kUtilityRead + "Utility.GetAngle #1 (000A 80020004, 0008 \"Укажите значение угла: \") -> result\n";

// A Prompt request with the read of Utility before it. It has no "-> result", unlike the Get
// requests, because nothing is asked back.
std::string prompt(const std::string& text) { return kUtilityRead + "Utility.Prompt #1 (0008 \"" + text + "\")\n"; }

// A distance answered by the host and the text the prompt must then show. The expected text is
// written out in each row and not computed here, so that the rounding is checked against a fixed
// value.
ScenarioRow distanceRow(const char* name, double distance, const std::string& shown) {
    // The lambda captures the distance by value, because it runs in the test body long after this
    // function has returned.
    return {name, &Ui::TForm1::btnGetDistance,
            [distance](Host& h) {
                h.utility->on("GetDistance").returns(AutomationValue::fromDouble(distance));
                h.utility->on("Prompt");
            },
            kGetDistance + prompt("Distance = " + shown)};
}

// An angle typed in degrees, as the host gives it back: converted to radians in double precision.
ScenarioRow angleRow(const char* name, double typedDegrees, const std::string& shown) {
    return {name, &Ui::TForm1::btnGetAngle,
            [typedDegrees](Host& h) {
                // The order of the arithmetic matters: multiplying first and dividing afterwards
                // fixes the last bit of the radians, and the tie rows depend on that bit.
                h.utility->on("GetAngle").returns(AutomationValue::fromDouble(typedDegrees * std::numbers::pi / 180.0));
            },
            kGetAngle + "[Information] Задан угол " + shown + " градусов\n"};
}

// The answer is a full 32-bit integer, while the text shows its low sixteen bits read as a signed
// number. 32768 gives -32768, 65535 gives -1 and 65536 gives 0.
ScenarioRow integerRow(const char* name, std::int32_t number, const std::string& shown) {
    return {name, &Ui::TForm1::btnGetInteger,
            [number](Host& h) {
                h.utility->on("GetInteger").returns(AutomationValue::fromInt32(number));
                h.utility->on("Prompt");
            },
            kGetInteger + prompt("Число = " + shown)};
}

// The distance rows pin the rounding to two decimals: 0.125 is exact in binary and goes up to
// 0.13, and -0.004 becomes 0.00 without a minus. The double nearest to 1000.005 lies about 4.5E-15
// below it, but at eighteen significant digits it reads 1000.00500000000000, a half, and so gives
// 1000.01. The same 0.125 typed as an angle gives 0.12, because it has first passed through
// radians.
INSTANTIATE_TEST_SUITE_P(
    Readouts, UserInputScenario,
    ::testing::Values(
        ScenarioRow{"PromptThenUpdateOnTheApplication", &Ui::TForm1::btnPrompt,
                    [](Host& h) { h.utility->on("Prompt"); },
                    kUtilityRead + "Utility.Prompt #1 (0008 \"Press any key...\")\n" + "App.Update #1 ()\n"},
        ScenarioRow{
            "AngleInDegreesInTheInformationBox", &Ui::TForm1::btnGetAngle,
            [](Host& h) { h.utility->on("GetAngle").returns(AutomationValue::fromDouble(std::numbers::pi / 2)); },
            kGetAngle + "[Information] Задан угол 90.00 градусов\n"},
        // Ties at the third decimal: the product carried at extended precision falls on the side the
        // constant's 20 digits put it; in double precision each of these would round the other way.
        angleRow("TypedEighthOfADegreeLandsJustBelow", 0.125, "0.12"),
        angleRow("TypedPointThreeOFiveLandsJustAbove", 0.305, "0.31"),
        angleRow("TypedFortyFiveAndAnEighthLandsJustBelow", 45.125, "45.12"),
        distanceRow("DistanceOfAnEighth", 0.125, "0.13"), distanceRow("DistanceOfTwoAndAHalf", 2.5, "2.50"),
        distanceRow("SmallNegativeDistanceWithoutMinus", -0.004, "0.00"),
        distanceRow("NegativeHalfCentDistance", -0.005, "-0.01"),
        distanceRow("HugeDistanceInScientificForm", 1.5e20, "1.5E20"),
        distanceRow("DistanceWhoseEighteenDigitsMakeAHalf", 1000.005, "1000.01"),
        integerRow("NegativeInteger", -5, "-5"), integerRow("IntegerOneAboveSixteenBits", 32768, "-32768"),
        integerRow("IntegerWithAllLowBitsSet", 65535, "-1"), integerRow("IntegerWrappingToZero", 65536, "0")),
    rowName);

using Corner = std::array<int, 3>;

// Corners are whole numbers so that std::to_string gives the same text as the transcript does for
// whole doubles: "10, 5, 0", with no decimals.
std::string coordinates(Corner p) {
    return std::to_string(p[0]) + ", " + std::to_string(p[1]) + ", " + std::to_string(p[2]);
}

// Two picked corners and the four lines the host must receive, each from start to end.
ScenarioRow cornerRow(const char* name, Corner a, Corner b, std::vector<std::pair<Corner, Corner>> lines) {
    // Utility is read again before each of the two requests, hence the prefix twice. The first
    // corner goes back to the host as the base point of GetCorner.
    std::string expected = kUtilityRead +
                           "Utility.GetPoint #1 (000A 80020004, 0008 \"Укажите первый угол: \") -> result\n" +
                           kUtilityRead + "Utility.GetCorner #1 (400C -> 2005 [0..2: " + coordinates(a) +
                           "], 0008 \"Укажите второй угол: \") -> result\n";
    // Every line has its own read of ModelSpace before it, so four lines make four reads.
    for (const auto& [start, end] : lines) {
        expected += kModelSpaceRead + "ModelSpace.AddLine #1 (400C -> 2005 [0..2: " + coordinates(start) +
                    "], 400C -> 2005 [0..2: " + coordinates(end) + "])\n";
    }
    // The script copies both corners, since it outlives the arguments. One AddLine entry without
    // further steps serves all four calls.
    return {name, &Ui::TForm1::btnGetCorner,
            [a, b](Host& h) {
                h.utility->on("GetPoint").returns(point(a[0], a[1], a[2]));
                h.utility->on("GetCorner").returns(point(b[0], b[1], b[2]));
                h.modelSpace->on("AddLine");
            },
            expected};
}

// The corner rows trace one path: first corner a, then (a.x, b.y, 0), then b, then (b.x, a.y, 0),
// and back to a. With a = (10, 5, 0) and b = (0, 0, 0) the second point is (10, 0, 0) and the
// fourth is (0, 5, 0). The two picked corners keep their z, as the row with z = 7 shows. Equal
// corners take no short cut and still send four lines.
INSTANTIATE_TEST_SUITE_P(
    Drawing, UserInputScenario,
    ::testing::Values(
        ScenarioRow{"GetPointDrawsFromTheFirstPointToTheSecond", &Ui::TForm1::btnGetPoint,
                    [](Host& h) {
                        // then() moves on to the next call of the same method: the first GetPoint
                        // answers (1, 2, 0), the second (4, 6, 3).
                        h.utility->on("GetPoint").returns(point(1, 2, 0)).then().returns(point(4, 6, 3));
                        h.modelSpace->on("AddLine");
                    },
                    kUtilityRead + "Utility.GetPoint #1 (000A 80020004, 0008 \"Укажите первую точку: \") -> result\n" +
                        kUtilityRead +
                        "Utility.GetPoint #1 (400C -> 2005 [0..2: 1, 2, 0], 0008 \"Укажите вторую точку: \") -> "
                        "result\n" +
                        kModelSpaceRead +
                        "ModelSpace.AddLine #1 (400C -> 2005 [0..2: 1, 2, 0], 400C -> 2005 [0..2: 4, 6, 3])\n"},
        cornerRow("CornersLowerLeftThenUpperRight", {0, 0, 0}, {10, 5, 0},
                  {{{0, 0, 0}, {0, 5, 0}}, {{0, 5, 0}, {10, 5, 0}}, {{10, 5, 0}, {10, 0, 0}}, {{10, 0, 0}, {0, 0, 0}}}),
        cornerRow("CornersUpperRightThenLowerLeft", {10, 5, 0}, {0, 0, 0},
                  {{{10, 5, 0}, {10, 0, 0}}, {{10, 0, 0}, {0, 0, 0}}, {{0, 0, 0}, {0, 5, 0}}, {{0, 5, 0}, {10, 5, 0}}}),
        cornerRow("PickedCornersKeepTheirZBuiltOnesGetZero", {0, 0, 7}, {10, 5, 7},
                  {{{0, 0, 7}, {0, 5, 0}}, {{0, 5, 0}, {10, 5, 7}}, {{10, 5, 7}, {10, 0, 0}}, {{10, 0, 0}, {0, 0, 7}}}),
        cornerRow("EqualCornersStillGiveFourLines", {3, 4, 1}, {3, 4, 1},
                  {{{3, 4, 1}, {3, 4, 0}}, {{3, 4, 0}, {3, 4, 1}}, {{3, 4, 1}, {3, 4, 0}}, {{3, 4, 0}, {3, 4, 1}}})),
    rowName);

// Written without a full stop; the error box adds one, as the expected texts below show.
const char* const kRefusal = "Команда отклонена";

// Each transcript ends with its error box, so nothing may be requested after the failure. Most
// scripts still program the later Prompt or AddLine, so its absence from the transcript is the
// handler's doing and not the double's.
INSTANTIATE_TEST_SUITE_P(
    Failures, UserInputScenario,
    ::testing::Values(
        ScenarioRow{"FailingPromptSendsNoUpdate", &Ui::TForm1::btnPrompt,
                    [](Host& h) { h.utility->on("Prompt").raises(kRefusal); },
                    kUtilityRead + "Utility.Prompt #1 (0008 \"Press any key...\")\n" + "[Error] Команда отклонена.\n"},
        ScenarioRow{"FailingGetAngleShowsNoInformationBox", &Ui::TForm1::btnGetAngle,
                    [](Host& h) { h.utility->on("GetAngle").raises(kRefusal); },
                    kGetAngle + "[Error] Команда отклонена.\n"},
        ScenarioRow{"FailingGetDistanceSendsNoPrompt", &Ui::TForm1::btnGetDistance,
                    [](Host& h) {
                        // This failure carries only a status and no description, so the box falls
                        // back to the message for that status, again with a full stop added.
                        h.utility->on("GetDistance").failsWith(ole::status::kCancelled);
                        h.utility->on("Prompt");
                    },
                    kGetDistance + "[Error] " + ole::statusMessage(ole::status::kCancelled) + ".\n"},
        ScenarioRow{"FailingGetIntegerSendsNoPrompt", &Ui::TForm1::btnGetInteger,
                    [](Host& h) {
                        h.utility->on("GetInteger").raises(kRefusal);
                        h.utility->on("Prompt");
                    },
                    kGetInteger + "[Error] Команда отклонена.\n"},
        ScenarioRow{"NullIntegerIsAConversionError", &Ui::TForm1::btnGetInteger,
                    [](Host& h) {
                        // The request itself succeeds here. The error comes afterwards, when the
                        // Null answer is converted to an integer, and its text is shown without an
                        // added full stop.
                        AutomationValue null;
                        null.variant().vt = ole::vt::kNull;
                        h.utility->on("GetInteger").returns(null);
                        h.utility->on("Prompt");
                    },
                    kGetInteger + "[Error] Could not convert variant of type (Null) into type (Integer)\n"},
        ScenarioRow{"FailingSecondPointAddsNoLine", &Ui::TForm1::btnGetPoint,
                    [](Host& h) {
                        // The first point is already picked when the second request fails, so the
                        // transcript still shows it going out as the base point, but ModelSpace is
                        // not read.
                        h.utility->on("GetPoint").returns(point(1, 2, 0)).then().raises(kRefusal);
                        h.modelSpace->on("AddLine");
                    },
                    kUtilityRead + "Utility.GetPoint #1 (000A 80020004, 0008 \"Укажите первую точку: \") -> result\n" +
                        kUtilityRead +
                        "Utility.GetPoint #1 (400C -> 2005 [0..2: 1, 2, 0], 0008 \"Укажите вторую точку: \") -> "
                        "result\n" +
                        "[Error] Команда отклонена.\n"},
        ScenarioRow{"FailingThirdSideLeavesTwoAndSendsNoFourth", &Ui::TForm1::btnGetCorner,
                    [](Host& h) {
                        h.utility->on("GetPoint").returns(point(0, 0, 0));
                        h.utility->on("GetCorner").returns(point(10, 5, 0));
                        // Two empty steps let the first two lines succeed and the third call
                        // raises. The third request is still in the transcript, because a call is
                        // recorded even when it fails. No request follows to remove the two lines
                        // already drawn.
                        h.modelSpace->on("AddLine").then().then().raises(kRefusal);
                    },
                    kUtilityRead + "Utility.GetPoint #1 (000A 80020004, 0008 \"Укажите первый угол: \") -> result\n" +
                        kUtilityRead +
                        "Utility.GetCorner #1 (400C -> 2005 [0..2: 0, 0, 0], 0008 \"Укажите второй угол: \") -> "
                        "result\n" +
                        kModelSpaceRead +
                        "ModelSpace.AddLine #1 (400C -> 2005 [0..2: 0, 0, 0], 400C -> 2005 [0..2: 0, 5, 0])\n" +
                        kModelSpaceRead +
                        "ModelSpace.AddLine #1 (400C -> 2005 [0..2: 0, 5, 0], 400C -> 2005 [0..2: 10, 5, 0])\n" +
                        kModelSpaceRead +
                        "ModelSpace.AddLine #1 (400C -> 2005 [0..2: 10, 5, 0], 400C -> 2005 [0..2: 10, 0, 0])\n" +
                        "[Error] Команда отклонена.\n"},
        ScenarioRow{"CornerThatIsNotAnArrayAddsNoLine", &Ui::TForm1::btnGetCorner,
                    [](Host& h) {
                        h.utility->on("GetPoint").returns(point(0, 0, 0));
                        // GetCorner succeeds but answers with a plain number. The handler fails on
                        // using it as a point, before ModelSpace is read.
                        h.utility->on("GetCorner").returns(AutomationValue::fromDouble(10));
                        h.modelSpace->on("AddLine");
                    },
                    kUtilityRead + "Utility.GetPoint #1 (000A 80020004, 0008 \"Укажите первый угол: \") -> result\n" +
                        kUtilityRead +
                        "Utility.GetCorner #1 (400C -> 2005 [0..2: 0, 0, 0], 0008 \"Укажите второй угол: \") -> "
                        "result\n" +
                        "[Error] Invalid argument.\n"}),
    rowName);

// The regional decimal symbol is read where the report is made.
TEST_F(ScenarioTest, AngleUsesTheRegionalDecimalSymbol) {
    // The setter returns the source it replaces. That source is put back before the checks,
    // because a failing ASSERT leaves the test at once and would otherwise leave the comma in
    // force for later tests.
    const auto previous = ui::setDecimalSymbolSource([] { return std::string(","); });
    host->utility->on("GetAngle").returns(AutomationValue::fromDouble(std::numbers::pi / 2));
    click(form->btnGetAngle);
    ui::setDecimalSymbolSource(previous);
    EXPECT_EQ(transcript(), kGetAngle + "[Information] Задан угол 90,00 градусов\n");
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].request.caption, ui::applicationTitle());
}

// A point the host gives with small integer elements goes back with Integer elements, as every kept
// value for the host does.
TEST_F(ScenarioTest, PickedPointGoesBackNormalised) {
    // The bounds are inclusive: 0 to 2 makes three elements, which the loop fills with 1, 2 and 3.
    AutomationValue picked = automation::createArray({0, 2}, ole::vt::kVariant);
    for (std::int32_t i = 0; i < 3; ++i) {
        automation::storeElement(picked, AutomationValue::fromConstant(i + 1), i);
    }
    host->utility->on("GetPoint").returns(picked).then().returns(point(4, 5, 6));
    host->modelSpace->on("AddLine");
    click(form->btnGetPoint);
    const auto& calls = host->callLog->calls;
    // Three requests, each with two calls before it to reach its object, make nine. The second
    // GetPoint is therefore at index 5 and AddLine at index 8. The ASSERT protects the indexing
    // below.
    ASSERT_EQ(calls.size(), 9u);
    // In both calls this position holds the first picked point: here as the base point of the
    // second request, below as the start of the line. Its elements now have type 0003.
    EXPECT_EQ(calls[5].position(1).describe(), "400C -> 200C [0..2: 0003 1, 0003 2, 0003 3]");
    EXPECT_EQ(calls[8].position(1).describe(), "400C -> 200C [0..2: 0003 1, 0003 2, 0003 3]");
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(ScenarioTest, WithoutAHostEveryReadoutFailsAtItsFirstRequestAndGetEntityShowsNothing) {
    // With the application value empty, a handler fails before it reaches the double, so a
    // transcript can hold only a box.
    UAutoCAD::AcadApp.clear();
    for (QPushButton* button : {form->btnPrompt, form->btnGetPoint, form->btnGetCorner, form->btnGetAngle,
                                form->btnGetDistance, form->btnGetInteger}) {
        // The transcript covers every box recorded so far, so without this the second button would
        // be compared with two error lines.
        boxes.shown.clear();
        click(button);
        EXPECT_EQ(transcript(), "[Error] Invalid variant operation.\n") << button->objectName().toStdString();
    }
    boxes.shown.clear();
    click(form->btnGetEntity);
    EXPECT_EQ(transcript(), "");
}

} // namespace
} // namespace scenarios
