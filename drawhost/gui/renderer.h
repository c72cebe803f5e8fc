#pragma once
// Paints a drawing into an image as a view shows it.
//
// Only what the spatial index calls visible is looked at, in drawing order. An entity smaller than a pixel
// becomes that one pixel; curves become as many segments as keep them within a third of a pixel. Thin
// lines are written into the image directly (QPainter's line path is the cost of a frame otherwise); texts
// go through QPainter after all lines. Highlighted entities (a selection being made) are drawn again on
// top, wider, over a blue halo, with QPainter; a client's selection kept in view gets an amber halo under
// the entity as it is, so the two never look alike.

#include "drawhost/gui/palette.h"
#include "drawhost/gui/view_transform.h"
#include "drawhost/model/drawing.h"

#include <QImage>
#include <QLineF>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace drawhost::gui {

struct RenderOptions {
    Background background = Background::Dark;
    // Handle values of the entities to highlight (a pending selection); null or empty for none.
    const std::unordered_set<std::uint64_t>* highlighted = nullptr;
    // Handle values of a client's selection kept in view (those also in `highlighted` look highlighted).
    const std::unordered_set<std::uint64_t>* kept = nullptr;
};

struct RenderStats {
    std::size_t candidates = 0; // entities the index called visible
    std::size_t dots = 0;       // of them, drawn as one pixel
    std::size_t highlighted = 0;
    std::size_t kept = 0; // drawn as kept, not highlighted
};

// What a frame needs beyond the image, kept between frames so a warm repaint allocates nothing.
struct RenderScratch {
    struct Bucket {
        QRgb colour = 0;
        int width = 1;
        std::vector<QLineF> lines;
    };
    struct Text {
        QPointF at;
        double height = 0;
        double rotation = 0;
        QString text;
        QRgb colour = 0;
    };
    std::vector<Bucket> buckets;
    std::unordered_map<std::uint64_t, std::size_t> bucketOf; // colour and width -> bucket
    std::vector<std::size_t> used;                           // buckets in order of first use this pass
    std::vector<Text> texts;
};

class Renderer {
public:
    // Clears `target` to the background and paints. `target` must be Format_RGB32 or
    // Format_ARGB32_Premultiplied; the view's viewport should be its size.
    RenderStats render(QImage& target, const model::Drawing& drawing, const ViewTransform& view,
                       const RenderOptions& options);
    // Draws shapes that are no entities of a drawing (a command's preview) through `painter`, over a
    // surface of `size`, all in `colour`; block references and other compound shapes as their parts.
    void drawShapes(QPainter& painter, QSize size, const ViewTransform& view,
                    const std::vector<model::Geometry>& shapes, QRgb colour);

private:
    std::vector<model::SpatialIndex::Slot> m_slots;
    std::vector<std::uint64_t> m_marks;
    std::vector<std::size_t> m_highlightSlots;
    std::vector<std::size_t> m_keptSlots;
    RenderScratch m_scratch;
};

// The box around every entity of the drawing; empty for an empty drawing.
model::Box drawingExtents(const model::Drawing& drawing);

} // namespace drawhost::gui
