#pragma once
// Selection over a drawing. Every function asks the spatial index for candidates by bounding box and
// runs exact geometry (geometry.h) only on them; a candidate whose box lies wholly inside or outside the
// region is settled by the box (placeOf), and a window needs nothing but the boxes (they are tight).
// Search::LinearScan skips the index and tests every entity by its geometry, for comparison. Results are
// handles in drawing order; a filter, when given, must admit each.

#include "drawhost/model/drawing.h"
#include "drawhost/model/filter.h"
#include "drawhost/model/geometry.h"

#include <optional>
#include <span>
#include <vector>

namespace drawhost::model {

enum class Search { Indexed, LinearScan };

// The entity nearest to p within the aperture (distance <= aperture); the newest one on a tie. nullopt if
// none is that close.
std::optional<Handle> pickAt(const Drawing& d, Point2 p, double aperture, const Filter& filter = {},
                             Search search = Search::Indexed);

// Entirely inside the axis-aligned box with the given corners (any order).
std::vector<Handle> selectWindow(const Drawing& d, Point2 corner1, Point2 corner2, const Filter& filter = {},
                                 Search search = Search::Indexed);
// Inside or touching that box.
std::vector<Handle> selectCrossing(const Drawing& d, Point2 corner1, Point2 corner2, const Filter& filter = {},
                                   Search search = Search::Indexed);
// Meeting the open polyline through the fence points.
std::vector<Handle> selectFence(const Drawing& d, std::span<const Point2> fence, const Filter& filter = {},
                                Search search = Search::Indexed);
// Entirely inside the closed polygon.
std::vector<Handle> selectWindowPolygon(const Drawing& d, std::span<const Point2> polygon, const Filter& filter = {},
                                        Search search = Search::Indexed);
// Inside or touching the closed polygon.
std::vector<Handle> selectCrossingPolygon(const Drawing& d, std::span<const Point2> polygon, const Filter& filter = {},
                                          Search search = Search::Indexed);
// Every entity the filter admits.
std::vector<Handle> selectAll(const Drawing& d, const Filter& filter = {});

} // namespace drawhost::model
