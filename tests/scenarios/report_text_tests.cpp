// The number renderings of the report texts, checked against values worked out by hand with exact
// decimal arithmetic (the double's exact expansion, 18 digits ties-to-even, then halves away from zero
// at the second decimal).

#include "ui/report_text.h"

#include "testsupport/checks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <string>

namespace {

struct FixedRow {
    const char* name;
    // Wide enough for the row with an extended-precision literal; the double values widen without
    // changing, so their own binary error is what gets rounded.
    long double value;
    // UTF-8 text of which the first whole character is used: ",." gives a comma, while the two
    // bytes D9 AB stay together.
    const char* symbol;
    const char* expected;
};

class RenderFixed : public ::testing::TestWithParam<FixedRow> {};

// Two roundings in a row decide the digits, first to 18 significant digits and then to two
// decimals. A value with an exact half such as 0.125 passes the first unchanged and goes away from
// zero in the second, to 0.13.
TEST_P(RenderFixed, GivesTwoDecimalsOrTheScientificForm) {
    const FixedRow& row = GetParam();
    EXPECT_EQ(ui::renderFixed(row.value, row.symbol), row.expected) << "value " << row.value;
}

// A double, so the right-angle products are rounded to double before they are widened for the row,
// and the result still has to read 90.00.
constexpr double kDegreesPerRadian = 57.295779513082320877;

// The fixed form ends at 10^18: the double 999999999999999872 still gets its two decimals, 1e18
// does not. The scientific form keeps the 18 digits and skips the second rounding. The literal
// 123456789012345678901 is stored as the double 123456789012345683968, whose first 18 digits round
// from ...683 to ...684. The largest double, 1.797693134862315708...E308, ends in 571 for the same
// reason. A minus sign is dropped when all the digits shown are zero, so -0.004 gives 0.00 while
// -0.005 keeps its sign as -0.01.
INSTANTIATE_TEST_SUITE_P(
    Rows, RenderFixed,
    ::testing::Values(
        // The readouts users see most.
        FixedRow{"EighthRoundsAwayFromZero", 0.125, ".", "0.13"},
        FixedRow{"WholeHalfGetsTwoDecimals", 2.5, ".", "2.50"},
        FixedRow{"SmallNegativeRoundingToZeroHasNoMinus", -0.004, ".", "0.00"},
        FixedRow{"NegativeHalfCentRoundsAwayFromZero", -0.005, ".", "-0.01"},
        FixedRow{"RightAngleInDegrees", std::numbers::pi / 2 * kDegreesPerRadian, ".", "90.00"},
        FixedRow{"RightAngleWithCommaSymbol", std::numbers::pi / 2 * kDegreesPerRadian, ",", "90,00"},
        FixedRow{"Zero", 0.0, ".", "0.00"}, FixedRow{"NegativeZeroHasNoMinus", -0.0, ".", "0.00"},
        FixedRow{"TinyNegativeHasNoMinus", -1e-300, ".", "0.00"},
        // Exact halves: a plain %.2f rounds these to even and would give 1.12.
        FixedRow{"ExactHalfAboveOddDigit", 1.125, ".", "1.13"},
        // The double just below a half stays below at 18 digits.
        FixedRow{"DoubleJustBelowHalfRoundsDown", 0.995, ".", "0.99"},
        FixedRow{"DoubleJustBelowHalfNearTwoAndSeven", 2.675, ".", "2.67"},
        // 1000.0049999999999954525...: the 18th digit rounds up to a 5, which then rounds up again.
        // Rounding the exact value once would give 1000.00.
        FixedRow{"EighteenDigitsMakeAHalfThatRoundsUp", 1000.005, ".", "1000.01"},
        FixedRow{"EighteenDigitsMakeAHalfInTheMillions", 1030711.495, ".", "1030711.50"},
        // 1078588672738297.125 has 19 digits: the tie at the 18th goes to the even 2 and the 5 is gone.
        FixedRow{"TieAtEighteenDigitsGoesToEven", 1078588672738297.125, ".", "1078588672738297.12"},
        FixedRow{"TieAtEighteenDigitsGoesUpToEven", 1125899906842623.875, ".", "1125899906842623.88"},
        // Extended precision is rendered from its own digits: as a double this would be 0.125 and 0.13.
        FixedRow{"ExtendedJustBelowAnEighthRoundsDown", 0.1249999999999999982L, ".", "0.12"},
        FixedRow{"CarryIntoANewIntegerDigit", 99.995, ".", "100.00"}, FixedRow{"NegativeCarry", -9.999, ".", "-10.00"},
        FixedRow{"LargestDoubleBelowTheScientificForm", 999999999999999872.0, ".", "999999999999999872.00"},
        // Scientific form.
        FixedRow{"ScientificFromTenToTheEighteenth", 1e18, ".", "1E18"},
        FixedRow{"ScientificDropsTrailingZeros", 1.5e20, ".", "1.5E20"},
        FixedRow{"ScientificNegative", -1.5e20, ".", "-1.5E20"},
        FixedRow{"ScientificUsesTheDecimalSymbol", 1.5e20, ",", "1,5E20"},
        FixedRow{"ScientificKeepsEighteenDigits", 123456789012345678901.0, ".", "1.23456789012345684E20"},
        FixedRow{"ScientificLargestDouble", std::numeric_limits<double>::max(), ".", "1.79769313486231571E308"},
        // The decimal symbol.
        FixedRow{"EmptySymbolGivesFullStop", 2.5, "", "2.50"},
        FixedRow{"OnlyTheFirstCharacterOfTheSymbol", 2.5, ",.", "2,50"},
        FixedRow{"MultiByteSymbolKeptWhole", 2.5, "\xD9\xAB",
                 "2\xD9\xAB"
                 "50"},
        // Not numbers.
        FixedRow{"NotANumber", std::numeric_limits<double>::quiet_NaN(), ".", "NAN"},
        FixedRow{"Infinity", std::numeric_limits<double>::infinity(), ".", "INF"},
        FixedRow{"NegativeInfinity", -std::numeric_limits<double>::infinity(), ".", "-INF"}),
    [](const auto& row) { return std::string(row.param.name); });

struct NarrowRow {
    const char* name;
    std::int32_t value;
    std::int16_t expected;
};

class NarrowTo16 : public ::testing::TestWithParam<NarrowRow> {};

// The result is the value modulo 65536, less 65536 when that is 32768 or more. So 65535 becomes
// -1, and -32769 leaves 32767. Out-of-range input wraps silently and is neither clamped nor
// reported.
TEST_P(NarrowTo16, KeepsTheLowSixteenBitsAsTwosComplement) {
    EXPECT_EQ(ui::narrowTo16(GetParam().value), GetParam().expected);
}

// The rows sit on both sides of the 16-bit range and at the ends of the 32-bit one: 0x7FFFFFFF has
// FFFF in its low half and gives -1, 0x80000000 has 0000 and gives 0.
INSTANTIATE_TEST_SUITE_P(Rows, NarrowTo16,
                         ::testing::Values(NarrowRow{"NegativeInRange", -5, -5},
                                           NarrowRow{"OneAboveTheRange", 32768, -32768},
                                           NarrowRow{"AllLowBitsSet", 65535, -1},
                                           NarrowRow{"SixteenBitsWrap", 65536, 0},
                                           NarrowRow{"OneBelowTheRange", -32769, 32767},
                                           NarrowRow{"Largest32Bit", std::numeric_limits<std::int32_t>::max(), -1},
                                           NarrowRow{"Smallest32Bit", std::numeric_limits<std::int32_t>::min(), 0}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(ReportText, FillsEachKindOfPlaceholder) {
    // The number goes through the same rounding and decimal symbol as the fixed rendering.
    EXPECT_EQ(ui::reportText("Distance = %f", 0.125, ","), "Distance = 0,13");
    // The argument's type picks the placeholder it may fill: a double goes with %f, a 64-bit
    // integer with %d, a string view with %s. The explicit types keep the choice of overload
    // unambiguous.
    EXPECT_EQ(ui::reportText("Число = %d", std::int64_t{-5}, "."), "Число = -5");
    EXPECT_EQ(ui::reportText("Выбрано %d объекта(-ов)", std::int64_t{0}, "."), "Выбрано 0 объекта(-ов)");
    EXPECT_EQ(ui::reportText("Тип объекта: %s. Продолжить? (<Yes>/No): ", std::string_view("AcDbLine"), "."),
              "Тип объекта: AcDbLine. Продолжить? (<Yes>/No): ");
    // An empty text is a valid value; the blank before it and the question mark after it stay.
    EXPECT_EQ(ui::reportText("Удалить объект %s?", std::string_view(""), "."), "Удалить объект ?");
    // A doubled percent sign prints one and does not count as a placeholder, so the %d after it
    // still receives the value.
    EXPECT_EQ(ui::reportText("100%% = %d", std::int64_t{1}, "."), "100% = 1");
}

// A format needs exactly one placeholder, and it has to suit the value's type; no number is
// converted to fit. The message quotes the format unfilled, which identifies the faulty text.
TEST(ReportText, RefusesAPlaceholderThatDoesNotFitItsValue) {
    EXPECT_THROW_MSG(ui::reportText("Число = %d", 2.5, "."), ui::FormatError,
                     "Format 'Число = %d' invalid or incompatible with argument");
    EXPECT_THROW_MSG(ui::reportText("Distance = %f", std::string_view("1"), "."), ui::FormatError,
                     "Format 'Distance = %f' invalid or incompatible with argument");
    // A value with no place to go is an error too and is not dropped.
    EXPECT_THROW_MSG(ui::reportText("no placeholder", std::int64_t{1}, "."), ui::FormatError,
                     "Format 'no placeholder' invalid or incompatible with argument");
    // One value does not fill two placeholders.
    EXPECT_THROW_MSG(ui::reportText("%d and %d", std::int64_t{1}, "."), ui::FormatError,
                     "Format '%d and %d' invalid or incompatible with argument");
    // A percent sign at the very end has no letter to say what it stands for.
    EXPECT_THROW_MSG(ui::reportText("cut off %", std::int64_t{1}, "."), ui::FormatError,
                     "Format 'cut off %' invalid or incompatible with argument");
}

} // namespace
