/*
 * Tests the filters that choose entities by pairs of group code and value, and the wildcard
 * patterns inside them. Tables of rows drive the parsing tests: a good filter is run over a fixed
 * set of entities and the kinds it admits are compared, while an ill-formed one must be refused
 * with the right message and element. The pattern matcher is checked against hand-written rows,
 * against a slow but simple matcher on every small input, and on long inputs. The last tests cover
 * copies of filters and conditions added in code.
 */
#include "drawhost/model/filter.h"
#include "table_rows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace drawhost::model {
namespace {

// The rows live in this namespace: argument-dependent lookup finds their printer only here.
using drawhost::model::PrintTo;

// One entity of every kind; the arc and the line lie on "Walls", the arc is red.
std::vector<Entity> oneOfEachKind() {
    // The rows below depend on this arrangement: line and arc share "Walls", circle and point
    // share "0", and the polyline and the text have a layer each.
    // CopiesAreIndependentAndDefaultAdmitsAll also takes the line as element 0 and the arc as
    // element 1.
    std::vector<Entity> out;
    auto add = [&](Geometry g, const char* layer, int c = colour::kByLayer) {
        Entity e;
        e.geometry = std::move(g);
        e.layer = layer;
        e.colour = c;
        out.push_back(std::move(e));
    };
    add(LineData{}, "Walls");
    add(ArcData{{}, 1, 0, 1}, "Walls", 1);
    add(CircleData{{}, 1}, "0");
    add(PolylineData{{{0, 0, 0}, {1, 1, 0}}, Closure::Open, 0}, "Doors");
    add(PointData{}, "0", 3);
    add(TextData{{}, 1, 0, "x"}, "Notes");
    return out;
}

using Values = std::vector<FilterValue>;

// codes[i] belongs to values[i]. A set of kinds is enough to describe the result because no kind
// occurs twice among the sample entities.
struct MatchRow {
    const char* name;
    std::vector<int> codes;
    Values values;
    std::set<EntityKind> admitted;
};

class FilterMatch : public ::testing::TestWithParam<MatchRow> {};

TEST_P(FilterMatch, AdmitsExactlyTheseKinds) {
    const auto& row = GetParam();
    Filter f = parseFilter(row.codes, row.values);
    std::set<EntityKind> admitted;
    for (const Entity& e : oneOfEachKind()) {
        if (f.matches(e)) {
            admitted.insert(e.kind());
        }
    }
    EXPECT_EQ(admitted, row.admitted);
}

using K = EntityKind;
// Has to list exactly the kinds that oneOfEachKind builds, since the row with empty arrays expects
// all of them.
const std::set<EntityKind> kAll{K::Line, K::Arc, K::Circle, K::Polyline, K::Point, K::Text};

// In the xor row the arc meets both operands, its type and its layer, so only the line, which
// meets just the second, remains. In and_inside_or the inner group admits circle and point, the
// entities on "0", and the text joins through the outer group. "*LINE" also finds the polyline
// because its type name is LWPOLYLINE. The longest pattern is the 5 letters of "Walls" plus
// kMaxPatternBytes - 5 stars, exactly at the limit and therefore still accepted.
INSTANTIATE_TEST_SUITE_P(
    Table, FilterMatch,
    ::testing::Values(
        MatchRow{
            "the_client_s_or_of_arc_and_circle", {-4, 0, 0, -4}, {"<or", "Arc", "Circle", "or>"}, {K::Arc, K::Circle}},
        MatchRow{"comma_list", {0}, {"arc,circle"}, {K::Arc, K::Circle}},
        MatchRow{"star", {0}, {"*LINE"}, {K::Line, K::Polyline}}, MatchRow{"question_mark", {0}, {"?INE"}, {K::Line}},
        MatchRow{"layer_pattern", {8}, {"wall*"}, {K::Line, K::Arc}}, MatchRow{"colour_number", {62}, {1}, {K::Arc}},
        MatchRow{"colour_by_layer", {62}, {256}, {K::Line, K::Circle, K::Polyline, K::Text}},
        MatchRow{"not", {-4, 0, -4}, {"<not", "LINE", "not>"}, {K::Arc, K::Circle, K::Polyline, K::Point, K::Text}},
        MatchRow{"xor", {-4, 0, 8, -4}, {"<xor", "ARC", "Walls", "xor>"}, {K::Line}},
        MatchRow{"and_inside_or",
                 {-4, -4, 0, 8, -4, 0, -4},
                 {"<or", "<and", "*", "0", "and>", "TEXT", "or>"},
                 {K::Circle, K::Point, K::Text}},
        MatchRow{"conditions_side_by_side_all_hold", {0, 8}, {"*", "Walls"}, {K::Line, K::Arc}},
        MatchRow{"operators_ignore_case", {-4, 0, -4}, {"<OR", "point", "OR>"}, {K::Point}},
        MatchRow{"object_names_are_not_type_names", {0}, {"AcDbArc"}, {}},
        MatchRow{"pattern_of_the_longest_length",
                 {8},
                 {"Walls" + std::string(kMaxPatternBytes - 5, '*')},
                 {K::Line, K::Arc}},
        MatchRow{"empty_arrays_admit_everything", {}, {}, kAll}),
    RowName());

// element is the zero-based position in the two arrays that the error blames, or kNoElement when
// the fault lies in the arrays as a whole. The message names the same position, so the two must be
// changed together.
struct ErrorRow {
    const char* name;
    std::vector<int> codes;
    Values values;
    std::size_t element;
    const char* message;
};

class IllFormedFilter : public ::testing::TestWithParam<ErrorRow> {};

TEST_P(IllFormedFilter, NamesTheBadElement) {
    const auto& row = GetParam();
    try {
        // Caught by hand rather than with EXPECT_THROW, because both the text and the element are
        // read from the exception.
        parseFilter(row.codes, row.values);
        FAIL() << "an ill-formed filter was accepted";
    } catch (const FilterError& e) {
        EXPECT_STREQ(e.what(), row.message);
        EXPECT_EQ(e.element(), row.element);
    }
}

// n nested "<not" groups around one type name.
std::pair<std::vector<int>, Values> nestedNots(std::size_t n) {
    // Starts with everything as a group code for operators and then overwrites the middle. For n =
    // 2 the result is -4, -4, 0, -4, -4 with the values <not, <not, ARC, not>, not>.
    std::vector<int> codes(2 * n + 1, -4);
    codes[n] = 0;
    // Filled with closings first; the loop turns the first n into openings, which leaves n
    // closings after the middle.
    Values values(2 * n + 1, FilterValue(std::string("not>")));
    for (std::size_t i = 0; i < n; ++i) {
        values[i] = FilterValue(std::string("<not"));
    }
    values[n] = FilterValue(std::string("ARC"));
    return {codes, values};
}

TEST(FilterNesting, IsBoundedSoAHostileFilterIsRefusedNotOverflowingTheStack) {
    // Exactly the permitted depth must still parse, which fixes the limit from below.
    const auto [deepest, deepestValues] = nestedNots(kMaxFilterNesting);
    EXPECT_NO_THROW(parseFilter(deepest, deepestValues));
    // One level too many fixes the limit from above. The huge count shows that parsing stops at
    // the limit rather than following the nesting all the way down.
    for (std::size_t n : {kMaxFilterNesting + 1, std::size_t{100000}}) {
        const auto [codes, values] = nestedNots(n);
        try {
            parseFilter(codes, values);
            FAIL() << n << " nested groups were accepted";
        } catch (const FilterError& e) {
            // Elements 0 to 63 open the 64 permitted groups, so the opening at element 64 is the
            // first one too many, whatever n is.
            EXPECT_EQ(e.element(), kMaxFilterNesting);
            EXPECT_STREQ(e.what(), "filter element 64: \"<not\" nests groups deeper than 64 levels");
        }
    }
}

// These rows settle which element gets the blame. A group that is never closed or has the wrong
// number of operands is reported at its opening; a closing that does not fit is reported at the
// closing, with the group it ran into named as well. In inner_group_never_closed "or>" at element
// 3 meets the "<not" of element 1, which is still open. The pattern that is too long has 5 letters
// and kMaxPatternBytes - 4 = 1020 stars, 1025 bytes in all.
INSTANTIATE_TEST_SUITE_P(
    Table, IllFormedFilter,
    ::testing::Values(
        ErrorRow{"arrays_of_different_length",
                 {0, 8},
                 {"ARC"},
                 FilterError::kNoElement,
                 "filter types and data differ in length (2 and 1)"},
        ErrorRow{"unsupported_group_code", {10}, {1}, 0, "filter element 0: group code 10 is not supported"},
        ErrorRow{"type_name_given_as_number", {8, 0}, {"A", 5}, 1, "filter element 1: group code 0 needs a text value"},
        ErrorRow{"colour_given_as_text", {62}, {"1"}, 0, "filter element 0: group code 62 needs an integer value"},
        ErrorRow{"colour_out_of_range", {62}, {300}, 0, "filter element 0: colour number 300 is outside 0..256"},
        ErrorRow{"empty_layer_pattern", {8}, {""}, 0, "filter element 0: group code 8 needs a non-empty text"},
        ErrorRow{"operator_given_as_number", {-4}, {1}, 0, "filter element 0: group code -4 needs a text value"},
        ErrorRow{"unknown_operator",
                 {-4, 0, -4},
                 {"<nand", "ARC", "nand>"},
                 0,
                 "filter element 0: unknown operator \"<nand\""},
        ErrorRow{"closing_without_opening",
                 {0, -4},
                 {"ARC", "or>"},
                 1,
                 "filter element 1: \"or>\" has no \"<or\" before it"},
        ErrorRow{"closing_the_wrong_group",
                 {-4, 0, -4},
                 {"<and", "ARC", "or>"},
                 2,
                 "filter element 2: \"or>\" closes \"<and\" of element 0"},
        ErrorRow{"never_closed", {-4, 0}, {"<or", "ARC"}, 0, "filter element 0: \"<or\" is never closed"},
        ErrorRow{"inner_group_never_closed",
                 {-4, -4, 0, -4},
                 {"<or", "<not", "ARC", "or>"},
                 3,
                 "filter element 3: \"or>\" closes \"<not\" of element 1"},
        ErrorRow{"not_with_two_operands",
                 {-4, 0, 0, -4},
                 {"<not", "ARC", "LINE", "not>"},
                 0,
                 "filter element 0: \"<not\" takes exactly 1 operand, not 2"},
        ErrorRow{"xor_with_one_operand",
                 {-4, 0, -4},
                 {"<xor", "ARC", "xor>"},
                 0,
                 "filter element 0: \"<xor\" takes exactly 2 operands, not 1"},
        ErrorRow{"empty_or", {-4, -4}, {"<or", "or>"}, 0, "filter element 0: \"<or\" takes at least 1 operand, not 0"},
        ErrorRow{"pattern_one_byte_too_long",
                 {0, 8},
                 {"LINE", "Walls" + std::string(kMaxPatternBytes - 4, '*')},
                 1,
                 "filter element 1: a pattern holds at most 1024 bytes; this one holds 1025"}),
    RowName());

// The pattern may hold several alternatives parted by commas, and text is the name it is tried on.
struct PatternRow {
    const char* name;
    const char* pattern;
    const char* text;
    bool matches;
};

class Pattern : public ::testing::TestWithParam<PatternRow> {};

TEST_P(Pattern, MatchesAsTheRowSays) {
    const auto& row = GetParam();
    EXPECT_EQ(matchesPattern(row.pattern, row.text), row.matches);
}

INSTANTIATE_TEST_SUITE_P(Table, Pattern,
                         ::testing::Values(PatternRow{"star_matches_nothing_too", "*", "", true},
                                           PatternRow{"question_mark_is_one_character", "a?c", "abc", true},
                                           PatternRow{"question_mark_is_not_zero_characters", "a?c", "ac", false},
                                           PatternRow{"question_mark_is_one_cyrillic_letter", "Сл?й", "Слой", true},
                                           PatternRow{"ascii_case_is_ignored", "WALLS", "walls", true},
                                           PatternRow{"other_case_is_kept", "слой", "СЛОЙ", false},
                                           PatternRow{"stars_backtrack", "a*b*c", "aXXbYYc", true},
                                           PatternRow{"star_keeps_the_order", "a*b", "ba", false},
                                           PatternRow{"empty_alternative_matches_the_empty_name", ",arc", "", true},
                                           PatternRow{"second_alternative", "line,arc", "ARC", true},
                                           PatternRow{"many_stars_stay_fast", "*a*a*a*a*a*a*b",
                                                      "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
                                           PatternRow{"star_then_question_marks_at_the_end", "*??", "é", false},
                                           PatternRow{"alternatives_do_not_run_into_each_other", "ab,cd", "abcd",
                                                      false},
                                           PatternRow{"star_between_alternatives", "x*,*y", "ay", true}),
                         RowName());

// The textbook table of prefixes: t[i][j] says whether the first i pattern characters match the first
// j name characters. Characters are UTF-8 sequences; ASCII letters fold.
bool matchesByTable(std::string_view pattern, std::string_view name) {
    // Cuts a string into characters. A byte whose top two bits are 10 continues the character
    // before it, so "é" becomes one entry of two bytes; any other byte starts a new entry, with
    // ASCII capitals folded to small letters.
    auto split = [](std::string_view s) {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < s.size(); ++i) {
            // The check for an empty list keeps back() from being called on nothing when a string
            // begins with a continuation byte; such a byte then stands as a character of its own.
            if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80 && !out.empty()) {
                out.back() += s[i];
            } else {
                out.emplace_back(1, s[i] >= 'A' && s[i] <= 'Z' ? static_cast<char>(s[i] - 'A' + 'a') : s[i]);
            }
        }
        return out;
    };
    const std::vector<std::string> n = split(name);
    std::size_t start = 0;
    while (true) {
        // find gives npos when no comma is left, and min turns that into the end of the pattern. A
        // trailing comma leaves start equal to the size, which substr accepts, and yields an empty
        // last alternative.
        const std::size_t comma = std::min(pattern.find(',', start), pattern.size());
        const std::vector<std::string> p = split(pattern.substr(start, comma - start));
        // One row and one column more than there are characters, for the empty prefixes.
        std::vector<std::vector<bool>> t(p.size() + 1, std::vector<bool>(n.size() + 1, false));
        t[0][0] = true;
        for (std::size_t i = 1; i <= p.size(); ++i) {
            // j starts at 0 because a star can match the empty prefix of the name; for other
            // characters that cell stays false.
            for (std::size_t j = 0; j <= n.size(); ++j) {
                if (p[i - 1] == "*") {
                    // A star either stands for nothing, the cell above, or takes one more
                    // character, the cell to the left. For "a*" and "ab", t[2][1] comes from
                    // t[1][1] above it and t[2][2] then from t[2][1] beside it.
                    t[i][j] = t[i - 1][j] || (j > 0 && t[i][j - 1]);
                } else if (j > 0) {
                    t[i][j] = t[i - 1][j - 1] && (p[i - 1] == "?" || p[i - 1] == n[j - 1]);
                }
            }
        }
        if (t[p.size()][n.size()]) {
            return true;
        }
        // The alternative just tried was the last one, so no other can match. The test comes after
        // the table, so an empty pattern is still tried once.
        if (comma == pattern.size()) {
            return false;
        }
        start = comma + 1;
    }
}

