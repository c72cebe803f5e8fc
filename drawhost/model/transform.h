#pragma once
// Moving, turning, scaling and mirroring one entity in place, and the measures of its geometry (length,
// area, angle): free functions, one per kind, for a client's Move/Rotate/ScaleEntity/Mirror and for
// drawhost's own editing commands alike.
//
// A placement is a similarity: a rotation and a uniform scale, perhaps a mirror, then a translation, so
// circles stay circles and an entity keeps its kind. Under a mirror an arc's sweep and a polyline's
// bulges run the other way round, an ellipse's parameters go from t to -t, a block reference gets a
// negative y scale, and texts stay readable (their base line is mirrored, their letters are not).
// z is kept as it is.
//
// Every kind is placed: a spline's control and fit points, a hatch's boundary edges, a dimension's points,
// its measurement and the block it is drawn as, a reference's attributes. What the model does not hold
// of an entity read from a file (a spline's tangents, a hatch's seeds and pattern, a dimension's other
// points) follows in the file's record: placed() of an entity composes the record's placement
// (Entity::placement), which a save applies to the record. A dimension's block belongs to that dimension
// alone, so a copy of one drawn by a block (read from a file) is refused: no copy could have a block of
// its own.

#include "drawhost/model/entity.h"
#include "drawhost/model/shapes.h"

#include <stdexcept>
#include <string>

namespace drawhost::model {

class PlacementRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A similarity taken apart: its scale, the angle it turns +X to, and whether it mirrors.
struct Similarity {
    double scale = 1;
    double turn = 0;
    bool mirrored = false;
};
Similarity similarityOf(const Affine& t);
// Where a direction at `radians` points after t (a mirror turns it the other way round), in [0, 2 pi).
double placedAngle(double radians, const Affine& t);

// The placements a client asks for.
Affine translation(double dx, double dy);
Affine rotationAbout(const Point3& base, double radians);
Affine scalingAbout(const Point3& base, double factor); // factor > 0
Affine mirrorAcross(const Point3& a, const Point3& b);  // the line through a and b (a != b)

// Why placing g by t would be refused (a copy of it, with Placing::Copy); empty when it is not. A command
// asks this of every entity first, so that it places all of them or none.
enum class Placing { InPlace, Copy };
std::string refusalFor(const Geometry& g, const Affine& t, Placing placing = Placing::InPlace);

LineData placed(const LineData& g, const Affine& t);
ArcData placed(const ArcData& g, const Affine& t);
CircleData placed(const CircleData& g, const Affine& t);
PolylineData placed(const PolylineData& g, const Affine& t);
PointData placed(const PointData& g, const Affine& t);
TextData placed(const TextData& g, const Affine& t);
Polyline2dData placed(const Polyline2dData& g, const Affine& t);
InsertData placed(const InsertData& g, const Affine& t);
EllipseData placed(const EllipseData& g, const Affine& t);
MTextData placed(const MTextData& g, const Affine& t);
SolidData placed(const SolidData& g, const Affine& t);
TraceData placed(const TraceData& g, const Affine& t);
FaceData placed(const FaceData& g, const Affine& t);
SplineData placed(const SplineData& g, const Affine& t);
HatchData placed(const HatchData& g, const Affine& t);
DimensionData placed(const DimensionData& g, const Affine& t);

// The geometry under t. Throws PlacementRefused for a kind that is not placeable, and for a t that is
// not a similarity (which the functions above assume).
Geometry place(const Geometry& g, const Affine& t);

// The entity placed by t, its record's placement composed with t. Throws as place().
Entity placed(const Entity& e, const Affine& t);
// A copy of e placed by t: no handle yet, the same layer, colour, linetype and visibility, and e's record
// placed by t as its record. Throws PlacementRefused where refusalFor(..., Placing::Copy) says why.
Entity placedCopy(const Entity& e, const Affine& t);

// An angle in [0, 2 pi).
double normalAngle(double radians);

// Measures.
double length(const LineData& g);
double angle(const LineData& g); // of the direction start -> end, in [0, 2 pi)
double arcLength(const ArcData& g);
Point3 startPoint(const ArcData& g);
Point3 endPoint(const ArcData& g);
// The polyline's length along its segments (arcs for bulges), the closing one included when closed.
double length(const PolylineData& g);
// The area it encloses, closed or not (an open one as if closed), bulges' segments included.
double area(const PolylineData& g);

} // namespace drawhost::model
