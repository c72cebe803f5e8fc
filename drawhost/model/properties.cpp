/*
 * Reads, checks and changes one named value of a drawing's entities, such as a layer, a radius or
 * a vertex coordinate. A static table gives each property its label, value type and access, and a
 * key adds the vertex or corner meant. The same finders serve reading and writing: they return a
 * pointer into the geometry, const or not, and what they cannot point at is computed case by case.
 * For a selection, the properties shared by its entities are merged into rows, and a change is
 * checked against the value, then against the entities, before the first one is touched. The
 * change itself goes through the drawing's mutators inside one history step.
 */
#include "drawhost/model/properties.h"

#include "drawhost/model/history.h"
#include "drawhost/model/transform.h"
#include "unicode/utf.h"

#include <array>
#include <cmath>
#include <type_traits>
#include <unordered_set>

namespace drawhost::model {

namespace {

using Access = PropertyInfo::Access;

// Indexed by the Property value itself, so the rows must stand in the order of the enumeration,
// whose last member has to stay TextOverride for the size to be right. A row out of place still
// compiles and gives properties the wrong label, type and access. sharedProperties also lists its
// rows in this order, corners apart.
constexpr std::array<PropertyInfo, static_cast<std::size_t>(Property::TextOverride) + 1> kInfo{{
    {"Layer", ValueType::Text, Access::Editable},
    {"Colour", ValueType::Colour, Access::Editable},
    {"Linetype", ValueType::Text, Access::Editable},
    {"Start X", ValueType::Real, Access::Editable},
    {"Start Y", ValueType::Real, Access::Editable},
    {"Start Z", ValueType::Real, Access::Editable},
    {"End X", ValueType::Real, Access::Editable},
    {"End Y", ValueType::Real, Access::Editable},
    {"End Z", ValueType::Real, Access::Editable},
    {"Center X", ValueType::Real, Access::Editable},
    {"Center Y", ValueType::Real, Access::Editable},
    {"Center Z", ValueType::Real, Access::Editable},
    {"Position X", ValueType::Real, Access::Editable},
    {"Position Y", ValueType::Real, Access::Editable},
    {"Position Z", ValueType::Real, Access::Editable},
    {"Radius", ValueType::Real, Access::Editable},
    {"Start angle", ValueType::Angle, Access::Editable},
    {"End angle", ValueType::Angle, Access::Editable},
    {"Major radius", ValueType::Real, Access::Editable},
    {"Radius ratio", ValueType::Real, Access::Editable},
    {"Start parameter", ValueType::Angle, Access::Editable},
    {"End parameter", ValueType::Angle, Access::Editable},
    {"Contents", ValueType::Text, Access::Editable},
    {"Height", ValueType::Real, Access::Editable},
    {"Width", ValueType::Real, Access::Editable},
    {"Rotation", ValueType::Angle, Access::Editable},
    {"Block", ValueType::Text, Access::ReadOnly},
    {"X scale", ValueType::Real, Access::Editable},
    {"Y scale", ValueType::Real, Access::Editable},
    {"Z scale", ValueType::Real, Access::Editable},
    {"Vertices", ValueType::Count, Access::ReadOnly},
    {"Closed", ValueType::Flag, Access::Editable},
    {"Elevation", ValueType::Real, Access::Editable},
    {"Vertex X", ValueType::Real, Access::Editable},
    {"Vertex Y", ValueType::Real, Access::Editable},
    {"Bulge", ValueType::Real, Access::Editable},
    {"Corner X", ValueType::Real, Access::Editable},
    {"Corner Y", ValueType::Real, Access::Editable},
    {"Corner Z", ValueType::Real, Access::Editable},
    {"Length", ValueType::Real, Access::ReadOnly},
    {"Angle", ValueType::Angle, Access::ReadOnly},
    {"Degree", ValueType::Count, Access::ReadOnly},
    {"Control points", ValueType::Count, Access::ReadOnly},
    {"Fit points", ValueType::Count, Access::ReadOnly},
    {"Pattern", ValueType::Text, Access::ReadOnly},
    {"Loops", ValueType::Count, Access::ReadOnly},
    {"Measurement", ValueType::Real, Access::ReadOnly},
    {"Text override", ValueType::Text, Access::ReadOnly},
}};

// The bound for a corner index: pointOf checks it before it indexes a corners array, so a kind
// with corners must hold at least this many.
constexpr std::size_t kCorners = 4;

bool isVertexProperty(Property p) { return p == Property::VertexX || p == Property::VertexY || p == Property::Bulge; }
bool isCornerProperty(Property p) { return p == Property::CornerX || p == Property::CornerY || p == Property::CornerZ; }
// The properties that live on the entity and not in its geometry. They stay changeable for kinds
// whose geometry is not.
bool isCommon(Property p) { return p == Property::Layer || p == Property::Colour || p == Property::Linetype; }

// Which coordinate of a point property: 0, 1, 2 for X, Y, Z.
std::size_t axisOf(Property p) {
    // The default covers the X properties but also those that are no coordinate at all, so the
    // answer means something only once pointOf has found a point for the key.
    switch (p) {
    case Property::StartY:
    case Property::EndY:
    case Property::CenterY:
    case Property::PositionY:
    case Property::CornerY:
        return 1;
    case Property::StartZ:
    case Property::EndZ:
    case Property::CenterZ:
    case Property::PositionZ:
    case Property::CornerZ:
        return 2;
    default:
        return 0;
    }
}

// Returns a reference into the point, const when the point is, so propertyOf reads through it and
// withProperty assigns through it.
template <class P>
auto& coordinate(P& point, std::size_t axis) {
    return axis == 0 ? point.x : axis == 1 ? point.y : point.z;
}

// The path of a polyline of either kind; null for other kinds. G is Geometry or const Geometry.
template <class G>
auto* pathOf(G& g) {
    using Path = std::conditional_t<std::is_const_v<G>, const PolylineData, PolylineData>;
    if (auto* light = std::get_if<PolylineData>(&g)) {
        return static_cast<Path*>(light);
    }
    // The older kind wraps the same path data, so callers handle both kinds through one pointer
    // and need not know which they have.
    if (auto* old = std::get_if<Polyline2dData>(&g)) {
        return static_cast<Path*>(&old->path);
    }
    // The cast gives this null the type of the other returns; an auto return type needs them all
    // to agree.
    return static_cast<Path*>(nullptr);
}

// The point a point property is a coordinate of; null when the geometry has none.
template <class G>
auto* pointOf(G& g, PropertyKey key) {
    using P = std::conditional_t<std::is_const_v<G>, const Point3, Point3>;
    // Stays null unless both the property and the kind fit, for example StartX on a circle.
    // Callers take null as "look elsewhere", not as an error. The pointer leads into g and lives
    // no longer than it does.
    P* point = nullptr;
    const Property p = key.property;
    if (p == Property::StartX || p == Property::StartY || p == Property::StartZ) {
        if (auto* l = std::get_if<LineData>(&g)) {
            point = &l->start;
        }
    } else if (p == Property::EndX || p == Property::EndY || p == Property::EndZ) {
        if (auto* l = std::get_if<LineData>(&g)) {
            point = &l->end;
        }
    } else if (p == Property::CenterX || p == Property::CenterY || p == Property::CenterZ) {
        std::visit(
            [&](auto& data) {
                // Chosen by member name and not by a list of kinds: a kind that has a center takes
                // part by itself, and for the others this compiles to nothing. Position and
                // corners below work the same way.
                if constexpr (requires { data.center; }) {
                    point = &data.center;
                }
            },
            g);
    } else if (p == Property::PositionX || p == Property::PositionY || p == Property::PositionZ) {
        std::visit(
            [&](auto& data) {
                if constexpr (requires { data.position; }) {
                    point = &data.position;
                }
            },
            g);
    } else if (isCornerProperty(p) && key.index < kCorners) {
        // An index of 4 or more never gets here, so the key finds no point and the property counts
        // as absent instead of reading past the array.
        std::visit(
            [&](auto& data) {
                if constexpr (requires { data.corners; }) {
                    point = &data.corners[key.index];
                }
            },
            g);
    }
    return point;
}

// The number a plain number property is; null when the geometry has none. The derived and special ones
// (major radius, an ellipse's rotation, lengths, counts) are not here.
template <class G>
auto* numberOf(G& g, Property p) {
    using D = std::conditional_t<std::is_const_v<G>, const double, double>;
    D* number = nullptr;
    std::visit(
        [&](auto& data) {
            using T = std::remove_cvref_t<decltype(data)>;
            // The blocks for the kinds are separate and an arc passes through two of them: its
            // radius is found here, its angles in the next.
            if constexpr (std::is_same_v<T, ArcData> || std::is_same_v<T, CircleData>) {
                if (p == Property::Radius) {
                    number = &data.radius;
                }
            }
            if constexpr (std::is_same_v<T, ArcData>) {
                // The chain ends in number, not in null, so that what an earlier block found
                // survives. Asked for an arc's Radius, this block matches neither angle and keeps
                // the pointer set above. The chains below end the same way.
                number = p == Property::StartAngle ? &data.startAngle
                         : p == Property::EndAngle ? &data.endAngle
                                                   : number;
            }
            if constexpr (std::is_same_v<T, TextData> || std::is_same_v<T, MTextData>) {
                number = p == Property::Height ? &data.height : p == Property::Rotation ? &data.rotation : number;
            }
            if constexpr (std::is_same_v<T, MTextData>) {
                number = p == Property::Width ? &data.width : number;
            }
            if constexpr (std::is_same_v<T, InsertData>) {
                switch (p) {
                case Property::XScale:
                    number = &data.xScale;
                    break;
                case Property::YScale:
                    number = &data.yScale;
                    break;
                case Property::ZScale:
                    number = &data.zScale;
                    break;
                case Property::Rotation:
                    number = &data.rotation;
                    break;
                default:
                    break;
                }
            }
            if constexpr (std::is_same_v<T, EllipseData>) {
                number = p == Property::Ratio            ? &data.ratio
                         : p == Property::StartParameter ? &data.startParam
                         : p == Property::EndParameter   ? &data.endParam
                                                         : number;
            }
        },
        g);
    // Elevation belongs to the path, which the older polyline kind holds one level down, so it is
    // found through pathOf and not in the visit.
    if (number == nullptr && p == Property::Elevation) {
        if (auto* path = pathOf(g)) {
            number = &path->elevation;
        }
    }
    return number;
}

// The length of the axis vector in space: (3, 4, 0) gives 5. The radius is not stored, so
// withProperty sets it by scaling this vector.
double majorRadius(const EllipseData& e) { return std::hypot(e.majorAxis.x, e.majorAxis.y, e.majorAxis.z); }

// What only a few kinds have, or what is derived: their values.
std::optional<PropertyValue> specialOf(const Geometry& g, PropertyKey key) {
    const Property p = key.property;
    if (const auto* e = std::get_if<EllipseData>(&g)) {
        if (p == Property::MajorRadius) {
            return majorRadius(*e);
        }
        if (p == Property::Rotation) {
            // The rotation is the direction of the major axis seen in the plane: an axis of (0, 2,
            // 0) points along Y, a quarter turn. It is derived here since the ellipse stores no
            // angle, which is why numberOf leaves it out.
            return normalAngle(std::atan2(e->majorAxis.y, e->majorAxis.x));
        }
    }
    if (const auto* l = std::get_if<LineData>(&g)) {
        if (p == Property::Length) {
            return length(*l);
        }
        if (p == Property::Angle) {
            return angle(*l);
        }
    }
    if (const auto* t = std::get_if<TextData>(&g); t != nullptr && p == Property::Contents) {
        return t->text;
    }
    if (const auto* t = std::get_if<MTextData>(&g); t != nullptr && p == Property::Contents) {
        return t->text;
    }
    if (const auto* i = std::get_if<InsertData>(&g); i != nullptr && p == Property::BlockName) {
        return i->blockName;
    }
    if (const auto* path = pathOf(g)) {
        switch (p) {
        case Property::Vertices:
            return static_cast<int>(path->vertices.size());
        case Property::Closed:
            return path->closure == Closure::Closed;
        case Property::Length:
            return length(*path);
        case Property::VertexX:
        case Property::VertexY:
        case Property::Bulge:
            // An index past the last vertex gives no value, so the property counts as missing:
            // sharedProperties drops the row and setProperty refuses. withProperty relies on this
            // check, as it indexes the vertices without one.
            if (key.index < path->vertices.size()) {
                const PolylineVertex& v = path->vertices[key.index];
                return p == Property::VertexX ? v.x : p == Property::VertexY ? v.y : v.bulge;
            }
            return std::nullopt;
        default:
            return std::nullopt;
        }
    }
    if (const auto* s = std::get_if<SplineData>(&g)) {
        switch (p) {
        case Property::Degree:
            return s->degree;
        case Property::ControlPoints:
            return static_cast<int>(s->controlPoints.size());
        case Property::FitPoints:
            return static_cast<int>(s->fitPoints.size());
        case Property::Closed:
            return s->closure == Closure::Closed;
        default:
            return std::nullopt;
        }
    }
    if (const auto* h = std::get_if<HatchData>(&g)) {
        if (p == Property::Pattern) {
            // A solid fill reports a fixed name, whatever its pattern member holds.
            return h->fill == HatchFill::Solid ? std::string("SOLID") : h->pattern;
        }
        if (p == Property::Loops) {
            return static_cast<int>(h->loops.size());
        }
    }
    if (const auto* d = std::get_if<DimensionData>(&g)) {
        if (p == Property::Measurement) {
            return d->measurement;
        }
        if (p == Property::TextOverride) {
            return d->text;
        }
    }
    return std::nullopt;
}

// The entity as refusals speak of it: its DXF type name, a space and its handle.
std::string nameOf(const Entity& e) { return std::string(dxfName(e.kind())) + " " + e.handle.text(); }

std::string numberText(double v) {
    std::string text = std::to_string(v);
    // to_string writes six decimals, so the zeros at the end go first and then a point left bare:
    // 2.5 comes as "2.500000" and becomes "2.5"; 0 comes as "0.000000", is cut to "0." and ends as
    // "0".
    text.erase(text.find_last_not_of('0') + 1);
    if (!text.empty() && text.back() == '.') {
        text.pop_back();
    }
    return text;
}

// Why the value cannot be the property's at all (its type, its range); empty when it can.
std::string whyNotAValue(PropertyKey key, const PropertyValue& value) {
    // Looks at the key and the value alone, with no entity at hand. A read-only property such as
    // Length can pass here with a good number; whyUnchangeable is what refuses it. Once this
    // returns empty, the std::get calls further on match the type held.
    const PropertyInfo& info = infoOf(key.property);
    const std::string name = propertyName(key);
    switch (info.type) {
    case ValueType::Text:
        if (!std::holds_alternative<std::string>(value)) {
            return name + " takes a text";
        }
        // Only a layer name may not be empty. An empty linetype means by layer, and empty contents
        // are accepted.
        if (key.property == Property::Layer && std::get<std::string>(value).empty()) {
            return "an entity needs a layer name";
        }
        return {};
    case ValueType::Colour:
        if (!std::holds_alternative<int>(value) || !colour::isValid(std::get<int>(value))) {
            return "a colour number is 0 (by block) to 256 (by layer)";
        }
        return {};
    case ValueType::Flag:
        return std::holds_alternative<bool>(value) ? std::string() : name + " is on or off";
    case ValueType::Count:
        // Refused whatever the value, so no count reaches the code that writes.
        return name + " is counted, not set";
    case ValueType::Real:
    case ValueType::Angle:
        break;
    }
    // The variant must hold a double: an int 3 is refused, not converted. Infinity and NaN stop
    // here too, so the range checks below compare ordinary numbers.
    if (!std::holds_alternative<double>(value) || !std::isfinite(std::get<double>(value))) {
        return name + " takes a finite number";
    }
    const double v = std::get<double>(value);
    switch (key.property) {
    case Property::Radius:
    case Property::MajorRadius:
    case Property::Height:
        return v > 0 ? std::string() : name + " must be greater than 0; got " + numberText(v);
    case Property::Width:
        return v >= 0 ? std::string() : name + " must not be below 0 (0: no wrapping); got " + numberText(v);
    case Property::Ratio:
        // 1 is allowed, a minor axis as long as the major one; 0 is not.
        return v > 0 && v <= 1 ? std::string() : name + " must lie in (0, 1]; got " + numberText(v);
    case Property::XScale:
    case Property::YScale:
    case Property::ZScale:
        return v != 0 ? std::string() : "a scale factor cannot be 0";
    default:
        return {};
    }
}

// The geometry with the property set; the key names one the geometry has, and the value is valid.
Geometry withProperty(Geometry g, PropertyKey key, const PropertyValue& value) {
    // Works on its own copy of the geometry and follows the order of propertyOf: a point's
    // coordinate, a plain number, then the special cases. The later branches check little, so
    // propertyOf must have given a value for this key first. For a text, whatever gets past the
    // first two is taken to be its contents.
    const Property p = key.property;
    if (auto* point = pointOf(g, key)) {
        coordinate(*point, axisOf(p)) = std::get<double>(value);
        return g;
    }
    if (auto* number = numberOf(g, p)) {
        *number = std::get<double>(value);
        return g;
    }
    if (auto* e = std::get_if<EllipseData>(&g)) {
        const double r = majorRadius(*e);
        // An axis of length 0 has no direction to scale and would mean dividing by 0, so the new
        // axis is laid along X.
        if (p == Property::MajorRadius && r == 0) {
            e->majorAxis = {std::get<double>(value), 0, 0};
        } else if (p == Property::MajorRadius) {
            // Scaling all three components keeps the direction: an axis of (3, 4, 0) has radius 5,
            // and a new radius of 10 gives a factor of 2 and the axis (6, 8, 0).
            const double f = std::get<double>(value) / r;
            e->majorAxis = {e->majorAxis.x * f, e->majorAxis.y * f, e->majorAxis.z * f};
        } else if (p == Property::Rotation) {
            // The new axis is built from the angle and the old length r, so turning the ellipse
            // leaves its major radius as it was.
            const double a = std::get<double>(value);
            e->majorAxis = {r * std::cos(a), r * std::sin(a), 0};
        }
        return g;
    }
    if (auto* t = std::get_if<TextData>(&g)) {
        t->text = std::get<std::string>(value);
        return g;
    }
    if (auto* t = std::get_if<MTextData>(&g)) {
        t->text = std::get<std::string>(value);
        return g;
    }
    if (auto* path = pathOf(g)) {
        if (p == Property::Closed) {
            path->closure = std::get<bool>(value) ? Closure::Closed : Closure::Open;
        } else {
            PolylineVertex& v = path->vertices[key.index];
            (p == Property::VertexX ? v.x : p == Property::VertexY ? v.y : v.bulge) = std::get<double>(value);
        }
    }
    return g;
}

// Gives the entity the property's value through the drawing's mutator of that part.
void give(Drawing& drawing, const Entity& e, PropertyKey key, const PropertyValue& value) {
    switch (key.property) {
    case Property::Layer:
        drawing.setLayer(e.handle, std::get<std::string>(value));
        break;
    case Property::Colour:
        drawing.setColour(e.handle, std::get<int>(value));
        break;
    case Property::Linetype:
        drawing.setLinetype(e.handle, std::get<std::string>(value));
        break;
    default:
        // The entity's geometry is copied, altered and handed back whole. Writing into it directly
        // would go round the drawing, and the history would have no record to undo.
        drawing.setGeometry(e.handle, withProperty(e.geometry, key, value));
        break;
    }
}

// What decides whether an entity may take a change of a geometry property besides its layer: its kind,
// and for a block reference whether it has attributes.
struct EntityClass {
    EntityKind kind;
    // False only for a block reference that has attributes; other kinds are true.
    bool placeable;
    friend bool operator==(const EntityClass&, const EntityClass&) = default;
};

} // namespace

// at() throws std::out_of_range for a value outside the table.
const PropertyInfo& infoOf(Property property) { return kInfo.at(static_cast<std::size_t>(property)); }

// Indexes count from 0 and names from 1. With index 2, VertexX gives "Vertex 3 X" and Bulge gives
// "Vertex 3 bulge"; properties of neither group ignore the index.
std::string propertyName(PropertyKey key) {
    const std::string_view name = infoOf(key.property).name;
    if (!isVertexProperty(key.property) && !isCornerProperty(key.property)) {
        return std::string(name);
    }
    if (key.property == Property::Bulge) {
        return "Vertex " + std::to_string(key.index + 1) + " bulge";
    }
    // The number goes in at the first space. The second part keeps that space, so none is added
    // after the number.
    const std::size_t space = name.find(' ');
    return std::string(name.substr(0, space)) + " " + std::to_string(key.index + 1) + std::string(name.substr(space));
}

// No value means the entity does not have this property, or not at this index. setProperty and
// sharedProperties both decide by this whether a key applies, so a new property has to be answered
// here before it can be shown or set.
std::optional<PropertyValue> propertyOf(const Entity& entity, PropertyKey key) {
    switch (key.property) {
    case Property::Layer:
        return entity.layer;
    case Property::Colour:
        return entity.colour;
    case Property::Linetype:
        // An empty linetype is stored for by layer but shown by name. setProperty translates the
        // same way before it compares.
        return entity.linetype.empty() ? std::string("ByLayer") : entity.linetype;
    default:
        break;
    }
    if (const auto* point = pointOf(entity.geometry, key)) {
        return coordinate(*point, axisOf(key.property));
    }
    if (const auto* number = numberOf(entity.geometry, key.property)) {
        return *number;
    }
    return specialOf(entity.geometry, key);
}

std::string whyUnchangeable(const Drawing& drawing, const Entity& entity, PropertyKey key) {
    // The lock comes first, as it bars the common properties too. Those are then let through ahead
    // of the checks on the geometry, so a hatch can change its colour though not its shape.
    if (drawing.isLayerLocked(entity.layer)) {
        return nameOf(entity) + " is on locked layer \"" + entity.layer + "\"";
    }
    if (isCommon(key.property)) {
        return {};
    }
    const EntityKind kind = entity.kind();
    if (infoOf(key.property).access == Access::ReadOnly) {
        return propertyName(key) + " is read only";
    }
    if (kind == EntityKind::Spline || kind == EntityKind::Hatch || kind == EntityKind::Dimension) {
        return "drawhost keeps the geometry of a " + std::string(dxfName(kind)) + " as read";
    }
    // Any geometry property is refused here, position and scale included: setting one would change
    // the insert's own data and leave its attributes where they are.
    if (const auto* insert = std::get_if<InsertData>(&entity.geometry);
        insert != nullptr && !insert->attributes.empty()) {
        return "a block reference's attributes go along only when it is moved, rotated, scaled or mirrored; " +
               nameOf(entity) + " has attributes, so its placement cannot change here";
    }
    return {};
}

std::vector<SharedProperty> sharedProperties(const Drawing& drawing, std::span<const Handle> handles,
                                             std::size_t vertex) {
    std::vector<const Entity*> entities;
    entities.reserve(handles.size());
    // Whether a change is refused depends on the entity's layer being locked and on its class; one
    // entity of each class stands for the others.
    bool anyLocked = false;
    // Runs beside classes, index for index: the first entity met of each class. A thousand lines
    // and one circle leave two entities to ask per property instead of 1001.
    std::vector<const Entity*> byClass;
    std::vector<EntityClass> classes;
    for (const Handle h : handles) {
        const Entity* e = drawing.find(h);
        if (e == nullptr) {
            continue;
        }
        // Handles the drawing does not know are passed over. The pointers are kept for the whole
        // function, which holds because nothing here changes the drawing.
        entities.push_back(e);
        anyLocked = anyLocked || drawing.isLayerLocked(e->layer);
        const auto* insert = std::get_if<InsertData>(&e->geometry);
        const EntityClass c{e->kind(), insert == nullptr || insert->attributes.empty()};
        if (std::find(classes.begin(), classes.end(), c) == classes.end()) {
            classes.push_back(c);
            byClass.push_back(e);
        }
    }
    std::vector<SharedProperty> out;
    if (entities.empty()) {
        return out;
    }
    std::vector<PropertyKey> keys;
    for (std::size_t i = 0; i < kInfo.size(); ++i) {
        const auto p = static_cast<Property>(i);
        if (!isCornerProperty(p)) { // corners come last, corner by corner
            // One vertex serves for all entities, so a shared vertex row compares the same index
            // in each polyline.
            keys.push_back(PropertyKey{p, isVertexProperty(p) ? vertex : 0});
        }
    }
    for (std::size_t corner = 0; corner < kCorners; ++corner) {
        for (const Property p : {Property::CornerX, Property::CornerY, Property::CornerZ}) {
            keys.push_back(PropertyKey{p, corner});
        }
    }
    for (const PropertyKey key : keys) {
        // The first entity sets the value the others are compared with. One entity on a locked
        // layer makes all the rows read only.
        SharedProperty row{key, propertyOf(*entities.front(), key), !anyLocked};
        bool everyOne = row.value.has_value();
        for (std::size_t i = 1; i < entities.size() && everyOne; ++i) {
            const std::optional<PropertyValue> v = propertyOf(*entities[i], key);
            everyOne = v.has_value();
            // Differing values empty the row's value but keep the row, and the loop goes on, since
            // a later entity may still lack the property. Radii 2, 2 and 5 give a Radius row
            // without a value; add a line to them and there is no such row.
            if (everyOne && row.value && *v != *row.value) {
                row.value.reset();
            }
        }
        if (!everyOne) {
            continue;
        }
        for (const Entity* e : byClass) {
            // Asking one entity per class is enough only while whyUnchangeable depends on nothing
            // but the lock, the kind and the attributes. A new condition there has to go into
            // EntityClass as well.
            row.editable = row.editable && whyUnchangeable(drawing, *e, key).empty();
        }
        out.push_back(std::move(row));
    }
    return out;
}

std::size_t sharedVertexCount(const Drawing& drawing, std::span<const Handle> handles) {
    std::optional<std::size_t> fewest;
    for (const Handle h : handles) {
        const Entity* e = drawing.find(h);
        if (e == nullptr) {
            continue;
        }
        const PolylineData* path = pathOf(e->geometry);
        // An entity that is no polyline counts as 0 and so brings the result to 0. Polylines of 5
        // and 3 vertices give 3, so an index below the result exists in each of them; with a
        // circle among them no index does.
        const std::size_t count = path != nullptr ? path->vertices.size() : 0;
        fewest = fewest ? std::min(*fewest, count) : count;
    }
    return fewest.value_or(0);
}

std::string stepName(PropertyKey key) { return "Properties: " + propertyName(key); }

// Returns the name as the entity is to store it: "" for by layer, otherwise the known or defined
// spelling, so "continuous" gives "Continuous". An empty string is therefore a success, and only
// nullopt means an unknown name.
std::optional<std::string> linetypeNamed(const Drawing& drawing, std::string_view asked) {
    if (asked.empty() || unicode::equalsAsciiNoCase(asked, "ByLayer")) {
        return std::string();
    }
    for (const std::string_view known : {std::string_view("ByBlock"), std::string_view("Continuous")}) {
        if (unicode::equalsAsciiNoCase(asked, known)) {
            return std::string(known);
        }
    }
    if (const auto& file = drawing.fileContent()) {
        for (const std::string& defined : file->linetypes()) {
            if (unicode::equalsAsciiNoCase(defined, asked)) {
                return defined;
            }
        }
    }
    return std::nullopt;
}

std::size_t setProperty(Drawing& drawing, std::span<const Handle> handles, PropertyKey key,
                        const PropertyValue& asked) {
    // The type check has to come before the branches below, which take the text out of the variant
    // without asking.
    if (const std::string why = whyNotAValue(key, asked); !why.empty()) {
        throw PropertyRefused(why);
    }
    PropertyValue value = asked;
    if (key.property == Property::Layer) {
        const Layer* layer = drawing.findLayerIgnoringCase(std::get<std::string>(asked));
        if (layer == nullptr) {
            throw PropertyRefused("the drawing has no layer \"" + std::get<std::string>(asked) + "\"");
        }
        // This is the layer the entities would go to; the one each of them is on now is checked in
        // the loop by whyUnchangeable.
        if (layer->locked) {
            throw PropertyRefused("layer \"" + layer->name + "\" is locked");
        }
        // The search ignores case, so the layer's own spelling is stored. Otherwise "walls" and
        // "Walls" would compare as different and count as a change.
        value = layer->name;
    } else if (key.property == Property::Linetype) {
        const std::optional<std::string> linetype = linetypeNamed(drawing, std::get<std::string>(asked));
        if (!linetype) {
            throw PropertyRefused("the drawing has no linetype \"" + std::get<std::string>(asked) +
                                  "\" (ByLayer, ByBlock, Continuous, or one its file defines)");
        }
        value = *linetype;
    } else if (key.property == Property::Contents) {
        const std::string& text = std::get<std::string>(asked);
        if (text.find_first_of("\r\n") != std::string::npos) {
            throw PropertyRefused("a text's contents hold no line break (a multi-line text's paragraphs are \\P)");
        }
    }
    // The entity keeps "" for by layer; propertyOf shows it as ByLayer.
    const PropertyValue compared =
        key.property == Property::Linetype && std::get<std::string>(value).empty() ? PropertyValue("ByLayer") : value;

    // Every entity is looked at before any changes: all or nothing.
    std::vector<Handle> changed;
    std::unordered_set<std::uint64_t> seen;
    for (const Handle h : handles) {
        const Entity* e = drawing.find(h);
        // Unknown handles are skipped, and a handle given twice is taken once, so the count
        // returned is one of entities and not of handles.
        if (e == nullptr || !seen.insert(h.value()).second) {
            continue;
        }
        const std::optional<PropertyValue> now = propertyOf(*e, key);
        if (!now) {
            throw PropertyRefused(nameOf(*e) + " has no " + propertyName(key));
        }
        if (const std::string why = whyUnchangeable(drawing, *e, key); !why.empty()) {
            throw PropertyRefused(why);
        }
        // Entities that have the value already are left alone. Setting radius 5 on circles of 2, 5
        // and 2 changes two and returns 2.
        if (*now != compared) {
            changed.push_back(h);
        }
    }
    if (changed.empty()) {
        return 0;
    }
    // Opened only when something will change, after the last refusal. The changes made while it
    // lives are one undo step, and it joins a step that is already open.
    const History::Step step(drawing, stepName(key));
    for (const Handle h : changed) {
        // The entity is looked up again for each change, so no pointer from the checks above is
        // used after the drawing has begun to change.
        give(drawing, *drawing.find(h), key, value);
    }
    return changed.size();
}

} // namespace drawhost::model
