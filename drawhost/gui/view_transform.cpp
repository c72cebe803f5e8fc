/*
 * Maps between drawing and screen coordinates through one centre point and one uniform scale,
 * flipping y on the way. Panning, zooming and fitting all come down to changing those two values.
 * Each scale change passes through setScale, which keeps the divisor used by toDrawing and
 * panByPixels above zero.
 */
#include "drawhost/gui/view_transform.h"

#include <algorithm>
#include <cmath>

namespace drawhost::gui {

ViewTransform::ViewTransform(QSize viewport, model::Point2 centre, double scale)
    : m_viewport(viewport), m_centre(centre) {
    setScale(scale);
}

void ViewTransform::setScale(double scale) {
    // std::clamp would let NaN through, so a scale that is not finite leaves the current one in
    // place.
    if (!std::isfinite(scale)) {
        return;
    }
    m_scale = std::clamp(scale, kMinScale, kMaxScale);
}

QPointF ViewTransform::toScreen(model::Point2 p) const {
    return {(p.x - m_centre.x) * m_scale + m_viewport.width() / 2.0,
            m_viewport.height() / 2.0 - (p.y - m_centre.y) * m_scale};
}

model::Point2 ViewTransform::toDrawing(QPointF screen) const {
    return {m_centre.x + (screen.x() - m_viewport.width() / 2.0) / m_scale,
            m_centre.y - (screen.y() - m_viewport.height() / 2.0) / m_scale};
}

model::Box ViewTransform::visibleBox() const {
    const model::Point2 topLeft = toDrawing({0, 0});
    const model::Point2 bottomRight =
        toDrawing({static_cast<double>(m_viewport.width()), static_cast<double>(m_viewport.height())});
    return model::Box::of(topLeft, bottomRight);
}

void ViewTransform::panByPixels(QPointF delta) {
    m_centre.x -= delta.x() / m_scale;
    m_centre.y += delta.y() / m_scale;
}

void ViewTransform::zoomAt(QPointF screen, double factor) {
    if (!(factor > 0) || !std::isfinite(factor)) {
        return;
    }
    // With an 800x600 viewport centred on (0,0) at scale 2, screen (600,300) is drawing (100,0).
    // Factor 2 moves that point to (800,300), and panning by (-200,0) sets the centre to x 50,
    // which returns it to 600. Measuring after setScale keeps this right when the scale was
    // clamped.
    const model::Point2 fixed = toDrawing(screen);
    setScale(m_scale * factor);
    // Put `fixed` back under the cursor.
    const QPointF now = toScreen(fixed);
    panByPixels(screen - now);
}

void ViewTransform::zoomToBox(const model::Box& box, double margin) {
    if (box.isEmpty() || m_viewport.isEmpty()) {
        return;
    }
    const double usableW = m_viewport.width() * (1 - 2 * margin);
    const double usableH = m_viewport.height() * (1 - 2 * margin);
    const double w = box.maxX - box.minX;
    const double h = box.maxY - box.minY;
    double scale = 0;
    // The tighter side decides: a 200x100 box in 720x540 usable pixels gives min(3.6, 5.4) = 3.6.
    if (w > 0 && h > 0) {
        scale = std::min(usableW / w, usableH / h);
    } else if (w > 0) {
        scale = usableW / w;
    } else if (h > 0) {
        scale = usableH / h;
    } else {
        scale = m_scale; // a single point: centre on it, keep the zoom
    }
    setScale(scale);
    m_centre = {(box.minX + box.maxX) / 2, (box.minY + box.maxY) / 2};
}

} // namespace drawhost::gui
