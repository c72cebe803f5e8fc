/*
 * Checks late-bound calls from call descriptor to host object: how arguments are packed, which
 * statuses become which error, and when the caller's destination is written. A recording object
 * stands in for the host. A test first programs a member with `on`, then sends a call through
 * InvokeByName, then reads the log of lookups and calls or the exception thrown. A member must be
 * programmed before the call, because the object's name lookup fails otherwise. Fixture teardown
 * drops the target and the object before the live-count check runs, so a reference, string or
 * array leaked by a call shows up there.
 */
#include "automation/errors.h"
#include "automation/invoke.h"
#include "automation/value.h"

#include "host/call_sites.h"
#include "host/uautocad.h"
#include "ole/safearray.h"
#include "ole/string.h"
#include "testsupport/checks.h"
#include "testsupport/recording_dispatch.h"
#include "testsupport/status_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using automation::AutomationValue;
using automation::CallArgument;
using automation::InvokeByName;
using testsupport::RecordingDispatch;
namespace vt = ole::vt;

// One recording object behind a target value; every case ends with nothing left alive.
class InvokeTest : public testsupport::LiveCountsTest {
protected:
    // The two releases must come before the base call. The test framework destroys fixture members
    // only after TearDown, so without them the target and the object would still be alive when the
    // base class looks at the live counts.
    void TearDown() override {
        m_target.clear();
        m_object.reset();
        LiveCountsTest::TearDown();
    }
    // Valid only until TearDown, which resets `m_object`; the same holds for `log()` and
    // `lastCall()`.
    RecordingDispatch& object() { return *m_object.get(); }
    const AutomationValue& target() { return m_target; }
    testsupport::CallLog& log() { return m_object->log(); }
    // Needs at least one recorded call, since `back()` on an empty log is undefined. A call
    // refused before sending adds nothing here, so tests of refusals look at `log().lookups` or
    // `log().calls` instead. The result refers into the log; the tests fetch it again after each
    // further call.
    const testsupport::RecordedCall& lastCall() { return log().calls.back(); }

    // Must stay declared before `m_target`: members are initialised in declaration order, and the
    // target is built from this pointer.
    ole::Ref<RecordingDispatch> m_object = RecordingDispatch::create("Obj");
    AutomationValue m_target = AutomationValue::fromObject(m_object.get());
};

// ---- the shape of every call site -------------------------------------------------------------

struct ShapeRow {
    const char* name;
    const automation::CallDescriptor* descriptor;
    // Only what the caller supplies. Positions the descriptor marks as missing are not listed, so
    // SelectOnScreenMissing has no arguments here and yet one entry arrives.
    std::vector<CallArgument> arguments;
    // False passes a null destination, which the recorder must then see as a call without a wanted
    // result.
    bool wantResult;
    const char* arrives; // RecordedCall::describe()
};

// Runs one body per table row; the row names the descriptor, so a new call site needs a table
// entry and no new test code.
class CallSiteShape : public InvokeTest, public ::testing::WithParamInterface<ShapeRow> {};

// Sends the row's call once and compares the whole recorded text, so a change in flags, kind
// codes, argument order or result request fails the same comparison.
TEST_P(CallSiteShape, ArrivesWithItsInvokeKindTypeCodesAndOrder) {
    const auto& row = GetParam();
    // The member is programmed to return 7 for each row, also for those that want no result.
    object().on(row.descriptor->memberName).returns(AutomationValue::fromInt32(7));
    AutomationValue result;
    InvokeByName(row.wantResult ? &result : nullptr, target(), *row.descriptor, row.arguments);
    ASSERT_EQ(log().calls.size(), 1u);
    EXPECT_EQ(lastCall().describe(), row.arrives);
    // Empty must mean exactly "no result asked for": a row that wants one receives the 7, and any
    // other row never hands out `result`.
    EXPECT_EQ(result.isEmpty(), !row.wantResult);
}

