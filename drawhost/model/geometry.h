#pragma once
// Exact geometry of entities as free functions: bounding box, distance, and the tests behind every
// selection mode.
//
// Decisions for edge cases (the tests hold them):
// - Regions are closed: a point exactly on a window's or polygon's edge counts as inside, so an entity
//   lying along an edge is inside the window and touches it for crossing. "Exactly" allows kTolerance.
// - Entities are curves, not areas (a circle around a crossing window does not touch it), except text,
//   which counts as the filled rectangle it covers.
// - Zero-length lines, zero-radius circles and arcs, and polylines with one vertex behave as points.
// - Polygons may repeat vertices and have collinear vertices; they are closed implicitly and use the
//   even-odd rule. A polygon of fewer than three distinct vertices (or of zero area) is the set of its
//   edges: a window then holds only what lies on them. An empty polygon holds nothing.
// - A fence is an open polyline (not closed); a fence of one vertex is that point; an empty fence touches
//   nothing.
// - A text's rectangle is 0.6 times its height wide per character (code point), its height tall, turned
//   by its rotation about the insertion point.

#include "drawhost/model/entity.h"

#include <array>
#include <span>

namespace drawhost::model {

// Distances below this count as touching (drawing units).
constexpr double kTolerance = 1e-9;

struct Point2 {
    double x = 0;
    double y = 0;
    friend bool operator==(const Point2&, const Point2&) = default;
};

// Axis-aligned box; minX > maxX marks an empty box.
struct Box {
    double minX = 1;
    double minY = 1;
    double maxX = 0;
    double maxY = 0;

    bool isEmpty() const { return minX > maxX || minY > maxY; }
    static Box of(Point2 a, Point2 b); // the box with corners a and b, in any order
    friend bool operator==(const Box&, const Box&) = default;
};

// The smallest box around the geometry (tight for every kind: each side touches the entity).
Box boundingBox(const Geometry& g);

// Shortest distance from p to the entity; 0 on it (and inside a text's rectangle). Arcs respect their
// sweep; polyline bulges are arcs.
double distanceTo(const Geometry& g, Point2 p);

// Window: the entity lies entirely inside the closed box / polygon.
bool isInside(const Geometry& g, const Box& window);
bool isInside(const Geometry& g, std::span<const Point2> polygon);

// Crossing: the entity lies inside the closed box / polygon or touches its boundary.
bool touches(const Geometry& g, const Box& window);
bool touches(const Geometry& g, std::span<const Point2> polygon);

// Fence: the entity meets the open polyline through the fence points.
bool crossesFence(const Geometry& g, std::span<const Point2> fence);

// Where a box lies against a closed polygon: wholly inside, wholly outside (and farther than kTolerance
// from it), or neither. Selection settles most candidates by their bounding box alone with it: an entity
// in a box that is inside is inside, one in a box that is outside neither lies inside nor touches.
enum class BoxPlace { Inside, Outside, Straddling };
BoxPlace placeOf(const Box& box, std::span<const Point2> polygon);

// A text's rectangle, corners counter-clockwise from the insertion point.
std::array<Point2, 4> textCorners(const TextData& t);

} // namespace drawhost::model
