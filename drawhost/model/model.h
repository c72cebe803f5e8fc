#pragma once
// drawhost_model: the drawing host's engine, free of Qt and of the bus.
//
//   entity.h        entity value types, handles, colour numbers, object and DXF type names
//   geometry.h      bounding boxes, distances, window / crossing / fence tests
//   plane.h         vector arithmetic in the plane, for the files that compute geometry (not included here)
//   shapes.h        block references exploded, transforms, ellipses, splines, multi-line text layout
//   transform.h     an entity moved, turned, scaled, mirrored; lengths, areas, angles
//   curve_edit.h    offset, trim, extend and fillet of lines, arcs, circles and light polylines
//   drawing.h       Drawing: entities in drawing order, layers, revision and observers
//   current_selection.h  CurrentSelection: what a person has selected at Command:
//   history.h       History: undo and redo steps over a drawing
//   spatial_index.h the R-tree behind selection
//   filter.h        selection filters (group codes 0, 8, 62 and -4 operators)
//   selection.h     pick, window, crossing, fence, window / crossing polygon, all

#include "drawhost/model/current_selection.h"
#include "drawhost/model/curve_edit.h"
#include "drawhost/model/drawing.h"
#include "drawhost/model/entity.h"
#include "drawhost/model/filter.h"
#include "drawhost/model/geometry.h"
#include "drawhost/model/history.h"
#include "drawhost/model/selection.h"
#include "drawhost/model/shapes.h"
#include "drawhost/model/spatial_index.h"
#include "drawhost/model/transform.h"