// How to read an expected text, taking GetPointMissingBase: object and member, then the invoke
// flags after #, then the arguments as kind code in hex and value, first position first. One
// argument is given but two arrive: 000A 80020004 is kError (10) holding the missing-argument
// status, and 0008 is the prompt as kString. Reads carry #3, the method and property-get flags
// combined (1 + 2), methods #1, and the colour write #4 with the named identifier -3.
const ShapeRow kShapeRows[] = {
    {"ActiveDocument", &calls::kActiveDocument, {}, true, "Obj.ActiveDocument #3 () -> result"},
    {"Utility", &calls::kUtility, {}, true, "Obj.Utility #3 () -> result"},
    {"ModelSpace", &calls::kModelSpace, {}, true, "Obj.ModelSpace #3 () -> result"},
    {"SelectionSets", &calls::kSelectionSets, {}, true, "Obj.SelectionSets #3 () -> result"},
    {"Count", &calls::kCount, {}, true, "Obj.Count #3 () -> result"},
    {"ObjectName", &calls::kObjectName, {}, true, "Obj.ObjectName #3 () -> result"},
    {"EntityName", &calls::kEntityName, {}, true, "Obj.EntityName #3 () -> result"},
    {"ColorRead", &calls::kColorRead, {}, true, "Obj.Color #3 () -> result"},
    {"Update", &calls::kUpdate, {}, false, "Obj.Update #1 ()"},
    {"Delete", &calls::kDelete, {}, false, "Obj.Delete #1 ()"},
    {"Erase", &calls::kErase, {}, false, "Obj.Erase #1 ()"},
    {"Prompt", &calls::kPrompt, {"Press any key..."}, false, "Obj.Prompt #1 (0008 \"Press any key...\")"},
    {"GetInteger",
     &calls::kGetInteger,
     {"Введите целое число <-32768...32767>: "},
     true,
     "Obj.GetInteger #1 (0008 \"Введите целое число <-32768...32767>: \") -> result"},
    {"GetKeyword", &calls::kGetKeyword, {"Q? "}, true, "Obj.GetKeyword #1 (0008 \"Q? \") -> result"},
    {"GetPointMissingBase",
     &calls::kGetPointMissingBase,
     {"Укажите первую точку: "},
     true,
     "Obj.GetPoint #1 (000A 80020004, 0008 \"Укажите первую точку: \") -> result"},
    {"GetAngle",
     &calls::kGetAngle,
     {"Укажите значение угла: "},
     true,
     "Obj.GetAngle #1 (000A 80020004, 0008 \"Укажите значение угла: \") -> result"},
    {"GetDistance",
     &calls::kGetDistance,
     {"Select first point: "},
     true,
     "Obj.GetDistance #1 (000A 80020004, 0008 \"Select first point: \") -> result"},
    {"InitializeUserInput",
     &calls::kInitializeUserInput,
     {128, "Yes No"},
     false,
     "Obj.InitializeUserInput #1 (0003 128, 0008 \"Yes No\")"},
    {"SetsAdd", &calls::kSetsAdd, {"TestSelSet"}, true, "Obj.Add #1 (0008 \"TestSelSet\") -> result"},
    {"SetsItemByName", &calls::kSetsItemByName, {"TestSelSet"}, true, "Obj.Item #1 (0008 \"TestSelSet\") -> result"},
    {"SetItemByIndex", &calls::kSetItemByIndex, {0}, true, "Obj.Item #1 (0003 0) -> result"},
    {"SelectOnScreenMissing", &calls::kSelectOnScreenMissing, {}, false, "Obj.SelectOnScreen #1 (000A 80020004)"},
    {"ColorPutByValue", &calls::kColorPutByValue, {1}, false, "Obj.Color #4 (0003 1) named -3"},
};

// The row name becomes part of the test name, so it must be unique in the table and use only
// letters, digits and underscores. That is why the two rows for the member Color are called
// ColorRead and ColorPutByValue.
INSTANTIATE_TEST_SUITE_P(CallSites, CallSiteShape, ::testing::ValuesIn(kShapeRows),
                         [](const auto& row) { return std::string(row.param.name); });

// The automation calling convention stores arguments in reverse, so with two positions
// `entries[0]` is position 2 and `entries[1]` is position 1. `position(n)` undoes this and counts
// from 1. The full texts of the table above hide the raw order, so it is checked here.
TEST_F(InvokeTest, EntriesArriveLastPositionFirst) {
    object().on("GetPoint");
    object().on("InitializeUserInput");
    InvokeByName(nullptr, target(), calls::kGetPointMissingBase, {"Pick: "});
    const auto& getPoint = lastCall();
    ASSERT_EQ(getPoint.entries.size(), 2u);
    EXPECT_EQ(getPoint.entries[0].type, vt::kString); // the prompt, last position
    EXPECT_EQ(getPoint.entries[1].type, vt::kError);  // the missing marker, first position
    EXPECT_EQ(getPoint.entries[1].integer, static_cast<std::int64_t>(ole::status::kParamNotFound));
    EXPECT_TRUE(getPoint.namedIds.empty());

    InvokeByName(nullptr, target(), calls::kInitializeUserInput, {128, "Yes No"});
    const auto& init = lastCall();
    ASSERT_EQ(init.entries.size(), 2u);
    EXPECT_EQ(init.entries[0].utf8(), "Yes No");
    EXPECT_EQ(init.entries[1].type, vt::kI4);
    EXPECT_EQ(init.entries[1].integer, 128);
    // The same entry as `entries[1]`, reached by its position in the call: 128 was the first
    // argument written at the call site.
    EXPECT_EQ(init.position(1).integer, 128);
}

