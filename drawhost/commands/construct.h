#pragma once
// The geometry the commands construct from picked points: an arc through three points, a polyline arc
// tangent to the segment before it. Pure functions.

#include "drawhost/model/entity.h"

#include <optional>

namespace drawhost::commands {

using model::Point3;

// The arc from `start` through `mid` to `end`; nullopt when the three lie on one line (or two coincide).
std::optional<model::ArcData> arcThrough(const Point3& start, const Point3& mid, const Point3& end);

// A polyline arc segment that leaves `from` in the direction `tangent` (radians) and ends at `to`.
struct TangentArc {
    double bulge = 0;      // tan(sweep / 4), positive counter-clockwise
    double endTangent = 0; // the direction in which the arc arrives at `to` (radians)
};
// nullopt when `to` is `from` or lies straight behind it, where no tangent arc reaches.
std::optional<TangentArc> tangentArc(double tangent, const Point3& from, const Point3& to);

// The direction from a to b (radians).
double directionOf(const Point3& a, const Point3& b);

} // namespace drawhost::commands
