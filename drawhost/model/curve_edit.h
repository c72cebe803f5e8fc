#pragma once
// The geometry behind OFFSET, TRIM, EXTEND and FILLET: where curves meet, a curve offset, trimmed at the
// crossings around a picked point, extended to the nearest boundary, and the arc tangent to two curves.
// Pure functions over lines, arcs, circles and light polylines (the curves); every other kind is refused.
//
// A refusal is a CurveEditError: its fault says why, its message is the line the command shows.
//
// Conventions:
// - A picked point stands for the point of the curve nearest to it.
// - A crossing at an open curve's very end cuts nothing there (the end stays).
// - Offset curves keep the original's direction. A polyline's offset segments meet where their lines or
//   circles cross (nearest the original vertex); where they do not, a straight segment joins them.
// - A fillet keeps, of each curve, the part on the side of its pick; a circle is never cut. The arc is
//   the one of less than half a turn from one tangent point to the other.

#include "drawhost/model/entity.h"
#include "drawhost/model/geometry.h"

#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace drawhost::model {

enum class CurveEditFault {
    NotACurve,    // a kind other than line, arc, circle, light polyline
    OnTheCurve,   // OFFSET: the side point lies on the curve
    Vanishes,     // OFFSET: the offset of a circle, arc or arc segment has no radius left
    NoCrossing,   // TRIM: no cutting edge crosses the curve near the pick
    NoEnd,        // EXTEND: a circle or closed polyline has no end
    NoBoundary,   // EXTEND: no boundary lies ahead of the end
    Parallel,     // FILLET: two parallel lines
    NoCorner,     // FILLET: the curves do not meet, not even extended
    NoFit,        // FILLET: no arc of the radius touches both where they are kept
    InnerSegment, // FILLET: a polyline picked on a segment that is neither its first nor its last
    NotAdjacent,  // FILLET: two picks on one polyline that are not two adjacent straight segments
};

class CurveEditError : public std::runtime_error {
public:
    CurveEditError(CurveEditFault fault, const std::string& message) : std::runtime_error(message), m_fault(fault) {}
    CurveEditFault fault() const { return m_fault; }

private:
    CurveEditFault m_fault;
};

// Line, arc, circle or light polyline.
bool isEditableCurve(const Geometry& g);

// The points where a and b meet, each within its own extent; a touch counts once. Refuses non-curves.
std::vector<Point2> intersections(const Geometry& a, const Geometry& b);

// The curve at `distance` (> 0) from g, on the side of `side`. An arc or circle keeps its centre.
Geometry offsetCurve(const Geometry& g, double distance, Point2 side);
// The offset that passes through `through`: at its distance from the line or circle of the curve's piece
// nearest to it (a point beyond a line's end still gives the parallel through it).
Geometry offsetThrough(const Geometry& g, Point2 through);

// What remains of `object` once the part around `pick` is cut away at the nearest crossings with `edges`
// on either side (an open curve loses everything to its end where no crossing lies on that side): none,
// one or two curves of the object's kind, except that a circle becomes an arc and a closed polyline an
// open one. A closed curve needs two crossings. `edges` leaves the object out (a polyline would meet itself
// at every vertex).
std::vector<Geometry> trimmed(const Geometry& object, Point2 pick, std::span<const Geometry> edges);

// `object` with its end nearer to `pick` carried along its line or circle to the nearest boundary ahead.
Geometry extended(const Geometry& object, Point2 pick, std::span<const Geometry> boundaries);

// The two curves trimmed or extended to the tangent points of an arc of `radius` between them, and the
// arc; radius 0 meets them at their crossing (no arc). A polyline takes part by its first or last segment
// only, as the end nearer its pick moves; two picks on one polyline are polylineCorner's.
struct Fillet {
    Geometry first;
    Geometry second;
    std::optional<ArcData> arc;
};
Fillet fillet(const Geometry& first, Point2 pick1, const Geometry& second, Point2 pick2, double radius);

// Two adjacent straight segments of one polyline, picked near pick1 and pick2, rounded with an arc
// segment of `radius` at their shared vertex (radius 0 changes nothing).
PolylineData polylineCorner(const PolylineData& p, Point2 pick1, Point2 pick2, double radius);

} // namespace drawhost::model
