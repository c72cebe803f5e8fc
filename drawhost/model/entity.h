#pragma once
// Entities of a drawing: small value types, one per kind, with a handle, a layer and a colour number.
//
// Units and conventions:
// - Coordinates are drawing units. Geometry lives in the XY plane; z is kept (and written back) but
//   selection and picking ignore it.
// - Angles in the model are radians, counter-clockwise from the +X axis. DXF stores arc angles and text
//   rotation in degrees; drawhost_io converts at the file boundary.
// - An arc runs counter-clockwise from startAngle to endAngle. Equal angles (modulo a full turn) mean a
//   full circle's sweep, never an empty one.
// - A polyline vertex's bulge is tan(sweep / 4) of the arc from that vertex to the next; 0 is a straight
//   segment, positive turns counter-clockwise. A closed polyline's last vertex carries the bulge of the
//   closing segment.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace drawhost::model {

struct Point3 {
    double x = 0;
    double y = 0;
    double z = 0;
    friend bool operator==(const Point3&, const Point3&) = default;
};

// Unique within a drawing and stable for its life; shown as upper-case hexadecimal without leading zeros
// ("1A3"). The value 0 is the null handle, never given to an entity.
class Handle {
public:
    constexpr Handle() = default;
    constexpr explicit Handle(std::uint64_t value) : m_value(value) {}

    constexpr std::uint64_t value() const { return m_value; }
    constexpr bool isNull() const { return m_value == 0; }
    std::string text() const;

    // Accepts 1 to 16 hexadecimal digits, either case; anything else (and "0") gives nullopt.
    static std::optional<Handle> parse(std::string_view text);

    friend constexpr auto operator<=>(const Handle&, const Handle&) = default;

private:
    std::uint64_t m_value = 0;
};

// Colour numbers as a drawing stores them.
namespace colour {
constexpr int kByBlock = 0;
constexpr int kByLayer = 256;
constexpr int kRed = 1;
constexpr int kYellow = 2;
constexpr int kGreen = 3;
constexpr int kCyan = 4;
constexpr int kBlue = 5;
constexpr int kMagenta = 6;
constexpr int kWhite = 7; // white on a dark background, black on a light one
constexpr bool isValid(int c) { return c >= 0 && c <= 256; }
} // namespace colour

struct LineData {
    Point3 start;
    Point3 end;
    friend bool operator==(const LineData&, const LineData&) = default;
};

struct ArcData {
    Point3 center;
    double radius = 0;
    double startAngle = 0; // radians
    double endAngle = 0;   // radians
    friend bool operator==(const ArcData&, const ArcData&) = default;
};

struct CircleData {
    Point3 center;
    double radius = 0;
    friend bool operator==(const CircleData&, const CircleData&) = default;
};

struct PolylineVertex {
    double x = 0;
    double y = 0;
    double bulge = 0;
    friend bool operator==(const PolylineVertex&, const PolylineVertex&) = default;
};

enum class Closure { Open, Closed };

struct PolylineData {
    std::vector<PolylineVertex> vertices;
    Closure closure = Closure::Open;
    double elevation = 0; // z of every vertex
    friend bool operator==(const PolylineData&, const PolylineData&) = default;
};

struct PointData {
    Point3 position;
    friend bool operator==(const PointData&, const PointData&) = default;
};

// Single-line text; position is the left end of the base line.
struct TextData {
    Point3 position;
    double height = 1;
    double rotation = 0; // radians
    std::string text;
    friend bool operator==(const TextData&, const TextData&) = default;
};

// The alternatives' order is the order of EntityKind.
using Geometry = std::variant<LineData, ArcData, CircleData, PolylineData, PointData, TextData>;

enum class EntityKind { Line, Arc, Circle, Polyline, Point, Text };
constexpr int kEntityKindCount = 6;

// The drawing host's object name ("AcDbLine", "AcDbArc", "AcDbCircle", "AcDbPolyline", "AcDbPoint",
// "AcDbText").
std::string_view objectName(EntityKind kind);
// The DXF entity name ("LINE", "ARC", "CIRCLE", "LWPOLYLINE", "POINT", "TEXT"); filters match type
// names against it.
std::string_view dxfName(EntityKind kind);

struct Entity {
    Geometry geometry;
    std::string layer = "0";
    int colour = colour::kByLayer;
    // Null until the entity belongs to a drawing; Drawing::add gives it one (or keeps one read from a
    // file when it is free).
    Handle handle;

    EntityKind kind() const { return static_cast<EntityKind>(geometry.index()); }
    friend bool operator==(const Entity&, const Entity&) = default;
};

} // namespace drawhost::model
