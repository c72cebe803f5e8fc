// The members of entities: what every entity has (handle, layer, colour, linetype, visibility, the
// placements, the bounding box), then each kind's geometry, one table per kind. Every write is one
// drawing change inside the call's undo step; the placements are model::place (transform.h).

#include "drawhost/objects/host_objects.h"

#include "drawhost/input/command_language.h"
#include "drawhost/model/geometry.h"
#include "drawhost/model/properties.h"
#include "drawhost/model/transform.h"

#include "ole/safearray.h"
#include "ole/string.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <numbers>
#include <optional>
#include <utility>

namespace drawhost::objects::detail {

namespace {

namespace vt = ole::vt;
using model::Point3;
using ole::Optional;

// A point and a list of numbers share one variant type, an array of doubles. The two names only
// tell the reader of a row which of them is meant.
constexpr ole::VarType kPoint = vt::kArray | vt::kR8;
constexpr ole::VarType kDoubles = vt::kArray | vt::kR8;
constexpr double kPi = std::numbers::pi;

using EntityRow = Row<EntityObject>;

// The OLE boolean is a 16-bit number in which true has all bits set, so true is written as -1 and
// not as 1; a client that compares with its own True relies on that.
ole::Variant boolResult(bool value) {
    ole::Variant v{};
    v.vt = vt::kBool;
    v.boolean = value ? -1 : 0;
    return v;
}

// Gives the numbers as a one-dimensional array with lower bound 0. An empty vector gives an array
// of 0 elements, not a null array, so a client can still ask for its bounds.
ole::Variant doublesResult(const std::vector<double>& values) {
    const std::array<ole::SafeArrayBound, 1> bounds{{{static_cast<std::uint32_t>(values.size()), 0}}};
    ole::SafeArray* array = ole::safeArrayCreate(vt::kR8, bounds);
    // A null array means the memory could not be had. It is raised as bad_alloc here, before the
    // copy below writes through array->data.
    if (array == nullptr) {
        throw std::bad_alloc();
    }
    std::copy(values.begin(), values.end(), static_cast<double*>(array->data));
    ole::Variant v{};
    // The variant takes the array over, and nothing here frees it; whoever clears the variant
    // frees the array with it.
    v.vt = vt::kArray | vt::kR8;
    v.array = array;
    return v;
}

// The array holds a reference of its own to each object, so the caller may drop its references
// once this returns. The pointers must not be null, since each is used to call addRef.
ole::Variant objectsResult(const std::vector<ole::Dispatch*>& objects) {
    const std::array<ole::SafeArrayBound, 1> bounds{{{static_cast<std::uint32_t>(objects.size()), 0}}};
    ole::SafeArray* array = ole::safeArrayCreate(vt::kDispatch, bounds);
    if (array == nullptr) {
        throw std::bad_alloc();
    }
    auto* elements = static_cast<ole::Dispatch**>(array->data);
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // Destroying an array of kDispatch releases its elements. Without this addRef that release
        // would take away a reference the array never had.
        objects[i]->addRef();
        elements[i] = objects[i];
    }
    ole::Variant v{};
    v.vt = vt::kArray | vt::kDispatch;
    v.array = array;
    return v;
}

// Numbers in refusal texts go through the formatter of the command language, so that a client
// reads them in the form in which the input side writes them.
std::string number(double v) { return input::formatNumber(v); }

// The entity a member works on; a refusal when it has been erased meanwhile.
const model::Entity& liveEntity(const Call& call, const HostState& state, model::Handle handle) {
    // An entity object holds a handle and not the entity, so the lookup is made anew on each call.
    // That is how an object that outlives its entity is noticed.
    const model::Entity* entity = state.drawing.find(handle);
    if (entity == nullptr) {
        call.refuse(scode::kRefused, "the entity " + handle.text() + " has been erased");
    }
    // Reached with a null pointer if refuse returned, so this and the other checks in these
    // members rely on refuse leaving by an exception. The reference leads into the drawing itself:
    // a member that changes geometry works on a copy and hands that back.
    return *entity;
}

// An entity on a locked layer is read and selected, never changed: every put and each method that
// changes it is refused before it runs.
bool changesEntity(std::string_view method) {
    // The names must match the method names in the rows letter for letter. A new method that
    // changes an entity has to be added here, and the array's size with it, or it would run on a
    // locked layer. Copy and Mirror count as changes although they add a new entity and leave this
    // one as it is.
    static constexpr std::array<std::string_view, 7> kChanging{"Delete",      "Move",   "Copy",    "Rotate",
                                                               "ScaleEntity", "Mirror", "SetBulge"};
    return std::find(kChanging.begin(), kChanging.end(), method) != kChanging.end();
}

// Given to each entity table together with changesEntity (see EntityObject::kindTable), so the
// members themselves do not test their own layer. It asks the drawing at the time of the call, so
// unlocking the layer takes effect at once. An erased entity is refused by liveEntity first.
void refuseLockedEntity(EntityObject& self, Call& call, HostState& state) {
    const model::Entity& entity = liveEntity(call, state, self.handle());
    if (state.drawing.isLayerLocked(entity.layer)) {
        call.refuse(scode::kRefused, "the entity " + self.handle().text() + " is on the locked layer \"" +
                                         entity.layer + "\"; unlock the layer to change it");
    }
}

// The geometry as the type of one kind. Data must be the type of the kind whose table the row
// stands in: std::get throws std::bad_variant_access on any other, which is a programming error
// and not a refusal the client could act on.
template <class Data>
const Data& geometryOf(const Call& call, const HostState& state, model::Handle handle) {
    return std::get<Data>(liveEntity(call, state, handle).geometry);
}

// The entity placed by t (a copy of it), or the refusal that says why it cannot be.
model::Entity placedOrRefused(const Call& call, const model::Entity& e, const model::Affine& t,
                              model::Placing placing = model::Placing::InPlace) {
    // The placed entity is a new value and the drawing is not touched here. The caller stores it
    // only after this has returned, so a refused placement leaves the drawing as it was. Only
    // PlacementRefused becomes a refusal to the client; other exceptions pass on.
    try {
        return placing == model::Placing::Copy ? model::placedCopy(e, t) : model::placed(e, t);
    } catch (const model::PlacementRefused& refused) {
        call.refuse(scode::kRefused, refused.what());
    }
}

// Returns the value it has checked, so that a call can stand inside an expression. The text in
// what opens the message and should name the argument or property.
double positive(const Call& call, double value, std::string_view what) {
    // Written as "not greater than" so that NaN is refused too: a comparison with NaN is false,
    // and value <= 0 would let it through.
    if (!(value > 0)) {
        call.refuse(scode::kArgumentValue, std::string(what) + " must be greater than 0; got " + number(value));
    }
    return value;
}

// A placed copy (placedCopy), added at the end.
ole::Dispatch* addCopy(HostState& state, model::Entity copy) {
    // The copy has to be in the drawing before its object can be asked for, because add gives the
    // handle that entityObject looks it up by.
    const model::Handle h = state.drawing.add(std::move(copy));
    return state.entityObject(h).get();
}

// A linetype a client may give: by layer, by block, continuous, or one the drawing's file defines (so
// the saved file's linetype table holds it). The spelling kept is the file's own; "" is by layer.
std::string linetypeOf(const Call& call, const HostState& state, const std::string& asked) {
    // The answer carries the spelling to store, which may differ from the one asked for; that is
    // why the text in asked is not stored itself.
    if (std::optional<std::string> linetype = model::linetypeNamed(state.drawing, asked)) {
        return std::move(*linetype);
    }
    call.refuse(scode::kArgumentValue, "the drawing has no linetype \"" + asked +
                                           "\" (ByLayer, ByBlock, Continuous, or one its file defines)");
}

// The rows every entity has. Ids 1 to 7 are those of drawlink's time and never move.
std::vector<EntityRow> commonRows() {
    // The shared rows use ids 1 to 16 and the rows of each kind start at 100, so the two lists can
    // be joined without an id occurring twice. A new shared row has to take a free id below 100.
    return {
        {1,
         "ObjectName",
         kGet,
         {},
         vt::kString,
         "the entity's class name, e.g. \"AcDbLine\"",
         [](EntityObject& self, Call& call, HostState& state) {
             // The class name is worked out from the kind of geometry held and is not a stored
             // text, so it cannot disagree with the geometry.
             call.setResult(textResult(model::objectName(liveEntity(call, state, self.handle()).geometry)));
         }},
        {2,
         "EntityName",
         kGet,
         {},
         vt::kString,
         "the same as ObjectName",
         [](EntityObject& self, Call& call, HostState& state) {
             call.setResult(textResult(model::objectName(liveEntity(call, state, self.handle()).geometry)));
         }},
        {3,
         "Handle",
         kGet,
         {},
         vt::kString,
         "the entity's handle, hexadecimal",
         [](EntityObject& self, Call& call, HostState& state) {
             // Called for its refusal alone. The handle is known to the object itself, so without
             // this line an erased entity would still answer with it.
             liveEntity(call, state, self.handle());
             call.setResult(textResult(self.handle().text()));
         }},
        {4,
         "Layer",
         kGetPut,
         {},
         vt::kString,
         "the name of the entity's layer (a new name makes the layer)",
         [](EntityObject& self, Call& call, HostState& state) {
             const model::Entity& entity = liveEntity(call, state, self.handle());
             if (!call.isWrite()) {
                 call.setResult(textResult(entity.layer));
                 return;
             }
             const ole::Variant v = call.writtenValue();
             // The type and the length are tested together: a number, a missing value and "" are
             // all refused with the same message. An entity must not end up on a layer without a
             // name.
             if (v.vt != ole::vt::kString || ole::stringLength(v.str) == 0) {
                 call.refuse(scode::kArgumentKind, "the layer must be a non-empty text; got type " + describeType(v));
             }
             std::string layer = ole::utf16ToUtf8(ole::stringView(v.str));
             // This is the lock of the layer the entity is to go to. The lock of the layer it is
             // on now has already been tested by refuseLockedEntity before this action runs.
             if (state.drawing.isLayerLocked(layer)) {
                 call.refuse(scode::kRefused,
                             "the layer \"" + layer + "\" is locked; unlock it to move entities onto it");
             }
             state.drawing.setLayer(self.handle(), std::move(layer));
         }},
        {5,
         "Color",
         kGetPut,
         {},
         vt::kI4,
         "the colour number: 0 by block, 1 to 255, 256 by layer",
         [](EntityObject& self, Call& call, HostState& state) {
             const model::Entity& entity = liveEntity(call, state, self.handle());
             if (!call.isWrite()) {
                 call.setResult(int32Result(entity.colour));
                 return;
             }
             // The conversion comes first and refuses what is not a whole number of this size; the
             // range test below then sees a plain integer. For example, 256 passes as by layer and
             // 257 is refused.
             const std::int32_t colour = call.int32Of(call.writtenValue(), "the colour");
             if (!model::colour::isValid(colour)) {
                 call.refuse(scode::kArgumentValue,
                             std::to_string(colour) + " is not a colour number (0 to 256, 256 by layer)");
             }
             state.drawing.setColour(self.handle(), colour);
         }},
        {6,
         "Update",
         kMethod,
         {},
         vt::kVoid,
         "repaints the window",
         [](EntityObject& self, Call& call, HostState& state) {
             // The repaint concerns the whole window and not this entity, but an object whose
             // entity is gone must still refuse rather than repaint and seem to have worked.
             liveEntity(call, state, self.handle());
             state.update();
         }},
        {7,
         "Delete",
         kMethod,
         {},
         vt::kVoid,
         "erases the entity from the drawing",
         [](EntityObject& self, Call& call, HostState& state) {
             // A second Delete through the same object is refused here. The object outlives the
             // entity, and from then on each of its members that goes through liveEntity answers
             // with the same refusal.
             liveEntity(call, state, self.handle());
             state.drawing.erase(self.handle());
         }},
        {8,
         "Linetype",
         kGetPut,
         {},
         vt::kString,
         "the linetype's name: ByLayer, ByBlock, Continuous, or one the drawing's file defines",
         [](EntityObject& self, Call& call, HostState& state) {
             const model::Entity& entity = liveEntity(call, state, self.handle());
             if (!call.isWrite()) {
                 // An entity without a linetype of its own holds an empty name, which is shown to
                 // the client as ByLayer. A write goes the other way through linetypeOf, where ""
                 // is also accepted as by layer.
                 call.setResult(textResult(entity.linetype.empty() ? "ByLayer" : entity.linetype));
                 return;
             }
             state.drawing.setLinetype(self.handle(), linetypeOf(call, state, call.writtenText()));
         }},
        {9,
         "Visible",
         kGetPut,
         {},
         vt::kBool,
         "whether the entity is drawn (an invisible one is kept and saved)",
         [](EntityObject& self, Call& call, HostState& state) {
             const model::Entity& entity = liveEntity(call, state, self.handle());
             if (!call.isWrite()) {
                 // The flag belongs to the entity alone. The state of its layer is not looked at,
                 // so the answer can be true for an entity on a layer that is not shown.
                 call.setResult(boolResult(entity.visible));
                 return;
             }
             state.drawing.setVisible(self.handle(), call.writtenBoolean());
         }},
        {10,
         "Move",
         kMethod,
         {{"from point", kPoint}, {"to point", kPoint}},
         vt::kVoid,
         "moves the entity by the displacement from the first point to the second",
         [](EntityObject& self, Call& call, HostState& state) {
             // The entity is fetched before the arguments are read, so an erased entity is
             // reported ahead of a bad point.
             const model::Entity& entity = liveEntity(call, state, self.handle());
             const Point3 from = call.point(1, "from point");
             const Point3 to = call.point(2, "to point");
             // Only the x and y of the displacement are used. From (1, 2, 0) to (4, 6, 9) the
             // entity moves by 3 and 4, and the 9 has no effect. The placed entity keeps its
             // handle and takes the old one's place through replace.
             state.drawing.replace(placedOrRefused(call, entity, model::translation(to.x - from.x, to.y - from.y)));
         }},
        {11,
         "Copy",
         kMethod,
         {},
         vt::kDispatch,
         "adds a copy of the entity in the same place and returns it",
         [](EntityObject& self, Call& call, HostState& state) {
             const model::Entity& entity = liveEntity(call, state, self.handle());
             // A default Affine stands for no displacement, turn or scaling. Placing::Copy is what
             // sends the call to placedCopy, which makes an entity fit to be added as a new one;
             // placed is meant for replacing the entity itself.
             model::Entity copy = placedOrRefused(call, entity, model::Affine{}, model::Placing::Copy);
             call.setResult(objectResult(addCopy(state, std::move(copy))));
         }},
        {12,
         "Rotate",
         kMethod,
         {{"base point", kPoint}, {"angle", vt::kR8}},
         vt::kVoid,
         "turns the entity about the base point by the angle (radians, counter-clockwise)",
         [](EntityObject& self, Call& call, HostState& state) {
             const model::Entity& entity = liveEntity(call, state, self.handle());
             // Both arguments are read while the transform is built, before the drawing is
             // changed, so a bad point or angle refuses the call with nothing done.
             const model::Affine t = model::rotationAbout(call.point(1, "base point"), call.number(2, "angle"));
             state.drawing.replace(placedOrRefused(call, entity, t));
         }},
        {13,
         "ScaleEntity",
         kMethod,
         {{"base point", kPoint}, {"factor", vt::kR8}},
         vt::kVoid,
         "scales the entity about the base point by the factor (greater than 0)",
         [](EntityObject& self, Call& call, HostState& state) {
             const model::Entity& entity = liveEntity(call, state, self.handle());
             const Point3 base = call.point(1, "base point");
             // The factor is checked here and not left to the placement, so the client is told
             // which argument was wrong. A negative factor, which would turn the entity through
             // the base point, is refused as well; 0.5 halves the entity and 2 doubles it.
             const double factor = positive(call, call.number(2, "factor"), call.argument(2, "factor"));
             state.drawing.replace(placedOrRefused(call, entity, model::scalingAbout(base, factor)));
         }},
        {14,
         "Mirror",
         kMethod,
         {{"first point", kPoint}, {"second point", kPoint}},
         vt::kDispatch,
         "adds the entity's mirror image across the line through the two points and returns it",
         [](EntityObject& self, Call& call, HostState& state) {
             const model::Entity& entity = liveEntity(call, state, self.handle());
             const Point3 a = call.point(1, "first point");
             const Point3 b = call.point(2, "second point");
             // Two equal points give no direction to mirror across. Only x and y are compared
             // because the line lies in the XY plane: (1, 1, 0) and (1, 1, 5) count as the same
             // point. The test is exact, so points that differ by a very small amount are
             // accepted.
             if (a.x == b.x && a.y == b.y) {
                 call.refuse(scode::kArgumentValue, "the two points of the mirror line are the same point");
             }
             // The entity itself stays as it is; the mirrored copy is added as a new entity. If
             // the geometry cannot be mirrored, the refusal comes before anything is added.
             model::Entity mirrored = placedOrRefused(call, entity, model::mirrorAcross(a, b), model::Placing::Copy);
             call.setResult(objectResult(addCopy(state, std::move(mirrored))));
         }},
        {15,
         "GetBoundingBox",
         kMethod,
         {{"min point", vt::kByRef | vt::kVariant}, {"max point", vt::kByRef | vt::kVariant}},
         vt::kVoid,
         "writes the corners of the smallest box around the entity into the two variables",
         [](EntityObject& self, Call& call, HostState& state) {
             const model::Entity& entity = liveEntity(call, state, self.handle());
             // Both variables are tested before either is written, so a wrong second argument does
             // not leave the client with only the first corner filled in. The type given is what
             // will be written, an array of doubles.
             call.expectWritable(1, "min point", vt::kByRef | vt::kArray | vt::kR8);
             call.expectWritable(2, "max point", vt::kByRef | vt::kArray | vt::kR8);
             const model::Box box = model::boundingBox(entity.geometry);
             // An empty box has no usable corners to give out. The test stands before the two
             // writes, so the client's variables keep their old values when the call is refused.
             if (box.isEmpty()) {
                 call.refuse(scode::kRefused, "the entity " + self.handle().text() + " covers no area");
             }
             // The box is flat and holds x and y only; the z of both corners is given as 0
             // whatever height the entity lies at.
             call.writePoint(1, {box.minX, box.minY, 0});
             call.writePoint(2, {box.maxX, box.maxY, 0});
         }},
        {16,
         "Highlight",
         kMethod,
         {{"on", vt::kBool}},
         vt::kVoid,
         "shows the entity highlighted in the window (true) or as it is (false)",
         [](EntityObject& self, Call& call, HostState& state) {
             liveEntity(call, state, self.handle());
             // show takes a whole list of entities and not a change to one. True passes a list of
             // this entity alone, and false passes an empty list, so neither call names entities
             // that were highlighted through another object.
             if (call.boolean(1, "on")) {
                 state.show({self.handle()});
             } else {
                 state.show({});
             }
         }},
    };
}

// A point property of a kind: read it, or write it into a copy of the geometry.
template <class Data>
void pointProperty(EntityObject& self, Call& call, HostState& state, Point3 Data::*member) {
    // The member pointer says which field is meant, so one body serves the start of a line, the
    // centre of a circle and the position of a text alike.
    const Data& data = geometryOf<Data>(call, state, self.handle());
    if (!call.isWrite()) {
        call.setResult(pointResult(data.*member));
        return;
    }
    // The new value goes into a copy and the whole geometry is handed over at the end. If
    // writtenPoint refuses the value, the drawing has not been touched, and a write that succeeds
    // is a single change to undo.
    Data changed = data;
    changed.*member = call.writtenPoint();
    state.drawing.setGeometry(self.handle(), std::move(changed));
}

// A number property: read it, or write it (checked by `check`, which may refuse).
template <class Data>
void numberProperty(EntityObject& self, Call& call, HostState& state, double Data::*member,
                    double (*check)(const Call&, double) = nullptr) {
    // Data is given by the caller and must fit the row's kind, as geometryOf asks. A row without a
    // check accepts whatever number writtenNumber lets through, which is right for angles.
    const Data& data = geometryOf<Data>(call, state, self.handle());
    if (!call.isWrite()) {
        call.setResult(doubleResult(data.*member));
        return;
    }
    Data changed = data;
    const double value = call.writtenNumber();
    // The check returns the number to store, or refuses and does not return. It is a plain
    // function pointer, so a lambda passed for it cannot capture; that is why the call is handed
    // to it.
    changed.*member = check != nullptr ? check(call, value) : value;
    state.drawing.setGeometry(self.handle(), std::move(changed));
}

// The text is stored as it was written. No length or content is tested here, so an empty text is
// not refused by this function.
template <class Data>
void textProperty(EntityObject& self, Call& call, HostState& state, std::string Data::*member) {
    const Data& data = geometryOf<Data>(call, state, self.handle());
    if (!call.isWrite()) {
        call.setResult(textResult(data.*member));
        return;
    }
    Data changed = data;
    changed.*member = call.writtenText();
    state.drawing.setGeometry(self.handle(), std::move(changed));
}

// Brings positive into the form numberProperty wants for its check. The message names the property
// through call.member(), so one function serves the radius of circles and arcs and the height of
// texts.
double positiveValue(const Call& call, double value) {
    return positive(call, value, "the value of " + std::string(call.member()));
}

// Start and end are the only stored values; length, angle and delta are worked out from them on
// each read, so they follow a write to either point without further steps and cannot be written
// themselves.
std::vector<EntityRow> lineRows() {
    return {
        {100,
         "StartPoint",
         kGetPut,
         {},
         kPoint,
         "where the line starts",
         [](EntityObject& self, Call& call, HostState& state) {
             pointProperty<model::LineData>(self, call, state, &model::LineData::start);
         }},
        {101,
         "EndPoint",
         kGetPut,
         {},
         kPoint,
         "where the line ends",
         [](EntityObject& self, Call& call, HostState& state) {
             pointProperty<model::LineData>(self, call, state, &model::LineData::end);
         }},
        {102,
         "Length",
         kGet,
         {},
         vt::kR8,
         "the line's length",
         [](EntityObject& self, Call& call, HostState& state) {
             // Not kept anywhere, so there is nothing to bring up to date when a line is moved or
             // one of its ends is written.
             call.setResult(doubleResult(model::length(geometryOf<model::LineData>(call, state, self.handle()))));
         }},
        {103,
         "Angle",
         kGet,
         {},
         vt::kR8,
         "the direction from start to end (radians, 0 to 2 pi)",
         [](EntityObject& self, Call& call, HostState& state) {
             call.setResult(doubleResult(model::angle(geometryOf<model::LineData>(call, state, self.handle()))));
         }},
        {104,
         "Delta",
         kGet,
         {},
         kPoint,
         "the end point less the start point",
         [](EntityObject& self, Call& call, HostState& state) {
             const auto& l = geometryOf<model::LineData>(call, state, self.handle());
             // The difference keeps its sign and its z: from (5, 2, 0) to (1, 5, 0) it is (-4, 3,
             // 0).
             call.setResult(pointResult({l.end.x - l.start.x, l.end.y - l.start.y, l.end.z - l.start.z}));
         }},
    };
}

// A circle's measure, read or written (the radius follows from it).
void circleMeasure(EntityObject& self, Call& call, HostState& state, double (*of)(double radius),
                   double (*radiusOf)(double measure)) {
    // Only the radius is stored. The function in of turns it into the measure for a read, and
    // radiusOf turns a written measure back; the two must undo each other, or a client would read
    // back another value than it wrote.
    const auto& c = geometryOf<model::CircleData>(call, state, self.handle());
    if (!call.isWrite()) {
        call.setResult(doubleResult(of(c.radius)));
        return;
    }
    model::CircleData changed = c;
    // The measure is checked before it is converted, so radiusOf gets a value above 0. For the
    // area this keeps a negative number away from the square root. The centre is carried over by
    // the copy.
    changed.radius = radiusOf(positiveValue(call, call.writtenNumber()));
    state.drawing.setGeometry(self.handle(), changed);
}

std::vector<EntityRow> circleRows() {
    return {
        {100,
         "Center",
         kGetPut,
         {},
         kPoint,
         "the circle's centre",
         [](EntityObject& self, Call& call, HostState& state) {
             pointProperty<model::CircleData>(self, call, state, &model::CircleData::center);
         }},
        {101,
         "Radius",
         kGetPut,
         {},
         vt::kR8,
         "the radius (greater than 0)",
         [](EntityObject& self, Call& call, HostState& state) {
             // Writes the stored radius directly, while the three rows below reach the same field
             // by way of circleMeasure. A change through any of the four shows in the others at
             // the next read.
             numberProperty<model::CircleData>(self, call, state, &model::CircleData::radius, positiveValue);
         }},
        {102,
         "Diameter",
         kGetPut,
         {},
         vt::kR8,
         "twice the radius",
         [](EntityObject& self, Call& call, HostState& state) {
             // A written diameter of 10 stores a radius of 5, and the next read gives 2 * 5 = 10
             // again.
             circleMeasure(
                 self, call, state, [](double r) { return 2 * r; }, [](double d) { return d / 2; });
         }},
        {103,
         "Area",
         kGetPut,
         {},
         vt::kR8,
         "the area it encloses",
         [](EntityObject& self, Call& call, HostState& state) {
             // The inverse of pi * r * r. An area of 4 pi, about 12.566, gives sqrt(4) and so a
             // radius of 2. A value that has been through the square root may read back with a
             // difference in its last digits.
             circleMeasure(
                 self, call, state, [](double r) { return kPi * r * r; }, [](double a) { return std::sqrt(a / kPi); });
         }},
        {104,
         "Circumference",
         kGetPut,
         {},
         vt::kR8,
         "the length of the circle",
         [](EntityObject& self, Call& call, HostState& state) {
             // A written circumference of 6 pi, about 18.85, is divided by 2 pi and stores a
             // radius of 3.
             circleMeasure(
                 self, call, state, [](double r) { return 2 * kPi * r; }, [](double c) { return c / (2 * kPi); });
         }},
    };
}

// The arc is stored as centre, radius and two angles, which can be written. Its length and end
// points follow from these and are read only, since a new end point alone would not say which of
// the stored values should change.
std::vector<EntityRow> arcRows() {
    return {
        {100,
         "Center",
         kGetPut,
         {},
         kPoint,
         "the arc's centre",
         [](EntityObject& self, Call& call, HostState& state) {
             pointProperty<model::ArcData>(self, call, state, &model::ArcData::center);
         }},
        {101,
         "Radius",
         kGetPut,
         {},
         vt::kR8,
         "the radius (greater than 0)",
         [](EntityObject& self, Call& call, HostState& state) {
             numberProperty<model::ArcData>(self, call, state, &model::ArcData::radius, positiveValue);
         }},
        {102,
         "StartAngle",
         kGetPut,
         {},
         vt::kR8,
         "where the arc starts (radians; it runs counter-clockwise)",
         [](EntityObject& self, Call& call, HostState& state) {
             // No check is passed, because an angle may have any sign and size. The number is
             // handed on as written; nothing in this row brings it into the range 0 to 2 pi.
             numberProperty<model::ArcData>(self, call, state, &model::ArcData::startAngle);
         }},
        {103,
         "EndAngle",
         kGetPut,
         {},
         vt::kR8,
         "where the arc ends (radians)",
         [](EntityObject& self, Call& call, HostState& state) {
             // The two angles are written one at a time, so between two such puts the arc runs
             // from the new start to the old end. Since the arc runs counter-clockwise, exchanging
             // the angles gives the other part of the circle and not the same arc reversed.
             numberProperty<model::ArcData>(self, call, state, &model::ArcData::endAngle);
         }},
        {104,
         "ArcLength",
         kGet,
         {},
         vt::kR8,
         "the length along the arc",
         [](EntityObject& self, Call& call, HostState& state) {
             call.setResult(doubleResult(model::arcLength(geometryOf<model::ArcData>(call, state, self.handle()))));
         }},
        {105,
         "StartPoint",
         kGet,
         {},
         kPoint,
         "the point where the arc starts",
         [](EntityObject& self, Call& call, HostState& state) {
             // Worked out from the centre, radius and start angle, unlike the StartPoint of a
             // line, which is a stored value and can be written.
             call.setResult(pointResult(model::startPoint(geometryOf<model::ArcData>(call, state, self.handle()))));
         }},
        {106,
         "EndPoint",
         kGet,
         {},
         kPoint,
         "the point where the arc ends",
         [](EntityObject& self, Call& call, HostState& state) {
             call.setResult(pointResult(model::endPoint(geometryOf<model::ArcData>(call, state, self.handle()))));
         }},
    };
}

// Lays the vertices out flat as x, y, x, y: the vertices (0, 0) and (10, 5) become 0, 0, 10, 5.
// Bulges are not part of the list and have to be read through GetBulge. The older polylines use
// this function too.
std::vector<double> xyOf(const model::PolylineData& p) {
    std::vector<double> out;
    // Two numbers for each vertex, so the vector gets its full size once and does not grow in the
    // loop.
    out.reserve(2 * p.vertices.size());
    for (const auto& v : p.vertices) {
        out.push_back(v.x);
        out.push_back(v.y);
    }
    return out;
}

// The vertex of a 0-based index, or a refusal that names the count.
std::size_t vertexIndex(const Call& call, const model::PolylineData& p) {
    // The index is taken from the first argument, so a row that calls this must declare its index
    // first, as Coordinate, GetBulge and SetBulge do.
    const std::int32_t i = call.int32(1, "index");
    // Negative numbers are turned away before the cast to an unsigned type. With 3 vertices the
    // indexes 0 to 2 pass and 3 is refused; a polyline without vertices refuses every index.
    if (i < 0 || static_cast<std::size_t>(i) >= p.vertices.size()) {
        call.refuse(scode::kArgumentValue, "index " + std::to_string(i) + " is out of range; the polyline has " +
                                               std::to_string(p.vertices.size()) + " vertices");
    }
    return static_cast<std::size_t>(i);
}

std::vector<EntityRow> lightPolylineRows() {
    return {
        {100,
         "Coordinates",
         kGetPut,
         {},
         kDoubles,
         "the vertices as x, y pairs (at least two vertices; a new count drops the bulges)",
         [](EntityObject& self, Call& call, HostState& state) {
             const auto& p = geometryOf<model::PolylineData>(call, state, self.handle());
             if (!call.isWrite()) {
                 call.setResult(doublesResult(xyOf(p)));
                 return;
             }
             const std::vector<double> xy = call.writtenNumbers();
             // Two vertices make four numbers, the least that gives a segment, and an odd count
             // would leave an x without its y. So 2 numbers and 5 numbers are refused, while 4 and
             // 6 are accepted.
             if (xy.size() < 4 || xy.size() % 2 != 0) {
                 call.refuse(scode::kArgumentValue,
                             "the coordinates must be x, y pairs of at least two vertices; got " +
                                 std::to_string(xy.size()) + " numbers");
             }
             // Copying the whole polyline first keeps what the coordinates do not speak of, such
             // as whether it is closed.
             model::PolylineData changed = p;
             // Compared with p and not with changed, whose vertices are resized on the next line.
             const bool sameCount = xy.size() / 2 == p.vertices.size();
             changed.vertices.resize(xy.size() / 2);
             for (std::size_t i = 0; i < changed.vertices.size(); ++i) {
                 // A bulge belongs to the segment after a vertex, so it is kept only while the
                 // vertices still correspond one to one. Six numbers written to a polyline of 3
                 // vertices keep its bulges; eight numbers make 4 vertices, all with bulge 0. The
                 // condition also keeps p.vertices[i] from being read past its end when the count
                 // grows.
                 changed.vertices[i] = {xy[2 * i], xy[2 * i + 1], sameCount ? p.vertices[i].bulge : 0};
             }
             state.drawing.setGeometry(self.handle(), std::move(changed));
         }},
        {101,
         "Coordinate",
         kGetPut,
         {{"index", vt::kI4}},
         kDoubles,
         "one vertex (0-based) as x, y",
         [](EntityObject& self, Call& call, HostState& state) {
             const auto& p = geometryOf<model::PolylineData>(call, state, self.handle());
             // Checked ahead of the test for a write, so a read and a write with a bad index are
             // refused in the same way.
             const std::size_t i = vertexIndex(call, p);
             if (!call.isWrite()) {
                 call.setResult(doublesResult({p.vertices[i].x, p.vertices[i].y}));
                 return;
             }
             const std::vector<double> xy = call.writtenNumbers();
             // Three numbers are accepted so that a client can pass an ordinary point; the third,
             // its z, is then not used.
             if (xy.size() != 2 && xy.size() != 3) {
                 call.refuse(scode::kArgumentValue,
                             "a vertex is x, y (or a point); got " + std::to_string(xy.size()) + " numbers");
             }
             model::PolylineData changed = p;
             // Only x and y are replaced, so the vertex keeps its bulge. The segments on both
             // sides of it change with it.
             changed.vertices[i].x = xy[0];
             changed.vertices[i].y = xy[1];
             state.drawing.setGeometry(self.handle(), std::move(changed));
         }},
        {102,
         "Closed",
         kGetPut,
         {},
         vt::kBool,
         "whether a segment joins the last vertex to the first",
         [](EntityObject& self, Call& call, HostState& state) {
             const auto& p = geometryOf<model::PolylineData>(call, state, self.handle());
             if (!call.isWrite()) {
                 // The model holds an enumeration and not a flag, so the boolean the client sees
                 // is translated in both directions here.
                 call.setResult(boolResult(p.closure == model::Closure::Closed));
                 return;
             }
             // Only the closure changes. No vertex is added to close the polyline, so Coordinates
             // gives the same list before and after.
             model::PolylineData changed = p;
             changed.closure = call.writtenBoolean() ? model::Closure::Closed : model::Closure::Open;
             state.drawing.setGeometry(self.handle(), std::move(changed));
         }},
        {103,
         "Length",
         kGet,
         {},
         vt::kR8,
         "the length along its segments, arcs included",
         [](EntityObject& self, Call& call, HostState& state) {
             call.setResult(doubleResult(model::length(geometryOf<model::PolylineData>(call, state, self.handle()))));
         }},
        {104,
         "Area",
         kGet,
         {},
         vt::kR8,
         "the area it encloses (an open one as if closed)",
         [](EntityObject& self, Call& call, HostState& state) {
             // The closure of the polyline is not asked here: the same call is made for an open
             // and a closed one, and an open one gets an area instead of a refusal.
             call.setResult(doubleResult(model::area(geometryOf<model::PolylineData>(call, state, self.handle()))));
         }},
        {105,
         "GetBulge",
         kMethod,
         {{"index", vt::kI4}},
         vt::kR8,
         "the bulge of the segment from a vertex (0-based) to the next: tan(sweep / 4), 0 straight, above 0 "
         "counter-clockwise",
         [](EntityObject& self, Call& call, HostState& state) {
             const auto& p = geometryOf<model::PolylineData>(call, state, self.handle());
             // The bulge of a half circle is tan(pi / 4) = 1, and of a quarter circle tan(pi / 8),
             // about 0.414; the sign gives the side. The last vertex is accepted as well, although
             // an open polyline has no segment after it.
             call.setResult(doubleResult(p.vertices[vertexIndex(call, p)].bulge));
         }},
        {106,
         "SetBulge",
         kMethod,
         {{"index", vt::kI4}, {"bulge", vt::kR8}},
         vt::kVoid,
         "sets the bulge of the segment from a vertex (0-based) to the next",
         [](EntityObject& self, Call& call, HostState& state) {
             const auto& p = geometryOf<model::PolylineData>(call, state, self.handle());
             // The index is checked before the copy is made and written to. SetBulge is a method
             // and not a put, so it is kept off locked layers only by its name standing in
             // changesEntity.
             const std::size_t i = vertexIndex(call, p);
             model::PolylineData changed = p;
             // Changes this one segment. A later write of Coordinates keeps the value only when
             // the number of vertices stays the same.
             changed.vertices[i].bulge = call.number(2, "bulge");
             state.drawing.setGeometry(self.handle(), std::move(changed));
         }},
    };
}

// Coordinates is a single point here, with its z, and not a list of x, y pairs as in the polylines
// that have a member of the same name.
std::vector<EntityRow> pointRows() {
    return {
        {100,
         "Coordinates",
         kGetPut,
         {},
         kPoint,
         "where the point lies",
         [](EntityObject& self, Call& call, HostState& state) {
             pointProperty<model::PointData>(self, call, state, &model::PointData::position);
         }},
    };
}

// A single-line text is described by its stored values alone, so each row passes a field to one of
// the shared property functions. Only the height has a check, because a text of height 0 or less
// cannot be drawn.
std::vector<EntityRow> textRows() {
    return {
        {100,
         "TextString",
         kGetPut,
         {},
         vt::kString,
         "the text",
         [](EntityObject& self, Call& call, HostState& state) {
             textProperty<model::TextData>(self, call, state, &model::TextData::text);
         }},
        {101,
         "InsertionPoint",
         kGetPut,
         {},
         kPoint,
         "the left end of the text's base line",
         [](EntityObject& self, Call& call, HostState& state) {
             pointProperty<model::TextData>(self, call, state, &model::TextData::position);
         }},
        {102,
         "Height",
         kGetPut,
         {},
         vt::kR8,
         "the height of its capitals (greater than 0)",
         [](EntityObject& self, Call& call, HostState& state) {
             numberProperty<model::TextData>(self, call, state, &model::TextData::height, positiveValue);
         }},
        {103,
         "Rotation",
         kGetPut,
         {},
         vt::kR8,
         "the direction of its base line (radians)",
         [](EntityObject& self, Call& call, HostState& state) {
             numberProperty<model::TextData>(self, call, state, &model::TextData::rotation);
         }},
    };
}

// The ids repeat those of the single-line text, but 102 is the width here and the height there. An
// id has its meaning only within the table of one kind.
std::vector<EntityRow> mtextRows() {
    return {
        {100,
         "TextString",
         kGetPut,
         {},
         vt::kString,
         "the text with its formatting codes (\\P a new line)",
         [](EntityObject& self, Call& call, HostState& state) {
             // The formatting codes are neither read nor removed: a client gets the raw text and
             // must write the codes itself if they are to stay.
             textProperty<model::MTextData>(self, call, state, &model::MTextData::text);
         }},
        {101,
         "InsertionPoint",
         kGetPut,
         {},
         kPoint,
         "where the text's attachment point lies",
         [](EntityObject& self, Call& call, HostState& state) {
             pointProperty<model::MTextData>(self, call, state, &model::MTextData::position);
         }},
        {102,
         "Width",
         kGetPut,
         {},
         vt::kR8,
         "the width it wraps at (0: no wrapping)",
         [](EntityObject& self, Call& call, HostState& state) {
             numberProperty<model::MTextData>(self, call, state, &model::MTextData::width, [](const Call& c, double w) {
                 // 0 has a meaning of its own here, no wrapping, so positiveValue cannot be used:
                 // it would refuse it. A width of 0 passes and -1 is refused.
                 if (w < 0) {
                     c.refuse(scode::kArgumentValue, "the width must be 0 or more; got " + number(w));
                 }
                 return w;
             });
         }},
    };
}

// A write of a block reference's placement; refused for one with attributes: they are texts of their
// own, which only a placement as a whole (Move, Rotate, ScaleEntity, Mirror) takes along unchanged.
void referenceWrite(EntityObject& self, Call& call, HostState& state, void (*change)(model::InsertData&, Call&)) {
    // Reads do not come through here, so a reference with attributes can still be asked for its
    // position, scales and rotation.
    const auto& i = geometryOf<model::InsertData>(call, state, self.handle());
    // The attributes have positions of their own in the drawing. If only the insertion point were
    // changed, from (0, 0) to (10, 0) say, the block would move and its attribute texts would stay
    // behind.
    if (!i.attributes.empty()) {
        call.refuse(scode::kRefused, "a reference with attributes is placed by Move, Rotate, ScaleEntity or "
                                     "Mirror, which take its attributes along");
    }
    model::InsertData changed = i;
    // The change works on the copy and may refuse the value. The drawing is written only after it
    // has returned.
    change(changed, call);
    state.drawing.setGeometry(self.handle(), std::move(changed));
}

// The field is a template argument and not a parameter, so each scaleFactor<...> is a plain
// function that can stand in a row as it is. The lambda below can use Member without capturing it,
// as the function pointer of referenceWrite requires.
template <double model::InsertData::*Member>
void scaleFactor(EntityObject& self, Call& call, HostState& state) {
    if (!call.isWrite()) {
        call.setResult(doubleResult(geometryOf<model::InsertData>(call, state, self.handle()).*Member));
        return;
    }
    referenceWrite(self, call, state, [](model::InsertData& i, Call& c) {
        const double f = c.writtenNumber();
        // A factor of 0 would flatten the block along that axis, and the placement could not be
        // undone by scaling again. Negative factors are accepted; -1 mirrors the block along the
        // axis.
        if (f == 0) {
            c.refuse(scode::kArgumentValue, "a scale factor cannot be 0");
        }
        i.*Member = f;
    });
}

std::vector<EntityRow> referenceRows() {
    return {
        {100,
         "Name",
         kGet,
         {},
         vt::kString,
         "the name of the block it shows",
         [](EntityObject& self, Call& call, HostState& state) {
             // The name is read only: the members of a reference place the block it shows, and
             // none of them exchanges that block for another.
             call.setResult(textResult(geometryOf<model::InsertData>(call, state, self.handle()).blockName));
         }},
        {101,
         "InsertionPoint",
         kGetPut,
         {},
         kPoint,
         "where the block's base point lies",
         [](EntityObject& self, Call& call, HostState& state) {
             if (!call.isWrite()) {
                 call.setResult(pointResult(geometryOf<model::InsertData>(call, state, self.handle()).position));
                 return;
             }
             // The lambda has no captures because referenceWrite takes a function pointer; it gets
             // the copy to change and the call to read the value from.
             referenceWrite(self, call, state, [](model::InsertData& i, Call& c) { i.position = c.writtenPoint(); });
         }},
        {102,
         "XScaleFactor",
         kGetPut,
         {},
         vt::kR8,
         "the block's scale along its x axis (not 0)",
         scaleFactor<&model::InsertData::xScale>},
        {103,
         "YScaleFactor",
         kGetPut,
         {},
         vt::kR8,
         "the block's scale along its y axis (not 0)",
         scaleFactor<&model::InsertData::yScale>},
        {104,
         "ZScaleFactor",
         kGetPut,
         {},
         vt::kR8,
         "the block's scale along its z axis (not 0)",
         scaleFactor<&model::InsertData::zScale>},
        {105,
         "Rotation",
         kGetPut,
         {},
         vt::kR8,
         "the turn of the block about its base point (radians)",
         [](EntityObject& self, Call& call, HostState& state) {
             if (!call.isWrite()) {
                 call.setResult(doubleResult(geometryOf<model::InsertData>(call, state, self.handle()).rotation));
                 return;
             }
             // This sets the rotation to the written angle, while the method Rotate adds a turn to
             // the present placement and accepts a base point anywhere.
             referenceWrite(self, call, state, [](model::InsertData& i, Call& c) { i.rotation = c.writtenNumber(); });
         }},
        {106,
         "GetAttributes",
         kMethod,
         {},
         vt::kArray | vt::kDispatch,
         "the reference's attributes, in file order",
         [](EntityObject& self, Call& call, HostState& state) {
             const auto& i = geometryOf<model::InsertData>(call, state, self.handle());
             // This vector holds the references that keep the new objects alive until
             // objectsResult has taken its own for the array. When it is destroyed at the end of
             // the call, the array's references are the ones that remain.
             std::vector<ole::Ref<AttributeObject>> made;
             std::vector<ole::Dispatch*> objects;
             for (std::size_t k = 0; k < i.attributes.size(); ++k) {
                 // An attribute object keeps the handle of the reference and the position k in its
                 // list, not the values, so it reads the drawing afresh at each call. adopt takes
                 // over the reference that new starts with; adding another would leave the object
                 // alive for good.
                 made.push_back(ole::Ref<AttributeObject>::adopt(new AttributeObject(state.self, self.handle(), k)));
                 objects.push_back(made.back().get());
             }
             // A reference without attributes gives an array of 0 elements and not a refusal, so a
             // client can loop over the result without a test.
             call.setResult(objectsResult(objects));
         }},
    };
}

std::vector<EntityRow> ellipseRows() {
    return {
        {100,
         "Center",
         kGetPut,
         {},
         kPoint,
         "the ellipse's centre",
         [](EntityObject& self, Call& call, HostState& state) {
             pointProperty<model::EllipseData>(self, call, state, &model::EllipseData::center);
         }},
        {101,
         "MajorAxis",
         kGetPut,
         {},
         kPoint,
         "from the centre to one end of the major axis (not 0)",
         [](EntityObject& self, Call& call, HostState& state) {
             // Written out here and not passed to pointProperty, because the value needs a test
             // and its z is set before it is stored.
             const auto& e = geometryOf<model::EllipseData>(call, state, self.handle());
             if (!call.isWrite()) {
                 call.setResult(pointResult(e.majorAxis));
                 return;
             }
             const Point3 axis = call.writtenPoint();
             // Only x and y are tested, since z is dropped below: (0, 0, 5) would leave an axis
             // without length or direction and is refused.
             if (axis.x == 0 && axis.y == 0) {
                 call.refuse(scode::kArgumentValue, "the major axis cannot be 0 in the XY plane");
             }
             model::EllipseData changed = e;
             // The ellipse is kept in the XY plane. The ratio is not changed, so the minor axis
             // follows the major one: with a ratio of 0.5, writing (10, 0, 0) gives half axes of
             // 10 and 5.
             changed.majorAxis = {axis.x, axis.y, 0};
             state.drawing.setGeometry(self.handle(), changed);
         }},
        {102,
         "RadiusRatio",
         kGetPut,
         {},
         vt::kR8,
         "the minor axis over the major one (above 0, at most 1)",
         [](EntityObject& self, Call& call, HostState& state) {
             numberProperty<model::EllipseData>(
                 self, call, state, &model::EllipseData::ratio, [](const Call& c, double r) {
                     // A ratio of 1 is a circle and is allowed; above 1 the major axis would be
                     // the shorter one, so 1.5 is refused. The test is written as a negation so
                     // that NaN fails it too.
                     if (!(r > 0 && r <= 1)) {
                         c.refuse(scode::kArgumentValue,
                                  "the radius ratio must be above 0 and at most 1; got " + number(r));
                     }
                     return r;
                 });
         }},
    };
}

// The kinds that are only read.
std::vector<EntityRow> polyline2dRows() {
    // The path inside this kind is a polyline of the same type as the light-weight one, so xyOf
    // and the length function serve both. The rows have kGet only; the geometry cannot be written
    // through them.
    return {
        {100,
         "Coordinates",
         kGet,
         {},
         kDoubles,
         "the vertices as x, y pairs",
         [](EntityObject& self, Call& call, HostState& state) {
             call.setResult(doublesResult(xyOf(geometryOf<model::Polyline2dData>(call, state, self.handle()).path)));
         }},
        {101,
         "Closed",
         kGet,
         {},
         vt::kBool,
         "whether a segment joins the last vertex to the first",
         [](EntityObject& self, Call& call, HostState& state) {
             call.setResult(boolResult(geometryOf<model::Polyline2dData>(call, state, self.handle()).path.closure ==
                                       model::Closure::Closed));
         }},
        {102,
         "Length",
         kGet,
         {},
         vt::kR8,
         "the length along its segments, arcs included",
         [](EntityObject& self, Call& call, HostState& state) {
             call.setResult(
                 doubleResult(model::length(geometryOf<model::Polyline2dData>(call, state, self.handle()).path)));
         }},
    };
}

// One table body for solids, traces and faces. Quad has to have a member named corners that can be
// run through as points.
template <class Quad>
std::vector<EntityRow> cornerRows() {
    return {
        {100,
         "Coordinates",
         kGet,
         {},
         kDoubles,
         "its four corners as x, y, z, as the file stores them",
         [](EntityObject& self, Call& call, HostState& state) {
             std::vector<double> out;
             for (const Point3& c : geometryOf<Quad>(call, state, self.handle()).corners) {
                 // The z is included here, unlike in the polylines, because the corners need not
                 // lie at one height. Four corners give 12 numbers, and a client has to step
                 // through them in threes.
                 out.insert(out.end(), {c.x, c.y, c.z});
             }
             call.setResult(doublesResult(out));
         }},
    };
}

// The rows give the size of the spline's data and not the points themselves. A spline can have
// control points, fit points or both, so either count may be 0.
std::vector<EntityRow> splineRows() {
    return {
        {100,
         "Degree",
         kGet,
         {},
         vt::kI4,
         "the degree of its curve",
         [](EntityObject& self, Call& call, HostState& state) {
             call.setResult(int32Result(geometryOf<model::SplineData>(call, state, self.handle()).degree));
         }},
        {101,
         "NumberOfControlPoints",
         kGet,
         {},
         vt::kI4,
         "how many control points it has",
         [](EntityObject& self, Call& call, HostState& state) {
             // The variant holds a signed 32-bit number, so the size is converted explicitly.
             call.setResult(int32Result(static_cast<std::int32_t>(
                 geometryOf<model::SplineData>(call, state, self.handle()).controlPoints.size())));
         }},
        {102,
         "NumberOfFitPoints",
         kGet,
         {},
         vt::kI4,
         "how many fit points it has",
         [](EntityObject& self, Call& call, HostState& state) {
             call.setResult(int32Result(static_cast<std::int32_t>(
                 geometryOf<model::SplineData>(call, state, self.handle()).fitPoints.size())));
         }},
    };
}

// The pattern is given by its name alone, and the boundary by the number of its loops; neither can
// be written.
std::vector<EntityRow> hatchRows() {
    return {
        {100,
         "PatternName",
         kGet,
         {},
         vt::kString,
         "the name of its pattern (SOLID for a filled one)",
         [](EntityObject& self, Call& call, HostState& state) {
             call.setResult(textResult(geometryOf<model::HatchData>(call, state, self.handle()).pattern));
         }},
        {101,
         "NumberOfLoops",
         kGet,
         {},
         vt::kI4,
         "how many boundary loops it has",
         [](EntityObject& self, Call& call, HostState& state) {
             call.setResult(int32Result(
                 static_cast<std::int32_t>(geometryOf<model::HatchData>(call, state, self.handle()).loops.size())));
         }},
    };
}

std::vector<EntityRow> dimensionRows() {
    return {
        {100,
         "Measurement",
         kGet,
         {},
         vt::kR8,
         "the measured value as the file stores it",
         [](EntityObject& self, Call& call, HostState& state) {
             // Nothing is measured here. The value is the one held with the dimension, so a client
             // that needs the present distance has to work it out from the geometry itself.
             call.setResult(doubleResult(geometryOf<model::DimensionData>(call, state, self.handle()).measurement));
         }},
        {101,
         "TextOverride",
         kGet,
         {},
         vt::kString,
         "the text shown in place of the measurement (empty: none)",
         [](EntityObject& self, Call& call, HostState& state) {
             // An empty text means that the measurement itself is shown, so a client should test
             // for it before using this in place of Measurement.
             call.setResult(textResult(geometryOf<model::DimensionData>(call, state, self.handle()).text));
         }},
    };
}

// Ties a kind of the model to what clients see of it: the name, the help text and the function
// that makes its own rows. The shared rows are not part of it; they are added when the table is
// built.
struct KindEntry {
    model::EntityKind kind;
    const char* name;
    const char* help;
    // A function and not a finished list, so the rows are made when the tables are first asked for
    // and can then be moved into them.
    std::vector<EntityRow> (*rows)();
};

// Each kind an entity can have needs an entry here, or kindTable throws for it. The order is the
// order of entityKindTables. "Read only" in a help text concerns the rows of the kind itself; the
// shared rows, such as Layer and Visible, are added to these kinds too.
const KindEntry kEntityKinds[] = {
    {model::EntityKind::Line, "Line", "a line of the model space", lineRows},
    {model::EntityKind::Arc, "Arc", "an arc of the model space", arcRows},
    {model::EntityKind::Circle, "Circle", "a circle of the model space", circleRows},
    {model::EntityKind::Polyline, "LightWeightPolyline", "a light-weight polyline (LWPOLYLINE)", lightPolylineRows},
    {model::EntityKind::Point, "Point", "a point of the model space", pointRows},
    {model::EntityKind::Text, "Text", "a single-line text", textRows},
    {model::EntityKind::Polyline2d, "Polyline", "a polyline of the older form (POLYLINE; its geometry is read only)",
     polyline2dRows},
    {model::EntityKind::Insert, "BlockReference", "a reference to a block", referenceRows},
    {model::EntityKind::Ellipse, "Ellipse", "an ellipse or elliptic arc", ellipseRows},
    {model::EntityKind::Spline, "Spline", "a spline (read only)", splineRows},
    {model::EntityKind::MText, "MText", "a multi-line text", mtextRows},
    {model::EntityKind::Hatch, "Hatch", "a hatch (read only)", hatchRows},
    {model::EntityKind::Dimension, "Dimension", "a dimension (read only)", dimensionRows},
    {model::EntityKind::Solid, "Solid", "a filled quadrilateral (SOLID; its geometry is read only)",
     cornerRows<model::SolidData>},
    {model::EntityKind::Trace, "Trace", "a trace (its geometry is read only)", cornerRows<model::TraceData>},
    {model::EntityKind::Face, "Face", "a 3-D face (its geometry is read only)", cornerRows<model::FaceData>},
};

} // namespace