// Pins the fixed parts of the protocol: one name per lookup, a null interface identifier, and no
// identifier cached between calls. Caching would make the second call skip its lookup and leave
// one record instead of two.
TEST_F(InvokeTest, LookupAndInvokeCarryTheFixedIdentifiersAndLocales) {
    object().on("Count").returns(AutomationValue::fromInt32(3));
    AutomationValue count;
    InvokeByName(&count, target(), calls::kCount);
    InvokeByName(&count, target(), calls::kCount);
    ASSERT_EQ(log().lookups.size(), 2u); // looked up again on every call
    for (const auto& lookup : log().lookups) {
        EXPECT_EQ(lookup.name, "Count");
        EXPECT_EQ(lookup.nameCount, 1u);
        EXPECT_TRUE(lookup.nullInterfaceId);
        EXPECT_EQ(lookup.locale, ole::threadLocale());
    }
    const auto& call = lastCall();
    EXPECT_TRUE(call.nullInterfaceId);
    // The two steps differ on purpose of this check: the lookup above carries the thread's locale,
    // the invoke carries 0.
    EXPECT_EQ(call.locale, 0u);
    EXPECT_TRUE(call.exceptionRecordGiven);
    EXPECT_TRUE(call.exceptionRecordEmpty);
    // No place for the index of a bad argument is handed over, whereas an exception record is
    // given and must be empty on entry.
    EXPECT_FALSE(call.argumentErrorGiven);
    EXPECT_EQ(count.toInt32(), 3);
}

// ---- by-reference and by-value payloads ---------------------------------------------------------

TEST_F(InvokeTest, GetEntityPassesTheCallersVariablesAndSeesWhatTheHostWrote) {
    // The child serves as the entity the host hands back. Positions in `writes` count from 1, so
    // the object goes into the first argument and the point into the second.
    auto entity = object().child("Entity");
    object().on("GetEntity").writes(1, entity).writes(2, UAutoCAD::MakePoint3D(5, 6, 0));
    ole::Dispatch* picked = nullptr;
    AutomationValue pickPoint;
    InvokeByName(nullptr, target(), calls::kGetEntity,
                 {CallArgument::byRef(picked), CallArgument::byRef(pickPoint), "Выделите объект "});

    const auto& call = lastCall();
    ASSERT_EQ(call.entries.size(), 3u);
    // 0x4009 is kByRef (0x4000) plus kDispatch (9): the host gets the address of the caller's
    // pointer. Being position 1 of 3, it is the last entry.
    EXPECT_EQ(call.entries[2].type, 0x4009);
    EXPECT_EQ(call.entries[2].address, &picked);
    EXPECT_EQ(call.entries[2].target().describe(), "0009 null"); // an empty reference is a valid argument
    // 0x400C is kByRef plus kVariant (12). The referenced variable is a whole variant, so the host
    // may store a value of another kind in it; here it goes from Empty to an array.
    EXPECT_EQ(call.entries[1].type, 0x400C);
    EXPECT_EQ(call.entries[1].address, &pickPoint.variant());
    EXPECT_EQ(call.entries[1].target().type, vt::kEmpty);
    EXPECT_EQ(call.entries[0].describe(), "0008 \"Выделите объект \"");
    EXPECT_EQ(call.flags, ole::invoke::kMethod);
    EXPECT_FALSE(call.resultWanted);

    EXPECT_EQ(picked, entity.get());
    // kArray (0x2000) plus kR8 (5), an array of doubles. Index 1 in the next check is the second
    // coordinate because the array starts at 0.
    EXPECT_EQ(pickPoint.type(), 0x2005);
    EXPECT_EQ(automation::readElement(pickPoint, 1).toDouble(), 6.0);
    // `picked` is a plain pointer holding the reference the host wrote into it, so nothing else
    // gives that reference back and the live counts would not balance.
    picked->release();
}