// Every string of up to `length` characters from `alphabet`.
std::vector<std::string> allStrings(const std::vector<std::string>& alphabet, std::size_t length) {
    std::vector<std::string> out{""};
    // Each round extends only the strings of the round before, those from `from` up to `to`, so
    // nothing is produced twice. Two characters and length 2 give 1 + 2 + 4 = 7 strings.
    for (std::size_t from = 0, level = 0; level < length; ++level) {
        // Fixed before the inner loops, because out grows while they run.
        const std::size_t to = out.size();
        for (std::size_t i = from; i < to; ++i) {
            for (const std::string& c : alphabet) {
                out.push_back(out[i] + c);
            }
        }
        from = to;
    }
    return out;
}

TEST(Pattern, AgreesWithTheTableOfPrefixesOnEverySmallPatternAndName) {
    // Five characters up to length 4 make 781 patterns, and three up to length 5 make 364 names,
    // together 284,284 comparisons. Raising either length multiplies that quickly.
    const auto patterns = allStrings({"a", "B", "*", "?", ","}, 4);
    const auto names = allStrings({"A", "b", "é"}, 5);
    std::size_t matched = 0;
    for (const std::string& pattern : patterns) {
        // Compiled once per pattern and used for all names, which also shows that matching leaves
        // nothing behind that changes the next answer.
        const WildcardPattern compiled(pattern);
        for (const std::string& name : names) {
            const bool expected = matchesByTable(pattern, name);
            // ASSERT ends the test at the first difference; otherwise one mistake could print
            // thousands of messages.
            ASSERT_EQ(compiled.matches(name), expected) << "pattern \"" << pattern << "\", name \"" << name << "\"";
            // Counted so that two matchers that both refuse nearly everything cannot pass as
            // agreeing.
            matched += expected ? 1 : 0;
        }
    }
    EXPECT_GT(matched, names.size()) << "the comparison saw too few matches to mean much";
}

