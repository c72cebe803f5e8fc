// Every member of the object model as the client calls it, answered from script lines.

#include "object_model_fixture.h"

#include "drawhost/model/selection.h"

#include "ole/safearray.h"

#include <cmath>
#include <functional>
#include <numbers>

namespace objects_test {
namespace {

namespace vt = ole::vt;
using automation::ArgumentKind;
using automation::CallDescriptor;
using automation::CallKind;
using automation::HostException;

// Members the client does not call, in the forms a user of such a host would.
constexpr ArgumentKind kTwoValues[] = {ArgumentKind::Value, ArgumentKind::Value};
// Used for AddArc, whose four arguments are the centre, the radius, the start angle and the end
// angle.
constexpr ArgumentKind kFourValues[] = {ArgumentKind::Value, ArgumentKind::Value, ArgumentKind::Value,
                                        ArgumentKind::Value};
constexpr ArgumentKind kOneValue[] = {ArgumentKind::Value};
constexpr ArgumentKind kThreeValues[] = {ArgumentKind::Value, ArgumentKind::Value, ArgumentKind::Value};
// The mode travels as a plain integer and the outline by value, where calls::kSelectByPolygon
// takes both by reference.
constexpr ArgumentKind kIntValue[] = {ArgumentKind::Int32, ArgumentKind::Value};
constexpr ArgumentKind kIntValueValue[] = {ArgumentKind::Int32, ArgumentKind::Value, ArgumentKind::Value};
constexpr ArgumentKind kText[] = {ArgumentKind::Text};
// A Missing slot takes nothing from the argument list at the call: the GetPoint test below passes
// only the prompt, and it lands in the second position because the base point is marked as left
// out.
constexpr ArgumentKind kMissingText[] = {ArgumentKind::Missing, ArgumentKind::Text};
constexpr CallDescriptor kAddCircle{CallKind::Method, "AddCircle", kTwoValues};
constexpr CallDescriptor kAddArc{CallKind::Method, "AddArc", kFourValues};
// The index goes as a variant value here, while calls::kSetsItemByName and calls::kSetItemByIndex
// send a name or an integer to the same kind of lookup.
constexpr CallDescriptor kItemByValue{CallKind::Method, "Item", kOneValue};
constexpr CallDescriptor kAddItems{CallKind::Method, "AddItems", kOneValue};
constexpr CallDescriptor kSelect{CallKind::Method, "Select", kIntValueValue};
// Same member name as kSelect but with the mode alone: mode 5 selects everything, so there are no
// corners to pass.
constexpr CallDescriptor kSelectAll{CallKind::Method, "Select", calls::shape::kInt32};
constexpr CallDescriptor kSelectByPolygonValues{CallKind::Method, "SelectByPolygon", kIntValue};
constexpr CallDescriptor kSelectAtPointFiltered{CallKind::Method, "SelectAtPoint", kThreeValues};
constexpr CallDescriptor kClear{CallKind::Method, "Clear"};
// Name, Handle and Layer are read with the Method kind, like the other reads declared here; only
// the layer write below is a PropertyWrite.
constexpr CallDescriptor kName{CallKind::Method, "Name"};
constexpr CallDescriptor kHandle{CallKind::Method, "Handle"};
constexpr CallDescriptor kLayer{CallKind::Method, "Layer"};
constexpr CallDescriptor kLayerPut{CallKind::PropertyWrite, "Layer", kText};
constexpr CallDescriptor kGetReal{CallKind::Method, "GetReal", kText};
constexpr CallDescriptor kGetInput{CallKind::Method, "GetInput"};
// The base point comes first and by reference, then the prompt, so a relative answer has something
// to be measured from.
constexpr CallDescriptor kGetAngleFrom{CallKind::Method, "GetAngle", calls::shape::kValueByRefText};
// With 0 as the integer argument the answer ends at the first space, so the typed line "one two"
// gives "one".
constexpr CallDescriptor kGetStringNoSpaces{CallKind::Method, "GetString", calls::shape::kInt32Text};
constexpr CallDescriptor kGetPointWithKeywords{CallKind::Method, "GetPoint", kMissingText};

constexpr double kPi = std::numbers::pi;

// Walks the array between its own bounds, both included, so the result does not depend on where
// the indexes start. An upper bound below the lower one gives an empty vector.
std::vector<double> doublesOf(const AutomationValue& array) {
    std::vector<double> out;
    for (std::int32_t i = automation::arrayLowerBound(array); i <= automation::arrayUpperBound(array); ++i) {
        out.push_back(automation::readElement(array, i).toDouble());
    }
    return out;
}

// Builds the flat outline a client passes to SelectByPolygon: x, y, z for each corner in turn.
// Four corners are 12 numbers, so the bounds are 0 to 11.
AutomationValue outline(std::initializer_list<double> numbers) {
    AutomationValue out = automation::createArray({0, static_cast<std::int32_t>(numbers.size()) - 1}, vt::kR8);
    std::int32_t i = 0;
    for (const double n : numbers) {
        // The index counts up from 0 to match the lower bound given above; both must change
        // together.
        automation::storeElement(out, AutomationValue::fromDouble(n), i++);
    }
    return out;
}

// The parse result is dereferenced without a check, so the entity must still answer Handle with
// text that parses. Take the handle before deleting an entity, not after.
model::Handle handleOf(const AutomationValue& entity) { return *model::Handle::parse(read(entity, kHandle).toText()); }

TEST_F(ObjectModel, ReadsReachEveryObjectFromTheApplication) {
    EXPECT_EQ(document().type(), vt::kDispatch);
    EXPECT_EQ(utility().type(), vt::kDispatch);
    EXPECT_EQ(modelSpace().type(), vt::kDispatch);
    EXPECT_EQ(sets().type(), vt::kDispatch);
    EXPECT_EQ(read(document(), kName).toText(), "Drawing1.dxf");
    // The window renames the document when it opens a file or saves under a new name.
    m_host->setDocumentName("План этажа.dxf");
    EXPECT_EQ(read(document(), kName).toText(), "План этажа.dxf");
    EXPECT_EQ(read(modelSpace(), calls::kCount).toInt32(), static_cast<std::int32_t>(drawing().size()));
    // The same object every time, so a client may compare references.
    EXPECT_EQ(utility().variant().dispatch, utility().variant().dispatch);
}

// Each request reads script lines, so type() must queue the answer before the call is made. The
// point in first is then the base for the second point, the corner and the angle, so changing it
// changes those expected values.
TEST_F(ObjectModel, PointCornerAngleDistanceIntegerRealReturnWhatWasTyped) {
    type("10,20");
    AutomationValue first;
    InvokeByName(&first, utility(), calls::kGetPointMissingBase, {"Укажите первую точку: "});
    EXPECT_EQ(first.type(), vt::kArray | vt::kR8);
    // Two typed coordinates still give a three-element point, with z filled in as 0.
    EXPECT_EQ(doublesOf(first), (std::vector<double>{10, 20, 0}));

    // The @ makes the answer relative to the base: (10,20) plus (5,-5) is (15,15).
    type("@5,-5");
    AutomationValue second;
    InvokeByName(&second, utility(), calls::kGetPointWithBase, {CallArgument::byRef(first), "Укажите вторую точку: "});
    EXPECT_EQ(doublesOf(second), (std::vector<double>{15, 15, 0}));

    // Without the @ the answer is absolute, so the base passed along must not shift it.
    type("0,0");
    AutomationValue corner;
    InvokeByName(&corner, utility(), calls::kGetCorner, {CallArgument::byRef(first), "Corner: "});
    EXPECT_EQ(doublesOf(corner), (std::vector<double>{0, 0, 0}));

    // Angles are typed in degrees and returned in radians: 90 becomes pi/2.
    type("90");
    AutomationValue angle;
    InvokeByName(&angle, utility(), calls::kGetAngle, {"Укажите значение угла: "});
    EXPECT_EQ(angle.type(), vt::kR8);
    EXPECT_DOUBLE_EQ(angle.toDouble(), kPi / 2);

    // Relative to the base (10,20) this is (10,10), straight below it. The direction is reported
    // as 270 degrees, 3*pi/2, and not as -pi/2.
    type("@0,-10");
    InvokeByName(&angle, utility(), kGetAngleFrom, {CallArgument::byRef(first), "Angle: "});
    EXPECT_DOUBLE_EQ(angle.toDouble(), 3 * kPi / 2);

    // No base point is given, so the request uses up two lines, one for each end: the square root
    // of 3*3 + 4*4 is 5.
    type("0,0\n3,4");
    AutomationValue distance;
    InvokeByName(&distance, utility(), calls::kGetDistance, {"Select first point: "});
    EXPECT_DOUBLE_EQ(distance.toDouble(), 5);

    // The first number is one above the upper limit, so it is refused and the request reads the
    // next line. The second is the lower limit itself, which is accepted.
    type("32768\n-32768");
    AutomationValue integer;
    InvokeByName(&integer, utility(), calls::kGetInteger, {"Введите целое число <-32768...32767>: "});
    // The value comes back as a 32-bit integer although the accepted range is that of 16 bits.
    EXPECT_EQ(integer.type(), vt::kI4);
    EXPECT_EQ(integer.toInt32(), -32768);

    type("2.5");
    AutomationValue real;
    InvokeByName(&real, utility(), kGetReal, {"Real: "});
    EXPECT_DOUBLE_EQ(real.toDouble(), 2.5);

    type("one two");
    AutomationValue text;
    InvokeByName(&text, utility(), kGetStringNoSpaces, {0, "Text: "});
    EXPECT_EQ(text.toText(), "one");

    // The prompt, the echoed answer and the refusal must stand together in the history, which
    // shows that 32768 was read and turned down rather than skipped.
    EXPECT_NE(m_session.history().find("Введите целое число <-32768...32767>: 32768\n"
                                       "Requires an integer between -32768 and 32767.\n"),
              std::string::npos);
}

// GetEntity has no result to return, hence the null first argument; both answers arrive through
// the caller's variables. The raw pointer holds a reference that the test must release itself.
TEST_F(ObjectModel, GetEntityWritesTheEntityAndThePickPointThroughItsReferences) {
    ole::Dispatch* picked = nullptr;
    AutomationValue point;
    type("50,50");
    InvokeByName(nullptr, utility(), calls::kGetEntity,
                 {CallArgument::byRef(picked), CallArgument::byRef(point), "Выделите объект "});
    ASSERT_NE(picked, nullptr);
    AutomationValue entity = AutomationValue::fromObject(picked);
    // The expected handle is asked of the model instead of being written out, so the test depends
    // only on something lying at (50,50) in the drawing.
    EXPECT_EQ(handleOf(entity), model::pickAt(drawing(), {50, 50}, 1.0));
    EXPECT_EQ(doublesOf(point), (std::vector<double>{50, 50, 0}));

    // A second pick into the same variables releases what they held (the live counts show it).
    type("25,35");
    InvokeByName(nullptr, utility(), calls::kGetEntity,
                 {CallArgument::byRef(picked), CallArgument::byRef(point), "Выделите объект "});
    EXPECT_EQ(read(AutomationValue::fromObject(picked), calls::kObjectName).toText(), "AcDbCircle");

    // Nothing typed: cancelled, and the variables keep what they held.
    ole::Dispatch* before = picked;
    // The two picks used up both queued lines. An empty queue cancels the request, unlike a queued
    // empty line, which counts as Enter.
    EXPECT_THROW_MSG(InvokeByName(nullptr, utility(), calls::kGetEntity,
                                  {CallArgument::byRef(picked), CallArgument::byRef(point), "Выделите объект "}),
                     HostException, "GetEntity: the input was cancelled: there is no more script or console input");
    // Since the failed call leaves the pointer alone, it still refers to the second pick and still
    // has to be released below.
    EXPECT_EQ(picked, before);
    picked->release();
}

TEST_F(ObjectModel, KeywordsApplyToTheNextRequestOnly) {
    // The keyword list is set by a separate call and used up by the request that follows it. The
    // short answer "n" matches "No", and the full keyword is returned, not the typed letter.
    InvokeByName(nullptr, utility(), calls::kInitializeUserInput, {128, "Yes No"});
    type("n");
    AutomationValue answer;
    InvokeByName(&answer, utility(), calls::kGetKeyword, {"Тип объекта: AcDbLine. Продолжить? (<Yes>/No): "});
    EXPECT_EQ(answer.type(), vt::kString);
    EXPECT_EQ(answer.toText(), "No");

    // Enter answers with the empty text; without keywords set, "n" is no keyword.
    type("");
    // No new keyword list was set before this call, so it also shows that a request works without
    // one.
    InvokeByName(&answer, utility(), calls::kGetKeyword, {"Again? "});
    EXPECT_EQ(answer.toText(), "");

    // A keyword where a point is asked for ends the request; GetInput tells which.
    InvokeByName(nullptr, utility(), calls::kInitializeUserInput, {0, "Undo"});
    type("u");
    // GetPoint returns a point and has no way to hand back a keyword, so the call fails and the
    // keyword waits for GetInput. The typed "u" is reported as the full "Undo".
    EXPECT_THROW_MSG(InvokeByName(&answer, utility(), kGetPointWithKeywords, {"Point or [Undo]: "}), HostException,
                     "GetPoint: the answer is the keyword \"Undo\" (GetInput returns it)");
    EXPECT_EQ(read(utility(), kGetInput).toText(), "Undo");
}

TEST_F(ObjectModel, PromptWritesExactlyItsTextAndUpdateCounts) {
    InvokeByName(nullptr, utility(), calls::kPrompt, {"Press any key..."});
    InvokeByName(nullptr, utility(), calls::kPrompt, {"Distance = 5.00"});
    // The two prompts run together because no line break is added before, between or after them; a
    // client that wants one must send it.
    EXPECT_EQ(m_session.history(), "Press any key...Distance = 5.00");
    InvokeByName(nullptr, m_app, calls::kUpdate);
    EXPECT_EQ(m_host->updateCount(), 1u);
}

TEST_F(ObjectModel, ModelSpaceAddsLinesCirclesAndArcs) {
    AutomationValue start = UAutoCAD::MakePoint3D(1, 2, 0);
    AutomationValue end = UAutoCAD::MakePoint3D(3, 4, 5);
    // The old size is also the index of the first entity added, because new ones go at the end:
    // with 10 entities before, the line becomes item 10.
    const std::size_t before = drawing().size();
    // The returned object is dropped on purpose here; the line is fetched by index further down,
    // while the circle and the arc are checked through the objects their calls return.
    InvokeByName(nullptr, modelSpace(), calls::kAddLine, {CallArgument::byRef(start), CallArgument::byRef(end)});
    AutomationValue circle;
    InvokeByName(&circle, modelSpace(), kAddCircle, {start, AutomationValue::fromDouble(2)});
    AutomationValue arc;
    InvokeByName(
        &arc, modelSpace(), kAddArc,
        {start, AutomationValue::fromDouble(3), AutomationValue::fromDouble(0), AutomationValue::fromDouble(1)});
    // Stops the test if an entity was not added, since the lookup by index below relies on it.
    ASSERT_EQ(drawing().size(), before + 3);

    AutomationValue last;
    InvokeByName(&last, modelSpace(), calls::kSetItemByIndex, {static_cast<std::int32_t>(before)});
    const model::Entity* line = drawing().find(handleOf(last));
    ASSERT_NE(line, nullptr);
    // The end point's z of 5 must survive the trip, so this also catches a conversion that drops
    // to two dimensions.
    EXPECT_EQ(std::get<model::LineData>(line->geometry), (model::LineData{{1, 2, 0}, {3, 4, 5}}));
    EXPECT_EQ(read(circle, calls::kObjectName).toText(), "AcDbCircle");
    EXPECT_EQ(read(arc, calls::kEntityName).toText(), "AcDbArc");
}

TEST_F(ObjectModel, EntityColourLayerHandleAndDelete) {
    AutomationValue entity;
    InvokeByName(&entity, modelSpace(), calls::kSetItemByIndex, {0});
    // Kept from the live entity because it is needed after the delete, both for the lookup in the
    // drawing and for the expected message.
    const model::Handle h = handleOf(entity);
    EXPECT_EQ(read(entity, calls::kColorRead).toInt64(), 256);
    InvokeByName(nullptr, entity, calls::kColorPutByValue, {1});
    EXPECT_EQ(drawing().find(h)->colour, 1);
    // Follows a client that keeps a colour in a variable and later writes it back by reference.
    std::int32_t saved = 256;
    InvokeByName(nullptr, entity, calls::kColorPutByRef, {CallArgument::byRef(saved)});
    EXPECT_EQ(read(entity, calls::kColorRead).toInt32(), 256);
    EXPECT_EQ(saved, 256) << "a colour write by reference only reads the variable";

    InvokeByName(nullptr, entity, kLayerPut, {"Notes"});
    EXPECT_EQ(read(entity, kLayer).toText(), "Notes");
    // Update on an entity reaches the same host counter as Update on the application.
    InvokeByName(nullptr, entity, calls::kUpdate);
    EXPECT_EQ(m_host->updateCount(), 1u);

    InvokeByName(nullptr, entity, calls::kDelete);
    EXPECT_FALSE(drawing().contains(h));
    // The client's object outlives its entity. Calls on it then fail with an error that names the
    // member and the handle.
    EXPECT_THROW_MSG(read(entity, calls::kColorRead), HostException,
                     "Color: the entity " + h.text() + " has been erased");
    // The host lets go of an erased entity's object: the client's release is its last.
    const std::int64_t objects = ole::liveCounts().objects;
    entity.clear();
    // The count is compared with one taken just before, so other live objects do not matter. A
    // reference still held by the host would keep the count unchanged.
    EXPECT_EQ(ole::liveCounts().objects, objects - 1);
}

// Set names are unique without regard to case, and the error quotes the name as it was first
// given. Deleting a set frees its name but does not bring old objects back to life.
TEST_F(ObjectModel, TestSelSetLifeCycle) {
    AutomationValue set = newSet();
    EXPECT_EQ(read(set, kName).toText(), "TestSelSet");
    EXPECT_THROW_MSG(newSet(), HostException, "Add: a selection set named \"TestSelSet\" already exists");
    EXPECT_THROW_MSG(newSet("testselset"), HostException, "Add: a selection set named \"TestSelSet\" already exists");

    AutomationValue found;
    InvokeByName(&found, sets(), calls::kSetsItemByName, {"TestSelSet"});
    EXPECT_EQ(found.variant().dispatch, set.variant().dispatch);
    // The delete goes through found, yet set stops working as well, because both variables refer
    // to one object.
    InvokeByName(nullptr, found, calls::kDelete);
    EXPECT_EQ(read(sets(), calls::kCount).toInt32(), 0);
    EXPECT_THROW_MSG(read(set, calls::kCount), HostException,
                     "Count: the selection set \"TestSelSet\" has been deleted");
    EXPECT_THROW_MSG(InvokeByName(&found, sets(), calls::kSetsItemByName, {"TestSelSet"}), HostException,
                     "Item: no selection set is named \"TestSelSet\"");

    AutomationValue again = newSet();
    // The old object is still held by set, so its address cannot be reused and a different pointer
    // really means a new object.
    EXPECT_NE(again.variant().dispatch, set.variant().dispatch);
    InvokeByName(&found, sets(), kItemByValue, {AutomationValue::fromInt32(0)});
    EXPECT_EQ(found.variant().dispatch, again.variant().dispatch);
}

// Each row makes one client call on a fresh set and compares the handles with what the model's own
// function selects for the same area and filter. The order counts too, since the vectors are
// compared element by element.
TEST_F(ObjectModel, EverySelectionMemberSelectsWhatTheModelSelects) {
    using model::Point2;
    // The same square as the outlines below, there written as x, y, z with z at 0. If one is
    // changed, the other must follow.
    const std::vector<Point2> square = {{0, 0}, {100, 0}, {100, 100}, {0, 100}};
    const model::Drawing& d = drawing();
    AutomationValue types;
    AutomationValue data;
    arcAndCircleFilter(types, data);
    // The model-side twin of the arrays filled by arcAndCircleFilter. Code -4 carries the grouping
    // operators and code 0 the entity type, so an entity passes if it is an Arc or a Circle.
    const std::vector<int> codes = {-4, 0, 0, -4};
    const std::vector<model::FilterValue> values = {"<or", "Arc", "Circle", "or>"};
    const model::Filter arcsAndCircles = model::parseFilter(codes, values);

    struct Row {
        const char* name;
        // Lines to queue before the call; empty means that the call asks for no input.
        std::string script;
        std::function<void(const AutomationValue& set)> call;
        std::vector<model::Handle> expected;
    };
    // The expected handles are worked out while the table is built, before any call runs. That
    // holds because selecting does not change the drawing.
    const Row rows[] = {
        {"on screen with the client's filter", "ALL\n",
         [&](const AutomationValue& set) {
             InvokeByName(nullptr, set, calls::kSelectOnScreenFiltered,
                          {CallArgument::byRef(types), CallArgument::byRef(data)});
         },
         model::selectAll(d, arcsAndCircles)},
        {"on screen without a filter", "C\n0,0\n100,100\n",
         [&](const AutomationValue& set) { InvokeByName(nullptr, set, calls::kSelectOnScreenMissing); },
         model::selectCrossing(d, {0, 0}, {100, 100})},
        {"at a point by value",
         "",
         [&](const AutomationValue& set) {
             InvokeByName(nullptr, set, calls::kSelectAtPoint, {UAutoCAD::MakePoint3D(50, 50, 0)});
         },
         {*model::pickAt(d, {50, 50}, 1.0)}},
        {"at a point with a filter that rejects it",
         "",
         [&](const AutomationValue& set) {
             // The previous row finds an entity at this very point, so an empty result here is the
             // work of the filter.
             InvokeByName(nullptr, set, kSelectAtPointFiltered, {UAutoCAD::MakePoint3D(50, 50, 0), types, data});
         },
         {}},
        {"fence", "",
         [&](const AutomationValue& set) {
             // Mode 2 is the fence. The mode and the outline are passed by reference, so both are
             // locals that live until the call returns.
             std::int32_t mode = 2;
             AutomationValue o = outline({0, 0, 0, 100, 0, 0, 100, 100, 0, 0, 100, 0});
             InvokeByName(nullptr, set, calls::kSelectByPolygon, {CallArgument::byRef(mode), CallArgument::byRef(o)});
         },
         model::selectFence(d, square)},
        {"window polygon", "",
         [&](const AutomationValue& set) {
             // Mode 6 takes the outline as a window polygon; mode 7 in the next row takes the same
             // outline as a crossing polygon.
             std::int32_t mode = 6;
             AutomationValue o = outline({0, 0, 0, 100, 0, 0, 100, 100, 0, 0, 100, 0});
             InvokeByName(nullptr, set, calls::kSelectByPolygon, {CallArgument::byRef(mode), CallArgument::byRef(o)});
         },
         model::selectWindowPolygon(d, square)},
        {"crossing polygon by value", "",
         [&](const AutomationValue& set) {
             InvokeByName(nullptr, set, kSelectByPolygonValues,
                          {7, outline({0, 0, 0, 100, 0, 0, 100, 100, 0, 0, 100, 0})});
         },
         model::selectCrossingPolygon(d, square)},
        {"window", "",
         [&](const AutomationValue& set) {
             // Mode 0 is the window and mode 1, in the next row, the crossing selection; each
             // takes two opposite corners.
             InvokeByName(nullptr, set, kSelect,
                          {0, UAutoCAD::MakePoint3D(0, 0, 0), UAutoCAD::MakePoint3D(100, 100, 0)});
         },
         model::selectWindow(d, {0, 0}, {100, 100})},
        {"crossing", "",
         [&](const AutomationValue& set) {
             // The corners are given in the reverse order of the expected call, so the result must
             // not depend on which corner comes first.
             InvokeByName(nullptr, set, kSelect,
                          {1, UAutoCAD::MakePoint3D(100, 100, 0), UAutoCAD::MakePoint3D(0, 0, 0)});
         },
         model::selectCrossing(d, {0, 0}, {100, 100})},
        {"all", "", [&](const AutomationValue& set) { InvokeByName(nullptr, set, kSelectAll, {5}); },
         model::selectAll(d)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AutomationValue set = newSet();
        // Queuing an empty script would add an empty line that no call reads, and the check of the
        // queue at the end of the row would fail.
        if (!row.script.empty()) {
            type(row.script);
        }
        row.call(set);
        EXPECT_EQ(setItems(), row.expected);
        EXPECT_EQ(read(set, calls::kCount).toInt32(), static_cast<std::int32_t>(row.expected.size()));
        // Every row creates its set under the same name, so without this delete the next newSet()
        // would be refused as a duplicate.
        InvokeByName(nullptr, set, calls::kDelete);
        // A line left over would be read as the answer to a later row's request.
        EXPECT_EQ(m_session.queuedLines(), 0u);
    }
}

TEST_F(ObjectModel, RemoveAddClearAndEraseChangeTheSetAndTheDrawing) {
    AutomationValue set = newSet();
    InvokeByName(nullptr, set, kSelect, {0, UAutoCAD::MakePoint3D(0, 0, 0), UAutoCAD::MakePoint3D(100, 100, 0)});
    const std::vector<model::Handle> inside = setItems();
    // With only one entity the removal would leave nothing, and adding it back at the end could
    // not be told from its old place. With two, a b becomes b and then b a.
    ASSERT_GE(inside.size(), 2u);

    AutomationValue first;
    InvokeByName(&first, set, calls::kSetItemByIndex, {0});
    // Bounds 0 to 0 make an array of one element, here holding an object directly; the array for
    // AddItems further down wraps the same object in a variant.
    AutomationValue removal = automation::createArray({0, 0}, vt::kDispatch);
    automation::storeElement(removal, first, 0);
    InvokeByName(nullptr, set, calls::kRemoveItems, {CallArgument::byRef(removal)});
    EXPECT_EQ(setItems(), std::vector<model::Handle>(inside.begin() + 1, inside.end()));
    EXPECT_TRUE(drawing().contains(inside[0])) << "removed from the set, not erased";

    // Added back at the end, as a variant array by value.
    AutomationValue asVariants = automation::createArray({0, 0}, vt::kVariant);
    automation::storeElement(asVariants, first, 0);
    InvokeByName(nullptr, set, kAddItems, {asVariants});
    EXPECT_EQ(setItems().back(), inside[0]);

    // Erase takes the entities out of the drawing as well as out of the set, while Clear, tested
    // after it, only empties the set and leaves the drawing's size alone.
    const std::size_t before = drawing().size();
    InvokeByName(nullptr, set, calls::kErase);
    EXPECT_EQ(drawing().size(), before - inside.size());
    EXPECT_EQ(read(set, calls::kCount).toInt32(), 0);

    InvokeByName(nullptr, set, kSelectAll, {5});
    InvokeByName(nullptr, set, kClear);
    EXPECT_TRUE(setItems().empty());
    EXPECT_EQ(drawing().size(), before - inside.size());
}

TEST_F(ObjectModel, ASetForgetsEntitiesErasedElsewhere) {
    AutomationValue set = newSet();
    InvokeByName(nullptr, set, kSelectAll, {5});
    AutomationValue entity;
    InvokeByName(&entity, set, calls::kSetItemByIndex, {0});
    InvokeByName(nullptr, entity, calls::kDelete);
    // The set held every entity, so its count matches the drawing's new size only if the deleted
    // one has dropped out, although the delete went through the entity and not the set.
    EXPECT_EQ(read(set, calls::kCount).toInt32(), static_cast<std::int32_t>(drawing().size()));
}

TEST_F(ObjectModel, ADrawingReplacedAsAWholeEmptiesTheSets) {
    AutomationValue set = newSet();
    InvokeByName(nullptr, set, kSelectAll, {5});
    // Without this check the final count of 0 would prove nothing.
    ASSERT_FALSE(setItems().empty());
    // The same handles in a new drawing are other entities: the set must not claim them.
    m_host->drawing() = drawhost::io::sampleDrawing();
    EXPECT_EQ(read(set, calls::kCount).toInt32(), 0);
}

// Each client call that changes the drawing is one undo step, whatever it changed; calls that only
// read or select are none. An entity object the client holds works again once its entity is back.
TEST_F(ObjectModel, EachChangingCallIsOneUndoStep) {
    AutomationValue first;
    InvokeByName(&first, modelSpace(), calls::kSetItemByIndex, {0});
    AutomationValue set = newSet();
    InvokeByName(nullptr, set, kSelect, {0, UAutoCAD::MakePoint3D(0, 0, 0), UAutoCAD::MakePoint3D(100, 100, 0)});
    // Two are needed because the Delete row may take one of them away, and Erase must still have
    // something to change.
    ASSERT_GE(setItems().size(), 2u);
    model::History& history = m_host->history();
    ASSERT_EQ(history.undoCount(), 0u) << "reads and selections are no steps";

    AutomationValue start = UAutoCAD::MakePoint3D(1, 2, 0);
    AutomationValue end = UAutoCAD::MakePoint3D(3, 4, 5);
    struct Row {
        const char* name;
        std::function<void()> call;
    };
    // The rows build on each other and their order matters: the colour and layer writes need the
    // first entity alive, so they come before Delete, and Erase comes last so that the undo calls
    // after the loop unwind it first.
    const Row rows[] = {
        {"AddLine",
         [&] {
             InvokeByName(nullptr, modelSpace(), calls::kAddLine,
                          {CallArgument::byRef(start), CallArgument::byRef(end)});
         }},
        {"a colour write", [&] { InvokeByName(nullptr, first, calls::kColorPutByValue, {1}); }},
        {"a layer write to a new layer", [&] { InvokeByName(nullptr, first, kLayerPut, {"Notes"}); }},
        {"Delete", [&] { InvokeByName(nullptr, first, calls::kDelete); }},
        {"SelectionSet.Erase", [&] { InvokeByName(nullptr, set, calls::kErase); }},
    };
    // Copies the entities and the layer table, so a layer created by a write must also vanish on
    // undo and return on redo.
    const auto state = [this] {
        return std::make_pair(std::vector<model::Entity>(drawing().begin(), drawing().end()), drawing().layers());
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto before = state();
        const std::size_t steps = history.undoCount();
        row.call();
        const auto after = state();
        // A call that changed nothing would pass the undo and redo comparisons without testing
        // them.
        ASSERT_NE(after, before);
        ASSERT_EQ(history.undoCount(), steps + 1);
        ASSERT_TRUE(history.undo());
        EXPECT_EQ(state(), before);
        // The redo is also what leaves the change in place for the next row.
        ASSERT_TRUE(history.redo());
        EXPECT_EQ(state(), after);
    }
    // Takes back Erase only. The first entity is still deleted at this point, which is why reading
    // its colour must throw until the second undo restores it.
    ASSERT_TRUE(history.undo());
    EXPECT_EQ(read(set, calls::kCount).toInt32(), 0) << "erasing emptied the set; undo does not refill it";
    EXPECT_THROW(read(first, calls::kColorRead), HostException);
    ASSERT_TRUE(history.undo());
    EXPECT_EQ(read(first, calls::kColorRead).toInt32(), 1) << "the held object works on its entity, back";
    // The colour and layer set by earlier rows come back with the entity, since only the two
    // latest steps were undone.
    EXPECT_EQ(read(first, kLayer).toText(), "Notes");
}

TEST_F(ObjectModel, ObjectsKeptAfterTheModelIsGoneRefuseEveryCall) {
    // This reference keeps the utility object alive after the application reference and the host
    // are gone, so the call below reaches an object whose drawing no longer exists and must be
    // answered with an error.
    AutomationValue u = utility();
    m_app.clear();
    m_host.reset();
    EXPECT_THROW_MSG(InvokeByName(nullptr, u, calls::kPrompt, {"x"}), HostException,
                     "drawhost has closed this drawing");
}

} // namespace
} // namespace objects_test
