// The command language, one table per kind of line.

#include "drawhost/input/command_language.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace {

using drawhost::input::IntegerParse;
using drawhost::input::matchKeyword;
using drawhost::input::parseInteger16;
using drawhost::input::parseNumber;
using drawhost::input::parsePoint;
using drawhost::input::parseSelectionWord;
using drawhost::input::Point3;
using drawhost::input::SelectionWord;

// The name doubles as the test's name suffix, so two rows must still differ once their blanks have
// become underscores.
struct PointRow {
    const char* name;
    const char* line;
    std::optional<Point3> expected; // nullopt: not a point
};

// Relative forms are relative to (1, 2, 3).
const PointRow kPointRows[] = {
    {"two coordinates", "10,20", Point3{10, 20, 0}},
    {"three coordinates", "10,20,5", Point3{10, 20, 5}},
    {"blanks around numbers", "  -1.5 , 2e1 ", Point3{-1.5, 20, 0}},
    {"decimal comma is a separator", "1,5", Point3{1, 5, 0}},
    {"relative", "@4,-2", Point3{5, 0, 3}},
    {"relative with z", "@0,0,1", Point3{1, 2, 4}},
    {"at sign alone is the reference", "@", Point3{1, 2, 3}},
    {"relative polar", "@10<90", Point3{1, 12, 3}},
    {"absolute polar", "2<180", Point3{-2, 0, 0}},
    {"one number", "10", std::nullopt},
    {"trailing comma", "10,20,", std::nullopt},
    {"four numbers", "1,2,3,4", std::nullopt},
    {"words", "a,b", std::nullopt},
    {"polar without angle", "@10<", std::nullopt},
    {"empty", "", std::nullopt},
    {"infinity", "inf,0", std::nullopt},
};

class PointLines : public ::testing::TestWithParam<PointRow> {};

// The reference has a different value on each axis, so a mixed-up axis shows. "@4,-2" gives (1+4,
// 2-2, 3) = (5, 0, 3): a relative point without z keeps the reference's z, while the absolute
// "10,20" gets z 0.
TEST_P(PointLines, ParseAsTheTableSays) {
    const PointRow& row = GetParam();
    const auto p = parsePoint(row.line, {1, 2, 3});
    // An ASSERT, because the block below dereferences row.expected once p holds a point; both must
    // agree on that first.
    ASSERT_EQ(p.has_value(), row.expected.has_value()) << row.line;
    if (p) {
        // A tolerance is needed for the polar rows: the cosine of 90 degrees comes out as a tiny
        // non-zero number in binary floating point.
        EXPECT_NEAR(p->x, row.expected->x, 1e-12);
        EXPECT_NEAR(p->y, row.expected->y, 1e-12);
        EXPECT_NEAR(p->z, row.expected->z, 1e-12);
    }
}

