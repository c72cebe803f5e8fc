#pragma once
// What a command shows while it waits for a point: the shapes that point would make, from what the
// command holds so far and the answer a pick would give (input::Preview). Pure functions; the engine
// hands them to its requests and the canvas draws what they give as the cursor moves.

#include "drawhost/model/entity.h"
#include "drawhost/model/shapes.h"
#include "drawhost/model/transform.h"

#include <cstddef>
#include <span>
#include <vector>

namespace drawhost::commands {

using model::Point3;
using Shapes = std::vector<model::Geometry>;

// CIRCLE's radius step.
Shapes circleShapes(const Point3& centre, double radius);
// ARC's end point: the arc through the three points; nothing while they lie on one line.
Shapes arcShapes(const Point3& start, const Point3& second, const Point3& end);
// PLINE's arc segment: the arc that leaves `from` along `tangent` (radians) and ends at `to`, as a
// one-segment polyline; nothing where no tangent arc reaches.
Shapes polylineArcShapes(const Point3& from, double tangent, const Point3& to);

// How many characters wide TEXT's box is shown before its text is typed.
inline constexpr std::size_t kTextBoxCharacters = 4;
// The outline TEXT's text takes at this height and rotation, as picking measures a text (0.6 of the
// height per character), for a text of kTextBoxCharacters: a closed polyline.
Shapes textBoxShapes(const Point3& position, double height, double rotation);

// A selection's ghost is made of its first kGhostLimit objects, so the cursor keeps up with a large one.
inline constexpr std::size_t kGhostLimit = 2000;
// The selection as the edit will place it under t (model::place, the edit's own transform); nothing
// when the edit would refuse one of them (model::refusalFor; a copy of one, for a copying edit), since it
// then places none.
Shapes ghostShapes(std::span<const model::Geometry> selection, const model::Affine& t,
                   model::Placing placing = model::Placing::InPlace);

} // namespace drawhost::commands
