/*
 * Checks how AutomationValue converts, copies, normalises and stores values, including the exact
 * error texts when it refuses. Values come from the class's own factories or from an ole::Variant
 * filled by hand and passed to adopt. Tables of rows drive the parameterised tests, and where a
 * row needs a value it carries a function that makes it, so the value is created inside the test
 * body. Ownership is observed from outside, through object reference counts and ole::liveCounts()
 * snapshots taken before and after a step.
 */
#include "automation/errors.h"
#include "automation/value.h"

#include "ole/safearray.h"
#include "ole/string.h"
#include "testsupport/checks.h"
#include "testsupport/recording_dispatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace {

using automation::AutomationValue;
namespace vt = ole::vt;

using ValueTest = testsupport::LiveCountsTest;

// Builds a value from a kind and plain bits. Writing the 64-bit member fills the whole payload,
// and a narrower kind then reads its low part: kI2 with 0xFFFF reads as -1. Use it just for kinds
// whose payload is a number or nothing, because a string or object kind would treat the bits as a
// pointer.
AutomationValue raw(ole::VarType type, std::int64_t bits = 0) {
    ole::Variant v;
    ole::variantInit(v);
    v.vt = type;
    v.i8 = bits;
    return AutomationValue::adopt(v);
}

// The unsigned argument widens without sign extension, so 4294967295 stays positive on its way
// into the payload.
AutomationValue longWord(std::uint32_t n) { return raw(vt::kUI4, n); }
AutomationValue int64(std::int64_t n) { return raw(vt::kI8, n); }
AutomationValue null() { return raw(vt::kNull); }

// The allocated string is not freed here, because adopt takes it over together with the variant.
// The view carries its own length, so a text with a zero inside can be passed in whole.
AutomationValue oleString(std::u16string_view text) {
    ole::Variant v;
    ole::variantInit(v);
    v.vt = vt::kString;
    v.str = ole::allocString(text);
    return AutomationValue::adopt(v);
}

// ---- names and constants --------------------------------------------------------------------------

TEST(KindName, NamesKindsWithTheirArrayAndByRefPrefixes) {
    // The high bits are flags and the low bits name the element: 0x6005 is 0x4000 (by reference)
    // plus 0x2000 (array) plus 5 (Double). String at 0x0100 is the eight-bit text and is distinct
    // from OleStr at 0x0008. A kind without a name, such as 0x000F, falls back to four hexadecimal
    // digits.
    const std::pair<ole::VarType, const char*> rows[] = {
        {0x0000, "Empty"},        {0x0001, "Null"},          {0x0002, "Smallint"},
        {0x0003, "Integer"},      {0x0005, "Double"},        {0x0008, "OleStr"},
        {0x0009, "Dispatch"},     {0x000A, "Error"},         {0x000C, "Variant"},
        {0x0010, "ShortInt"},     {0x0011, "Byte"},          {0x0012, "Word"},
        {0x0013, "LongWord"},     {0x0014, "Int64"},         {0x0100, "String"},
        {0x2005, "Array Double"}, {0x400C, "ByRef Variant"}, {0x6005, "ByRef Array Double"},
        {0x000F, "0x000F"},
    };
    for (const auto& [type, name] : rows) {
        EXPECT_EQ(automation::kindName(type), name) << std::hex << type;
    }
}

// The name becomes part of the test's name, so it may hold only letters, digits and underscores.
// The same holds for the other row types below.
struct ConstantRow {
    const char* name;
    std::int64_t constant;
    ole::VarType kind;
};

class IntegerConstant : public ::testing::TestWithParam<ConstantRow> {};

// Checks the kind and the number together, since a kind chosen too small would still look
// plausible until the value is read back.
TEST_P(IntegerConstant, TakesTheSmallestKindThatHoldsIt) {
    const auto value = AutomationValue::fromConstant(GetParam().constant);
    EXPECT_EQ(value.type(), GetParam().kind);
    EXPECT_EQ(value.toInt64(), GetParam().constant);
}