// The object does not keep the host state alive. The result is null once the state is gone, and
// the pointer given out holds nothing either, so it should be used at once and not kept.
const HostState* EntityObject::owner() const { return m_state.lock().get(); }

// The tables of all kinds are built together at the first call and do not change afterwards.
// References to them therefore stay valid for the rest of the run, which entityKindTables relies
// on when it keeps their addresses.
const KindTable& EntityObject::kindTable(model::EntityKind kind) {
    static const std::map<model::EntityKind, KindTable> tables = [] {
        std::map<model::EntityKind, KindTable> out;
        for (const KindEntry& entry : kEntityKinds) {
            // Made afresh for each kind, because the rows are moved into that kind's table and
            // would be empty for the next one. The shared rows come first, then those of the kind.
            std::vector<EntityRow> rows = commonRows();
            for (EntityRow& row : entry.rows()) {
                rows.push_back(std::move(row));
            }
            // The two functions at the end are what protects locked layers: the first says which
            // methods change an entity, the second refuses the call. A table built without them
            // would let its puts and methods change such entities.
            out.emplace(entry.kind, KindTable::of<EntityObject>(entry.name, entry.help, std::move(rows),
                                                                {&changesEntity, &refuseLockedEntity}));
        }
        return out;
    }();
    // A kind without an entry in kEntityKinds throws std::out_of_range here, so a forgotten entry
    // shows up as an error and not as an object with no members.
    return tables.at(kind);
}

