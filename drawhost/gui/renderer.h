#pragma once
// Paints a drawing into an image as a view shows it.
//
// Only what the spatial index calls visible is looked at, in drawing order. An entity smaller than a pixel
// becomes that one pixel; curves become as many segments as keep them within a third of a pixel; lines of
// one colour go to QPainter in batches. Highlighted entities are drawn again on top, over a halo.

#include "drawhost/gui/palette.h"
#include "drawhost/gui/view_transform.h"
#include "drawhost/model/drawing.h"

#include <QImage>
#include <QLineF>

#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <vector>

namespace drawhost::gui {

struct RenderOptions {
    Background background = Background::Dark;
    // Handle values of the entities to highlight (a pending selection); null or empty for none.
    const std::unordered_set<std::uint64_t>* highlighted = nullptr;
};

struct RenderStats {
    std::size_t candidates = 0; // entities the index called visible
    std::size_t dots = 0;       // of them, drawn as one pixel
    std::size_t highlighted = 0;
};

class Renderer {
public:
    // Clears `target` to the background and paints. `target` must be Format_RGB32 or
    // Format_ARGB32_Premultiplied; the view's viewport should be its size.
    RenderStats render(QImage& target, const model::Drawing& drawing, const ViewTransform& view,
                       const RenderOptions& options);

private:
    // Scratch space kept between frames so that a repaint allocates nothing once warm.
    std::vector<model::SpatialIndex::Slot> m_slots;
    std::vector<std::uint64_t> m_marks;
    std::vector<std::size_t> m_highlightSlots;
    std::vector<QLineF> m_batch;
};

// The box around every entity of the drawing; empty for an empty drawing.
model::Box drawingExtents(const model::Drawing& drawing);

} // namespace drawhost::gui