// Covers both ways of passing a point: behind a reference to the caller's variant (400C leading to
// 2005), or by value as the array itself (2005).
TEST_F(InvokeTest, PointsGoByReferenceOrAsTheCallersOwnArray) {
    object().on("GetPoint");
    object().on("AddLine");
    object().on("SelectAtPoint");
    AutomationValue first = UAutoCAD::MakePoint3D(1, 2, 0);
    AutomationValue second = UAutoCAD::MakePoint3D(3, 4, 0);

    InvokeByName(nullptr, target(), calls::kGetPointWithBase, {CallArgument::byRef(first), "Next: "});
    EXPECT_EQ(lastCall().describe(), "Obj.GetPoint #1 (400C -> 2005 [0..2: 1, 2, 0], 0008 \"Next: \")");
    // The address must be the caller's own variant. A reference to a temporary copy would give the
    // same text but lose anything the host writes.
    EXPECT_EQ(lastCall().position(1).address, &first.variant());

    InvokeByName(nullptr, target(), calls::kAddLine, {CallArgument::byRef(first), CallArgument::byRef(second)});
    EXPECT_EQ(lastCall().describe(), "Obj.AddLine #1 (400C -> 2005 [0..2: 1, 2, 0], 400C -> 2005 [0..2: 3, 4, 0])");
    EXPECT_EQ(lastCall().position(2).address, &second.variant());

    // The count is compared after the call, when a temporary copy would already be gone, so it
    // shows only that no array was leaked or destroyed. The address check is what shows that the
    // array was sent without duplication.
    const auto arraysBefore = ole::liveCounts().arrays;
    InvokeByName(nullptr, target(), calls::kSelectAtPoint, {first});
    EXPECT_EQ(lastCall().describe(), "Obj.SelectAtPoint #1 (2005 [0..2: 1, 2, 0])");
    EXPECT_EQ(lastCall().position(1).address, first.variant().array); // not duplicated
    EXPECT_EQ(ole::liveCounts().arrays, arraysBefore);
}

// Arrays must reach the host with the element kind they were created with, since the kind code of
// the array is all the host has to interpret them by: 2002 for 16-bit integers, 200C for variants,
// 2005 for doubles, 2009 for objects.
TEST_F(InvokeTest, SelectionArgumentsKeepTheirElementKinds) {
    object().on("SelectOnScreen");
    object().on("SelectByPolygon");
    object().on("RemoveItems");
    // Bounds are inclusive, so {0, 3} makes four elements, matching the loop below and the [0..3]
    // in the expected text.
    AutomationValue types = automation::createArray({0, 3}, vt::kI2);
    AutomationValue data = automation::createArray({0, 3}, vt::kVariant);
    const std::int64_t codes[] = {-4, 0, 0, -4};
    const char* texts[] = {"<or", "Arc", "Circle", "or>"};
    for (std::int32_t i = 0; i < 4; ++i) {
        automation::storeElement(types, AutomationValue::fromConstant(codes[i]), i);
        // Each element of a variant array carries a kind of its own, which is why the expected
        // text shows 0008 before each string but no kind before the integers.
        automation::storeElement(data, AutomationValue::fromText(texts[i]), i);
    }
    InvokeByName(nullptr, target(), calls::kSelectOnScreenFiltered,
                 {CallArgument::byRef(types), CallArgument::byRef(data)});
    EXPECT_EQ(lastCall().describe(), "Obj.SelectOnScreen #1 (400C -> 2002 [0..3: -4, 0, 0, -4], "
                                     "400C -> 200C [0..3: 0008 \"<or\", 0008 \"Arc\", 0008 \"Circle\", 0008 \"or>\"])");

    // A reference to a plain 32-bit integer arrives as 4003 (kByRef plus kI4) with the variable's
    // own address, not wrapped in a variant as the arrays are.
    std::int32_t mode = 6;
    // Nothing is stored in it: a new array of doubles starts at zero, hence 0, 0, 0 in the
    // expected text.
    AutomationValue outline = automation::createArray({0, 2}, vt::kR8);
    InvokeByName(nullptr, target(), calls::kSelectByPolygon, {CallArgument::byRef(mode), CallArgument::byRef(outline)});
    EXPECT_EQ(lastCall().describe(), "Obj.SelectByPolygon #1 (4003 -> 0003 6, 400C -> 2005 [0..2: 0, 0, 0])");
    EXPECT_EQ(lastCall().position(1).address, &mode);

    auto entity = object().child("Entity");
    // Equal bounds still hold one element; {0, 0} is not an empty array.
    AutomationValue removal = automation::createArray({0, 0}, vt::kDispatch);
    automation::storeElement(removal, AutomationValue::fromObject(entity.get()), 0);
    InvokeByName(nullptr, target(), calls::kRemoveItems, {CallArgument::byRef(removal)});
    EXPECT_EQ(lastCall().describe(), "Obj.RemoveItems #1 (400C -> 2009 [0..0: <Entity>])");
}