// Lists the tables in the order of kEntityKinds, which the map inside kindTable does not keep, as
// it sorts by kind. The list holds pointers and owns nothing.
const std::vector<const KindTable*>& entityKindTables() {
    static const std::vector<const KindTable*> out = [] {
        std::vector<const KindTable*> tables;
        for (const KindEntry& entry : kEntityKinds) {
            // The first call of kindTable builds the whole map. Building it must therefore not
            // call entityKindTables in turn, as this static would still be in the middle of its
            // own initialisation.
            tables.push_back(&EntityObject::kindTable(entry.kind));
        }
        return tables;
    }();
    return out;
}

// ---- attributes ----

namespace {

// Finds an attribute by the handle of its reference and its 0-based place in the list. Both are
// tested at each call, because the reference may have been erased or replaced since the object was
// made. An erased reference gets the refusal of liveEntity.
const model::AttributeData& liveAttribute(const Call& call, const HostState& state, model::Handle reference,
                                          std::size_t index) {
    const auto& insert = std::get<model::InsertData>(liveEntity(call, state, reference).geometry);
    // With two attributes, 0 and 1 pass and 2 is refused. The index is unsigned, so there is no
    // negative case to test.
    if (index >= insert.attributes.size()) {
        call.refuse(scode::kRefused, "the reference " + reference.text() + " no longer has this attribute");
    }
    return insert.attributes[index];
}

} // namespace

