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

#include <array>
#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace drawhost::model {

struct Point3 {
    double x = 0;
    double y = 0;
    double z = 0;
    friend bool operator==(const Point3&, const Point3&) = default;
};

struct InsertData;

// x' = xx x + xy y + dx, y' = yx x + yy y + dy.
struct Affine {
    double xx = 1;
    double xy = 0;
    double yx = 0;
    double yy = 1;
    double dx = 0;
    double dy = 0;

    Point3 apply(const Point3& p) const { return {xx * p.x + xy * p.y + dx, yx * p.x + yy * p.y + dy, p.z}; }
    // The linear part only (for directions).
    Point3 turn(const Point3& v) const { return {xx * v.x + xy * v.y, yx * v.x + yy * v.y, v.z}; }
    double determinant() const { return xx * yy - xy * yx; }
    // A rotation and a uniform scale (no mirror, no shear): circles stay circles.
    bool isSimilarity() const;
    // This transform after `inner`.
    Affine after(const Affine& inner) const;
    bool isIdentity() const { return xx == 1 && xy == 0 && yx == 0 && yy == 1 && dx == 0 && dy == 0; }
    friend bool operator==(const Affine&, const Affine&) = default;

    // Block coordinates of a reference to drawing coordinates.
    static Affine of(const InsertData& insert);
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

// The older two-dimensional polyline (POLYLINE with VERTEX records): the path of an LWPOLYLINE, and a
// start and end width per vertex (0 is a thin line).
struct VertexWidth {
    double start = 0;
    double end = 0;
    friend bool operator==(const VertexWidth&, const VertexWidth&) = default;
};

struct Polyline2dData {
    PolylineData path;
    std::vector<VertexWidth> widths; // empty, or one per vertex of the path
    friend bool operator==(const Polyline2dData&, const Polyline2dData&) = default;
};

// An ellipse or elliptic arc: the point at parameter t is center + majorAxis cos t + minorAxis sin t, where
// minorAxis is majorAxis turned a quarter counter-clockwise and scaled by ratio. The arc runs
// counter-clockwise in t from startParam to endParam; equal values (modulo a full turn) are the whole
// ellipse.
struct EllipseData {
    Point3 center;
    Point3 majorAxis{1, 0, 0}; // from the centre to one end of the major axis
    double ratio = 1;          // minor / major, in (0, 1]
    double startParam = 0;     // radians
    double endParam = 0;       // radians
    friend bool operator==(const EllipseData&, const EllipseData&) = default;
};

// A non-uniform rational B-spline: degree, knots (controlPoints + degree + 1 of them) and weights (empty
// means all 1). A spline without control points is the cubic through its fit points.
struct SplineData {
    int degree = 3;
    std::vector<double> knots;
    std::vector<Point3> controlPoints;
    std::vector<double> weights;
    std::vector<Point3> fitPoints;
    Closure closure = Closure::Open; // closed splines hold their wrapped control points already
    friend bool operator==(const SplineData&, const SplineData&) = default;
};

// Multi-line text. text is as stored, with its formatting codes; plainMText (shapes.h) strips them and
// mtextLines lays the text out: wrapped to width (0: no wrapping), lines lineSpacing * 5/3 of the height
// apart, the block placed at position by its attachment point (1 top left, 2 top centre, ... 9 bottom
// right).
struct MTextData {
    Point3 position;
    double height = 1;
    double width = 0;
    double rotation = 0; // radians
    int attachment = 1;
    double lineSpacing = 1;
    std::string text;
    friend bool operator==(const MTextData&, const MTextData&) = default;
};

// One boundary loop of a hatch: its edges in order (a polyline boundary is one PolylineData edge).
using HatchEdge = std::variant<LineData, ArcData, EllipseData, SplineData, PolylineData>;
struct HatchLoop {
    std::vector<HatchEdge> edges;
    friend bool operator==(const HatchLoop&, const HatchLoop&) = default;
};

enum class HatchFill { Pattern, Solid };

// A hatch is drawn as its boundary, and filled (even-odd) when solid.
struct HatchData {
    std::vector<HatchLoop> loops;
    HatchFill fill = HatchFill::Pattern;
    std::string pattern;
    friend bool operator==(const HatchData&, const HatchData&) = default;
};

// A block definition: entities in the block's own coordinates around its base point. Shared, never
// changed once made, by every reference to it.
struct Block;

// A block attribute of a reference, already placed in drawing coordinates.
struct AttributeData {
    std::string tag;
    TextData text;
    std::string layer = "0";
    int colour = colour::kByLayer;
    bool visible = true;
    friend bool operator==(const AttributeData&, const AttributeData&) = default;
};

// A block reference: the block scaled about its base point, turned by rotation, moved to position. block
// is null when the drawing does not define blockName; the reference then shows nothing but its attributes.
struct InsertData {
    std::string blockName;
    Point3 position;
    double xScale = 1;
    double yScale = 1;
    double zScale = 1;
    double rotation = 0; // radians
    std::vector<AttributeData> attributes;
    std::shared_ptr<const Block> block;
    // The same reference: the block is known by its name (a definition read again is the same block).
    friend bool operator==(const InsertData& a, const InsertData& b) {
        return a.blockName == b.blockName && a.position == b.position && a.xScale == b.xScale && a.yScale == b.yScale &&
               a.zScale == b.zScale && a.rotation == b.rotation && a.attributes == b.attributes;
    }
};

// The dimension kinds (the low three bits of DXF group 70).
enum class DimensionKind { Rotated, Aligned, Angular, Diameter, Radius, Angular3Point, Ordinate };

// A dimension is drawn as its block ("*D..."), whose entities are in drawing coordinates.
struct DimensionData {
    DimensionKind dimensionKind = DimensionKind::Rotated;
    std::string blockName;
    Point3 definitionPoint;
    Point3 textPoint;
    double measurement = 0;
    std::string text; // the override; empty means the measurement
    std::shared_ptr<const Block> block;
    friend bool operator==(const DimensionData& a, const DimensionData& b) {
        return a.dimensionKind == b.dimensionKind && a.blockName == b.blockName &&
               a.definitionPoint == b.definitionPoint && a.textPoint == b.textPoint && a.measurement == b.measurement &&
               a.text == b.text;
    }
};

// Four corners as DXF stores them. A SOLID or TRACE outline runs 1-2-4-3 (its third and fourth corners
// are swapped), a 3DFACE 1-2-3-4 without the edges whose bit (1, 2, 4, 8 for edges 1 to 4) is set in
// invisibleEdges. Equal third and fourth corners make a triangle.
struct SolidData {
    std::array<Point3, 4> corners;
    friend bool operator==(const SolidData&, const SolidData&) = default;
};
struct TraceData {
    std::array<Point3, 4> corners;
    friend bool operator==(const TraceData&, const TraceData&) = default;
};
struct FaceData {
    std::array<Point3, 4> corners;
    int invisibleEdges = 0;
    friend bool operator==(const FaceData&, const FaceData&) = default;
};

// The alternatives' order is the order of EntityKind.
using Geometry =
    std::variant<LineData, ArcData, CircleData, PolylineData, PointData, TextData, Polyline2dData, InsertData,
                 EllipseData, SplineData, MTextData, HatchData, DimensionData, SolidData, TraceData, FaceData>;

enum class EntityKind {
    Line,
    Arc,
    Circle,
    Polyline,
    Point,
    Text,
    Polyline2d,
    Insert,
    Ellipse,
    Spline,
    MText,
    Hatch,
    Dimension,
    Solid,
    Trace,
    Face
};
constexpr int kEntityKindCount = 16;

// The drawing host's object name ("AcDbLine", "AcDbArc", "AcDbCircle", "AcDbPolyline", "AcDbPoint",
// "AcDbText", "AcDb2dPolyline", "AcDbBlockReference", "AcDbEllipse", "AcDbSpline", "AcDbMText", "AcDbHatch",
// "AcDbRotatedDimension", "AcDbSolid", "AcDbTrace", "AcDbFace"). A dimension's name depends on its kind:
// use the overload that takes the geometry.
std::string_view objectName(EntityKind kind);
std::string_view objectName(const Geometry& g);
// The DXF entity name ("LINE", "ARC", "CIRCLE", "LWPOLYLINE", "POINT", "TEXT", "POLYLINE", "INSERT",
// "ELLIPSE", "SPLINE", "MTEXT", "HATCH", "DIMENSION", "SOLID", "TRACE", "3DFACE"); filters match type names
// against it.
std::string_view dxfName(EntityKind kind);

struct Entity {
    Entity() = default;
    // In the order of the members: the kinds made most often give the first few.
    Entity(Geometry g, std::string layerName = "0", int colourNumber = colour::kByLayer, Handle h = Handle(),
           std::string linetypeName = {}, bool isVisible = true)
        : geometry(std::move(g)), layer(std::move(layerName)), colour(colourNumber), handle(h),
          linetype(std::move(linetypeName)), visible(isVisible) {}

    Geometry geometry;
    std::string layer = "0";
    int colour = colour::kByLayer;
    // Null until the entity belongs to a drawing; Drawing::add gives it one (or keeps one read from a
    // file when it is free).
    Handle handle;
    // The linetype's name as stored; empty is "by layer", the default a file leaves out.
    std::string linetype;
    bool visible = true; // an invisible entity is kept and saved, but not drawn
    // Where the file record the entity was read from lies now: the record of the entity `from` (null:
    // its own) placed by `by`. A save writes that record placed, the pairs the model does not hold
    // included (a text's alignment point, a dimension's points and block, a hatch's seeds), so a placed
    // entity is whole in the file. Identity for one as read, or made here.
    struct RecordPlacement {
        Handle from;
        Affine by;
        friend bool operator==(const RecordPlacement&, const RecordPlacement&) = default;
    };
    RecordPlacement placement;

    EntityKind kind() const { return static_cast<EntityKind>(geometry.index()); }
    friend bool operator==(const Entity&, const Entity&) = default;
};

struct Block {
    std::string name;
    Point3 base;
    std::vector<Entity> entities;
};

} // namespace drawhost::model
