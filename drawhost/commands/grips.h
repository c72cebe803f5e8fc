#pragma once
// Grips: the points of a selected entity a person can take elsewhere at Command:, and what taking one
// there does. Pure functions over the geometry.
//
// Per kind, in this order (the index a grip is known by):
//   line        start, midpoint, end
//   arc         start, midpoint, end, centre
//   circle      centre, then the quadrants at 0, 90, 180 and 270 degrees
//   polyline    each vertex, then each segment's midpoint (the closing one too)
//   point, text, multi-line text, block reference   the position
//   ellipse     the centre
// The grips of those five kinds, a line's midpoint and a circle's or arc's centre move the whole entity
// (model::place); the other grips stretch it: a line's end moves alone, an arc is made anew through its three grips, a
// circle's quadrant sets the radius, a polyline's vertex moves with its bulges kept, a straight segment's midpoint
// moves the segment and an arc segment's bends it through the point. z is kept as it was. What model::place refuses (a
// spline, a hatch, a dimension, a block reference with attributes) has no grips, nor have the older polylines and the
// four-cornered kinds yet.

#include "drawhost/model/entity.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace drawhost::commands {

enum class GripAction {
    Stretch, // the entity's shape changes
    Move,    // the whole entity goes along
};

struct Grip {
    model::Point3 point;
    GripAction action = GripAction::Stretch;
};

std::vector<Grip> gripsOf(const model::Geometry& g);

// The geometry with grip `index` taken to `to` (its z ignored); nullopt for no such grip, or a point
// where the shape would vanish (an arc through three points on a line, a circle of radius 0).
std::optional<model::Geometry> gripEdited(const model::Geometry& g, std::size_t index, const model::Point3& to);

} // namespace drawhost::commands
