#pragma once
// Object snaps: the point of an entity a pick goes to instead of where it was made.
//
// The search asks the spatial index for the entities whose box meets the pick box (the cursor plus and
// minus the aperture), takes each one's simple parts (a block reference's contents and a dimension's
// block included, in drawing coordinates) and keeps the parts that touch the pick box exactly. Each
// enabled mode offers its points on those parts; the one nearest the cursor wins, and Nearest only when
// no other mode offers one. So hovering over a line's far half snaps to its far end, over a circle to
// its centre, as a drawing program does.
//
//   Endpoint      ends of lines, arcs, polyline segments, open ellipses and splines; corners of solids
//   Midpoint      middles of lines, arcs and polyline segments
//   Center        centres of circles, arcs, polyline arc segments and ellipses
//   Quadrant      the points at 0, 90, 180 and 270 degrees of circles and arcs (within the arc), and
//                 the ends of an ellipse's axes
//   Intersection  where two lines, arcs, circles or polyline segments touching the pick box cross
//   Perpendicular the foot of the perpendicular from the step's base point onto a line or segment, or the
//                 point of a circle or arc on the line through its centre and the base point
//   Tangent       where a line from the base point touches a circle or arc
//   Nearest       the point of the entity nearest the cursor (ellipses and splines: of their drawn
//                 polygon)
//   Node          points; a dimension's definition point
//   Insertion     texts', multi-line texts' and block references' insertion points
//
// Entities on layers that are off and invisible entities offer nothing.

#include "drawhost/model/drawing.h"
#include "drawhost/model/selection.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace drawhost::input {

enum class SnapMode : std::uint32_t {
    Endpoint = 1,
    Midpoint = 2,
    Center = 4,
    Quadrant = 8,
    Intersection = 16,
    Perpendicular = 32,
    Tangent = 64,
    Nearest = 128,
    Node = 256,
    Insertion = 512,
};
using SnapModes = std::uint32_t; // a set of SnapMode bits
inline constexpr SnapModes kAllSnapModes = 1023;
// What a running snap starts with.
inline constexpr SnapModes kDefaultSnapModes = 1 | 2 | 4 | 16 | 256 | 512;
constexpr SnapModes operator|(SnapMode a, SnapMode b) { return static_cast<SnapModes>(a) | static_cast<SnapModes>(b); }
constexpr bool has(SnapModes set, SnapMode mode) { return (set & static_cast<SnapModes>(mode)) != 0; }

// "Endpoint", "Midpoint", ...: the marker's tooltip.
std::string_view snapName(SnapMode mode);
// All ten, in the order above.
std::span<const SnapMode> snapModesInOrder();

// A one-shot override typed at a point prompt: END, MID, CEN, QUA, INT, PER, TAN, NEA, NOD, INS (any case,
// also the full names), or NON / NONE for no snap on the next pick (returned as 0). nullopt for a word
// that is none of them.
std::optional<SnapModes> snapOverride(std::string_view word);

struct SnapHit {
    model::Point3 point;
    SnapMode mode = SnapMode::Nearest;
    model::Handle entity;
};

struct SnapQuery {
    model::Point2 cursor;
    double aperture = 1; // half the pick box's side, in drawing units
    SnapModes modes = kDefaultSnapModes;
    std::optional<model::Point3> from; // the step's base point, for Perpendicular and Tangent
};

// The snap for a pick at query.cursor; nullopt when no enabled mode offers a point. LinearScan looks at
// every entity's box instead of asking the index (the tests' oracle).
std::optional<SnapHit> findSnap(const model::Drawing& drawing, const SnapQuery& query,
                                model::Search search = model::Search::Indexed);

} // namespace drawhost::input
