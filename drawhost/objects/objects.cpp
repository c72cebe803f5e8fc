// The application, document, model space, selection-set collection and entity objects, the state they
// share, and HostModel.

#include "drawhost/objects/host_objects.h"

#include "drawhost/input/command_language.h"

#include "ole/safearray.h"
#include "ole/string.h"

#include <array>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <utility>

namespace drawhost::objects::detail {

namespace {

std::string inQuotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Selection-set names compare ignoring ASCII case, as a drawing program's do.
bool sameSetName(std::string_view a, std::string_view b) { return ole::equalsAsciiNoCase(a, b); }

// For example, index 5 with one entity gives "index 5 is out of range; model space holds 1
// object"; with a count of 0 the text ends in "model space is empty".
std::string outOfRange(std::int32_t index, std::size_t count, std::string_view holder) {
    std::string text = "index " + std::to_string(index) + " is out of range; " + std::string(holder);
    if (count == 0) {
        return text + " is empty";
    }
    return text + " holds " + std::to_string(count) + (count == 1 ? " object" : " objects");
}

} // namespace

// ---- results ----

ole::Variant objectResult(ole::Dispatch* object) {
    ole::Variant v{};
    v.vt = ole::vt::kDispatch;
    // The result carries a reference of its own, so callers can pass a borrowed pointer such as
    // `set.get()` and keep theirs. A null object gives an object-typed variant holding null, with
    // nothing to count.
    if (object != nullptr) {
        object->addRef();
    }
    v.dispatch = object;
    return v;
}

ole::Variant textResult(std::string_view utf8) {
    ole::Variant v{};
    v.vt = ole::vt::kString;
    // The string is a new allocation that travels with the variant: whoever ends up with the
    // result has to free it, and `utf8` need not outlive this call.
    v.str = ole::allocStringUtf8(utf8);
    return v;
}

ole::Variant int32Result(std::int32_t value) {
    ole::Variant v{};
    v.vt = ole::vt::kI4;
    v.i4 = value;
    return v;
}

ole::Variant doubleResult(double value) {
    ole::Variant v{};
    v.vt = ole::vt::kR8;
    v.r8 = value;
    return v;
}

ole::Variant pointResult(const model::Point3& p) {
    // One dimension of three elements, counted from 0.
    const std::array<ole::SafeArrayBound, 1> bounds{{{3, 0}}};
    ole::SafeArray* array = ole::safeArrayCreate(ole::vt::kR8, bounds);
    // A failed allocation is reported by null, so it is turned into an exception before the
    // elements are written through the pointer.
    if (array == nullptr) {
        throw std::bad_alloc();
    }
    auto* elements = static_cast<double*>(array->data);
    elements[0] = p.x;
    elements[1] = p.y;
    elements[2] = p.z;
    ole::Variant v{};
    // The variant's type has to name the same element type the array was created with, since a
    // reader takes the elements' size and meaning from it.
    v.vt = ole::vt::kArray | ole::vt::kR8;
    v.array = array;
    return v;
}

// ---- state ----

ole::Ref<EntityObject> HostState::entityObject(model::Handle h) {
    // The lookup inserts an empty slot for a handle not met before, and the reference lets the
    // code below fill it in place. Later calls with the same handle then give the same object,
    // until the drawing observer in HostModel's constructor removes the entry.
    auto& slot = entities[h.value()];
    if (!slot) {
        // A handle the drawing does not hold still gets an object, with Line as its kind. Callers
        // that need the right kind must ask while the entity is in the drawing.
        const model::Entity* e = drawing.find(h);
        slot = ole::Ref<EntityObject>::adopt(
            new EntityObject(self, h, e != nullptr ? e->kind() : model::EntityKind::Line));
    }
    return slot;
}

void HostState::show(std::vector<model::Handle> handles) {
    // The comparison includes order: the same handles in another order count as a change and are
    // announced. An equal list stops here, so showing nothing when nothing is shown wakes no
    // observer.
    if (handles == shown) {
        return;
    }
    // Stored before the observers are told, so one that reads `shownSelection()` from its callback
    // gets the new list.
    shown = std::move(handles);
    shownObservers.notify();
}

void HostState::update() {
    // Raised first, so an observer that reads `updateCount()` already sees the update it is being
    // told about.
    ++updates;
    updateObservers.notify();
}

namespace vt = ole::vt;
using ole::Optional;

// ---- model space ----

namespace {

double positiveRadius(const Call& call, std::size_t position) {
    const double radius = call.number(position, "radius");
    // Written as a negation so that NaN is refused as well: every comparison with NaN is false,
    // and a test for `radius <= 0` would let it through.
    if (!(radius > 0)) {
        call.refuse(scode::kArgumentValue,
                    call.argument(position, "radius") + " must be greater than 0; got " + input::formatNumber(radius));
    }
    return radius;
}

// A new entity goes on the current layer (Document.ActiveLayer), as a person's commands put theirs.
void addEntity(Call& call, HostState& state, model::Entity entity) {
    entity.layer = state.drawing.currentLayer();
    // This check comes before the add, so a refusal leaves the drawing as it was. A drawing
    // without file content takes any kind here; with it, an empty answer from `cannotHold` means
    // the kind is accepted.
    if (const auto& file = state.drawing.fileContent()) {
        if (const std::string why = file->cannotHold(entity.kind()); !why.empty()) {
            call.refuse(scode::kRefused, why);
        }
    }
    // The object can be made only after the add, which yields the handle and puts the entity where
    // `entityObject` looks up its kind. Item later gives this same object for the handle as long
    // as its entry stays in the map.
    const model::Handle h = state.drawing.add(std::move(entity));
    call.setResult(objectResult(state.entityObject(h).get()));
}

// The type says only "array of doubles", not how many. It therefore serves both for single points
// and for the coordinate lists of the polylines, whose length `vertexNumbers` checks.
constexpr ole::VarType kPoint = vt::kArray | vt::kR8;

// Like `positiveRadius`, NaN included, but with the argument's name chosen by the caller, so that
// the refusal names the right parameter.
double positiveNumber(const Call& call, std::size_t position, std::string_view what) {
    const double value = call.number(position, what);
    if (!(value > 0)) {
        call.refuse(scode::kArgumentValue,
                    call.argument(position, what) + " must be greater than 0; got " + input::formatNumber(value));
    }
    return value;
}

// Vertices given as groups of `per` numbers, at least two of them.
std::vector<double> vertexNumbers(const Call& call, std::size_t per) {
    std::vector<double> numbers = call.numbers(1, "coordinates");
    // With `per` 2, four numbers pass, two are too few and five leave a remainder of 1. With `per`
    // 3, six pass and eight leave a remainder of 2. The callers step through the list in groups
    // without further bounds checks, so they depend on both conditions.
    if (numbers.size() < 2 * per || numbers.size() % per != 0) {
        call.refuse(scode::kArgumentValue, call.argument(1, "coordinates") + " must hold at least two vertices of " +
                                               std::to_string(per) + " numbers each; got " +
                                               std::to_string(numbers.size()) + " numbers");
    }
    return numbers;
}

} // namespace

// The rows leave the model space object itself unused, because the entities live in the shared
// state's drawing. Each adding row reads and checks all its arguments before it calls `addEntity`,
// which keeps a refused call from leaving a half-made entity behind. A new adding row should keep
// that order.
const KindTable& ModelSpaceObject::kindTable() {
    static const KindTable table = KindTable::of<ModelSpaceObject>(
        "ModelSpace", "The entities of the drawing, in drawing order",
        {
            {1,
             "AddLine",
             kMethod,
             {{"start point", kPoint}, {"end point", kPoint}},
             vt::kDispatch,
             "adds a line from the start point to the end point",
             [](ModelSpaceObject&, Call& call, HostState& state) {
                 model::Entity entity;
                 // Braces evaluate their parts from left to right, so a bad start point is
                 // reported before a bad end point. With parentheses around function arguments the
                 // order would be open.
                 entity.geometry = model::LineData{call.point(1, "start point"), call.point(2, "end point")};
                 addEntity(call, state, std::move(entity));
             }},
            {2,
             "AddCircle",
             kMethod,
             {{"center", kPoint}, {"radius", vt::kR8}},
             vt::kDispatch,
             "adds a circle of the radius around the center",
             [](ModelSpaceObject&, Call& call, HostState& state) {
                 model::Entity entity;
                 entity.geometry = model::CircleData{call.point(1, "center"), positiveRadius(call, 2)};
                 addEntity(call, state, std::move(entity));
             }},
            {3,
             "AddArc",
             kMethod,
             {{"center", kPoint}, {"radius", vt::kR8}, {"start angle", vt::kR8}, {"end angle", vt::kR8}},
             vt::kDispatch,
             "adds an arc counter-clockwise from the start angle to the end angle (radians)",
             [](ModelSpaceObject&, Call& call, HostState& state) {
                 const model::Point3 center = call.point(1, "center");
                 const double radius = positiveRadius(call, 2);
                 model::Entity entity;
                 // The angles are stored as given, and the end may be smaller than the start, as
                 // for an arc that runs across angle 0.
                 entity.geometry =
                     model::ArcData{center, radius, call.number(3, "start angle"), call.number(4, "end angle")};
                 addEntity(call, state, std::move(entity));
             }},
            {4,
             "Count",
             kGet,
             {},
             vt::kI4,
             "how many entities the model space holds",
             [](ModelSpaceObject&, Call& call, HostState& state) {
                 call.setResult(int32Result(static_cast<std::int32_t>(state.drawing.size())));
             }},
            {5,
             "Item",
             kMethod,
             {{"index", vt::kI4}},
             vt::kDispatch,
             "the entity at a 0-based index, in drawing order",
             [](ModelSpaceObject&, Call& call, HostState& state) {
                 const std::int32_t wanted = call.int32(1, "index");
                 // Valid indexes run from 0 to the size less one: with three entities, 0 to 2
                 // pass, while -1 and 3 are refused. This is also what guarantees that the loop
                 // below finds an entity and sets a result.
                 if (wanted < 0 || static_cast<std::size_t>(wanted) >= state.drawing.size()) {
                     call.refuse(scode::kArgumentValue, outOfRange(wanted, state.drawing.size(), "model space"));
                 }
                 // The drawing is walked from its start, so the cost of a call grows with the
                 // index, and a client that reads every entity through Item does work that grows
                 // with the square of the count.
                 std::int32_t i = 0;
                 for (const model::Entity& e : state.drawing) {
                     // The counter is compared before it is raised: for index 2 it is compared as
                     // 0, 1 and 2, and the third entity is returned.
                     if (i++ == wanted) {
                         call.setResult(objectResult(state.entityObject(e.handle).get()));
                         return;
                     }
                 }
             }},
            {6,
             "AddPoint",
             kMethod,
             {{"point", kPoint}},
             vt::kDispatch,
             "adds a point",
             [](ModelSpaceObject&, Call& call, HostState& state) {
                 addEntity(call, state, model::Entity(model::PointData{call.point(1, "point")}));
             }},
            {7,
             "AddText",
             kMethod,
             {{"text", vt::kString}, {"insertion point", kPoint}, {"height", vt::kR8}},
             vt::kDispatch,
             "adds a single-line text from the insertion point, capitals of the height",
             [](ModelSpaceObject&, Call& call, HostState& state) {
                 std::string text = call.text(1, "text");
                 const model::Point3 at = call.point(2, "insertion point");
                 const double height = positiveNumber(call, 3, "height");
                 addEntity(call, state, model::Entity(model::TextData{at, height, 0, std::move(text)}));
             }},
            {8,
             "AddMText",
             kMethod,
             {{"insertion point", kPoint}, {"width", vt::kR8}, {"text", vt::kString}},
             vt::kDispatch,
             "adds a multi-line text (\\P a new line) wrapped at the width (0: no wrapping), its top left at the "
             "point",
             [](ModelSpaceObject&, Call& call, HostState& state) {
                 const model::Point3 at = call.point(1, "insertion point");
                 const double width = call.number(2, "width");
                 // A width of 0 is valid here because it means no wrapping, so `positiveNumber`
                 // would be too strict.
                 if (width < 0) {
                     call.refuse(scode::kArgumentValue,
                                 call.argument(2, "width") + " must be 0 or more; got " + input::formatNumber(width));
                 }
                 model::MTextData m;
                 m.position = at;
                 m.width = width;
                 // The method has no height parameter, so each multi-line text added here starts
                 // with this height.
                 m.height = 2.5;
                 m.text = call.text(3, "text");
                 addEntity(call, state, model::Entity(std::move(m)));
             }},
            {9,
             "AddLightWeightPolyline",
             kMethod,
             {{"coordinates", kPoint}},
             vt::kDispatch,
             "adds a light-weight polyline through the vertices given as x, y pairs (at least two)",
             [](ModelSpaceObject&, Call& call, HostState& state) {
                 const std::vector<double> xy = vertexNumbers(call, 2);
                 model::PolylineData p;
                 // The numbers 0, 0, 10, 0, 10, 5 become the vertices (0, 0), (10, 0) and (10, 5).
                 // Reading `i + 1` stays in range because `vertexNumbers` accepted only whole
                 // pairs.
                 for (std::size_t i = 0; i < xy.size(); i += 2) {
                     p.vertices.push_back({xy[i], xy[i + 1], 0});
                 }
                 addEntity(call, state, model::Entity(std::move(p)));
             }},
            {10,
             "AddPolyline",
             kMethod,
             {{"coordinates", kPoint}},
             vt::kDispatch,
             "adds a polyline of the older form through the vertices given as x, y, z triples (at least two; "
             "the first z for all)",
             [](ModelSpaceObject&, Call& call, HostState& state) {
                 const std::vector<double> xyz = vertexNumbers(call, 3);
                 model::Polyline2dData p;
                 // The path has one elevation, taken from the first vertex. For 0, 0, 5, 10, 0, 7
                 // it is 5, and the second vertex's 7 is dropped. At least six numbers are
                 // present, so index 2 exists.
                 p.path.elevation = xyz[2];
                 for (std::size_t i = 0; i < xyz.size(); i += 3) {
                     p.path.vertices.push_back({xyz[i], xyz[i + 1], 0});
                 }
                 addEntity(call, state, model::Entity(std::move(p)));
             }},
            {11,
             "AddEllipse",
             kMethod,
             {{"center", kPoint}, {"major axis", kPoint}, {"radius ratio", vt::kR8}},
             vt::kDispatch,
             "adds a whole ellipse: the major axis runs from the centre to one end, the ratio is minor over major "
             "(above 0, at most 1)",
             [](ModelSpaceObject&, Call& call, HostState& state) {
                 const model::Point3 center = call.point(1, "center");
                 const model::Point3 axis = call.point(2, "major axis");
                 const double ratio = call.number(3, "radius ratio");
                 // Only x and y of the axis are kept below, so an axis such as (0, 0, 4) is
                 // refused too: flattened, it would have no length or direction.
                 if (axis.x == 0 && axis.y == 0) {
                     call.refuse(scode::kArgumentValue,
                                 call.argument(2, "major axis") + " cannot be 0 in the XY plane");
                 }
                 // The negated range also catches NaN. A ratio of exactly 1 is allowed and makes a
                 // circle.
                 if (!(ratio > 0 && ratio <= 1)) {
                     call.refuse(scode::kArgumentValue, call.argument(3, "radius ratio") +
                                                            " must be above 0 and at most 1; got " +
                                                            input::formatNumber(ratio));
                 }
                 // The axis loses its z here, and the last two values, 0 and 2π, are what make the
                 // ellipse whole.
                 addEntity(
                     call, state,
                     model::Entity(model::EllipseData{center, {axis.x, axis.y, 0}, ratio, 0, 2 * std::numbers::pi}));
             }},
            {12,
             "InsertBlock",
             kMethod,
             {{"insertion point", kPoint},
              {"name", vt::kString},
              {"x scale", vt::kR8},
              {"y scale", vt::kR8},
              {"z scale", vt::kR8},
              {"rotation", vt::kR8}},
             vt::kDispatch,
             "adds a reference to a block the drawing's references use, scaled (not 0) and turned (radians) about "
             "its base point",
             [](ModelSpaceObject&, Call& call, HostState& state) {
                 model::InsertData insert;
                 insert.position = call.point(1, "insertion point");
                 const std::string name = call.text(2, "name");
                 // Only blocks listed by `blocksOf` can be inserted, and the first whose name
                 // matches, ignoring ASCII case, is taken.
                 for (const auto& block : blocksOf(state.drawing)) {
                     if (ole::equalsAsciiNoCase(block->name, name)) {
                         insert.block = block;
                         break;
                     }
                 }
                 // The next step dereferences the block, so the code relies on `refuse` not
                 // returning.
                 if (insert.block == nullptr) {
                     call.refuse(scode::kArgumentValue,
                                 "the drawing's references use no block named " + inQuotes(name));
                 }
                 // The block's own spelling is stored, not the caller's: asking for "DOOR" when
                 // the block is "Door" records "Door".
                 insert.blockName = insert.block->name;
                 const std::array<double*, 3> scales = {&insert.xScale, &insert.yScale, &insert.zScale};
                 const std::array<const char*, 3> names = {"x scale", "y scale", "z scale"};
                 // The three scales are arguments 3 to 5, so `i` 0 reads "x scale" from argument 3
                 // and `i` 2 reads "z scale" from argument 5. The pointers and names must stay in
                 // the same order as the row's parameters.
                 for (std::size_t i = 0; i < 3; ++i) {
                     *scales[i] = call.number(3 + i, names[i]);
                     // Only zero is refused; negative scales pass.
                     if (*scales[i] == 0) {
                         call.refuse(scode::kArgumentValue, call.argument(3 + i, names[i]) + " cannot be 0");
                     }
                 }
                 insert.rotation = call.number(6, "rotation");
                 addEntity(call, state, model::Entity(std::move(insert)));
             }},
        });
    return table;
}

// ---- selection-set collection ----

const KindTable& SelectionSetsObject::kindTable() {
    // The position of a set in `state.sets` is its index for Item, so adding at the end leaves the
    // indexes of the existing sets unchanged.
    static const KindTable table = KindTable::of<SelectionSetsObject>(
        "SelectionSets", "The drawing's named selection sets, in the order added",
        {
            {1,
             "Add",
             kMethod,
             {{"name", vt::kString}},
             vt::kDispatch,
             "adds an empty selection set; its name must be new (ASCII case ignored)",
             [](SelectionSetsObject&, Call& call, HostState& state) {
                 const std::string name = call.text(1, "name");
                 if (name.empty()) {
                     call.refuse(scode::kArgumentValue, "a selection set needs a name");
                 }
                 for (const auto& set : state.sets) {
                     if (sameSetName(set->name(), name)) {
                         // The message quotes the existing set's spelling, which may differ in
                         // case from the name asked for.
                         call.refuse(scode::kRefused,
                                     "a selection set named " + inQuotes(set->name()) + " already exists");
                     }
                 }
                 // The collection keeps its own reference, so the set lives on after the client
                 // releases the one it is given as a result.
                 state.sets.push_back(ole::Ref<SelectionSetObject>::adopt(new SelectionSetObject(state.self, name)));
                 call.setResult(objectResult(state.sets.back().get()));
             }},
            {2,
             "Item",
             kMethod,
             {{"name or index", vt::kVariant}},
             vt::kDispatch,
             "the set of this name, or at this 0-based index",
             [](SelectionSetsObject&, Call& call, HostState& state) {
                 // A string is taken as a name even if it looks like a number: "2" looks for a set
                 // named 2, not for index 2. Whether the argument was supplied is asked before its
                 // value is read.
                 if (call.supplied(1) && call.value(1).vt == ole::vt::kString) {
                     const std::string name = call.text(1, "name");
                     for (const auto& set : state.sets) {
                         if (sameSetName(set->name(), name)) {
                             call.setResult(objectResult(set.get()));
                             return;
                         }
                     }
                     call.refuse(scode::kArgumentValue, "no selection set is named " + inQuotes(name));
                 }
                 // Anything that is not a string, a missing argument included, is left to `int32`
                 // to convert or refuse.
                 const std::int32_t i = call.int32(1, "name or index");
                 if (i < 0 || static_cast<std::size_t>(i) >= state.sets.size()) {
                     call.refuse(scode::kArgumentValue, outOfRange(i, state.sets.size(), "the collection"));
                 }
                 call.setResult(objectResult(state.sets[static_cast<std::size_t>(i)].get()));
             }},
            {3,
             "Count",
             kGet,
             {},
             vt::kI4,
             "how many selection sets there are",
             [](SelectionSetsObject&, Call& call, HostState& state) {
                 call.setResult(int32Result(static_cast<std::int32_t>(state.sets.size())));
             }},
        });
    return table;
}

} // namespace drawhost::objects::detail