// The by-reference twin of the ColorPutByValue row: 4003 leading to 256 instead of a plain 0003.
// Both need the property-put identifier (-3) as a named argument, which the automation protocol
// requires for property writes.
TEST_F(InvokeTest, ColourWritesAreNamedPropertyPuts) {
    object().on("Color");
    std::int32_t saved = 256;
    InvokeByName(nullptr, target(), calls::kColorPutByRef, {CallArgument::byRef(saved)});
    const auto& call = lastCall();
    EXPECT_EQ(call.describe(), "Obj.Color #4 (4003 -> 0003 256) named -3");
    EXPECT_EQ(call.position(1).address, &saved);
    EXPECT_THAT(call.namedIds, ::testing::ElementsAre(ole::kDispIdPropertyPut));
}

// The descriptor says only PropertyWrite; the kind of the value picks the flag. An object gives
// #8, put by reference, where the integer colours give #4. The named identifier is -3 in both
// cases.
TEST_F(InvokeTest, WritingAnObjectIsAPutByReference) {
    static constexpr automation::ArgumentKind kValue[] = {automation::ArgumentKind::Value};
    static constexpr automation::CallDescriptor kLayerObject{automation::CallKind::PropertyWrite, "Layer", kValue};
    object().on("Layer");
    auto layer = object().child("Layer0");
    const AutomationValue value = AutomationValue::fromObject(layer.get());
    InvokeByName(nullptr, target(), kLayerObject, {value});
    EXPECT_EQ(lastCall().describe(), "Obj.Layer #8 (0009 <Layer0>) named -3");
}

// Text values have a kind of their own, kTextKind, which the host never sees. The two descriptors
// name the same member and differ only in how the argument is passed, which decides whether the
// caller's value changes.
TEST_F(InvokeTest, EightBitTextValuesBecomeAutomationStrings) {
    object().on("Prompt");
    static constexpr automation::ArgumentKind kValue[] = {automation::ArgumentKind::Value};
    static constexpr automation::ArgumentKind kByRef[] = {automation::ArgumentKind::ValueByRef};
    static constexpr automation::CallDescriptor kByValue{automation::CallKind::Method, "Prompt", kValue};
    static constexpr automation::CallDescriptor kByReference{automation::CallKind::Method, "Prompt", kByRef};

    AutomationValue text = AutomationValue::fromText("Да");
    InvokeByName(nullptr, target(), kByValue, {text});
    EXPECT_EQ(lastCall().describe(), "Obj.Prompt #1 (0008 \"Да\")");
    EXPECT_EQ(text.type(), automation::kTextKind); // by value: the caller's value is unchanged

    InvokeByName(nullptr, target(), kByReference, {CallArgument::byRef(text)});
    // The host gets the address of the caller's variant, so that variant itself must hold an
    // automation string before the call; a converted copy would not do.
    EXPECT_EQ(lastCall().describe(), "Obj.Prompt #1 (400C -> 0008 \"Да\")");
    EXPECT_EQ(text.type(), vt::kString); // by reference: converted in place
}

// Length and content are both checked on the stored UTF-16 text, so a conversion that passes bytes
// through, or adds or drops a unit at the end, is caught.
TEST_F(InvokeTest, TextsArriveAsExactUtf16AndEmptyAsNull) {
    // Failing here makes the call throw after its arguments were built, which is the path on which
    // the prompt string could be left unreleased.
    object().on("GetPoint").failsWith(ole::status::kFail);
    object().on("Prompt");
    InvokeByName(nullptr, target(), calls::kPrompt, {""});
    // An empty text is sent as a null string pointer, the automation convention for an empty
    // string.
    EXPECT_TRUE(lastCall().position(1).nullString);

    const std::string prompt = "Укажите первую точку: ";
    EXPECT_THROW(InvokeByName(nullptr, target(), calls::kGetPointMissingBase, {prompt}), automation::AutomationError);
    // The call was recorded before its failing status came back, so it can still be read after the
    // throw. Position 2, because the missing marker fills position 1.
    const auto& text = lastCall().position(2);
    // Counts UTF-16 units: 18 letters, two inner spaces, the colon and the closing space. The same
    // text takes 40 bytes in UTF-8.
    EXPECT_EQ(text.string.size(), 22u);
    EXPECT_EQ(text.string, u"Укажите первую точку: ");
    // The fixture proves the string was released although the call failed.
}

// ---- targets and call form ----------------------------------------------------------------------

struct TargetRow {
    const char* name;
    // A factory and not a finished value: the rows live from test registration to the end of the
    // program, so a string or array stored in one would exist outside the fixture that counts live
    // items.
    std::function<AutomationValue()> make;
};

class NotAnObject : public InvokeTest, public ::testing::WithParamInterface<TargetRow> {};