INSTANTIATE_TEST_SUITE_P(CommandLanguage, PointLines, ::testing::ValuesIn(kPointRows), [](const auto& row) {
    std::string name = row.param.name;
    for (char& c : name) {
        // GoogleTest takes only letters, digits and underscores in these names, so "two
        // coordinates" becomes "two_coordinates". The cast matters because isalnum is undefined
        // for negative char values.
        c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    return name;
});

TEST(CommandLanguage, NumbersAreCNotationOnly) {
    EXPECT_EQ(parseNumber("1e3"), 1000.0);
    EXPECT_EQ(parseNumber(" -2.5 "), -2.5);
    EXPECT_EQ(parseNumber("+3"), 3.0);
    // The standard strtod would accept "inf", "nan" and "0x10", and would read a number from the
    // front of "1.2.3" or "12abc". Here the whole line has to be one plain decimal number, and
    // "1,5" is left to be a point.
    for (const char* bad : {"", "1,5", "inf", "nan", "0x10", "+-1", "1.2.3", "12abc", "-"}) {
        EXPECT_FALSE(parseNumber(bad).has_value()) << bad;
    }
}

// Form and range fail differently: 32768 is a well-formed integer outside the range, "1e2" is no
// integer at all, although parseNumber takes that notation. The fourteen nines would overflow 32
// bits as well and must still come back as OutOfRange.
TEST(CommandLanguage, IntegersAreSixteenBitsAndDigitsOnly) {
    struct Row {
        const char* line;
        IntegerParse status;
        std::int32_t value;
    };
    const Row rows[] = {
        {"32767", IntegerParse::Ok, 32767},
        {"-32768", IntegerParse::Ok, -32768},
        {"+7", IntegerParse::Ok, 7},
        {" 0 ", IntegerParse::Ok, 0},
        {"32768", IntegerParse::OutOfRange, 0},
        {"-32769", IntegerParse::OutOfRange, 0},
        {"99999999999999", IntegerParse::OutOfRange, 0},
        {"1.5", IntegerParse::NotAnInteger, 0},
        {"1e2", IntegerParse::NotAnInteger, 0},
        {"", IntegerParse::NotAnInteger, 0},
        {"-", IntegerParse::NotAnInteger, 0},
    };
    for (const Row& row : rows) {
        const auto parsed = parseInteger16(row.line);
        EXPECT_EQ(parsed.status, row.status) << row.line;
        // The value is compared for refused lines too, so 0 on failure is part of what callers
        // get.
        EXPECT_EQ(parsed.value, row.value) << row.line;
    }
}

// Case is ignored. "LType" needs at least its capitals, so "lt" and "LTY" match and "l" does not.
// "eXit" answers to "x" or the whole word, but not to "ex". Without capitals, as in "none", only
// the whole word counts.
TEST(CommandLanguage, KeywordsMatchWholeOrByTheirCapitals) {
    const std::vector<std::string> yesNo = {"Yes", "No"};
    const std::vector<std::string> mixed = {"LType", "eXit", "none", "ALL"};
    // In UTF-8 each of these letters takes two bytes, so lowering case byte by byte would not
    // match them.
    const std::vector<std::string> cyrillic = {"Да", "Нет"};
    struct Row {
        const std::vector<std::string>* keywords;
        const char* input;
        std::optional<std::string> expected;
    };
    const Row rows[] = {
        {&yesNo, "No", "No"},         {&yesNo, "no", "No"},           {&yesNo, "NO", "No"},
        {&yesNo, "n", "No"},          {&yesNo, "y", "Yes"},           {&yesNo, "ye", "Yes"},
        {&yesNo, " yes ", "Yes"},     {&yesNo, "nope", std::nullopt}, {&yesNo, "", std::nullopt},
        {&mixed, "lt", "LType"},      {&mixed, "LTY", "LType"},       {&mixed, "l", std::nullopt},
        {&mixed, "x", "eXit"},        {&mixed, "EXIT", "eXit"},       {&mixed, "ex", std::nullopt},
        {&mixed, "none", "none"},     {&mixed, "no", std::nullopt},   {&mixed, "all", "ALL"},
        {&mixed, "al", std::nullopt}, {&cyrillic, "д", "Да"},         {&cyrillic, "НЕТ", "Нет"},
    };
    for (const Row& row : rows) {
        // A match returns the keyword as the list spells it, not as it was typed: "n" gives "No".
        EXPECT_EQ(matchKeyword(*row.keywords, row.input), row.expected) << row.input;
    }
}

TEST(CommandLanguage, SelectionWordsIgnoreCase) {
    EXPECT_EQ(parseSelectionWord("w"), SelectionWord::Window);
    EXPECT_EQ(parseSelectionWord("C"), SelectionWord::Crossing);
    EXPECT_EQ(parseSelectionWord("f"), SelectionWord::Fence);
    EXPECT_EQ(parseSelectionWord("wp"), SelectionWord::WindowPolygon);
    EXPECT_EQ(parseSelectionWord("Cp"), SelectionWord::CrossingPolygon);
    EXPECT_EQ(parseSelectionWord("all"), SelectionWord::All);
    EXPECT_EQ(parseSelectionWord("R"), SelectionWord::Remove);
    EXPECT_EQ(parseSelectionWord("a"), SelectionWord::Add);
    // Unlike keywords, these words have no longer spellings: only the short forms are known.
    EXPECT_FALSE(parseSelectionWord("window").has_value());
    EXPECT_FALSE(parseSelectionWord("").has_value());
}

TEST(CommandLanguage, KeywordListsSplitAtBlanks) {
    // Leading, doubled and trailing blanks yield no empty entries. The extra parentheses keep the
    // macro from splitting its argument at the comma inside the braces.
    EXPECT_EQ(drawhost::input::splitKeywords(" Yes  No "), (std::vector<std::string>{"Yes", "No"}));
    EXPECT_TRUE(drawhost::input::splitKeywords("").empty());
}

TEST(CommandLanguage, PointsEchoWithShortestExactDecimals) {
    EXPECT_EQ(drawhost::input::formatPoint({10, -0.5, 0}), "10,-0.5,0");
    // 0.1 prints with the fewest digits that read back to the same double, and negative zero loses
    // its sign.
    EXPECT_EQ(drawhost::input::formatPoint({0.1, 1e21, -0.0}), "0.1,1e+21,0");
}

TEST(CommandLanguage, PicksEchoWithTheShownDecimals) {
    using drawhost::input::formatShownPoint;
    // Four fixed decimals, and a z of 0 is left out; the next row shows a z of 2.25 being written.
    EXPECT_EQ(formatShownPoint({20.072016460905353, 35.5, 0}), "20.0720,35.5000");
    EXPECT_EQ(formatShownPoint({-0.00004, -0.0, 2.25}), "0.0000,0.0000,2.2500") << "no minus on a shown zero";
    // Large values are written out in full here, where formatPoint switches to an exponent.
    EXPECT_EQ(formatShownPoint({-1.00005, 1e21, 0}), "-1.0001,1000000000000000000000.0000");
}

} // namespace