// The rows sit on both sides of each change of kind. Zero and up to 255 give kUI1, while 256 fits
// both 16-bit kinds and takes the signed one. 40000 is over 32767 and moves to kUI2, and 70000
// needs kI4. Negative numbers skip the unsigned kinds, so -129 gives kI2 and -40000 gives kI4.
// Three billion is past the signed 32-bit limit but still fits kUI4, whereas minus three billion
// needs kI8.
INSTANTIATE_TEST_SUITE_P(Rows, IntegerConstant,
                         ::testing::Values(ConstantRow{"minus_four", -4, vt::kI1},
                                           ConstantRow{"minus_128", -128, vt::kI1},
                                           ConstantRow{"minus_129", -129, vt::kI2}, ConstantRow{"zero", 0, vt::kUI1},
                                           ConstantRow{"hundred", 100, vt::kUI1}, ConstantRow{"255", 255, vt::kUI1},
                                           ConstantRow{"256", 256, vt::kI2}, ConstantRow{"40000", 40000, vt::kUI2},
                                           ConstantRow{"70000", 70000, vt::kI4},
                                           ConstantRow{"minus_40000", -40000, vt::kI4},
                                           ConstantRow{"three_billion", 3000000000, vt::kUI4},
                                           ConstantRow{"five_billion", 5000000000, vt::kI8},
                                           ConstantRow{"minus_three_billion", -3000000000, vt::kI8}),
                         [](const auto& row) { return std::string(row.param.name); });

// ---- conversions ----------------------------------------------------------------------------------

struct Int32Row {
    const char* name;
    // A function instead of a finished value, so nothing is allocated when the table itself is
    // built.
    std::function<AutomationValue()> make;
    std::int32_t expected;
};

class ToInt32 : public ::testing::TestWithParam<Int32Row> {};

TEST_P(ToInt32, GivesTheValueWithHalvesToEven) { EXPECT_EQ(GetParam().make().toInt32(), GetParam().expected); }

// Rounding comes before the range check. 2147483647.4 rounds down to the largest integer and
// passes, and -2147483648.5 lies halfway and goes to the even neighbour -2147483648, which still
// fits. The even rule also explains 2.5 giving 2 while 3.5 gives 4. The lowest integer is written
// as -2147483647 - 1 because the literal 2147483648 does not fit an int.
INSTANTIATE_TEST_SUITE_P(
    Rows, ToInt32,
    ::testing::Values(Int32Row{"empty", [] { return AutomationValue(); }, 0},
                      Int32Row{"shortint", [] { return AutomationValue::fromConstant(-4); }, -4},
                      Int32Row{"byte", [] { return AutomationValue::fromConstant(255); }, 255},
                      Int32Row{"word", [] { return AutomationValue::fromConstant(65535); }, 65535},
                      Int32Row{"smallint", [] { return raw(vt::kI2, 0xFFFF); }, -1},
                      Int32Row{"longword_below_2_31", [] { return longWord(2147483647u); }, 2147483647},
                      Int32Row{"int64_in_range", [] { return int64(-2147483648LL); }, -2147483647 - 1},
                      Int32Row{"two_and_a_half", [] { return AutomationValue::fromDouble(2.5); }, 2},
                      Int32Row{"three_and_a_half", [] { return AutomationValue::fromDouble(3.5); }, 4},
                      Int32Row{"minus_two_and_a_half", [] { return AutomationValue::fromDouble(-2.5); }, -2},
                      Int32Row{"minus_half", [] { return AutomationValue::fromDouble(-0.5); }, 0},
                      Int32Row{"just_above_half", [] { return AutomationValue::fromDouble(0.5000001); }, 1},
                      Int32Row{"largest_below_limit", [] { return AutomationValue::fromDouble(2147483647.4); },
                               2147483647},
                      Int32Row{"lowest_half_rounds_to_even", [] { return AutomationValue::fromDouble(-2147483648.5); },
                               -2147483647 - 1}),
    [](const auto& row) { return std::string(row.param.name); });

// Selects which conversion the refusal test calls, as the four methods return different types and
// cannot share one pointer in the row.
enum class Target { Int32, Int64, Double, Text };

struct RefusalRow {
    const char* name;
    std::function<AutomationValue()> make;
    Target target;
    const char* message;
};

class RefusedConversion : public testsupport::LiveCountsTest, public ::testing::WithParamInterface<RefusalRow> {};