namespace drawhost::objects {

using detail::HostState;

// Makes the shared state first, then the objects that exist once per host, and last the observer
// that keeps the sets, the entity objects and the shown selection in step with the drawing.
HostModel::HostModel(model::Drawing drawing, input::InputSession& session, HostSettings settings)
    : m_state(std::make_shared<HostState>(std::move(drawing), session, std::move(settings))) {
    HostState& s = *m_state;
    // Entity objects and selection sets made later are given the state through `self`, so it must
    // be set before anything can ask for one.
    s.self = m_state;
    s.application = ole::Ref<detail::ApplicationObject>::adopt(new detail::ApplicationObject(m_state));
    s.document = ole::Ref<detail::DocumentObject>::adopt(new detail::DocumentObject(m_state));
    s.utility = ole::Ref<detail::UtilityObject>::adopt(new detail::UtilityObject(m_state));
    s.modelSpace = ole::Ref<detail::ModelSpaceObject>::adopt(new detail::ModelSpaceObject(m_state));
    s.selectionSets = ole::Ref<detail::SelectionSetsObject>::adopt(new detail::SelectionSetsObject(m_state));
    s.documents = ole::Ref<detail::DocumentsObject>::adopt(new detail::DocumentsObject(m_state));
    s.layers = ole::Ref<detail::LayersObject>::adopt(new detail::LayersObject(m_state));
    s.blocks = ole::Ref<detail::BlocksObject>::adopt(new detail::BlocksObject(m_state));
    // A drawing replaced as a whole (a file opened in the window) has handles of its own: what the sets
    // and entity objects held means nothing in it. An erased entity's object is let go too, so erasing
    // leaves nothing behind: a client that still holds it keeps it until its release.
    s.drawingObserver = s.drawing.subscribe([&s](const model::Change& change) {
        // The event source hears of the change first, before the entity objects are let go below.
        // The observer holds the state by reference, and its subscription is kept in that same
        // state.
        s.events.entityChanged(change);
        s.show({}); // what was shown may be gone or changed: the person's eyes go to the change
        if (change.kind == model::ChangeKind::Reset) {
            // The sets themselves stay, with their names and positions; only their contents are
            // emptied, so a client's set object remains usable with the new drawing.
            for (const auto& set : s.sets) {
                set->clearItems();
            }
            s.entities.clear();
        } else if (change.kind == model::ChangeKind::Erased) {
            // The key is the one `entityObject` uses. Should the same handle appear again, a new
            // object is made for it, distinct from one a client may still hold.
            s.entities.erase(change.handle.value());
        }
    });
}

HostModel::~HostModel() = default;

ole::Ref<ole::Dispatch> HostModel::application() const {
    // `share` is used rather than `adopt` because the state keeps its own reference to the
    // application object and the caller needs another.
    return ole::Ref<ole::Dispatch>::share(m_state->application.get());
}

model::Drawing& HostModel::drawing() { return m_state->drawing; }
const model::Drawing& HostModel::drawing() const { return m_state->drawing; }
model::History& HostModel::history() { return m_state->history; }
input::InputSession& HostModel::session() const { return m_state->session; }
CallLog& HostModel::callLog() { return m_state->log; }
EventSource& HostModel::events() { return m_state->events; }
const HostSettings& HostModel::settings() const { return m_state->settings; }
const std::string& HostModel::documentName() const { return m_state->settings.documentName; }
// Changes the name alone; the document path stays as it is. `setDocumentFile` is the one that sets
// both together.
void HostModel::setDocumentName(std::string name) { m_state->settings.documentName = std::move(name); }
const std::string& HostModel::documentPath() const { return m_state->documentPath; }
const std::vector<std::string>& HostModel::lostOnSave() const { return m_state->lostOnSave; }

void HostModel::setDocumentFile(std::string path, std::vector<std::string> lostOnSave) {
    // The name is the last part of the path: "drawings/plan.dxf" gives "plan.dxf". An empty path
    // leaves the name as it was but still clears the stored path. The name has to be taken before
    // `path` is moved from.
    if (!path.empty()) {
        m_state->settings.documentName = std::filesystem::path(path).filename().string();
    }
    m_state->documentPath = std::move(path);
    m_state->lostOnSave = std::move(lostOnSave);
}

HostModel::ProgramHooks& HostModel::programHooks() { return m_state->hooks; }

// Ends what a departed client left open, its undo mark and its batch. The caller's name is
// compared for each separately, because the two may belong to different clients and another
// client's must stay open.
void HostModel::callerGone(const std::string& caller) {
    if (m_state->undoMark && m_state->undoMarkCaller == caller) {
        m_state->undoMark.reset();
    }
    if (m_state->batch && m_state->batch->caller == caller) {
        m_state->batch.reset();
    }
}

std::string HostModel::batchCaller() const { return m_state->batch ? m_state->batch->caller : std::string(); }

namespace detail {

// Opens a batch for the current caller. It lasts until `batch` is reset, as `callerGone` does, and
// holds the event batch and the undo step for all that time.
void HostState::openBatch() {
    Batch opened;
    // Raised before use: counting from 0, the first batch has id 1, which leaves 0 free to mean
    // "no batch" in `batchOfCaller`.
    opened.id = ++batchesOpened;
    opened.caller = currentCaller();
    opened.events = std::make_unique<EventSource::Batch>(events);
    opened.step = std::make_unique<model::History::Step>(history);
    // Assigned last, so if making the event batch or the undo step throws, `batch` is unchanged
    // and the parts already made are released with the local.
    batch = std::move(opened);
}

// Gives 0 both when no batch is open and when the open one belongs to another caller.
std::uint64_t HostState::batchOfCaller() const { return batch && batch->caller == currentCaller() ? batch->id : 0; }

} // namespace detail

std::string HostModel::kindOf(ole::Dispatch* object) {
    // The cast gives null for a null pointer and for an object that is not one of the host's, and
    // both then yield an empty kind name.
    const auto* host = dynamic_cast<const detail::HostObject*>(object);
    return host != nullptr ? host->kindName() : std::string();
}

std::vector<const ole::TypeDescription*> objectModelKinds() {
    std::vector<const ole::TypeDescription*> out;
    for (const detail::KindTable* kind : detail::allKindTables()) {
        // The descriptions belong to tables that live in function statics, so the pointers stay
        // valid after this list is gone.
        out.push_back(&kind->description());
    }
    return out;
}

std::string objectModelPage() { return detail::referencePage(); }

const ole::TypeDescription* HostModel::typeOf(ole::Dispatch* object) {
    const auto* host = dynamic_cast<const detail::HostObject*>(object);
    // The result points into the kind's table, so it is shared by the objects of that kind and
    // must not be freed. Null means the object is not the host's own.
    return host != nullptr ? &host->table().description() : nullptr;
}

void HostModel::setCallerSource(std::function<std::string()> source) { m_state->caller = std::move(source); }

// The list is built anew on each call, in the order that SelectionSets.Item counts, with each
// set's items worked out against the present drawing.
std::vector<HostModel::SelectionSetView> HostModel::selectionSets() const {
    std::vector<SelectionSetView> out;
    for (const auto& set : m_state->sets) {
        out.push_back({set->name(), set->items(m_state->drawing)});
    }
    return out;
}

// This refers to the live list, which `show` replaces, so a caller that needs the handles beyond
// the next change has to copy them.
const std::vector<model::Handle>& HostModel::shownSelection() const { return m_state->shown; }

model::Subscription HostModel::onShownSelection(UpdateObserver observer) {
    return m_state->shownObservers.subscribe(std::move(observer));
}

std::uint64_t HostModel::updateCount() const { return m_state->updates; }

model::Subscription HostModel::onUpdate(UpdateObserver observer) {
    return m_state->updateObservers.subscribe(std::move(observer));
}

} // namespace drawhost::objects
