// The call contract: the refusals with their texts, the standard forms a dispatch server must take,
// the call log's records and Describe.

#include "object_model_fixture.h"

#include "drawhost/model/filter.h"
#include "drawhost/model/selection.h"

#include "ole/string.h"

#include <functional>
#include <limits>

namespace objects_test {
namespace {

namespace vt = ole::vt;
using automation::ArgumentKind;
using automation::AutomationError;
using automation::CallDescriptor;
using automation::CallKind;
using automation::HostException;

// Checks a dispatch server's call contract from both sides. Most calls go through the client path,
// InvokeByName with a call descriptor, while rawInvoke builds the dispatch parameters by hand for
// calls that client never makes. The tests compare exact refusal texts, invoke statuses, the JSON
// of the logged calls and the JSON that describe returns. They share the fixture's host, session,
// drawing and record list, so a record's number depends on the requests made before it. Input for
// interactive calls is typed before the call that consumes it. The arrays below give the kind of
// each argument position, first position first.
constexpr ArgumentKind kMissingTextText[] = {ArgumentKind::Missing, ArgumentKind::Text, ArgumentKind::Text};
constexpr ArgumentKind kValue[] = {ArgumentKind::Value};
constexpr ArgumentKind kTwoValues[] = {ArgumentKind::Value, ArgumentKind::Value};
// A Missing position takes no value from the argument list, so a call with this shape is given one
// value although it has two positions.
constexpr ArgumentKind kValueByRefMissing[] = {ArgumentKind::ValueByRef, ArgumentKind::Missing};
constexpr ArgumentKind kMissing[] = {ArgumentKind::Missing};
constexpr ArgumentKind kInt32[] = {ArgumentKind::Int32};
// Three positions, not two: the middle one goes by reference. GetEntity is called with it so that
// the first argument, which has to be an output, arrives by value.
constexpr ArgumentKind kValueText[] = {ArgumentKind::Value, ArgumentKind::ValueByRef, ArgumentKind::Text};
constexpr ArgumentKind kIntValueValue[] = {ArgumentKind::Int32, ArgumentKind::Value, ArgumentKind::Value};

// An independent view of a call the client never makes: straight through the dispatch interface.
struct RawResult {
    // Holds the status of the name lookup if that failed, otherwise the status of the invoke
    // itself.
    ole::Status status = 0;
    // Stays empty when the lookup fails, since no invoke then takes place that could fill it.
    std::string description;
    automation::AutomationValue result;
};

// Looks the member up by name, then invokes the id it got with the flags and entries exactly as
// given. Entries are in dispatch order, which is the reverse of position order: entries[0] is the
// last argument. Ids in named belong to the leading entries, so a property write passes its value
// in entries[0] and the put id in named[0]. The target must hold a dispatch object, because the
// pointer is used without a check.
RawResult rawInvoke(const automation::AutomationValue& target, const char* member, std::uint16_t flags,
                    std::vector<ole::Variant> entries, std::vector<ole::DispId> named = {}) {
    RawResult out;
    // The pointer is borrowed from the target without taking a reference of its own, so the target
    // has to stay alive until the call returns.
    ole::Dispatch* object = target.variant().dispatch;
    const std::u16string name = ole::utf8ToUtf16(member);
    const ole::OleChar* names[] = {name.c_str()};
    ole::DispId id = 0;
    // One name is looked up, so names has one element and id receives one result. The buffer
    // behind it belongs to the local string name, which outlives the call.
    out.status = object->getIDsOfNames(ole::kNullId, names, 1, 0, &id);
    if (ole::failed(out.status)) {
        return out;
    }
    ole::DispParams params;
    params.args = entries.data();
    params.argCount = static_cast<std::uint32_t>(entries.size());
    params.namedArgs = named.data();
    params.namedCount = static_cast<std::uint32_t>(named.size());
    ole::ExcepInfo exception;
    ole::Variant result{};
    out.status = object->invoke(id, ole::kNullId, 0, flags, params, &result, &exception, nullptr);
    // The description is converted to its own string before the next line clears the exception
    // record; the other way round, the text would be gone before it could be read.
    out.description = ole::utf16ToUtf8(ole::stringView(exception.description));
    ole::clearExcepInfo(exception);
    // Adopting hands the raw result to an owning value, so whatever the call returned is released
    // together with the RawResult.
    out.result = automation::AutomationValue::adopt(result);
    return out;
}

ole::Variant int32Entry(std::int32_t v) {
    ole::Variant e{};
    e.vt = vt::kI4;
    e.i4 = v;
    return e;
}

TEST_F(ObjectModel, RefusalsSayWhatWasWrong) {
    AutomationValue types;
    AutomationValue data;
    arcAndCircleFilter(types, data);
    // The bounds are inclusive, so {0, 3} makes four elements and {0, 2} makes three. The wide
    // types and the text data match the good filter in length and differ in element type alone,
    // while shortData has the right type and is one element short. Each array is thus wrong in one
    // respect, and its row reaches the check it is meant for.
    AutomationValue wideTypes = automation::createArray({0, 3}, vt::kI4);
    AutomationValue textData = automation::createArray({0, 3}, vt::kString);
    AutomationValue shortData = automation::createArray({0, 2}, vt::kVariant);
    AutomationValue badCode = automation::createArray({0, 0}, vt::kI2);
    automation::storeElement(badCode, AutomationValue::fromInt32(10), 0);
    AutomationValue oneData = automation::createArray({0, 0}, vt::kVariant);
    automation::storeElement(oneData, AutomationValue::fromText("x"), 0);
    // The same code and value as in badCode and oneData, given straight to the model's parser. The
    // text it throws is what the host is expected to repeat behind the member's name, so the row
    // below keeps matching if the parser's wording changes.
    const std::vector<int> badCodes = {10};
    const std::vector<model::FilterValue> badValues = {"x"};
    std::string filterText;
    try {
        model::parseFilter(badCodes, badValues);
    } catch (const model::FilterError& e) {
        filterText = e.what();
    }
    // Only the element counts matter to the outline rows: 11 numbers leave a remainder of 2 when
    // split into threes, 3 numbers are one vertex, and 12 are four whole vertices.
    AutomationValue eleven = automation::createArray({0, 10}, vt::kR8);
    AutomationValue three = automation::createArray({0, 2}, vt::kR8);
    AutomationValue square = automation::createArray({0, 11}, vt::kR8);
    AutomationValue flatPoint = automation::createArray({0, 1}, vt::kR8);
    AutomationValue point = UAutoCAD::MakePoint3D(0, 0, 0);
    // A null object passed by value arrives with type 0x0009, a plain object without the
    // by-reference bit 0x4000, and the refusal names that type.
    AutomationValue emptyObject = AutomationValue::fromObject(nullptr);
    AutomationValue notAnEntity = automation::createArray({0, 0}, vt::kDispatch);
    // The utility is a real object of the host, so the array has the right element type and the
    // refusal must come from the check that the element is an entity.
    automation::storeElement(notAnEntity, utility(), 0);
    // The rows share this set, and it has to stay empty until the row that asks for item 0. That
    // holds because the rows before it are all refused.
    AutomationValue set = newSet("Refusals");

    struct Row {
        const char* name;
        // The calls capture the test's locals by reference and run in the loop below, so those
        // locals must be declared in this test's scope, ahead of the table.
        std::function<void()> call;
        // A std::string rather than a literal, because some texts are put together at run time
        // from the parser's message or the size of the drawing.
        std::string message;
    };
    const Row rows[] = {
        {"too many arguments",
         [&] {
             // Three positions are given although the list holds two texts: the Missing one counts
             // as an argument too, hence "3 were given".
             InvokeByName(nullptr, utility(), CallDescriptor{CallKind::Method, "GetPoint", kMissingTextText},
                          {"a", "b"});
         },
         "GetPoint takes 0 to 2 arguments; 3 were given"},
        {"a required position missing",
         [&] {
             InvokeByName(nullptr, utility(), CallDescriptor{CallKind::Method, "GetCorner", kMissing});
         },
         "GetCorner: argument 1 (base point) is required"},
        {"a text of the wrong kind",
         [&] {
             InvokeByName(nullptr, utility(), CallDescriptor{CallKind::Method, "GetInteger", kInt32}, {5});
         },
         "GetInteger: argument 1 (prompt) must be a text; got type 0x0003"},
        {"an output passed by value",
         [&] {
             InvokeByName(nullptr, utility(), CallDescriptor{CallKind::Method, "GetEntity", kValueText},
                          {emptyObject, CallArgument::byRef(point), "x"});
         },
         "GetEntity: argument 1 (entity) must be passed by reference (type 0x400C or 0x4009) so the host can write "
         "it; got type 0x0009"},
        {"filter types of 32-bit integers",
         [&] {
             InvokeByName(nullptr, set, calls::kSelectOnScreenFiltered,
                          {CallArgument::byRef(wideTypes), CallArgument::byRef(data)});
         },
         "SelectOnScreen: argument 1 (filter types) must be an array of 16-bit integers (type 0x2002); got type "
         "0x400C pointing to 0x2003"},
        {"filter data of plain strings",
         [&] {
             InvokeByName(nullptr, set, calls::kSelectOnScreenFiltered,
                          {CallArgument::byRef(types), CallArgument::byRef(textData)});
         },
         "SelectOnScreen: argument 2 (filter data) must be an array of variants (type 0x200C); got type 0x400C "
         "pointing to 0x2008"},
        {"filter arrays of different lengths",
         [&] {
             InvokeByName(nullptr, set, calls::kSelectOnScreenFiltered,
                          {CallArgument::byRef(types), CallArgument::byRef(shortData)});
         },
         "SelectOnScreen: the filter types and data differ in length (4 and 3)"},
        {"filter types without data",
         [&] {
             // The data position is present but marked missing, so the call passes types alone. A
             // filter is refused by halves rather than run with the part that came.
             InvokeByName(nullptr, set, CallDescriptor{CallKind::Method, "SelectOnScreen", kValueByRefMissing},
                          {CallArgument::byRef(types)});
         },
         "SelectOnScreen: a filter needs both its types (argument 1) and its data (argument 2)"},
        {"a filter the model cannot read",
         [&] {
             InvokeByName(nullptr, set, calls::kSelectOnScreenFiltered,
                          {CallArgument::byRef(badCode), CallArgument::byRef(oneData)});
         },
         "SelectOnScreen: " + filterText},
        {"an outline not of whole vertices",
         [&] {
             // The mode is passed by reference, so it needs a variable that lives until the call
             // returns. Mode 6 is a valid polygon mode, which lets the call get as far as the
             // outline check.
             std::int32_t mode = 6;
             InvokeByName(nullptr, set, calls::kSelectByPolygon,
                          {CallArgument::byRef(mode), CallArgument::byRef(eleven)});
         },
         "SelectByPolygon: argument 2 (outline) must hold x, y, z for each vertex; 11 numbers are not a multiple of 3"},
        {"an outline of one vertex",
         [&] {
             std::int32_t mode = 2;
             InvokeByName(nullptr, set, calls::kSelectByPolygon,
                          {CallArgument::byRef(mode), CallArgument::byRef(three)});
         },
         "SelectByPolygon: argument 2 (outline) needs at least two vertices; got 1"},
        {"a polygon mode that is none",
         [&] {
             // The outline has four whole vertices here, so the mode is the one thing left to
             // refuse.
             std::int32_t mode = 5;
             InvokeByName(nullptr, set, calls::kSelectByPolygon,
                          {CallArgument::byRef(mode), CallArgument::byRef(square)});
         },
         "SelectByPolygon: mode 5 is not a polygon mode; use 2 (fence), 6 (window polygon) or 7 (crossing polygon)"},
        {"an unknown selection mode",
         [&] {
             InvokeByName(nullptr, set, CallDescriptor{CallKind::Method, "Select", kIntValueValue}, {9, point, point});
         },
         "Select: mode 9 is not a selection mode; use 0 (window), 1 (crossing) or 5 (all)"},
        {"a polygon mode given to Select",
         [&] {
             // Mode 6 is known to the host but needs an outline, so its text points to the other
             // method, whereas mode 9 above is not known at all.
             InvokeByName(nullptr, set, CallDescriptor{CallKind::Method, "Select", kIntValueValue}, {6, point, point});
         },
         "Select: mode 6 selects by an outline; use SelectByPolygon"},
        {"the first item of an empty set",
         [&] {
             AutomationValue item;
             InvokeByName(&item, set, calls::kSetItemByIndex, {0});
         },
         "Item: index 0 is out of range; the set is empty"},
        {"an index beyond model space",
         [&] {
             AutomationValue item;
             InvokeByName(&item, modelSpace(), calls::kSetItemByIndex, {1000});
         },
         "Item: index 1000 is out of range; model space holds " + std::to_string(drawing().size()) + " objects"},
        {"a point of two numbers",
         [&] {
             InvokeByName(nullptr, modelSpace(), CallDescriptor{CallKind::Method, "AddLine", kTwoValues},
                          {flatPoint, point});
         },
         "AddLine: argument 1 (start point) must be a point, an array of 3 doubles; got 2 elements"},
        {"a circle without radius",
         [&] {
             // Zero is the boundary: the radius must be strictly greater than it.
             InvokeByName(nullptr, modelSpace(), CallDescriptor{CallKind::Method, "AddCircle", kTwoValues},
                          {point, AutomationValue::fromDouble(0)});
         },
         "AddCircle: argument 2 (radius) must be greater than 0; got 0"},
        {"a colour out of range",
         [&] {
             AutomationValue entity;
             // The entity is fetched with the same Item descriptor that the selection sets use.
             // This call has to succeed, since a throw here would carry a different message and
             // fail the row.
             InvokeByName(&entity, modelSpace(), calls::kSetItemByIndex, {0});
             InvokeByName(nullptr, entity, calls::kColorPutByValue, {300});
         },
         "Color: 300 is not a colour number (0 to 256, 256 by layer)"},
        {"bits the host does not know",
         [&] {
             InvokeByName(nullptr, utility(), calls::kInitializeUserInput, {0x1000, "Yes"});
         },
         "InitializeUserInput: argument 1 (bits) holds bits this host does not know: 0x1000"},
        {"an object that is no entity",
         [&] {
             InvokeByName(nullptr, set, CallDescriptor{CallKind::Method, "AddItems", kValue}, {notAnEntity});
         },
         "AddItems: argument 1 (objects) element 0 is not an entity of this drawing"},
        {"a set without name", [&] { newSet(""); }, "Add: a selection set needs a name"},
        {"a prompt longer than a command line",
         [&] {
             // One byte over the limit: 262144 + 1 = 262145, the number in the text. The limit
             // counts bytes, and with an ASCII filler bytes and characters are the same.
             InvokeByName(nullptr, utility(), calls::kGetPointMissingBase,
                          {std::string(drawhost::input::kMaxLineBytes + 1, 'p')});
         },
         "GetPoint: the prompt is 262145 bytes, over the limit of 262144"},
        {"a message longer than a command line",
         [&] {
             InvokeByName(nullptr, utility(), calls::kPrompt, {std::string(drawhost::input::kMaxLineBytes + 1, 'm')});
         },
         "Prompt: the message is 262145 bytes, over the limit of 262144"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_THROW_MSG(row.call(), HostException, row.message);
    }
    // An unknown name fails in the lookup, before any invoke, so there is no refusal text from the
    // host to compare. The expected wording is the client's general one for a method.
    EXPECT_THROW_MSG(InvokeByName(nullptr, utility(), CallDescriptor{CallKind::Method, "Foo"}), AutomationError,
                     "Method 'Foo' not supported by automation object");
}

// The other side of the limit above: texts of exactly a command line's length are shown.
TEST_F(ObjectModel, PromptsOfTheLongestLineReachTheCommandLine) {
    const std::string longest(drawhost::input::kMaxLineBytes, 'p');
    InvokeByName(nullptr, utility(), calls::kPrompt, {longest});
    type("1,2");
    AutomationValue point;
    InvokeByName(&point, utility(), calls::kGetPointMissingBase, {longest});
    // Neither prompt gets a line break of its own, so the two texts run together and are followed
    // directly by the typed answer, which ends the line.
    EXPECT_EQ(m_session.history(), longest + longest + "1,2\n");
}

TEST_F(ObjectModel, InvokeKindsAndNamedArgumentsAreCheckedLikeAStandardServer) {
    AutomationValue set = newSet();
    ole::Variant one = int32Entry(1);
    struct Row {
        const char* name;
        // Points to the values declared in this test, so the set and the entity must outlive the
        // table.
        const AutomationValue* target;
        const char* member;
        // The invoke kind as the dispatch interface numbers it: 1 calls a method, 2 reads a
        // property, 4 writes one. The value 16 in the table is none of these.
        std::uint16_t flags;
        std::vector<ole::Variant> entries;
        std::vector<ole::DispId> named;
        ole::Status status;
        std::string description;
    };
    // Color can be written, so this entity serves the row where the put id is missing. On a
    // read-only property the refusal could not show which rule was broken.
    AutomationValue entity;
    InvokeByName(&entity, modelSpace(), calls::kSetItemByIndex, {0});
    const Row rows[] = {
        {"a read as property get", &set, "Count", 2, {}, {}, ole::status::kOk, ""},
        {"a read as method", &set, "count", 1, {}, {}, ole::status::kOk, ""},
        {"a read-only property written",
         &set,
         "Count",
         4,
         {one},
         {ole::kDispIdPropertyPut},
         ole::status::kException,
         "Count is read-only"},
        {"a method as property get",
         &set,
         "Clear",
         2,
         {},
         {},
         ole::status::kException,
         "Clear is a method; call it with invoke kind 1"},
        {"a write without the put id",
         &entity,
         "Color",
         4,
         {one},
         {},
         ole::status::kException,
         "Color: a property write names its value with the id -3"},
        {"named arguments on a method",
         &set,
         "Clear",
         1,
         {one},
         {7},
         ole::status::kException,
         "Clear: named arguments are not supported"},
        {"an unknown invoke kind",
         &set,
         "Clear",
         16,
         {},
         {},
         ole::status::kException,
         "Clear: invoke kind 16 is not supported"},
        {"an unknown name", &set, "Select0nScreen", 1, {}, {}, ole::status::kUnknownName, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The unknown name, spelt with a zero for the letter O, never reaches the invoke: its
        // status comes from the lookup and its description is empty. The row with "count" in lower
        // case shows that lookup ignores case.
        const RawResult r = rawInvoke(*row.target, row.member, row.flags, row.entries, row.named);
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.description, row.description);
    }

    // A colour written as a 16-bit integer, or as a reference to a variant holding one, is a colour.
    ole::Variant smallint{};
    smallint.vt = vt::kI2;
    smallint.i2 = 3;
    EXPECT_EQ(rawInvoke(entity, "Color", 4, {smallint}, {ole::kDispIdPropertyPut}).status, ole::status::kOk);
    EXPECT_EQ(read(entity, calls::kColorRead).toInt32(), 3);
    // The reference entry stores the address of this variant, so it must stay in scope during the
    // call. Its value 7 differs from the 3 written before, so reading 7 back proves that the
    // second write took effect.
    ole::Variant held = int32Entry(7);
    ole::Variant reference{};
    reference.vt = vt::kByRef | vt::kVariant;
    reference.pvar = &held;
    EXPECT_EQ(rawInvoke(entity, "COLOR", 4, {reference}, {ole::kDispIdPropertyPut}).status, ole::status::kOk);
    EXPECT_EQ(read(entity, calls::kColorRead).toInt32(), 7);
}

TEST_F(ObjectModel, TheCallLogShowsWhatArrivedInPositionOrder) {
    type("10,20");
    AutomationValue point;
    InvokeByName(&point, utility(), calls::kGetPointMissingBase, {"Pick: "});
    // Arguments are logged first position first, so the entry numbers run downwards. The base
    // point left out travels as an error value (type 10) of 2147614724, which is 0x80020004, the
    // standard mark of a missing optional argument. Result type 8197 is 0x2005: an array, 0x2000,
    // of doubles, 5. Sequence number 3 means that two requests came before, so extra calls in
    // front of this one would shift it.
    EXPECT_EQ(m_records.back().json,
              "{\"seq\":3,\"object\":\"Utility\",\"member\":\"GetPoint\",\"invoke\":1,"
              "\"args\":[{\"entry\":1,\"vt\":10,\"value\":2147614724},{\"entry\":0,\"vt\":8,\"value\":\"Pick: \"}],"
              "\"named\":[],\"byrefOut\":[],\"result\":{\"vt\":8197,\"value\":[10,20,0]}}");
    EXPECT_EQ(
        m_records[0].json.rfind("{\"seq\":1,\"object\":\"Application\",\"member\":\"ActiveDocument\",\"invoke\":3,", 0),
        0u);

    // By-reference entries show what they pointed to when the call arrived, and what was written back.
    ole::Dispatch* picked = nullptr;
    AutomationValue pickPoint;
    type("50,50");
    InvokeByName(nullptr, utility(), calls::kGetEntity,
                 {CallArgument::byRef(picked), CallArgument::byRef(pickPoint), "Выделите объект "});
    // The expected entity is found by asking the model directly for what lies at the typed point,
    // independently of the call under test.
    const std::string entityName = "Entity " + model::pickAt(drawing(), {50, 50}, 1.0)->text();
    QJsonObject r = lastRecord();
    const QJsonArray args = r["args"].toArray();
    ASSERT_EQ(args.size(), 3);
    EXPECT_EQ(args[0].toObject()["entry"].toInt(), 2);
    EXPECT_EQ(args[0].toObject()["vt"].toInt(), 0x4009);
    // The reference is logged as it was on arrival, when the pointer was still null. The entity
    // written through it appears under byrefOut below, again with entry number 2.
    EXPECT_TRUE(args[0].toObject()["ref"].toObject()["value"].isNull());
    EXPECT_EQ(args[1].toObject()["vt"].toInt(), 0x400C);
    // Type 0 is an empty variant: the point variable held nothing when the call arrived. After the
    // call the same variable holds an array of doubles, 0x2005.
    EXPECT_EQ(args[1].toObject()["ref"].toObject()["vt"].toInt(), 0);
    EXPECT_EQ(args[2].toObject()["value"].toString().toStdString(), "Выделите объект ");
    const QJsonArray out = r["byrefOut"].toArray();
    ASSERT_EQ(out.size(), 2);
    EXPECT_EQ(out[0].toObject()["entry"].toInt(), 2);
    EXPECT_EQ(out[0].toObject()["value"].toString().toStdString(), entityName);
    EXPECT_EQ(out[1].toObject()["vt"].toInt(), 0x2005);
    EXPECT_EQ(out[1].toObject()["value"].toArray(), (QJsonArray{50, 50, 0}));
    // The pointer was filled with a reference that the caller owns. It is a raw pointer, so
    // nothing else gives that reference back.
    picked->release();

    // The filter's element kinds can be told apart.
    AutomationValue set = newSet();
    AutomationValue types;
    AutomationValue data;
    arcAndCircleFilter(types, data);
    type("");
    InvokeByName(nullptr, set, calls::kSelectOnScreenFiltered, {CallArgument::byRef(types), CallArgument::byRef(data)});
    r = lastRecord();
    const QJsonObject typesRef = r["args"].toArray()[0].toObject()["ref"].toObject();
    EXPECT_EQ(typesRef["vt"].toInt(), 0x2002);
    EXPECT_EQ(typesRef["value"].toArray(), (QJsonArray{-4, 0, 0, -4}));
    const QJsonObject dataRef = r["args"].toArray()[1].toObject()["ref"].toObject();
    EXPECT_EQ(dataRef["vt"].toInt(), 0x200C);
    // Elements of a variant array carry a type each, so they are logged as objects with vt and
    // value. The types array above has one element type for the whole array and lists bare
    // numbers.
    EXPECT_EQ(dataRef["value"].toArray()[0].toObject(), (QJsonObject{{"vt", 8}, {"value", "<or"}}));

    // A write: kind 4 and the named id; a refusal: the exception status and its text.
    AutomationValue entity;
    InvokeByName(&entity, modelSpace(), calls::kSetItemByIndex, {0});
    InvokeByName(nullptr, entity, calls::kColorPutByValue, {1});
    r = lastRecord();
    EXPECT_EQ(r["invoke"].toInt(), 4);
    // The id -3 marks the entry as the value of a property write, the same id whose absence is
    // refused in the invoke test.
    EXPECT_EQ(r["named"].toArray(), (QJsonArray{-3}));
    EXPECT_EQ(r["args"].toArray(), (QJsonArray{QJsonObject{{"entry", 0}, {"vt", 3}, {"value", 1}}}));
    // The set created earlier in this test has the same default name and still exists, so a second
    // one is refused.
    EXPECT_THROW(newSet(), HostException);
    r = lastRecord();
    // Compared as doubles, which hold any 32-bit status exactly, whether it is read as signed or
    // unsigned.
    EXPECT_EQ(r["error"].toObject()["status"].toDouble(), static_cast<double>(ole::status::kException));
    EXPECT_EQ(r["error"].toObject()["description"].toString().toStdString(),
              "Add: a selection set named \"TestSelSet\" already exists");

    // A lookup that fails is a request of its own.
    EXPECT_THROW(InvokeByName(nullptr, set, CallDescriptor{CallKind::Method, "Bogus"}), AutomationError);
    r = lastRecord();
    EXPECT_EQ(r["member"].toString(), "Bogus");
    // No invoke kind can be recorded, because the request ended at the name lookup.
    EXPECT_TRUE(r["invoke"].isNull());
    EXPECT_EQ(r["error"].toObject()["status"].toDouble(), static_cast<double>(ole::status::kUnknownName));

    // One record per request, numbered without gaps; releases add none.
    for (std::size_t i = 0; i < m_records.size(); ++i) {
        EXPECT_EQ(m_records[i].seq, i + 1);
    }
}

TEST_F(ObjectModel, TheCallLogWritesEveryDigitAndAbridgesLargeArrays) {
    auto numbers = [](std::int32_t n) {
        AutomationValue array = automation::createArray({0, n - 1}, vt::kR8);
        for (std::int32_t i = 0; i < n; ++i) {
            automation::storeElement(array, AutomationValue::fromDouble(i), i);
        }
        return array;
    };
    const AutomationValue whole = numbers(static_cast<std::int32_t>(drawhost::objects::kLoggedElements));
    const AutomationValue abridged = numbers(static_cast<std::int32_t>(drawhost::objects::kLoggedElements) + 1);
    // Filled from the back, because entry 5 is the first position and entry 0 the last; the log is
    // expected to list them from 5 down to 0.
    std::vector<ole::Variant> entries(6);
    entries[5].vt = vt::kI8;
    entries[5].i8 = 9007199254740993; // 2^53 + 1: a double would round it
    entries[4].vt = vt::kUI8;
    entries[4].ui8 = 18446744073709551615u;
    entries[3].vt = vt::kCurrency;
    // Currency is a 64-bit integer counting ten-thousandths, so the smallest value,
    // -9223372036854775808, has to be written as -922337203685477.5808 with all four decimals.
    entries[3].i8 = std::numeric_limits<std::int64_t>::min();
    entries[2].vt = vt::kR8;
    // Negative zero is expected to be written as a plain 0, without its sign.
    entries[2].r8 = -0.0;
    entries[1] = whole.variant();
    entries[0] = abridged.variant();
    rawInvoke(utility(), "Prompt", 1, entries); // refused for its argument count, logged all the same

    std::string first;
    for (std::size_t i = 0; i < drawhost::objects::kLoggedElements; ++i) {
        // Builds "0,1,2" and so on up to the logging limit. The list is used twice below: as the
        // full content of the array at the limit, and as the leading part of the array one element
        // longer, which is logged with its true count.
        first += (i == 0 ? "" : ",") + std::to_string(i);
    }
    const std::string& json = m_records.back().json;
    const std::size_t args = json.find("\"args\":");
    ASSERT_NE(args, std::string::npos);
    // Compares the raw text, because parsing the record into JSON numbers could round the very
    // digits under test. The search finds the bracket that closes the argument list, and adding 1
    // keeps that bracket in the piece compared.
    EXPECT_EQ(json.substr(args, json.find("],\"named\"") + 1 - args),
              "\"args\":[{\"entry\":5,\"vt\":20,\"value\":9007199254740993},"
              "{\"entry\":4,\"vt\":21,\"value\":18446744073709551615},"
              "{\"entry\":3,\"vt\":6,\"value\":-922337203685477.5808},"
              "{\"entry\":2,\"vt\":5,\"value\":0},"
              "{\"entry\":1,\"vt\":8197,\"value\":[" +
                  first +
                  "]},"
                  "{\"entry\":0,\"vt\":8197,\"value\":{\"count\":" +
                  std::to_string(drawhost::objects::kLoggedElements + 1) + ",\"first\":[" + first + "]}}]");
}

TEST_F(ObjectModel, DescribeListsEntitiesSetsAndTheCommandLine) {
    AutomationValue set = newSet();
    // The point is expected to hit the first entity of the drawing and no other, since the set's
    // items are compared below with that one handle.
    InvokeByName(nullptr, set, calls::kSelectAtPoint, {UAutoCAD::MakePoint3D(50, 50, 0)});
    InvokeByName(nullptr, utility(), calls::kPrompt, {"Готово"});
    const QJsonObject d = QJsonDocument::fromJson(QByteArray::fromStdString(m_host->describe())).object();
    const QJsonArray entities = d["entities"].toArray();
    ASSERT_EQ(entities.size(), static_cast<qsizetype>(drawing().size()));
    const model::Entity& first = *drawing().begin();
    const QJsonObject line = entities[0].toObject();
    EXPECT_EQ(line["handle"].toString().toStdString(), first.handle.text());
    EXPECT_EQ(line["type"].toString(), "AcDbLine");
    EXPECT_EQ(line["layer"].toString().toStdString(), first.layer);
    EXPECT_EQ(line["color"].toInt(), first.colour);
    // The first entity has to be a line: std::get throws for any other kind of geometry and ends
    // the test.
    const auto& g = std::get<model::LineData>(first.geometry);
    EXPECT_EQ(line["start"].toArray(), (QJsonArray{g.start.x, g.start.y, g.start.z}));
    EXPECT_EQ(line["end"].toArray(), (QJsonArray{g.end.x, g.end.y, g.end.z}));
    // Checks for each arc and polyline that the fields of its kind are there, not what they hold.
    // A drawing without such entities passes this loop unchecked.
    for (const QJsonValue e : entities) {
        const QString type = e.toObject()["type"].toString();
        if (type == "AcDbArc") {
            EXPECT_TRUE(e.toObject().contains("startAngle") && e.toObject().contains("endAngle"));
        } else if (type == "AcDbPolyline") {
            EXPECT_TRUE(e.toObject()["vertices"].isArray());
        }
    }
    EXPECT_EQ(d["selectionSets"].toArray(),
              (QJsonArray{QJsonObject{{"name", "TestSelSet"},
                                      {"items", QJsonArray{QString::fromStdString(first.handle.text())}}}}));
    EXPECT_EQ(d["commandLine"].toString().toStdString(), "Готово");
}

} // namespace
} // namespace objects_test