TEST(Pattern, TheWorstCaseOfABacktrackingMatcherAtTheLongestPattern) {
    // A star, then letters that match at every position of the name, then one that never does.
    const std::string pattern = "*" + std::string(kMaxPatternBytes - 2, 'a') + "b";
    // Every position of this name begins a run of letters that fits the pattern up to its last
    // character, so a matcher that retries from each star position would do about the product of
    // both lengths in steps.
    const std::string name(100'000, 'a');
    EXPECT_FALSE(matchesPattern(pattern, name));
    EXPECT_TRUE(matchesPattern(pattern, name + "b"));
    EXPECT_FALSE(matchesPattern(pattern, std::string(kMaxPatternBytes - 3, 'a') + "b")) << "one letter short";
}

TEST(Pattern, AcrossManyWordsOfStates) {
    // Chains longer than one 64-bit word carry their states across words.
    const std::string name = std::string(150, 'a') + "b";
    // The name has 151 characters. A chain of 130 letters goes past the 64th and the 128th state,
    // and the star leaves the 20 surplus letters to be skipped.
    EXPECT_TRUE(matchesPattern("*" + std::string(130, 'a') + "b", name));
    EXPECT_FALSE(matchesPattern("*" + std::string(130, 'a') + "c", name));
    // 100 + 50 single characters and the "b" make 151, the length of the name, so the star has to
    // match nothing. With 51 in the next line the pattern needs 152 characters and must fail.
    EXPECT_TRUE(matchesPattern(std::string(100, '?') + "*" + std::string(50, '?') + "b", name));
    EXPECT_FALSE(matchesPattern(std::string(100, '?') + "*" + std::string(51, '?') + "b", name));
}

TEST(Filter, CopiesAreIndependentAndDefaultAdmitsAll) {
    Filter f = parseFilter(std::vector<int>{0}, Values{"ARC"});
    Filter copy = f;
    // Replacing the original must not reach the copy, which goes on admitting the arc alone.
    f = Filter();
    EXPECT_TRUE(f.admitsAll());
    auto entities = oneOfEachKind();
    EXPECT_TRUE(copy.matches(entities[1]));
    EXPECT_FALSE(copy.matches(entities[0]));
}

} // namespace
} // namespace drawhost::model