// The target's kind is checked before anything is sent, and the destination is emptied even on
// this early failure, so its old text must be gone.
TEST_P(NotAnObject, RaisesInvalidVariantOperationBeforeAnyLookup) {
    object().on("Utility");
    const AutomationValue notAnObject = GetParam().make();
    AutomationValue destination = AutomationValue::fromText("old");
    EXPECT_THROW_MSG(InvokeByName(&destination, notAnObject, calls::kUtility), automation::ValueError,
                     "Invalid variant operation");
    EXPECT_TRUE(log().lookups.empty());
    EXPECT_TRUE(destination.isEmpty());
}

// Sets only the kind code and leaves the payload unset, so it suits kinds without a payload, such
// as kNull. With a string, array or object kind the adopting value would later release a pointer
// that was never set.
AutomationValue rawKind(ole::VarType type) {
    ole::Variant v;
    ole::variantInit(v);
    v.vt = type;
    return AutomationValue::adopt(v);
}

// Text appears twice because it has two forms: the library's own text kind and, after
// `normalized`, the automation string. The array row shows that an array of coordinates is refused
// like a scalar.
INSTANTIATE_TEST_SUITE_P(Targets, NotAnObject,
                         ::testing::Values(TargetRow{"empty", [] { return AutomationValue(); }},
                                           TargetRow{"null", [] { return rawKind(vt::kNull); }},
                                           TargetRow{"integer", [] { return AutomationValue::fromInt32(9); }},
                                           TargetRow{"double", [] { return AutomationValue::fromDouble(9); }},
                                           TargetRow{"text", [] { return AutomationValue::fromText("App"); }},
                                           TargetRow{"automation_string",
                                                     [] { return normalized(AutomationValue::fromText("App")); }},
                                           TargetRow{"array", [] { return UAutoCAD::MakePoint3D(0, 0, 0); }}),
                         [](const auto& row) { return std::string(row.param.name); });

// Two object kinds that still cannot be called, told apart by error class: a kUnknown reference
// gives AutomationError, a null kDispatch reference gives ValueError. The first is refused
// although the object behind it does support dispatch calls, so the kind code decides.
TEST_F(InvokeTest, ObjectReferencesThatCannotBeCalledFailBeforeAnyLookup) {
    object().on("Utility");
    ole::Variant basic;
    ole::variantInit(basic);
    basic.vt = vt::kUnknown;
    basic.unknown = m_object.get();
    // `adopt` takes over a reference without adding one, so one is added here for `unknownTarget`
    // to release. Without it the object would be released once too often.
    m_object->addRef();
    const AutomationValue unknownTarget = AutomationValue::adopt(basic);
    EXPECT_THROW_MSG(InvokeByName(nullptr, unknownTarget, calls::kUtility), automation::AutomationError,
                     "Variant does not reference an automation object");

    const AutomationValue noObject = AutomationValue::fromObject(nullptr);
    EXPECT_THROW_MSG(InvokeByName(nullptr, noObject, calls::kUtility), automation::ValueError,
                     "Variant does not reference an object");
    EXPECT_TRUE(log().lookups.empty());
}

// A target may also be a reference to an object variable; it is followed to the object behind it.
TEST_F(InvokeTest, AnObjectReferenceByReferenceIsCalled) {
    object().on("Utility");
    // No reference is added, unlike the kUnknown case above, because clearing a by-reference
    // variant releases nothing behind it. The variable must outlive the call, since the variant
    // holds its address.
    ole::Dispatch* variable = m_object.get();
    ole::Variant ref;
    ole::variantInit(ref);
    ref.vt = vt::kDispatch | vt::kByRef;
    ref.pdispatch = &variable;
    InvokeByName(nullptr, AutomationValue::adopt(ref), calls::kUtility);
    EXPECT_EQ(log().members(), std::vector<std::string>{"Obj.Utility"});
}

// Tests both sides of the limit: 64 positions go through, 65 are refused. Missing positions take
// no arguments, so the descriptor alone sets the count.
TEST_F(InvokeTest, AtMostSixtyFourPositions) {
    object().on("Many");
    const std::vector<automation::ArgumentKind> most(64, automation::ArgumentKind::Missing);
    const std::vector<automation::ArgumentKind> tooMany(65, automation::ArgumentKind::Missing);
    InvokeByName(nullptr, target(), {automation::CallKind::Method, "Many", most});
    EXPECT_EQ(lastCall().entries.size(), 64u);
    try {
        InvokeByName(nullptr, target(), {automation::CallKind::Method, "Many", tooMany});
        ADD_FAILURE() << "65 positions were sent";
    } catch (const automation::AutomationError& e) {
        EXPECT_STREQ(e.what(), "Dispatch methods do not support more than 64 parameters");
        // The refusal is made on the caller's side, so there is no host status to carry.
        EXPECT_FALSE(e.status().has_value());
    }
    // The single lookup belongs to the call with 64 positions; the one with 65 stopped before its
    // lookup.
    EXPECT_EQ(log().lookups.size(), 1u);
}

