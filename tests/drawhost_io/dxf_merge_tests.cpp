// The rules a changed entity is merged into its record by, each on its own (dxf_merge.h), and the merge
// of one record with them.
#include "drawhost/io/dxf_merge.h"

#include <gtest/gtest.h>

#include <numbers>
#include <string>
#include <vector>

namespace drawhost::io::detail {
namespace {

using namespace drawhost::model;

// A pair of Kind::Angle carries radians in its value while the record's text is in degrees, so an
// expected angle is scaled by this: 15 * kDegree has to match the text "15".
constexpr double kDegree = std::numbers::pi / 180;

// The text is the marker "new", not a rendering of the value. When a rule returns "new" it chose
// the entity's own text, and any other result came from the record.
OutPair number(int code, double value, OutPair::Kind kind = OutPair::Kind::Real) {
    return OutPair{code, kind, "new", {}, value};
}
// Strings travel in the utf8 member and the numeric value stays 0, the reverse of number().
OutPair text(int code, std::string utf8) { return OutPair{code, OutPair::Kind::Text, "new", std::move(utf8), 0}; }

TEST(DxfMergeRules, ARecordsPairGoesOnlyForItsOwnReason) {
    struct Row {
        const char* name;
        bool (*rule)(int, const MergeFacts&);
        int code;
        MergeFacts facts;
        bool drops;
    };
    // The facts are given by position: whether the file has handles, whether the record is
    // mirrored, whether the colour changed, the common pairs as read, and the entity as it is now.
    // These rows run without an entity, so the last is null.
    const Row rows[] = {
        {"a handle in a file without handles", dropsHandle, 5, {false, false, false, {}, nullptr}, true},
        {"a handle in a file with handles", dropsHandle, 5, {true, false, false, {}, nullptr}, false},
        {"not a handle", dropsHandle, 8, {false, false, false, {}, nullptr}, false},
        {"extrusion x of a mirrored record", dropsExtrusion, 210, {true, true, false, {}, nullptr}, true},
        {"extrusion y of a mirrored record", dropsExtrusion, 220, {true, true, false, {}, nullptr}, true},
        {"extrusion z of a mirrored record", dropsExtrusion, 230, {true, true, false, {}, nullptr}, true},
        {"extrusion of a record seen from above", dropsExtrusion, 230, {true, false, false, {}, nullptr}, false},
        {"thickness of a mirrored record", dropsExtrusion, 39, {true, true, false, {}, nullptr}, false},
        {"true colour once the colour changed", dropsTrueColour, 420, {true, false, true, {}, nullptr}, true},
        {"colour name once the colour changed", dropsTrueColour, 430, {true, false, true, {}, nullptr}, true},
        {"true colour of the same colour", dropsTrueColour, 420, {true, false, false, {}, nullptr}, false},
        {"transparency once the colour changed", dropsTrueColour, 440, {true, false, true, {}, nullptr}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.rule(row.code, row.facts), row.drops);
        // The combined check has to agree with the single rule. For a row that keeps its pair this
        // also shows that no other rule takes it: code 39 of a mirrored record must survive them
        // all.
        EXPECT_EQ(droppedPair(row.code, row.facts), row.drops);
    }
}

TEST(DxfMergeRules, AByLayerOrVisibleEntityDropsThePairThatSaidOtherwise) {
    Entity red;
    red.colour = colour::kRed;
    red.linetype = "DASHED";
    red.visible = false;
    Entity byLayer; // by layer, linetype by layer, visible
    struct Row {
        const char* name;
        int code;
        // What the record said when it was read. Its difference from the entity as it now is, not
        // the entity's state alone, decides whether the pair goes.
        CommonPairs asRead;
        const Entity* now;
        bool colourChanged;
        bool drops;
    };
    CommonPairs wasRed;
    wasRed.colour = colour::kRed;
    CommonPairs wasDashedHidden;
    wasDashedHidden.linetype = "DASHED";
    wasDashedHidden.visible = false;
    // A pair is dropped only when its property went back to the default that a missing pair stands
    // for. Read as DASHED and now by layer, code 6 goes; read as DASHED and still so, as in red,
    // it stays. An explicit 62 256 or 60 0 that already meant the default is left in place.
    const Row rows[] = {
        {"red back to by layer", 62, wasRed, &byLayer, true, true},
        {"by layer staying so (62 256 stays)", 62, CommonPairs{}, &byLayer, false, false},
        {"linetype back to by layer", 6, wasDashedHidden, &byLayer, false, true},
        {"linetype unchanged", 6, wasDashedHidden, &red, false, false},
        {"made visible", 60, wasDashedHidden, &byLayer, false, true},
        {"visible staying so (60 0 stays)", 60, CommonPairs{}, &byLayer, false, false},
        {"a lineweight is not the rule's", 370, wasRed, &byLayer, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const MergeFacts facts{true, false, row.colourChanged, row.asRead, row.now};
        EXPECT_EQ(dropsByLayerPair(row.code, facts), row.drops);
    }
}

TEST(DxfMergeRules, AnUnchangedValueKeepsTheRecordsText) {
    // One entity serves every row. It is hidden to fit the row whose code 60 is "5", where any
    // spelling of invisible is kept while the entity stays invisible.
    Entity e;
    e.handle = Handle(0x1A);
    e.visible = false;
    CommonPairs hidden;
    hidden.visible = false;
    struct Row {
        const char* name;
        const char* recordName;
        Pair was;
        OutPair now;
        CommonPairs asRead;
        std::string written;
    };
    // Comparison is by meaning, not by spelling: "1.0E+01" equals 10 and "001a" equals 1A, so both
    // texts stay as they were. Text that is no number never counts as equal, so "x" gives way even
    // to a value of 0. Polyline flags are the one mixed case, with bit 1 taken from the entity and
    // the other bits from the record: 129 with 0 gives 128, and 128 with 1 gives 129.
    const Row rows[] = {
        {"a coordinate of the same value", "LINE", {10, "1"}, number(10, 1), {}, "1"},
        {"a coordinate in another notation", "LINE", {10, "1.0E+01"}, number(10, 10), {}, "1.0E+01"},
        {"a coordinate moved", "LINE", {10, "1"}, number(10, 2), {}, "new"},
        {"an angle of 15 degrees", "ARC", {50, "15"}, number(50, 15 * kDegree, OutPair::Kind::Angle), {}, "15"},
        {"an angle turned", "ARC", {50, "15"}, number(50, 16 * kDegree, OutPair::Kind::Angle), {}, "new"},
        {"a number the record spelt wrong", "LINE", {10, "x"}, number(10, 0), {}, "new"},
        {"an integer of the same value", "LINE", {62, "01"}, number(62, 1, OutPair::Kind::Integer), {}, "01"},
        {"a text that decodes the same", "TEXT", {1, "\\U+00E9"}, text(1, "\xC3\xA9"), {}, "\\U+00E9"},
        {"a text changed", "TEXT", {1, "Hi"}, text(1, "Ho"), {}, "new"},
        {"an empty layer name for layer 0", "LINE", {8, ""}, text(8, "0"), {}, ""},
        {"the same handle in other digits", "LINE", {5, "001a"}, text(5, "1A"), {}, "001a"},
        {"another handle", "LINE", {5, "1B"}, text(5, "1A"), {}, "new"},
        {"an invisible number staying invisible",
         "LINE",
         {60, "5"},
         number(60, 1, OutPair::Kind::Integer),
         hidden,
         "5"},
        {"a polyline's flags but the closed one",
         "LWPOLYLINE",
         {70, "129"},
         number(70, 0, OutPair::Kind::Integer),
         {},
         "128"},
        {"a polyline closed, its pattern flag kept",
         "LWPOLYLINE",
         {70, "128"},
         number(70, 1, OutPair::Kind::Integer),
         {},
         "129"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const MergeFacts facts{true, false, false, row.asRead, &e};
        EXPECT_EQ(textToWrite(row.was, row.now, row.recordName, facts, TextEncoding::Cp1252), row.written);
    }
}

TEST(DxfMergeRules, APairTheRecordLacksIsAddedOnlyWhereItReadsOtherwise) {
    const std::vector<OutPair> textDefaults{number(40, 1), number(10, 0)}; // a TEXT without pairs is 1 high
    struct Row {
        const char* name;
        OutPair o;
        // Null when the kind has no defaults of its own to compare with.
        const std::vector<OutPair>* defaults;
        bool added;
    };
    // A value of 0 is not enough to leave a pair out. Code 50 at 0 is added because textDefaults
    // has no entry for it, while layer 0 is left out although textDefaults has no entry for that
    // either.
    const Row rows[] = {
        {"a height of the kind's default", number(40, 1), &textDefaults, false},
        {"another height", number(40, 2.5), &textDefaults, true},
        {"a z of 0", number(30, 0), nullptr, false},
        {"a z of 1", number(30, 1), nullptr, true},
        {"an empty text", text(1, ""), nullptr, false},
        {"layer 0", text(8, "0"), &textDefaults, false},
        {"another layer", text(8, "Walls"), nullptr, true},
        {"a handle", text(5, "1A"), nullptr, true},
        {"a code the defaults lack, of value 0", number(50, 0), &textDefaults, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(addsLackingPair(row.o, row.defaults), row.added);
    }
}

// A whole merge of one record: the entity's pairs into the record's order, each rule in its place.
TEST(DxfMerge, ARecordTakesTheChangedPairsInPlaceAndKeepsTheRest) {
    Entity e;
    e.handle = Handle(0x1A);
    e.layer = "0";
    e.colour = colour::kGreen;
    // The pairs after 0 SEQEND belong to a record that follows the line's own, so the second code
    // 8 must pass through untouched, and an added pair has to land before SEQEND.
    const std::vector<Pair> pairs{{5, "1A"},  {8, "0"},    {62, "1"}, {420, "255"}, {370, "25"},   {210, "0"},
                                  {220, "0"}, {230, "-1"}, {10, "1"}, {20, "2"},    {0, "SEQEND"}, {8, "0"}};
    const EntityRecord r{"LINE", 1, pairs};
    MergeInput in{r,
                  e,
                  {text(5, "1A"), text(8, "0"), number(62, 3, OutPair::Kind::Integer), number(10, -1), number(20, 2),
                   number(30, 4)},
                  3,
                  {},
                  false,
                  std::nullopt,
                  {},
                  TextEncoding::Utf8};
    // The indexes follow the list of pairs above: handle, colour, x and z get real texts. Layer
    // and y keep the marker "new", so the merge would show it if it failed to keep the record's
    // text for an unchanged value.
    in.written[0].text = "1A";
    in.written[2].text = "3";
    in.written[3].text = "-1.0";
    in.written[5].text = "4.0";
    CommonPairs asRead;
    asRead.colour = colour::kRed;
    // Mirrored drops the three extrusion pairs, and the changed colour drops 420. The colour read
    // was red and the entity is green, so 62 goes from 1 to 3.
    in.facts = MergeFacts{true, true, true, asRead, &e};
    std::string out;
    mergeRecord(
        in, [&](int code, std::string_view value) { out += std::to_string(code) + " " + std::string(value) + "\n"; });
    // Code 370 stays although the entity offers no such pair, 20 keeps the record's "2", and 30,
    // which the record lacks, follows 20 because its 4 is not the 0 that a missing z reads as.
    EXPECT_EQ(out, "0 LINE\n5 1A\n8 0\n62 3\n370 25\n10 -1.0\n20 2\n30 4.0\n0 SEQEND\n8 0\n");
}

} // namespace
} // namespace drawhost::io::detail