namespace drawhost::model {
namespace {

TEST(FilterCondition, IsAskedBesideTheGroupCodesAndCopiesKeepIt) {
    const std::vector<int> codes{0};
    const std::vector<FilterValue> values{std::string("LINE")};
    const Filter lines = parseFilter(codes, values);
    // alsoRequiring returns a new filter in which the group codes and the condition must both
    // hold; the filter it is called on keeps its meaning.
    const Filter onLayerA = lines.alsoRequiring([](const Entity& e) { return e.layer == "A"; });
    Entity line;
    line.geometry = LineData{};
    line.layer = "A";
    Entity circle;
    circle.geometry = CircleData{};
    circle.layer = "A";
    EXPECT_TRUE(onLayerA.matches(line));
    EXPECT_FALSE(onLayerA.matches(circle)) << "the group codes still hold";
    line.layer = "B";
    EXPECT_FALSE(onLayerA.matches(line));
    EXPECT_TRUE(lines.matches(line)) << "the filter it came from is unchanged";

    const Filter all;
    // Starts from a filter without group codes, so here the added condition alone decides.
    const Filter onlyB = all.alsoRequiring([](const Entity& e) { return e.layer == "B"; });
    EXPECT_TRUE(all.admitsAll());
    EXPECT_FALSE(onlyB.admitsAll()) << "so no selection takes the shortcut that skips matching";
    const Filter copied = onlyB; // NOLINT(performance-unnecessary-copy-initialization)
    EXPECT_TRUE(copied.matches(line));
    EXPECT_FALSE(copied.matches(circle));
    // A second condition joins the first instead of replacing it. Both entities lie on "B" by the
    // time they are checked, so the line can fail only because of its kind.
    const Filter both = onlyB.alsoRequiring([](const Entity& e) { return e.kind() == EntityKind::Circle; });
    circle.layer = "B";
    EXPECT_TRUE(both.matches(circle));
    EXPECT_FALSE(both.matches(line));
}

} // namespace
} // namespace drawhost::model
