#pragma once
// The properties a person reads and changes on the selected entities (the window's properties panel):
// the ones every entity has (layer, colour, linetype) and each kind's geometry, as plain values.
//
// For several entities the properties listed are those every one of them has, each with the value they
// share or none where they differ. A change applies to every one of them as one undo step named after
// the property ("Properties: Radius"), and all or nothing: when one of them cannot take it (on a locked
// layer, a kind whose geometry drawhost keeps as read, a value out of range) nothing changes and the
// refusal says which and why. Values go through the drawing's own mutators, so a change is recorded,
// repainted and saved into the file's records as any other edit; a value set to what it was already
// changes nothing and makes no step.
//
// Angles are radians, as everywhere in the model; a panel shows degrees.

#include "drawhost/model/drawing.h"

#include <cstddef>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace drawhost::model {

// In the order a panel lists them.
enum class Property {
    Layer,
    Colour,
    Linetype,
    StartX,
    StartY,
    StartZ,
    EndX,
    EndY,
    EndZ,
    CenterX,
    CenterY,
    CenterZ,
    PositionX,
    PositionY,
    PositionZ,
    Radius,
    StartAngle,
    EndAngle,
    MajorRadius,
    Ratio,
    StartParameter,
    EndParameter,
    Contents,
    Height,
    Width,
    Rotation,
    BlockName,
    XScale,
    YScale,
    ZScale,
    Vertices, // how many
    Closed,
    Elevation,
    VertexX, // of the vertex PropertyKey::index names
    VertexY,
    Bulge,
    CornerX, // of the corner PropertyKey::index names (0..3)
    CornerY,
    CornerZ,
    Length,
    Angle,
    Degree,
    ControlPoints,
    FitPoints,
    Pattern,
    Loops,
    Measurement,
    TextOverride,
};

enum class ValueType {
    Text,
    Real,   // a coordinate, a length, a factor
    Angle,  // radians
    Count,  // an int that is a number of things
    Colour, // an int colour number, 0..256
    Flag,   // a bool
};

using PropertyValue = std::variant<std::string, double, int, bool>;

// A property of one vertex or corner carries its index; the others have index 0.
struct PropertyKey {
    Property property = Property::Layer;
    std::size_t index = 0;
    friend bool operator==(const PropertyKey&, const PropertyKey&) = default;
};

struct PropertyInfo {
    std::string_view name; // "Center X"; an indexed one reads "Vertex X" (propertyName adds the number)
    ValueType type;
    // Kept by what it is derived from (a length, a count) or by a kind drawhost keeps as read.
    enum class Access { Editable, ReadOnly } access;
};
const PropertyInfo& infoOf(Property property);
// The name a panel shows: "Radius", "Vertex 3 X", "Corner 2 Y".
std::string propertyName(PropertyKey key);

// The property's value on one entity; nullopt when the entity has none (its kind lacks it, or the index
// is past its vertices).
std::optional<PropertyValue> propertyOf(const Entity& entity, PropertyKey key);

// Why the entity cannot take a change of the property in this drawing; empty when it can.
std::string whyUnchangeable(const Drawing& drawing, const Entity& entity, PropertyKey key);

struct SharedProperty {
    PropertyKey key;
    std::optional<PropertyValue> value; // nullopt: the entities differ
    bool editable = false;              // every entity may take a change
    friend bool operator==(const SharedProperty&, const SharedProperty&) = default;
};
// The properties every one of the entities has, in Property order, with the value they share; the
// vertex rows are those of vertex `vertex` (when every one of them has it). Handles the drawing lacks
// are left out; none left gives an empty list.
std::vector<SharedProperty> sharedProperties(const Drawing& drawing, std::span<const Handle> handles,
                                             std::size_t vertex = 0);
// The fewest vertices among the entities that have vertices; 0 when one of them has none.
std::size_t sharedVertexCount(const Drawing& drawing, std::span<const Handle> handles);

class PropertyRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The name of the undo step a change of the property makes: "Properties: Radius".
std::string stepName(PropertyKey key);

// Gives every one of the entities the value (see the file comment) and returns how many changed. A
// value of another type than the property's, a number that is not finite, and the refusals above
// throw PropertyRefused with the reason.
std::size_t setProperty(Drawing& drawing, std::span<const Handle> handles, PropertyKey key, const PropertyValue& value);

// The linetype a person may give an entity, in the spelling kept (ASCII case ignored): "" for ByLayer
// (or an empty name), ByBlock, Continuous, or one the drawing's file defines; nullopt for any other.
std::optional<std::string> linetypeNamed(const Drawing& drawing, std::string_view asked);

} // namespace drawhost::model