// One table serves all attributes, and its ids start at 1 independently of the entity tables. No
// lock functions are passed, as the rows have kGet only and there is nothing to refuse on a locked
// layer.
const KindTable& AttributeObject::kindTable() {
    static const KindTable table = KindTable::of<AttributeObject>(
        "Attribute", "an attribute of a block reference (read only: a save keeps it as read)",
        {
            {1,
             "TagString",
             kGet,
             {},
             vt::kString,
             "the attribute's tag",
             [](AttributeObject& self, Call& call, HostState& state) {
                 call.setResult(textResult(liveAttribute(call, state, self.m_reference, self.m_index).tag));
             }},
            {2,
             "TextString",
             kGet,
             {},
             vt::kString,
             "the attribute's value",
             [](AttributeObject& self, Call& call, HostState& state) {
                 // The attribute keeps its lettering in a text record of its own, with the string,
                 // position and height; the tag and the visibility stand beside that record.
                 call.setResult(textResult(liveAttribute(call, state, self.m_reference, self.m_index).text.text));
             }},
            {3,
             "InsertionPoint",
             kGet,
             {},
             kPoint,
             "where its text starts, in drawing coordinates",
             [](AttributeObject& self, Call& call, HostState& state) {
                 // This is the attribute's own position and not an offset from the reference, so a
                 // client must not add the insertion point of the block to it.
                 call.setResult(pointResult(liveAttribute(call, state, self.m_reference, self.m_index).text.position));
             }},
            {4,
             "Height",
             kGet,
             {},
             vt::kR8,
             "the height of its text",
             [](AttributeObject& self, Call& call, HostState& state) {
                 call.setResult(doubleResult(liveAttribute(call, state, self.m_reference, self.m_index).text.height));
             }},
            {5,
             "Visible",
             kGet,
             {},
             vt::kBool,
             "whether it is shown",
             [](AttributeObject& self, Call& call, HostState& state) {
                 // The attribute's own flag. It is separate from the Visible of the reference,
                 // which is not consulted here.
                 call.setResult(boolResult(liveAttribute(call, state, self.m_reference, self.m_index).visible));
             }},
        });
    return table;
}

} // namespace drawhost::objects::detail