// Two texts are told apart. "Could not convert" means the source kind has no such conversion, and
// "Overflow" means the kind converts but this number does not fit.
TEST_P(RefusedConversion, RaisesAConversionErrorNamingBothKinds) {
    const auto& row = GetParam();
    const AutomationValue value = row.make();
    switch (row.target) {
    case Target::Int32:
        EXPECT_THROW_MSG(value.toInt32(), automation::ConversionError, row.message);
        break;
    case Target::Int64:
        EXPECT_THROW_MSG(value.toInt64(), automation::ConversionError, row.message);
        break;
    case Target::Double:
        EXPECT_THROW_MSG(value.toDouble(), automation::ConversionError, row.message);
        break;
    case Target::Text:
        EXPECT_THROW_MSG(value.toText(), automation::ConversionError, row.message);
        break;
    }
}

// The numeric rows mark the first values past each limit. 2147483647.5 is a tie that rounds to the
// even 2147483648, one too many, and 2^63 is one above the largest 64-bit integer. Not-a-number is
// reported as an overflow too. The text "12" is refused although it reads as a number, and an
// object is refused even when its pointer is null.
INSTANTIATE_TEST_SUITE_P(
    Rows, RefusedConversion,
    ::testing::Values(
        RefusalRow{"null_to_integer", null, Target::Int32,
                   "Could not convert variant of type (Null) into type (Integer)"},
        RefusalRow{"null_to_int64", null, Target::Int64, "Could not convert variant of type (Null) into type (Int64)"},
        RefusalRow{"null_to_double", null, Target::Double,
                   "Could not convert variant of type (Null) into type (Double)"},
        RefusalRow{"null_to_text", null, Target::Text, "Could not convert variant of type (Null) into type (String)"},
        RefusalRow{"half_above_limit", [] { return AutomationValue::fromDouble(2147483647.5); }, Target::Int32,
                   "Overflow while converting variant of type (Double) into type (Integer)"},
        RefusalRow{"below_limit", [] { return AutomationValue::fromDouble(-2147483649.0); }, Target::Int32,
                   "Overflow while converting variant of type (Double) into type (Integer)"},
        RefusalRow{"not_a_number", [] { return AutomationValue::fromDouble(std::nan("")); }, Target::Int32,
                   "Overflow while converting variant of type (Double) into type (Integer)"},
        RefusalRow{"longword_2_31", [] { return longWord(2147483648u); }, Target::Int32,
                   "Overflow while converting variant of type (LongWord) into type (Integer)"},
        RefusalRow{"int64_too_big", [] { return int64(1LL << 40); }, Target::Int32,
                   "Overflow while converting variant of type (Int64) into type (Integer)"},
        RefusalRow{"double_2_63", [] { return AutomationValue::fromDouble(9223372036854775808.0); }, Target::Int64,
                   "Overflow while converting variant of type (Double) into type (Int64)"},
        RefusalRow{"text_to_integer", [] { return oleString(u"12"); }, Target::Int32,
                   "Could not convert variant of type (OleStr) into type (Integer)"},
        RefusalRow{"object_to_double", [] { return AutomationValue::fromObject(nullptr); }, Target::Double,
                   "Could not convert variant of type (Dispatch) into type (Double)"},
        RefusalRow{"array_to_integer",
                   [] {
                       // The bounds are a lower and upper pair, so this is an array of three
                       // doubles. The message has to name the array along with its element kind.
                       return automation::createArray({0, 2}, vt::kR8);
                   },
                   Target::Int32, "Could not convert variant of type (Array Double) into type (Integer)"},
        RefusalRow{"double_to_text", [] { return AutomationValue::fromDouble(1.5); }, Target::Text,
                   "Could not convert variant of type (Double) into type (String)"}),
    [](const auto& row) { return std::string(row.param.name); });

