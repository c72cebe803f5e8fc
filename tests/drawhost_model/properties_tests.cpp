// The properties a person edits on the selection: each kind's property set to a value gives exactly the
// geometry expected, as one named undo step that undo takes back to the entity as it was; several
// entities show what they share and take a change all together or not at all; and every refusal says
// why in its exact words.

#include "drawhost/model/history.h"
#include "drawhost/model/properties.h"

#include "table_rows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

namespace drawhost::model {
namespace {

using drawhost::model::PrintTo;
using ::testing::ElementsAre;

// The angles in the rows below are held in radians. They are written as degrees times this, so 90
// * kDegree is pi / 2.
constexpr double kDegree = std::numbers::pi / 180;

// Four corners given as x, y and bulge, with an open path at elevation 0. Only the second vertex
// has a bulge (0.5), so an edit that dropped or shifted bulges would show in a comparison of whole
// entities. As vertices count from 0, the last index is 3.
PolylineData squarePath() { return PolylineData{{{0, 0, 0}, {4, 0, 0.5}, {4, 4, 0}, {0, 4, 0}}, Closure::Open, 0}; }

// A block reference whose scales and rotation stay at the type's defaults. The attributes decide
// what may be edited: with none its placement can be set, with one or more only such things as its
// layer can.
InsertData reference(std::vector<AttributeData> attributes = {}) {
    InsertData i;
    i.blockName = "CHAIR";
    i.position = {5, 6, 0};
    i.attributes = std::move(attributes);
    return i;
}

// One edit and its full result. The test compares whole entities with after, so a setter that
// touches a second field fails even when the field asked for is right.
struct SetRow {
    std::string name;
    Entity before;
    PropertyKey key;
    PropertyValue value;
    Entity after; // handle left null: the test gives it the one the drawing gave
};

// Only geometry and layer are given. Colour and linetype keep the entity's defaults, which the
// panel shows as by layer, so rows that change either start from there.
Entity on(Geometry g, std::string layer = "0") { return Entity(std::move(g), std::move(layer)); }

// The expected entities are mostly made by copying a base and changing one field by hand, never by
// calling setProperty, so the table stays an independent statement of the result.
std::vector<SetRow> setRows() {
    const Entity line = on(LineData{{0, 0, 0}, {10, 0, 0}});
    const Entity arc = on(ArcData{{1, 1, 0}, 2, 0, std::numbers::pi});
    const Entity ellipse = on(EllipseData{{0, 0, 0}, {2, 0, 0}, 0.5, 0, 0});
    const Entity text = on(TextData{{1, 2, 0}, 2.5, 0, "A"});
    const Entity mtext = on(MTextData{{1, 2, 0}, 2.5, 10, 0, 1, 1, "A\\PB"});
    const Entity light = on(squarePath());
    // The four pairs are the vertices' widths, kept beside the path and not inside it. They all
    // differ, so losing or reordering them while a vertex moves is seen.
    const Entity old = on(Polyline2dData{squarePath(), {{0, 1}, {1, 2}, {2, 3}, {3, 4}}});
    const Entity solid = on(SolidData{{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}}});
    // Takes the entity by value, so the change lands on a copy and the shared bases above stay as
    // they were for the rows that follow.
    const auto with = [](Entity e, auto change) {
        change(e);
        return e;
    };
    // The same for changes to the geometry alone. A lambda that names the wrong kind in std::get
    // throws std::bad_variant_access while the table is built, before its row can be tested.
    const auto geometry = [&](const Entity& e, auto change) {
        return with(e, [&](Entity& out) { change(out.geometry); });
    };
    // The type of each value matters: lengths and angles are doubles (2.0, not 2), colours are
    // colour numbers, contents and names are std::string. Indexes count from 0, so {VertexY, 2} is
    // the third vertex. The rotated ellipse's axis is written with cos and sin because the
    // comparison is exact: in doubles cos(pi / 2) is about 6e-17, not 0, and a plain {0, 2, 0}
    // would not be equal.
    return {
        {"LineStartX",
         line,
         {Property::StartX},
         2.0,
         geometry(line, [](Geometry& g) { std::get<LineData>(g).start.x = 2; })},
        {"LineEndZ",
         line,
         {Property::EndZ},
         -3.5,
         geometry(line, [](Geometry& g) { std::get<LineData>(g).end.z = -3.5; })},
        {"CircleRadius", on(CircleData{{1, 1, 0}, 3}), {Property::Radius}, 4.5, on(CircleData{{1, 1, 0}, 4.5})},
        {"CircleCenterY", on(CircleData{{1, 1, 0}, 3}), {Property::CenterY}, -7.0, on(CircleData{{1, -7, 0}, 3})},
        {"ArcStartAngle",
         arc,
         {Property::StartAngle},
         30 * kDegree,
         geometry(arc, [](Geometry& g) { std::get<ArcData>(g).startAngle = 30 * kDegree; })},
        {"ArcEndAngle",
         arc,
         {Property::EndAngle},
         270 * kDegree,
         geometry(arc, [](Geometry& g) { std::get<ArcData>(g).endAngle = 270 * kDegree; })},
        {"ArcCenterZ",
         arc,
         {Property::CenterZ},
         1.0,
         geometry(arc, [](Geometry& g) { std::get<ArcData>(g).center.z = 1; })},
        {"EllipseMajorRadiusKeepsTheAxisDirection",
         on(EllipseData{{0, 0, 0}, {0, 2, 0}, 0.5, 0, 0}),
         {Property::MajorRadius},
         3.0,
         on(EllipseData{{0, 0, 0}, {0, 3, 0}, 0.5, 0, 0})},
        {"EllipseRotationKeepsTheAxisLength",
         ellipse,
         {Property::Rotation},
         90 * kDegree,
         on(EllipseData{{0, 0, 0}, {2 * std::cos(90 * kDegree), 2 * std::sin(90 * kDegree), 0}, 0.5, 0, 0})},
        {"EllipseRatio", ellipse, {Property::Ratio}, 0.25, on(EllipseData{{0, 0, 0}, {2, 0, 0}, 0.25, 0, 0})},
        {"EllipseEndParameter",
         ellipse,
         {Property::EndParameter},
         1.5,
         on(EllipseData{{0, 0, 0}, {2, 0, 0}, 0.5, 0, 1.5})},
        {"PointPositionX", on(PointData{{1, 2, 3}}), {Property::PositionX}, 9.0, on(PointData{{9, 2, 3}})},
        {"TextContents",
         text,
         {Property::Contents},
         std::string("Kitchen \xc3\xa9"),
         geometry(text, [](Geometry& g) { std::get<TextData>(g).text = "Kitchen \xc3\xa9"; })},
        {"TextHeight",
         text,
         {Property::Height},
         5.0,
         geometry(text, [](Geometry& g) { std::get<TextData>(g).height = 5; })},
        {"TextRotation",
         text,
         {Property::Rotation},
         45 * kDegree,
         geometry(text, [](Geometry& g) { std::get<TextData>(g).rotation = 45 * kDegree; })},
        {"MTextWidthZeroIsNoWrapping",
         mtext,
         {Property::Width},
         0.0,
         geometry(mtext, [](Geometry& g) { std::get<MTextData>(g).width = 0; })},
        {"MTextPositionY",
         mtext,
         {Property::PositionY},
         8.0,
         geometry(mtext, [](Geometry& g) { std::get<MTextData>(g).position.y = 8; })},
        {"InsertPositionX",
         on(reference()),
         {Property::PositionX},
         -1.0,
         geometry(on(reference()), [](Geometry& g) { std::get<InsertData>(g).position.x = -1; })},
        {"InsertNegativeYScaleIsAMirror",
         on(reference()),
         {Property::YScale},
         -2.0,
         geometry(on(reference()), [](Geometry& g) { std::get<InsertData>(g).yScale = -2; })},
        {"InsertRotation",
         on(reference()),
         {Property::Rotation},
         15 * kDegree,
         geometry(on(reference()), [](Geometry& g) { std::get<InsertData>(g).rotation = 15 * kDegree; })},
        {"PolylineClosed",
         light,
         {Property::Closed},
         true,
         geometry(light, [](Geometry& g) { std::get<PolylineData>(g).closure = Closure::Closed; })},
        {"PolylineElevation",
         light,
         {Property::Elevation},
         2.0,
         geometry(light, [](Geometry& g) { std::get<PolylineData>(g).elevation = 2; })},
        {"PolylineThirdVertexY",
         light,
         {Property::VertexY, 2},
         5.0,
         geometry(light, [](Geometry& g) { std::get<PolylineData>(g).vertices[2].y = 5; })},
        {"PolylineSecondBulge",
         light,
         {Property::Bulge, 1},
         -1.0,
         geometry(light, [](Geometry& g) { std::get<PolylineData>(g).vertices[1].bulge = -1; })},
        {"OldPolylineVertexKeepsItsWidths",
         old,
         {Property::VertexX, 3},
         -2.0,
         geometry(old, [](Geometry& g) { std::get<Polyline2dData>(g).path.vertices[3].x = -2; })},
        {"SolidThirdCornerY",
         solid,
         {Property::CornerY, 2},
         3.0,
         geometry(solid, [](Geometry& g) { std::get<SolidData>(g).corners[2].y = 3; })},
        {"LayerByAnyCaseTakesTheTablesSpelling",
         line,
         {Property::Layer},
         std::string("WALLS"),
         with(line, [](Entity& e) { e.layer = "Walls"; })},
        {"ColourByBlock",
         line,
         {Property::Colour},
         colour::kByBlock,
         with(line, [](Entity& e) { e.colour = colour::kByBlock; })},
        {"LinetypeInAnyCase",
         line,
         {Property::Linetype},
         std::string("continuous"),
         with(line, [](Entity& e) { e.linetype = "Continuous"; })},
        {"LinetypeByLayerIsKeptEmpty",
         with(line, [](Entity& e) { e.linetype = "ByBlock"; }),
         {Property::Linetype},
         std::string("bylayer"),
         line},
        {"LayerOfAReferenceWithAttributes",
         on(reference({AttributeData{"TAG", TextData{}}})),
         {Property::Layer},
         std::string("Walls"),
         on(reference({AttributeData{"TAG", TextData{}}}), "Walls")},
    };
}

// Holds no state. Each row builds its own Drawing and History in the test body, so rows cannot
// affect one another and can run in any order.
class SetProperty : public ::testing::TestWithParam<SetRow> {};

// Follows one edit through its whole life: set, shown in the panel, set again without effect,
// undone and redone. The steps build on each other, so their order matters.
TEST_P(SetProperty, GivesTheGeometryExpectedAsOneNamedStepThatUndoTakesBackExactly) {
    const SetRow& row = GetParam();
    Drawing drawing;
    // Puts "Walls" in the layer table under that exact spelling. The layer rows need it there: a
    // layer the drawing does not have is refused.
    drawing.setLayerColour("Walls", 3);
    History history(drawing);
    const Handle h = drawing.add(row.before);
    // A copy, not a pointer into the drawing, since the entity there is about to change and undo
    // is checked against this value.
    const Entity before = *drawing.find(h);
    Entity want = row.after;
    want.handle = h;
    // Counted after the add, so the checks below measure only what setProperty adds, whatever the
    // setup recorded.
    const std::size_t steps = history.undoCount();

    const std::vector<Handle> one{h};
    // The result is the number of entities changed, here the only one in the list.
    EXPECT_EQ(setProperty(drawing, one, row.key, row.value), 1U);
    EXPECT_EQ(*drawing.find(h), want);
    EXPECT_EQ(history.undoCount(), steps + 1);
    EXPECT_EQ(history.undoName(), stepName(row.key));
    // What the panel then shows is what was set, in the spelling kept.
    const auto shown = sharedProperties(drawing, one, row.key.index);
    // The row's index is passed to sharedProperties above because vertex and corner rows are
    // listed for one index at a time. Key {VertexY, 2} is found only in the list made for index 2.
    const auto it = std::find_if(shown.begin(), shown.end(), [&](const SharedProperty& p) { return p.key == row.key; });
    ASSERT_NE(it, shown.end());
    // Compared with the property read from the expected entity, not with row.value, because the
    // two may be spelled differently: "WALLS" is set but "Walls" is kept and shown.
    EXPECT_EQ(it->value, propertyOf(want, row.key));
    EXPECT_TRUE(it->editable);

    // The same value again changes nothing and makes no step.
    EXPECT_EQ(setProperty(drawing, one, row.key, row.value), 0U);
    // This covers the rows whose spelling is changed on the way in: setting "WALLS" on an entity
    // already on "Walls" counts as the same value.
    EXPECT_EQ(history.undoCount(), steps + 1);

    // ASSERT stops the test if there was nothing to undo, as the comparisons after it would then
    // say nothing. The handle is part of what is compared, so undo and redo must bring back the
    // entity under the same one.
    ASSERT_TRUE(history.undo());
    EXPECT_EQ(*drawing.find(h), before);
    ASSERT_TRUE(history.redo());
    EXPECT_EQ(*drawing.find(h), want);
}

// GoogleTest needs test names that are unique within the suite and made of letters, digits and
// underscores. Keep to that when naming a new row.
INSTANTIATE_TEST_SUITE_P(Rows, SetProperty, ::testing::ValuesIn(setRows()), RowName());

// One edit that must be refused. The message is compared in full, so a change of wording in the
// model has to be made here as well.
struct RefusalRow {
    std::string name;
    Entity entity;
    PropertyKey key;
    PropertyValue value;
    std::string message; // "#" stands for the entity's handle
};

// Covers values out of range or of the wrong type, names the drawing lacks, locked layers,
// properties the kind lacks, and those that are read only. Messages number vertices from 1 while
// keys count from 0: the path has indexes 0 to 3, so key {VertexX, 4} is reported as "Vertex 5 X".
std::vector<RefusalRow> refusalRows() {
    const Entity circle = on(CircleData{{0, 0, 0}, 1});
    const Entity line = on(LineData{{0, 0, 0}, {1, 0, 0}});
    const double nan = std::numeric_limits<double>::quiet_NaN();
    SplineData spline;
    spline.fitPoints = {{0, 0, 0}, {1, 1, 0}, {2, 0, 0}};
    return {
        {"ZeroRadius", circle, {Property::Radius}, 0.0, "Radius must be greater than 0; got 0"},
        {"NegativeTextHeight", on(TextData{}), {Property::Height}, -1.5, "Height must be greater than 0; got -1.5"},
        {"RatioPastOne", on(EllipseData{}), {Property::Ratio}, 1.5, "Radius ratio must lie in (0, 1]; got 1.5"},
        {"ZeroScale", on(reference()), {Property::XScale}, 0.0, "a scale factor cannot be 0"},
        {"NotANumber", circle, {Property::CenterX}, nan, "Center X takes a finite number"},
        {"ATextForANumber", circle, {Property::Radius}, std::string("2"), "Radius takes a finite number"},
        {"ColourPast256", circle, {Property::Colour}, 257, "a colour number is 0 (by block) to 256 (by layer)"},
        {"UnknownLayer", circle, {Property::Layer}, std::string("Roof"), "the drawing has no layer \"Roof\""},
        {"OntoALockedLayer", circle, {Property::Layer}, std::string("locked"), "layer \"Locked\" is locked"},
        {"OnALockedLayer",
         on(LineData{{0, 0, 0}, {1, 0, 0}}, "Locked"),
         {Property::Colour},
         1,
         "LINE # is on locked layer \"Locked\""},
        {"UnknownLinetype",
         circle,
         {Property::Linetype},
         std::string("DASHED"),
         "the drawing has no linetype \"DASHED\" (ByLayer, ByBlock, Continuous, or one its file defines)"},
        {"APropertyTheKindLacks", line, {Property::Radius}, 2.0, "LINE # has no Radius"},
        {"AVertexPastTheLast", on(squarePath()), {Property::VertexX, 4}, 1.0, "LWPOLYLINE # has no Vertex 5 X"},
        {"ADerivedLength", line, {Property::Length}, 2.0, "Length is read only"},
        {"ACount", on(squarePath()), {Property::Vertices}, 3, "Vertices is counted, not set"},
        {"TheBlockOfAReference", on(reference()), {Property::BlockName}, std::string("TABLE"), "Block is read only"},
        {"ASplinesGeometry", on(spline), {Property::Closed}, true, "drawhost keeps the geometry of a SPLINE as read"},
        {"APlacementOfAReferenceWithAttributes",
         on(reference({AttributeData{"TAG", TextData{}}})),
         {Property::PositionX},
         1.0,
         "a block reference's attributes go along only when it is moved, rotated, scaled or mirrored; INSERT # has "
         "attributes, so its placement cannot change here"},
        {"ALineBreakInAText",
         on(TextData{}),
         {Property::Contents},
         std::string("two\nlines"),
         "a text's contents hold no line break (a multi-line text's paragraphs are \\P)"},
    };
}

class RefusedProperty : public ::testing::TestWithParam<RefusalRow> {};

// The order of the setup matters. The entity is added while its layer is still unlocked, the lock
// follows, and the history starts last, so its count is 0 before the edit and any step at all
// would show.
TEST_P(RefusedProperty, SaysWhyAndChangesNothing) {
    const RefusalRow& row = GetParam();
    Drawing drawing;
    drawing.setLayerColour("Locked", 1);
    const Handle h = drawing.add(row.entity);
    drawing.setLayerLocked("Locked", true);
    History history(drawing);
    const Entity before = *drawing.find(h);
    std::string message = row.message;
    // Only the first "#" is replaced, so a message can name the handle once. Messages without one
    // are compared as written.
    if (const auto at = message.find('#'); at != std::string::npos) {
        message.replace(at, 1, h.text());
    }
    const std::vector<Handle> one{h};
    try {
        setProperty(drawing, one, row.key, row.value);
        // Reached only when setProperty returns normally. An exception of another type is not
        // caught here and fails the test through GoogleTest.
        ADD_FAILURE() << "not refused";
    } catch (const PropertyRefused& e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
    // A refusal must leave the entity equal in every compared field, not just in the property that
    // was asked for.
    EXPECT_EQ(*drawing.find(h), before);
    EXPECT_EQ(history.undoCount(), 0U);
}

INSTANTIATE_TEST_SUITE_P(Rows, RefusedProperty, ::testing::ValuesIn(refusalRows()), RowName());

// Keeps the order of the list, so comparing the result checks the order of the panel's rows as
// well as which ones are there.
std::vector<PropertyKey> keysOf(const std::vector<SharedProperty>& shared) {
    std::vector<PropertyKey> keys;
    for (const SharedProperty& p : shared) {
        keys.push_back(p.key);
    }
    return keys;
}

// Finds a row by property and index together; properties that do not belong to a vertex use index
// 0. The reference points into the vector passed in, so with a temporary list it is good only
// until the end of that full expression, which is how the tests below use it.
const SharedProperty& row(const std::vector<SharedProperty>& shared, Property p, std::size_t index = 0) {
    const auto it = std::find_if(shared.begin(), shared.end(), [&](const SharedProperty& s) {
        return s.key == PropertyKey{p, index};
    });
    if (it == shared.end()) {
        // Throwing gives a missing row its name in the test output, and lets a test prove that a
        // row is absent with EXPECT_THROW.
        throw std::out_of_range("no row " + propertyName({p, index}));
    }
    return *it;
}

// The entities are chosen to agree in part: the two circles share centre X 1 but differ in centre
// Y (2 and 5) and radius (1 and 3), while the arc has the large circle's radius.
TEST(SharedProperties, AreThoseEveryEntityHasWithTheValuesTheyShare) {
    Drawing drawing;
    const Handle small = drawing.add(on(CircleData{{1, 2, 0}, 1}));
    const Handle large = drawing.add(on(CircleData{{1, 5, 0}, 3}));
    const Handle arc = drawing.add(on(ArcData{{1, 2, 0}, 3, 0, 1}));
    const Handle line = drawing.add(on(LineData{{0, 0, 0}, {1, 0, 0}}));
    // Without this both circles would be coloured by layer, and the colour row would show a shared
    // value.
    drawing.setColour(large, 1);

    const std::vector<Handle> circles{small, large};
    const auto two = sharedProperties(drawing, circles);
    EXPECT_THAT(keysOf(two), ElementsAre(PropertyKey{Property::Layer}, PropertyKey{Property::Colour},
                                         PropertyKey{Property::Linetype}, PropertyKey{Property::CenterX},
                                         PropertyKey{Property::CenterY}, PropertyKey{Property::CenterZ},
                                         PropertyKey{Property::Radius}));
    EXPECT_EQ(row(two, Property::Layer).value, PropertyValue(std::string("0")));
    EXPECT_EQ(row(two, Property::Linetype).value, PropertyValue(std::string("ByLayer")));
    // An empty value means the entities differ. The row itself is still listed, unlike a property
    // that one of them lacks.
    EXPECT_EQ(row(two, Property::Colour).value, std::nullopt);
    EXPECT_EQ(row(two, Property::CenterX).value, PropertyValue(1.0));
    EXPECT_EQ(row(two, Property::CenterY).value, std::nullopt);
    EXPECT_EQ(row(two, Property::Radius).value, std::nullopt);

    // An arc shares a circle's centre and radius, not its angles; a line shares only what every entity has.
    const std::vector<Handle> withArc{large, arc};
    EXPECT_EQ(keysOf(sharedProperties(drawing, withArc)), keysOf(two));
    EXPECT_EQ(row(sharedProperties(drawing, withArc), Property::Radius).value, PropertyValue(3.0));
    // The last handle names nothing in this drawing. It is passed over and does not empty the
    // list; a selection made only of such handles gives no rows.
    const std::vector<Handle> withLine{small, line, Handle(0xDEAD)};
    EXPECT_THAT(
        keysOf(sharedProperties(drawing, withLine)),
        ElementsAre(PropertyKey{Property::Layer}, PropertyKey{Property::Colour}, PropertyKey{Property::Linetype}));
    const std::vector<Handle> none{Handle(0xDEAD)};
    EXPECT_TRUE(sharedProperties(drawing, none).empty());
}

// One path has four vertices and the other three, so indexes 0 to 2 are shared and index 3 exists
// only in the first.
TEST(SharedProperties, ListTheVerticesEveryPolylineHas) {
    Drawing drawing;
    PolylineData three{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, Closure::Closed, 0};
    const Handle a = drawing.add(on(squarePath()));
    const Handle b = drawing.add(on(three));
    const std::vector<Handle> both{a, b};
    // The shared count is the smaller of 4 and 3, the number of vertices that can be shown for
    // both.
    EXPECT_EQ(sharedVertexCount(drawing, both), 3U);
    const auto second = sharedProperties(drawing, both, 1);
    EXPECT_EQ(row(second, Property::Vertices).value, std::nullopt);
    // Never editable, since the count follows from the vertices; the refusal table has the
    // matching message.
    EXPECT_FALSE(row(second, Property::Vertices).editable);
    EXPECT_EQ(row(second, Property::Closed).value, std::nullopt);
    EXPECT_EQ(row(second, Property::VertexX, 1).value, std::nullopt); // 4 and 1
    EXPECT_EQ(row(second, Property::VertexY, 1).value, PropertyValue(0.0));
    EXPECT_EQ(propertyName(PropertyKey{Property::Bulge, 1}), "Vertex 2 bulge");
    const auto fourth = sharedProperties(drawing, both, 3);
    // Only the first path has a vertex at index 3, so no row is listed for it and the lookup
    // throws.
    EXPECT_THROW(row(fourth, Property::VertexX, 3), std::out_of_range);
    const Handle line = drawing.add(on(LineData{}));
    const std::vector<Handle> withLine{a, line};
    // A line has no vertices, which brings the shared count down to 0 whatever the path has.
    EXPECT_EQ(sharedVertexCount(drawing, withLine), 0U);
}

// The editable flag should agree with what setProperty would accept for the same selection, so the
// cases here mirror those in the refusal table.
TEST(SharedProperties, AreEditableOnlyWhereEveryEntityMayTakeAChange) {
    Drawing drawing;
    drawing.setLayerColour("Locked", 1);
    const Handle plain = drawing.add(on(reference()));
    const Handle attributed = drawing.add(on(reference({AttributeData{"TAG", TextData{}}})));
    const Handle locked = drawing.add(on(reference(), "Locked"));
    drawing.setLayerLocked("Locked", true);

    const std::vector<Handle> references{plain, attributed};
    const auto shared = sharedProperties(drawing, references);
    EXPECT_TRUE(row(shared, Property::Layer).editable);
    // One reference with attributes is enough to hold the placement of the whole selection, while
    // its layer can still be set.
    EXPECT_FALSE(row(shared, Property::PositionX).editable);
    EXPECT_FALSE(row(shared, Property::BlockName).editable);
    // Read only does not mean hidden: the shared block name is still shown.
    EXPECT_EQ(row(shared, Property::BlockName).value, PropertyValue(std::string("CHAIR")));
    const std::vector<Handle> justPlain{plain};
    EXPECT_TRUE(row(sharedProperties(drawing, justPlain), Property::PositionX).editable);
    const std::vector<Handle> withLocked{plain, locked};
    // A single entity on a locked layer makes every row read only, including layer and colour,
    // which the plain reference alone would allow.
    for (const SharedProperty& p : sharedProperties(drawing, withLocked)) {
        EXPECT_FALSE(p.editable) << propertyName(p.key);
    }
}

// Circles and an arc are mixed on purpose: they are different kinds but both have a radius, so one
// call must reach into each kind's own geometry.
TEST(SetPropertyOnMany, ChangesEveryOneAsOneStepOrNoneAtAll) {
    Drawing drawing;
    drawing.setLayerColour("Locked", 1);
    History history(drawing);
    const Handle a = drawing.add(on(CircleData{{0, 0, 0}, 1}));
    const Handle b = drawing.add(on(ArcData{{5, 0, 0}, 2, 0, 1}));
    const Handle c = drawing.add(on(CircleData{{9, 0, 0}, 3}));
    const Handle lockedOne = drawing.add(on(CircleData{{0, 9, 0}, 3}, "Locked"));
    drawing.setLayerLocked("Locked", true);
    const std::size_t steps = history.undoCount();

    // c has radius 3 already: it is left as it is, and counted out.
    const std::vector<Handle> three{a, b, c, a};
    // The list names a twice. The result is 2: a and b change, c already has the value, and the
    // repeat of a is not counted again.
    EXPECT_EQ(setProperty(drawing, three, {Property::Radius}, 3.0), 2U);
    EXPECT_EQ(row(sharedProperties(drawing, three), Property::Radius).value, PropertyValue(3.0));
    EXPECT_EQ(history.undoCount(), steps + 1);
    EXPECT_EQ(history.undoName(), "Properties: Radius");
    // A single undo must bring back both changed entities, a to radius 1 and b to 2, since they
    // were set in one step.
    ASSERT_TRUE(history.undo());
    EXPECT_EQ(std::get<CircleData>(drawing.find(a)->geometry).radius, 1);
    EXPECT_EQ(std::get<ArcData>(drawing.find(b)->geometry).radius, 2);

    const std::vector<Handle> withLocked{a, lockedOne};
    EXPECT_THROW(setProperty(drawing, withLocked, {Property::Colour}, 2), PropertyRefused);
    // The entity that may change comes first in the list, so this would catch a setter that
    // changes entities one by one until it meets the locked one.
    EXPECT_EQ(drawing.find(a)->colour, colour::kByLayer);
    // The same check for a property that one kind lacks: the line has no radius, so the circle
    // before it must keep the radius of 1 that undo gave back.
    const std::vector<Handle> withLine{a, drawing.add(on(LineData{}))};
    EXPECT_THROW(setProperty(drawing, withLine, {Property::Radius}, 5.0), PropertyRefused);
    EXPECT_EQ(std::get<CircleData>(drawing.find(a)->geometry).radius, 1);
}

} // namespace
} // namespace drawhost::model
