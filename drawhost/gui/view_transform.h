#pragma once
// The view of a canvas: which drawing point sits at the centre of the viewport and how many pixels one
// drawing unit takes. Drawing y grows upwards, screen y downwards.

#include "drawhost/model/geometry.h"

#include <QPointF>
#include <QSize>

namespace drawhost::gui {

class ViewTransform {
public:
    // Beyond these the arithmetic of a double stops being useful for a screen.
    static constexpr double kMinScale = 1e-9;
    static constexpr double kMaxScale = 1e9;

    ViewTransform() = default;
    ViewTransform(QSize viewport, model::Point2 centre, double scale);

    QSize viewportSize() const { return m_viewport; }
    void setViewportSize(QSize size) { m_viewport = size; }
    model::Point2 centre() const { return m_centre; }
    void setCentre(model::Point2 centre) { m_centre = centre; }
    double scale() const { return m_scale; } // pixels per drawing unit
    void setScale(double scale);

    QPointF toScreen(model::Point2 p) const;
    model::Point2 toDrawing(QPointF screen) const;
    // The drawing region the viewport shows.
    model::Box visibleBox() const;

    // Moves the view so that the drawing follows the cursor by `delta` pixels.
    void panByPixels(QPointF delta);
    // Scales by `factor` keeping the drawing point under `screen` where it is.
    void zoomAt(QPointF screen, double factor);
    // Fits the box into the viewport, leaving `margin` (a fraction of the viewport) on each side. An empty
    // box leaves the view as it is; a box of zero width or height is fitted by its other side.
    void zoomToBox(const model::Box& box, double margin = 0.05);

    friend bool operator==(const ViewTransform&, const ViewTransform&) = default;

private:
    QSize m_viewport;
    model::Point2 m_centre;
    double m_scale = 1;
};

} // namespace drawhost::gui