// The 64-bit and double targets hold the whole range of the 32-bit kinds, so the largest unsigned
// value must come back as 4294967295 and not as -1.
TEST_F(ValueTest, WiderConversionsKeepEveryValue) {
    EXPECT_EQ(int64(1LL << 40).toInt64(), 1LL << 40);
    EXPECT_EQ(AutomationValue::fromDouble(-2.5).toInt64(), -2);
    // -2^63 is exact as a double and equals the lowest 64-bit integer, so it converts, while +2^63
    // is refused in the table above.
    EXPECT_EQ(AutomationValue::fromDouble(-9223372036854775808.0).toInt64(), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(longWord(4294967295u).toInt64(), 4294967295LL);
    EXPECT_EQ(AutomationValue().toInt64(), 0);

    EXPECT_EQ(AutomationValue().toDouble(), 0.0);
    EXPECT_EQ(AutomationValue::fromConstant(100).toDouble(), 100.0);
    EXPECT_EQ(AutomationValue::fromConstant(-4).toDouble(), -4.0);
    EXPECT_EQ(longWord(4294967295u).toDouble(), 4294967295.0);
    EXPECT_EQ(AutomationValue::fromDouble(0.125).toDouble(), 0.125);
}

// Integers become decimal text, and an Empty value becomes an empty text instead of an error. A
// double has no text form and is refused in the table above.
TEST_F(ValueTest, TextConversionCoversStringsAndIntegers) {
    EXPECT_EQ(AutomationValue().toText(), "");
    EXPECT_EQ(oleString(u"AcDbCircle").toText(), "AcDbCircle");
    EXPECT_EQ(oleString(u"Отрезок").toText(), "Отрезок");
    // The explicit length 7 keeps the zero and the tail in the source string. Without it the
    // literal would already end after "No" and the check would prove nothing.
    EXPECT_EQ(oleString(std::u16string(u"No\0tail", 7)).toText(), "No"); // up to the first zero
    EXPECT_EQ(AutomationValue::fromText("Да").toText(), "Да");
    EXPECT_EQ(AutomationValue::fromConstant(-5).toText(), "-5");
    EXPECT_EQ(AutomationValue::fromInt32(256).toText(), "256");
    EXPECT_EQ(longWord(4294967295u).toText(), "4294967295");
}

// The variant holds the address of a local integer, not the number. That integer must stay alive
// for as long as the value is read, and the conversion has to follow the pointer to reach 256.
TEST_F(ValueTest, ByReferenceValuesConvertWhatTheyReferTo) {
    std::int32_t colour = 256;
    ole::Variant ref;
    ole::variantInit(ref);
    ref.vt = vt::kI4 | vt::kByRef;
    ref.pi4 = &colour;
    EXPECT_EQ(AutomationValue::adopt(ref).toInt64(), 256);
}

// ---- copy, clear, assign --------------------------------------------------------------------------

TEST_F(ValueTest, CopiesDuplicateAutomationStringsAndArrays) {
    const AutomationValue text = oleString(u"TestSelSet");
    const AutomationValue point = automation::createArray({0, 2}, vt::kR8);
    // The snapshot is taken after both originals exist, so the differences below count only what
    // the copies allocate.
    const auto before = ole::liveCounts();
    AutomationValue textCopy = text;
    AutomationValue pointCopy = point;
    // Different pointers with equal contents show a real duplicate, so clearing one holder cannot
    // free what the other still uses.
    EXPECT_NE(textCopy.variant().str, text.variant().str);
    EXPECT_EQ(ole::stringView(textCopy.variant().str), u"TestSelSet");
    EXPECT_NE(pointCopy.variant().array, point.variant().array);
    EXPECT_EQ(ole::liveCounts().strings, before.strings + 1);
    EXPECT_EQ(ole::liveCounts().arrays, before.arrays + 1);
}

TEST_F(ValueTest, CopiesShareEightBitTextsAndObjects) {
    const AutomationValue text = AutomationValue::fromText("Arc");
    EXPECT_EQ(text.type(), automation::kTextKind);
    auto object = testsupport::RecordingDispatch::create("Entity");
    const AutomationValue reference = AutomationValue::fromObject(object.get());
    // One reference belongs to the test's own handle and one to the value. A copy of the value
    // adds a third.
    EXPECT_EQ(object->referenceCount(), 2u);

    const auto before = ole::liveCounts();
    AutomationValue textCopy = text;
    AutomationValue referenceCopy = reference;
    // The same pointer in both values means the eight-bit text is shared, and the unchanged live
    // counts confirm that no automation string or array was made.
    EXPECT_EQ(textCopy.variant().byref, text.variant().byref);
    EXPECT_EQ(ole::liveCounts(), before);
    EXPECT_EQ(object->referenceCount(), 3u);
    // Clearing one copy gives up just its share of the text.
    textCopy.clear();
    EXPECT_EQ(text.toText(), "Arc"); // the other holder still has it
}

TEST_F(ValueTest, AssignmentReleasesWhatTheValueHeld) {
    auto first = testsupport::RecordingDispatch::create("First");
    auto second = testsupport::RecordingDispatch::create("Second");
    AutomationValue value = AutomationValue::fromObject(first.get());
    // The temporary on the right must leave no reference behind. Afterwards the first object is
    // back to its handle alone, and the second has its handle plus this value.
    value = AutomationValue::fromObject(second.get());
    EXPECT_EQ(first->referenceCount(), 1u);
    EXPECT_EQ(second->referenceCount(), 2u);
    // Through the alias, the next assignment has the same object on both sides. The count must
    // stay at 2, with no reference lost or added.
    const AutomationValue& alias = value;
    value = alias; // self-assignment keeps the object
    EXPECT_EQ(second->referenceCount(), 2u);
    // A change of kind must release the old object as well, not just an assignment from object to
    // object.
    value = AutomationValue::fromText("x");
    EXPECT_EQ(second->referenceCount(), 1u);
    value.clear();
    EXPECT_TRUE(value.isEmpty());

    AutomationValue moved = AutomationValue::fromObject(first.get());
    // Moving hands the reference over without adding one, so the count is 2 for the handle and the
    // target. A copy would have made it 3.
    AutomationValue target = std::move(moved);
    EXPECT_TRUE(moved.isEmpty()); // NOLINT(bugprone-use-after-move): a moved-from value is Empty by contract
    EXPECT_EQ(first->referenceCount(), 2u);
}

// Converts the value itself instead of returning a new one, so the kind changes under the same
// variable and the eight-bit text is replaced.
TEST_F(ValueTest, EightBitTextBecomesAnAutomationStringInPlace) {
    AutomationValue text = AutomationValue::fromText("Circle");
    text.makeAutomationString();
    EXPECT_EQ(text.type(), vt::kString);
    EXPECT_EQ(ole::stringView(text.variant().str), u"Circle");
    // The empty text ends as a null pointer with kind kString, so code that reads the pointer
    // directly has to accept null as a valid string.
    AutomationValue empty = AutomationValue::fromText("");
    empty.makeAutomationString();
    EXPECT_EQ(empty.type(), vt::kString);
    EXPECT_EQ(empty.variant().str, nullptr); // null stands for the empty string
}

struct NormalRow {
    const char* name;
    std::function<AutomationValue()> make;
    ole::VarType kind;
    // A double can hold every number in the table exactly, so one field serves rows that end as
    // kI4 and rows that end as kR8.
    double value;
};

class KeptVariable : public testsupport::LiveCountsTest, public ::testing::WithParamInterface<NormalRow> {};

TEST_P(KeptVariable, NormalisesSmallIntegersAndWideOnes) {
    // The type is checked apart from the number, since a value left in its old kind would pass the
    // numeric comparison.
    const AutomationValue kept = automation::normalized(GetParam().make());
    EXPECT_EQ(kept.type(), GetParam().kind);
    EXPECT_EQ(kept.toDouble(), GetParam().value);
}

// One-byte integers and kUI2 widen to kI4, while kI2 stays as it is. For kUI4 and kI8 the number
// decides: 7 and -5 fit into kI4, but 4000000000 and 5000000000 exceed 2147483647 and become
// doubles.
INSTANTIATE_TEST_SUITE_P(
    Rows, KeptVariable,
    ::testing::Values(NormalRow{"shortint", [] { return AutomationValue::fromConstant(-4); }, vt::kI4, -4},
                      NormalRow{"byte", [] { return AutomationValue::fromConstant(100); }, vt::kI4, 100},
                      NormalRow{"word", [] { return AutomationValue::fromConstant(40000); }, vt::kI4, 40000},
                      NormalRow{"smallint_stays", [] { return AutomationValue::fromConstant(-300); }, vt::kI2, -300},
                      NormalRow{"longword_fits", [] { return longWord(7); }, vt::kI4, 7},
                      NormalRow{"longword_too_big", [] { return longWord(4000000000u); }, vt::kR8, 4000000000.0},
                      NormalRow{"int64_fits", [] { return int64(-5); }, vt::kI4, -5},
                      NormalRow{"int64_too_big", [] { return int64(5000000000LL); }, vt::kR8, 5000000000.0},
                      NormalRow{"double_stays", [] { return AutomationValue::fromDouble(2.5); }, vt::kR8, 2.5}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(ValueTest, KeptVariablesTurnTextIntoAutomationStringsAndNormaliseVariantElements) {
    const AutomationValue text = automation::normalized(AutomationValue::fromText("Arc"));
    EXPECT_EQ(text.type(), vt::kString);
    EXPECT_EQ(text.toText(), "Arc");

    AutomationValue data = automation::createArray({0, 1}, vt::kVariant);
    // The constant 100 is stored as a byte, which gives normalisation something to change inside
    // the array.
    automation::storeElement(data, AutomationValue::fromConstant(100), 0);
    // Normalising an array of variants builds a second array and converts the elements there. The
    // differing pointers show that the source array is not modified through a shared one.
    const AutomationValue kept = automation::normalized(data);
    EXPECT_NE(kept.variant().array, data.variant().array);
    EXPECT_EQ(automation::readElement(kept, 0).type(), vt::kI4);
    EXPECT_EQ(automation::readElement(data, 0).type(), vt::kUI1); // the original is left alone
}

// ---- arrays ---------------------------------------------------------------------------------------

TEST_F(ValueTest, CreatedArraysHaveTheirBoundsAndZeroedElements) {
    // Both bounds are inclusive, so 0 to 11 gives twelve elements and index 11 is the last one.
    const AutomationValue outline = automation::createArray({0, 11}, vt::kR8);
    EXPECT_EQ(outline.type(), 0x2005);
    EXPECT_EQ(automation::arrayLowerBound(outline), 0);
    EXPECT_EQ(automation::arrayUpperBound(outline), 11);
    EXPECT_EQ(automation::readElement(outline, 11).toDouble(), 0.0);

    const AutomationValue data = automation::createArray({0, 3}, vt::kVariant);
    EXPECT_EQ(data.type(), 0x200C);
    EXPECT_TRUE(automation::readElement(data, 3).isEmpty());

    // A fresh object array holds null references. Reading one gives a Dispatch value with a null
    // pointer, not an Empty value as in a variant array.
    const AutomationValue removal = automation::createArray({0, 0}, vt::kDispatch);
    const AutomationValue element = automation::readElement(removal, 0);
    EXPECT_EQ(element.type(), vt::kDispatch);
    EXPECT_EQ(element.variant().dispatch, nullptr);

    // Two dimensions given as consecutive pairs: -1 to 1, then 5 to 6.
    const AutomationValue shifted = automation::createArray({-1, 1, 5, 6}, vt::kI2);
    // The dimension argument counts from 0, so 1 asks for the second pair, whose lower bound is 5.
    EXPECT_EQ(automation::arrayLowerBound(shifted, 1), 5);
    // One index per dimension, in the order of the bounds. This is the upper corner, the last
    // valid element in both directions.
    const std::int32_t corner[] = {1, 6};
    EXPECT_EQ(automation::readElement(shifted, corner).type(), vt::kI2);

    // 128 numbers make 64 pairs. The next test shows that 65 pairs are refused.
    const std::vector<std::int32_t> deepest(128, 0); // 64 dimensions of one element
    EXPECT_EQ(automation::createArray(deepest, vt::kUI1).type(), 0x2011);
}

TEST_F(ValueTest, ArrayCreationRefusesBadBoundsAndKinds) {
    // 130 numbers make 65 pairs, one more than the depth accepted above.
    const std::vector<std::int32_t> tooDeep(130, 0);
    const std::vector<std::int32_t> noBounds;
    // The calls are wrapped in functions so that they run one at a time inside the check. Some
    // capture the vectors above by reference, so those must outlive the loop.
    const std::function<void()> rows[] = {
        [] { automation::createArray({0}, vt::kR8); },       // odd bounds list
        [&] { automation::createArray(noBounds, vt::kR8); }, // no dimension
        [&] { automation::createArray(tooDeep, vt::kR8); },  // 65 dimensions
        [] {
            // The count is upper minus lower plus one, here -2 - 0 + 1 = -1.
            automation::createArray({0, -2}, vt::kR8);
        }, // negative count
        [] {
            automation::createArray({0, 2}, vt::kI8);
        }, // Int64 cannot be an element
        [] {
            automation::createArray({0, 2}, vt::kEmpty);
        }, //
        [] {
            // Eight-bit text is a kind for single values only. An array of texts uses kString, and
            // storing into it converts the text.
            automation::createArray({0, 2}, automation::kTextKind);
        },
    };
    // Every refusal carries the same text, so a caller cannot tell from the message which rule was
    // broken.
    for (const auto& row : rows) {
        EXPECT_THROW_MSG(row(), automation::ValueError, "Error creating variant or safe array");
    }
}

TEST_F(ValueTest, ElementAccessChecksTheValueAndEveryIndex) {
    AutomationValue point = automation::createArray({0, 2}, vt::kR8);
    AutomationValue number = AutomationValue::fromDouble(1);
    // A one-dimensional array given two indexes is reported as out of bounds, even though both
    // numbers would be valid positions.
    const std::int32_t twoIndexes[] = {0, 0};
    EXPECT_THROW_MSG(automation::readElement(point, 3), automation::ArrayAccessError,
                     "Variant or safe array index out of bounds");
    EXPECT_THROW_MSG(automation::readElement(point, -1), automation::ArrayAccessError,
                     "Variant or safe array index out of bounds");
    EXPECT_THROW_MSG(automation::readElement(point, twoIndexes), automation::ArrayAccessError,
                     "Variant or safe array index out of bounds");
    // A value that is not an array gives "Invalid argument" whatever the index, and storing into
    // it is refused in the same way.
    EXPECT_THROW_MSG(automation::readElement(number, 0), automation::ArrayAccessError, "Invalid argument");
    EXPECT_THROW_MSG(automation::storeElement(number, number, 0), automation::ArrayAccessError, "Invalid argument");
    EXPECT_THROW_MSG(automation::storeElement(point, number, 3), automation::ArrayAccessError,
                     "Variant or safe array index out of bounds");
    // The kind is checked before the index.
    EXPECT_THROW_MSG(automation::storeElement(point, int64(1), 3), automation::ValueError,
                     "Invalid variant type conversion");
}

struct StoreRow {
    const char* name;
    ole::VarType elementKind;
    std::function<AutomationValue()> make;
    // May differ from the element kind: an array of variants keeps the kind of the value stored in
    // it.
    ole::VarType storedKind;
    std::string stored; // the element read back, as text where it has one
};

class StoreElement : public testsupport::LiveCountsTest, public ::testing::WithParamInterface<StoreRow> {};

TEST_P(StoreElement, ConvertsTheValueToTheElementKind) {
    const auto& row = GetParam();
    // Four elements with the store at index 2, so a store that ignored its index would leave the
    // default element to be read back.
    AutomationValue array = automation::createArray({0, 3}, row.elementKind);
    automation::storeElement(array, row.make(), 2);
    const AutomationValue element = automation::readElement(array, 2);
    EXPECT_EQ(element.type(), row.storedKind);
    // A double has no text conversion, so it goes through std::to_string. The expected column uses
    // the same function, which keeps the number of decimals equal on both sides.
    EXPECT_EQ(row.storedKind == vt::kR8 ? std::to_string(element.toDouble()) : element.toText(), row.stored);
}

// A typed array converts to its own kind, with 2.5 rounding to the even 2. A variant array leaves
// a byte as a byte, so storing does not normalise, but it does turn eight-bit text into an
// automation string.
INSTANTIATE_TEST_SUITE_P(
    Rows, StoreElement,
    ::testing::Values(
        StoreRow{"minus_four_into_smallint", vt::kI2, [] { return AutomationValue::fromConstant(-4); }, vt::kI2, "-4"},
        StoreRow{"zero_into_smallint", vt::kI2, [] { return AutomationValue::fromConstant(0); }, vt::kI2, "0"},
        StoreRow{"double_into_smallint_rounds", vt::kI2, [] { return AutomationValue::fromDouble(2.5); }, vt::kI2, "2"},
        StoreRow{"hundred_into_double", vt::kR8, [] { return AutomationValue::fromConstant(100); }, vt::kR8,
                 std::to_string(100.0)},
        StoreRow{"text_into_variant", vt::kVariant, [] { return AutomationValue::fromText("Arc"); }, vt::kString,
                 "Arc"},
        StoreRow{"byte_into_variant_stays_byte", vt::kVariant, [] { return AutomationValue::fromConstant(0); },
                 vt::kUI1, "0"},
        StoreRow{"text_into_string_array", vt::kString, [] { return AutomationValue::fromText("Круг"); }, vt::kString,
                 "Круг"},
        StoreRow{"integer_into_integer", vt::kI4, [] { return AutomationValue::fromInt32(40000); }, vt::kI4, "40000"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(ValueTest, StoreRefusesWhatTheElementCannotHold) {
    AutomationValue types = automation::createArray({0, 3}, vt::kI2);
    AutomationValue removal = automation::createArray({0, 0}, vt::kDispatch);
    // Smallint ends at 32767 and -32768. 40000 lies well above, -32769 is one below, and the store
    // of 32767 at the end shows that the limit itself is accepted.
    EXPECT_THROW_MSG(automation::storeElement(types, AutomationValue::fromInt32(40000), 0), automation::ConversionError,
                     "Overflow while converting variant of type (Integer) into type (Smallint)");
    EXPECT_THROW_MSG(automation::storeElement(types, AutomationValue::fromInt32(-32769), 0),
                     automation::ConversionError,
                     "Overflow while converting variant of type (Integer) into type (Smallint)");
    // The message names Integer as the target although the elements are Smallint, because the text
    // already fails at the conversion to an integer, before the range of the element matters.
    EXPECT_THROW_MSG(automation::storeElement(types, AutomationValue::fromText("x"), 0), automation::ConversionError,
                     "Could not convert variant of type (String) into type (Integer)");
    // Null is refused for an object element, unlike Empty, which the next test stores as a null
    // reference.
    EXPECT_THROW_MSG(automation::storeElement(removal, null(), 0), automation::ConversionError,
                     "Could not convert variant of type (Null) into type (Dispatch)");
    EXPECT_THROW_MSG(automation::storeElement(removal, AutomationValue::fromInt32(1), 0), automation::ConversionError,
                     "Could not convert variant of type (Integer) into type (Dispatch)");
    automation::storeElement(types, AutomationValue::fromInt32(32767), 0);
    EXPECT_EQ(automation::readElement(types, 0).toInt32(), 32767);
}

TEST_F(ValueTest, ObjectElementsHoldTheirOwnReference) {
    auto first = testsupport::RecordingDispatch::create("First");
    auto second = testsupport::RecordingDispatch::create("Second");
    AutomationValue removal = automation::createArray({0, 0}, vt::kDispatch);
    // The temporary value is gone by the time the count is read, so 2 means the handle and the
    // array element.
    automation::storeElement(removal, AutomationValue::fromObject(first.get()), 0);
    EXPECT_EQ(first->referenceCount(), 2u);
    // Overwriting an element has to release the object stored there, otherwise the first count
    // would stay at 2.
    automation::storeElement(removal, AutomationValue::fromObject(second.get()), 0);
    EXPECT_EQ(first->referenceCount(), 1u);
    EXPECT_EQ(second->referenceCount(), 2u);
    // Reading returns a value with its own reference, which ends with this statement and so does
    // not disturb the counts checked below.
    EXPECT_EQ(automation::readElement(removal, 0).variant().dispatch, second.get());
    automation::storeElement(removal, AutomationValue(), 0); // Empty stores an empty reference
    EXPECT_EQ(second->referenceCount(), 1u);
    automation::storeElement(removal, AutomationValue::fromObject(second.get()), 0);
    // Clearing the array must release the objects in its elements, not just the memory of the
    // array.
    removal.clear();
    EXPECT_EQ(second->referenceCount(), 1u);
}

TEST_F(ValueTest, VariantElementsReleaseWhatTheyHeldBefore) {
    AutomationValue data = automation::createArray({0, 0}, vt::kVariant);
    // Taken once the array exists, so just the contents of its single element can change the
    // string count.
    const auto before = ole::liveCounts();
    // Storing turns each text into an automation string owned by the element. After two stores one
    // string is alive, not two, so the second store freed the first.
    automation::storeElement(data, AutomationValue::fromText("<or"), 0);
    automation::storeElement(data, AutomationValue::fromText("or>"), 0);
    EXPECT_EQ(ole::liveCounts().strings, before.strings + 1);
    // An element can hold a whole array. Replacing a text with one must bring the string count
    // back to where it began.
    automation::storeElement(data, automation::createArray({0, 2}, vt::kR8), 0);
    EXPECT_EQ(ole::liveCounts().strings, before.strings);
    EXPECT_EQ(automation::readElement(data, 0).type(), 0x2005);
}

} // namespace