// The rows in turn: the prompt is absent, a number stands where text is expected, there is one
// argument too many, and a reference to an integer stands where a reference to a value is
// expected. The error names the member, and the host sees nothing.
TEST_F(InvokeTest, ArgumentsThatDoNotFitTheCallSiteAreRefusedBeforeSending) {
    object().on("GetPoint");
    std::int32_t n = 0;
    // Each call is wrapped in a lambda so that it runs, and throws, inside the checking macro in
    // the loop.
    const std::function<void()> rows[] = {
        [&] { InvokeByName(nullptr, target(), calls::kGetPointMissingBase, {}); },
        [&] { InvokeByName(nullptr, target(), calls::kGetPointMissingBase, {5}); },
        [&] {
            InvokeByName(nullptr, target(), calls::kGetPointMissingBase, {"a", "b"});
        },
        [&] {
            InvokeByName(nullptr, target(), calls::kGetPointWithBase, {CallArgument::byRef(n), "a"});
        },
    };
    for (const auto& row : rows) {
        EXPECT_THROW_MSG(row(), automation::AutomationError, "Arguments do not match the call site of 'GetPoint'");
    }
    EXPECT_TRUE(log().lookups.empty());
}

// ---- failures -----------------------------------------------------------------------------------

TEST_F(InvokeTest, UnknownMemberNamesTheMember) {
    AutomationValue destination = AutomationValue::fromInt32(1);
    try {
        InvokeByName(&destination, target(), calls::kGetPointMissingBase, {"Pick: "});
        ADD_FAILURE() << "no error";
    } catch (const automation::AutomationError& e) {
        // The handler also catches derived classes, so the exact type is compared. This matters to
        // callers that tell error classes apart.
        EXPECT_TRUE(typeid(e) == typeid(automation::AutomationError));
        EXPECT_STREQ(e.what(), "Method 'GetPoint' not supported by automation object");
        // An unknown name is reported by its own message and without a status, unlike the lookup
        // failures in the next test.
        EXPECT_FALSE(e.status().has_value());
    }
    EXPECT_TRUE(log().calls.empty());
    EXPECT_TRUE(destination.isEmpty());
}

// A failing lookup status other than "unknown name" is passed on with its system text. kFalse is a
// success code, so at lookup it lets the call go on; returned by the invoke itself, the same code
// counts as a failure.
TEST_F(InvokeTest, OtherLookupStatusesCarryTheStatus) {
    object().on("Utility").failsLookup(ole::status::kAccessDenied);
    object().on("Count").failsLookup(ole::status::kFalse).returns(AutomationValue::fromInt32(2));
    try {
        InvokeByName(nullptr, target(), calls::kUtility);
        ADD_FAILURE() << "no error";
    } catch (const automation::AutomationError& e) {
        EXPECT_EQ(e.what(), testsupport::expectedStatusText(ole::status::kAccessDenied, "Access is denied"));
        EXPECT_EQ(e.status(), ole::status::kAccessDenied);
    }
    AutomationValue count;
    InvokeByName(&count, target(), calls::kCount); // a success status other than 0 is accepted
    EXPECT_EQ(count.toInt32(), 2);
}

// One exception reported by the host and what the caller should see of it. `scode` is what the
// host puts in its exception record, `message` the text expected in the error.
struct FaultRow {
    const char* name;
    std::string description;
    ole::Status scode;
    std::string message;
    // Zero means "expect `scode` itself". It is filled in for the rows whose `scode` is not a
    // failure (0 or kFalse), where the error carries kException instead.
    ole::Status carried = 0; // the error's status when it is not scode
};

class HostFault : public InvokeTest, public ::testing::WithParamInterface<FaultRow> {};

// The description wins if anything is left after trimming blanks, control characters and full
// stops from its end; otherwise the status supplies the text. "No set 'A.B'. " loses its last stop
// and blank but keeps the inner one, while " . .\n" trims to nothing and shows the message for
// kCancelled.
TEST_P(HostFault, ShowsTheTrimmedDescriptionOrTheStatusMessage) {
    const auto& row = GetParam();
    // In order: description, source, help file, help context and status. The middle three are the
    // same for each row and must reach the exception unchanged.
    object().on("GetKeyword").raises({row.description, "drawhost", "help.txt", 42, row.scode});
    AutomationValue answer = AutomationValue::fromText("old");
    try {
        InvokeByName(&answer, target(), calls::kGetKeyword, {"Q? "});
        ADD_FAILURE() << "no error";
    } catch (const automation::HostException& e) {
        EXPECT_EQ(e.what(), row.message);
        EXPECT_EQ(e.status(), row.carried != 0 ? row.carried : row.scode);
        EXPECT_EQ(e.source(), "drawhost");
        EXPECT_EQ(e.helpFile(), "help.txt");
        EXPECT_EQ(e.helpContext(), 42u);
    }
    // The destination held "old" before the call; a host exception empties it like any other
    // failure.
    EXPECT_TRUE(answer.isEmpty());
}

