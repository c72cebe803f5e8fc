#pragma once
// The curves and parts behind the richer entity kinds, as free functions over their value types.
//
// - Block references, dimensions and multi-line texts are compound: explode() turns one into the simple
//   entities it shows (lines, arcs, circles, polylines, points, texts, ellipses, splines, hatches, solids,
//   traces, faces) in drawing coordinates, each with the layer and colour it is drawn in: an entity of a
//   block on layer "0" takes the reference's layer, one of colour "by block" the reference's colour.
//   Nesting deeper than kMaxBlockNesting shows nothing further (the reader leaves no block holding itself).
// - Under a non-uniform scale circles, arcs and polyline bulges become ellipses; a text keeps its height
//   along the scaled vertical and its direction along the scaled base line.
// - Splines are evaluated as NURBS (de Boor); a spline without control points is first turned into the
//   cubic (or lower degree, for fewer points) that interpolates its fit points with chord-length
//   parameters.

#include "drawhost/model/entity.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace drawhost::model {

constexpr int kMaxBlockNesting = 16;

// A simple entity of a compound one, as it is drawn.
struct Part {
    Geometry geometry;
    std::string layer;
    int colour = colour::kByLayer;
};

bool isCompound(const Geometry& g);

// The simple parts of g in drawing coordinates, appended to out. An entity that is not compound is its
// own single part.
void explode(const Entity& e, std::vector<Part>& out);
// The same without layers and colours, for geometry.
void explode(const Geometry& g, std::vector<Geometry>& out);

// A simple entity moved by t, appended to out (one entity, or several when a polyline's bulges must become
// elliptic arcs). Compound entities are exploded first.
void transformed(const Geometry& g, const Affine& t, std::vector<Geometry>& out);

// The ellipse through center + u cos t + v sin t for t from start to end (counter-clockwise), in the form
// EllipseData keeps (major axis, ratio <= 1).
EllipseData ellipseThrough(Point3 center, Point3 u, Point3 v, double start, double end);

Point3 pointOn(const EllipseData& e, double param);

// The arc of a polyline segment whose bulge is not 0 (and whose ends differ), counter-clockwise: from
// `from` to `to` for a positive bulge, the other way for a negative one.
ArcData bulgeArc(const PolylineVertex& from, const PolylineVertex& to);
// The sweep in parameter, in (0, 2 pi].
double parameterSweep(const EllipseData& e);

// The spline's curve as a polyline: `perSpan` segments per non-empty knot span, its first and last points
// the curve's ends. Fewer than two usable control points (or fit points) give the points there are.
std::vector<Point3> splinePoints(const SplineData& s, int perSpan);
// The control form of a spline: itself when it has control points, else the interpolating spline of its
// fit points (with knots; no weights).
SplineData controlForm(const SplineData& s);

// MTEXT text without its formatting codes: \P is a new line, \~ a space, \\ \{ \} the characters
// themselves, %%c %%d %%p the diameter, degree and plus-minus signs, \S a^b; becomes a/b, \U+XXXX the code
// point; font, height, colour and other codes (\A \C \F \H \Q \T \W ... up to ';', \L \O \K \l \o \k) and
// grouping braces go.
std::string plainMText(std::string_view text);

// The lines of a multi-line text as single-line texts, laid out as MTextData says.
std::vector<TextData> mtextLines(const MTextData& m);

} // namespace drawhost::model
