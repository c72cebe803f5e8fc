#pragma once
// The built-in sample drawing: something for every scenario of the client to act on.
//
// - Exactly one object passes through (50, 50): the diagonal line on layer "Centre" (red), the first
//   entity; nothing else comes within 20 units of that point, so a pick there is unambiguous.
// - Arcs and circles inside the square (0,0)-(100,100) and outside it.
// - Objects wholly inside the square, objects crossing its sides, objects crossing the open fence
//   through its corners (0,0) -> (100,0) -> (100,100) -> (0,100).
// - Lines, points, a polyline and a text for an arc-and-circle filter to reject.
// samples/sample.dxf is this drawing as writeDxf writes it (tests keep the two equal).

#include "drawhost/model/drawing.h"

namespace drawhost::io {

model::Drawing sampleDrawing();

} // namespace drawhost::io