// The rows go from descriptions that survive trimming to those that leave nothing. 0x8004ABCD
// shows the last resort, a status without a known text, printed as eight hex digits.
INSTANTIATE_TEST_SUITE_P(
    Rows, HostFault,
    ::testing::Values(
        FaultRow{"full_stop_and_line_break", "Input cancelled.\r\n", ole::status::kFail, "Input cancelled"},
        FaultRow{"control_characters", "Нет объекта\t\x01 ", ole::status::kFail, "Нет объекта"},
        FaultRow{"inner_stops_kept", "No set 'A.B'. ", ole::status::kFail, "No set 'A.B'"},
        FaultRow{"only_blanks_and_stops", " . .\n", ole::status::kCancelled,
                 testsupport::expectedStatusText(ole::status::kCancelled, "The operation was cancelled by the user")},
        FaultRow{"no_description", "", 0x8004ABCD, "OLE error 8004ABCD"},
        // What the proxy leaves when an exception reply's fields cannot be read.
        FaultRow{"fields_unread", "", 0,
                 testsupport::expectedStatusText(ole::status::kException, "The server raised an exception"),
                 ole::status::kException},
        FaultRow{"success_status", "", ole::status::kFalse,
                 testsupport::expectedStatusText(ole::status::kException, "The server raised an exception"),
                 ole::status::kException}),
    [](const auto& row) { return std::string(row.param.name); });

// Covers a call that returns a bad status without an exception record. The result is a plain
// AutomationError, which the type comparison tells apart from a HostException.
TEST_F(InvokeTest, FailingStatusesBecomeAutomationErrorsWithTheirMessage) {
    const std::pair<ole::Status, std::string> rows[] = {
        {ole::status::kDisconnected,
         testsupport::expectedStatusText(ole::status::kDisconnected, "The object has disconnected from its clients")},
        // success codes fail too
        {ole::status::kFalse,
         testsupport::expectedStatusText(ole::status::kFalse, "The operation completed with a negative answer")},
        {0x80041234, "OLE error 80041234"},
    };
    for (const auto& [status, message] : rows) {
        // Programs the same member again on each pass, so the status set last must be the one the
        // next call returns.
        object().on("Erase").failsWith(status);
        try {
            InvokeByName(nullptr, target(), calls::kErase);
            ADD_FAILURE() << "no error for " << std::hex << status;
        } catch (const automation::AutomationError& e) {
            EXPECT_TRUE(typeid(e) == typeid(automation::AutomationError));
            EXPECT_EQ(e.what(), message);
            EXPECT_EQ(e.status(), status);
        }
    }
}

// Uses one variable as both target and destination. Emptying the destination at the start would
// drop the object being called, so the result may be stored only after the call has returned.
TEST_F(InvokeTest, TheDestinationIsWrittenOnlyAtTheEnd) {
    // The target itself receives the result: it must still be the target while the call runs.
    auto doc = object().child("Doc");
    object().on("ActiveDocument").returns(doc);
    AutomationValue value = target();
    // Afterwards `value` refers to Doc and no longer to Obj, which is why the next member is
    // programmed on `doc`.
    InvokeByName(&value, value, calls::kActiveDocument);
    EXPECT_EQ(value.variant().dispatch, doc.get());
    EXPECT_EQ(log().members(), std::vector<std::string>{"Obj.ActiveDocument"});

    // A failure leaves it Empty whatever it held, also when the host wrote a result before failing.
    auto utility = object().child("Utility");
    // Both are programmed together: the host writes an object into the result and then reports
    // failure. The caller owns that object and must release it, though the result is never
    // delivered.
    doc->on("Utility").returns(utility).failsWith(ole::status::kFail);
    EXPECT_THROW(InvokeByName(&value, value, calls::kUtility), automation::AutomationError);
    EXPECT_TRUE(value.isEmpty());
    // A third reference would mean the undelivered result was kept.
    EXPECT_EQ(utility->referenceCount(), 2u); // the test's and the script's: the written result was released
}

} // namespace
