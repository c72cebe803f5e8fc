#pragma once
// Vector arithmetic in the drawing's plane, for the geometry that computes with it. The operators live
// in a namespace of their own, so they reach only the files that ask for them.

#include "drawhost/model/entity.h"
#include "drawhost/model/geometry.h"

#include <cmath>

namespace drawhost::model::plane {

inline Point2 operator+(Point2 a, Point2 b) { return {a.x + b.x, a.y + b.y}; }
inline Point2 operator-(Point2 a, Point2 b) { return {a.x - b.x, a.y - b.y}; }
inline Point2 operator*(Point2 a, double s) { return {a.x * s, a.y * s}; }
inline double dot(Point2 a, Point2 b) { return a.x * b.x + a.y * b.y; }
inline double cross(Point2 a, Point2 b) { return a.x * b.y - a.y * b.x; }
inline double length(Point2 a) { return std::hypot(a.x, a.y); }
inline double distance(Point2 a, Point2 b) { return length(a - b); }
// A point of the drawing, seen in the plane (its z dropped).
inline Point2 flat(const Point3& p) { return {p.x, p.y}; }

} // namespace drawhost::model::plane
