#pragma once
// Clicks on the canvas as picks. A person aims within a few pixels; an entity or selection request picks
// with an aperture of its own, in drawing units, which at a far zoom is much less than a pixel (and at a
// close one much more). The canvas therefore picks with its own pixel aperture first and hands the request
// the entity's nearest point to the click: the request's pick then finds that entity at distance 0.

#include "drawhost/model/drawing.h"
#include "drawhost/model/geometry.h"

#include <optional>

namespace drawhost::gui {

// The point of the entity nearest to p (p itself when p is on it, or inside a text's rectangle).
model::Point2 nearestPointOn(const model::Geometry& g, model::Point2 p);

struct CanvasPick {
    model::Handle entity; // null when nothing lies within the aperture
    model::Point2 point;  // where the click goes to the request
};
// The pick of a click at p with the canvas aperture (drawing units): the nearest entity and its nearest
// point, or a null handle and p itself.
CanvasPick pickForClick(const model::Drawing& drawing, model::Point2 p, double aperture);

} // namespace drawhost::gui
