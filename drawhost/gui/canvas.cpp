/*
 * Shows a drawing and turns mouse and keyboard input into view changes, selection edits and
 * answers to the input session's waiting request. The drawing itself goes into a cached image,
 * rendered anew when its content, size or view differs; grid, grips, preview and cursor marks are
 * painted over it on each paint. What a click means hangs on request(): null means Command:, where
 * clicks edit the current selection, otherwise they are submitted to the session. Observers on the
 * drawing, session and selection keep the highlight in step and schedule repaints.
 */
#include "drawhost/gui/canvas.h"

#include "drawhost/commands/grips.h"
#include "drawhost/model/selection.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygonF>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <string>

namespace drawhost::gui {
namespace {

// How long the view must rest after a wheel step before the drawing is rendered anew.
constexpr int kWheelSettleMs = 150;
constexpr QRgb kWindowRgb = 0xff508cffu;
constexpr QRgb kCrossingRgb = 0xff5adc6eu;
// Out of 255, so the lines under the selection box stay visible through its fill.
constexpr int kAreaFillAlpha = 50;
// A preview is drawn a little fainter than the drawing's own lines.
constexpr int kPreviewAlpha = 170;

// A drag to the right is a window, to the left a crossing, as drawing programs have it.
input::InputRequest::Area areaOf(QPointF from, QPointF to) {
    // Compared in screen pixels. A box with no width counts as a window, because equal x passes
    // the test.
    return to.x() >= from.x() ? input::InputRequest::Area::Window : input::InputRequest::Area::Crossing;
}

// The solid or dashed border tells window from crossing as well as the colour does. The rectangle
// is normalized because a drag up or left gives a negative size: from (120, 80) to (40, 20)
// becomes a box at (40, 20), 80 wide and 60 high.
void drawArea(QPainter& painter, QPointF from, QPointF to, input::InputRequest::Area area) {
    const bool window = area == input::InputRequest::Area::Window;
    QColor colour = QColor::fromRgb(window ? kWindowRgb : kCrossingRgb);
    QColor fill = colour;
    fill.setAlpha(kAreaFillAlpha);
    painter.setPen(QPen(colour, 1, window ? Qt::SolidLine : Qt::DashLine));
    painter.setBrush(fill);
    painter.drawRect(QRectF(from, to).normalized());
    // The painter is shared with the rest of the overlay, whose later rectangles expect to be
    // drawn unfilled.
    painter.setBrush(Qt::NoBrush);
}

} // namespace

Canvas::Canvas(model::Drawing& drawing, QWidget* parent) : QWidget(parent), m_drawing(drawing) {
    // Qt no longer clears the widget before a paint, so paintEvent has to cover the whole area
    // itself, with the image or with the background colour.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, Qt sends moves only while a button is down, and the snap marker, hovered
    // grip and preview would not follow a free cursor.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::CrossCursor);
    setMinimumSize(200, 150);
    m_drawingObserver = m_drawing.subscribe([this](const model::Change& change) {
        if (change.kind == model::ChangeKind::Erased) {
            m_highlighted.erase(change.handle.value()); // it may have been selected
        } else if (change.kind == model::ChangeKind::Reset) {
            // Hot grips name entities of the content that was just replaced. Left in place, they
            // would also make refreshHighlight and shownGrips treat the next request as a grip's
            // edit.
            m_hotGrips.clear();
        }
        // m_imageDirty is not set here: ensureImage notices a changed drawing by comparing its
        // revision with the one last rendered.
        update();
    });
    // Each wheel step restarts this timer. When it runs out, interacting() turns false and the
    // scheduled paint replaces the stretched image with a sharp one.
    m_wheelSettle.setSingleShot(true);
    m_wheelSettle.setInterval(kWheelSettleMs);
    connect(&m_wheelSettle, &QTimer::timeout, this, qOverload<>(&Canvas::update));
}

// Null detaches the canvas, which then behaves as at Command:. The old subscription is dropped
// before the pointer changes, so a notice from the former session cannot arrive while the new one
// is in place.
void Canvas::setInputSession(input::InputSession* session) {
    m_requestObserver.unsubscribe();
    m_session = session;
    if (m_session != nullptr) {
        m_session->setDraftingAids(m_aids);
        m_requestObserver =
            m_session->onRequest([this](const input::InputRequest* current) { onRequestChanged(current); });
    }
    // Runs the same path as a notice, since a request may already be waiting in the new session,
    // or the former one's request may have left its highlight and snap behind.
    onRequestChanged(request());
}

void Canvas::setCurrentSelection(model::CurrentSelection* selection) {
    m_selectionObserver.unsubscribe();
    m_selection = selection;
    if (m_selection != nullptr) {
        m_selectionObserver = m_selection->subscribe([this] {
            refreshHighlight();
            // refreshHighlight schedules a paint only if the highlighted set changed. The grips
            // come straight from the selection, so they need a repaint of their own.
            update();
        });
    }
    refreshHighlight();
}

// Null both without a session and when the session has nothing waiting. Callers that got a
// non-null request may therefore use m_session without testing it.
input::InputRequest* Canvas::request() const { return m_session != nullptr ? m_session->current() : nullptr; }

void Canvas::setKeptSelection(const std::vector<model::Handle>& handles) {
    std::unordered_set<std::uint64_t> kept;
    for (const model::Handle h : handles) {
        kept.insert(h.value());
    }
    // Kept entities are drawn into the cached image, so a change costs a full render. Comparing
    // sets avoids that when the same handles come again, in whatever order or with duplicates.
    if (kept != m_keptShown) {
        m_keptShown = std::move(kept);
        m_imageDirty = true;
        update();
    }
}

void Canvas::dismissKeptSelection() { setKeptSelection({}); }

// Called with null when a request ends, which brings the selection at Command: back into the
// highlight.
void Canvas::onRequestChanged(const input::InputRequest* current) {
    if (current != nullptr) {
        m_boxCorner.reset(); // a window begun at Command: does not outlast a request coming between
    }
    refreshHighlight();
    findSnap(); // a snap belongs to the request's step
    update();
}

bool Canvas::atCommand() const { return request() == nullptr; }

// Builds the wanted set from scratch and compares it with the shown one, so it can be called after
// any change of request, selection or hot grips and costs a render only when the result differs.
void Canvas::refreshHighlight() {
    std::unordered_set<std::uint64_t> now;
    if (const input::InputRequest* current = request()) {
        for (const model::Handle h : current->pendingSelection()) {
            now.insert(h.value());
        }
    }
    // The selection at Command: shows there and while one of its grips is edited, not under a client's
    // request, whose own selection is the one being made then.
    if (m_selection != nullptr && (atCommand() || !m_hotGrips.empty())) {
        for (const model::Handle h : m_selection->handles()) {
            now.insert(h.value());
        }
    }
    if (now != m_highlighted) {
        m_highlighted = std::move(now);
        // The highlight is part of the cached image, and neither the drawing's revision nor the
        // view tells of this change.
        m_imageDirty = true;
        update();
    }
}

// Lists the grips to draw and to hit, in the order of the selection. Drawing, hovering and
// clicking share this list, so a grip that is not shown cannot be picked. It is empty under a
// request unless hot grips mark that request as a grip's edit.
std::vector<Canvas::ShownGrip> Canvas::shownGrips() const {
    std::vector<ShownGrip> out;
    if (m_selection == nullptr || (!atCommand() && m_hotGrips.empty()) ||
        m_selection->handles().size() > kMaxGripEntities) {
        return out;
    }
    for (const model::Handle h : m_selection->handles()) {
        const model::Entity* e = m_drawing.find(h);
        // A selected entity may be gone from the drawing or have its layer off; it then has no
        // grips but does not stop the others.
        if (e == nullptr || !m_drawing.isLayerShown(e->layer)) {
            continue;
        }
        const std::vector<commands::Grip> grips = commands::gripsOf(e->geometry);
        // Tested before adding, and the answer is no grips rather than the first kMaxGrips, so a
        // selection never shows grips on just some of its visible entities.
        if (out.size() + grips.size() > kMaxGrips) {
            return {}; // a few polylines of many vertices would bury the drawing, and slow each frame
        }
        for (std::size_t i = 0; i < grips.size(); ++i) {
            // The index is the grip's place in what gripsOf returns. Together with the handle it
            // identifies a grip, as the comparisons in drawGrips and clickAtCommand rely on.
            out.push_back({h, i, grips[i].point});
        }
    }
    return out;
}

std::optional<Canvas::ShownGrip> Canvas::gripAt(QPointF pos) const {
    std::optional<ShownGrip> best;
    // The larger of the x and y distances gives a square reach, matching the drawn square of
    // half-width kGripPixels plus one pixel of tolerance. A grip 3 right and 5 down of the cursor
    // is at distance 5.
    double bestDistance = kGripPixels + 1;
    for (const ShownGrip& grip : shownGrips()) {
        const QPointF d = m_view.toScreen({grip.point.x, grip.point.y}) - pos;
        const double distance = std::max(std::abs(d.x()), std::abs(d.y()));
        // On a tie the later grip wins, which is also the one drawn on top.
        if (distance <= bestDistance) {
            best = grip;
            bestDistance = distance;
        }
    }
    return best;
}

void Canvas::releaseHotGrip() {
    if (!m_hotGrips.empty()) {
        m_hotGrips.clear();
        // With no hot grips, a request still waiting no longer counts as a grip's edit, so the
        // selection's highlight goes until Command: returns.
        refreshHighlight();
        update();
    }
}

// The canvas keeps its own copy for the grid, for landingPoint without a session, and for handing
// to a session set later.
void Canvas::setDraftingAids(const input::DraftingAids& aids) {
    m_aids = aids;
    if (m_session != nullptr) {
        m_session->setDraftingAids(aids);
    }
    findSnap();
    update();
}

// Where a click at this position would land. With a session the answer is the session's, given the
// same raw point and aperture that click() submits, so the marks on screen and the submitted point
// start from the same input.
model::Point3 Canvas::landingPoint(QPointF pos) const {
    const model::Point3 p = drawingPoint(pos);
    return m_session != nullptr ? m_session->adjustedPick(p, apertureUnits())
                                : input::adjustedPick(m_aids, p, std::nullopt);
}

void Canvas::setView(model::Point2 centre, double scale) {
    m_view.setViewportSize(size());
    m_view.setCentre(centre);
    m_view.setScale(scale);
    // Marks the view as chosen, so that the first resizeEvent does not replace it with the
    // drawing's extents.
    m_viewInitialised = true;
    update();
}

void Canvas::zoomExtents() {
    model::Box box = drawingExtents(m_drawing);
    if (box.isEmpty()) {
        box = model::Box::of({0, 0}, {100, 100}); // an empty drawing shows the sample's square
    }
    // The size is set first so that the box is fitted to the widget as it is now, even before a
    // resize event has arrived.
    m_view.setViewportSize(size());
    m_view.zoomToBox(box);
    m_viewInitialised = true;
    update();
}

void Canvas::zoomWindow(model::Point2 corner1, model::Point2 corner2) {
    m_view.setViewportSize(size());
    m_view.zoomToBox(model::Box::of(corner1, corner2));
    m_viewInitialised = true;
    update();
}

// Leaves m_imageDirty alone: the changed view is found by comparison in ensureImage, which may put
// the render off while the wheel is turning.
void Canvas::zoomAt(QPointF screen, double factor) {
    m_view.zoomAt(screen, factor);
    update();
}

void Canvas::panByPixels(QPointF delta) {
    m_view.panByPixels(delta);
    update();
}

void Canvas::setBackground(Background background) {
    if (background != m_background) {
        m_background = background;
        m_imageDirty = true;
        update();
    }
}

// repaint() paints before it returns, whereas update() merely queues a paint for the event loop.
void Canvas::refreshNow() { repaint(); }

model::Point3 Canvas::drawingPoint(QPointF pos) const {
    const model::Point2 p = m_view.toDrawing(pos);
    return {p.x, p.y, 0};
}

bool Canvas::interacting() const { return m_drag == Drag::Pan || m_wheelSettle.isActive(); }

// Brings the cached image up to date, or leaves it when a stale one will do. Changed content, size
// or background forces a render even during a pan; a change of view alone waits until
// interacting() is false. An empty widget keeps whatever image it had, perhaps none.
void Canvas::ensureImage() {
    if (size().isEmpty()) {
        return;
    }
    // The image has the screen's own pixels (two per logical pixel at scale 2), so nothing is upscaled.
    const qreal ratio = devicePixelRatioF();
    // Example: 800 x 600 logical pixels at ratio 1.5 give an image of 1200 x 900. A view scale of
    // 4 pixels per unit becomes 6 below, so the same part of the drawing fills the image.
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    const bool contentChanged = m_imageDirty || m_imageRevision != m_drawing.revision() || m_image.size() != pixels;
    if (!contentChanged && m_imageView == m_view) {
        return;
    }
    if (!contentChanged && interacting()) {
        return; // only the view moves: the kept image stands in until it rests
    }
    if (m_image.size() != pixels) {
        m_image = QImage(pixels, QImage::Format_RGB32);
    }
    // Done before m_view is copied to m_imageView, so that the two compare equal on the next
    // paint.
    m_view.setViewportSize(size());
    RenderOptions options;
    options.background = m_background;
    options.highlighted = &m_highlighted;
    options.kept = &m_keptShown;
    // The same view in the image's pixels. The renderer's painter works in pixels too, so the image
    // carries its ratio only once it is drawn (a painter would scale by it).
    const ViewTransform inPixels(pixels, m_view.centre(), m_view.scale() * ratio);
    m_image.setDevicePixelRatio(1);
    m_stats = m_renderer.render(m_image, m_drawing, inPixels, options);
    m_image.setDevicePixelRatio(ratio);
    ++m_framesRendered;
    // These three record what the image shows. They must be set together after a render, or the
    // next paint would render again or keep an outdated image.
    m_imageView = m_view;
    m_imageRevision = m_drawing.revision();
    m_imageDirty = false;
}

// During a pan or wheel zoom the image belongs to an older view and is moved and stretched to fit
// the present one. Its old top left corner is found in drawing units and put where that point lies
// now.
void Canvas::drawCachedImage(QPainter& painter) {
    if (m_imageView == m_view) {
        painter.drawImage(QPointF(0, 0), m_image);
        return;
    }
    // The shifted or shrunken image can leave parts of the widget uncovered, and Qt does not clear
    // them.
    painter.fillRect(rect(), QColor::fromRgb(backgroundRgb(m_background)));
    // Example: an image made at scale 2 and shown at scale 3 gives k = 1.5, so 400 x 300 logical
    // pixels are drawn as 600 x 450.
    const double k = m_view.scale() / m_imageView.scale();
    const QPointF topLeft = m_view.toScreen(m_imageView.toDrawing(QPointF(0, 0)));
    painter.drawImage(QRectF(topLeft, m_image.deviceIndependentSize() * k), m_image);
}

void Canvas::paintEvent(QPaintEvent*) {
    ensureImage();
    QPainter painter(this);
    // No image exists yet if the widget has had no area since it was made.
    if (m_image.isNull()) {
        painter.fillRect(rect(), QColor::fromRgb(backgroundRgb(m_background)));
        return;
    }
    drawCachedImage(painter);
    drawOverlay(painter);
}

// Painted anew each time over the cached image, so cursor moves cost no render of the drawing.
// Later items cover earlier ones: outline, grid, grips, preview, then the marks at the cursor,
// which are skipped when the cursor is outside.
void Canvas::drawOverlay(QPainter& painter) {
    const input::InputRequest* r = request();
    const QColor contrast = QColor::fromRgb(paletteRgb(model::colour::kWhite, m_background));
    painter.setRenderHint(QPainter::Antialiasing, false);

    if (r != nullptr && !r->outline().empty()) {
        painter.setPen(QPen(contrast, 1, Qt::SolidLine));
        const auto& points = r->outline();
        for (std::size_t i = 1; i < points.size(); ++i) {
            painter.drawLine(m_view.toScreen({points[i - 1].x, points[i - 1].y}),
                             m_view.toScreen({points[i].x, points[i].y}));
        }
    }
    // drawGrid returns early in several cases without touching the count, so it is reset first.
    m_gridDots = 0;
    if (m_aids.gridShown) {
        drawGrid(painter, contrast);
    }
    drawGrips(painter);
    // Where a click lands: the rubber band and the preview end there, and a small square shows it when the
    // aids moved it.
    const std::optional<model::Point3> landing =
        m_cursor ? std::optional<model::Point3>(landingPoint(*m_cursor)) : std::nullopt;
    // What the waiting command would make of a click there; a step that takes no point (the text of TEXT)
    // shows its own without the cursor.
    m_preview.clear();
    if (r != nullptr && m_drag != Drag::SelectBox && (landing || !r->takesSnaps())) {
        // A step that takes no snaps may be previewed with no cursor present; it is then given the
        // origin as a placeholder point.
        m_preview = r->previewAt(landing.value_or(model::Point3{}));
        QColor faint = contrast;
        faint.setAlpha(kPreviewAlpha);
        m_renderer.drawShapes(painter, size(), m_view, m_preview, faint.rgba());
    }
    if (!m_cursor) {
        return;
    }
    const QPointF under = *m_cursor;
    // A dragged selection box follows the raw mouse, since its corners are submitted unadjusted.
    // Otherwise the marks sit at the landing point, which has a value here because m_cursor does.
    const QPointF cursor = m_drag == Drag::SelectBox ? under : m_view.toScreen({landing->x, landing->y});
    if (m_snap && m_drag != Drag::SelectBox) {
        drawSnapMarker(painter, *m_snap);
    } else if ((cursor - under).manhattanLength() >= 1) {
        painter.setPen(QPen(contrast, 1));
        painter.drawRect(QRectF(cursor.x() - 3, cursor.y() - 3, 6, 6));
    }
    if (m_drag == Drag::SelectBox) {
        // A request may fix window or crossing itself; the direction of the drag decides only when
        // it does not.
        const auto fixed = r != nullptr ? r->fixedArea() : std::nullopt;
        drawArea(painter, m_pressPos, cursor, fixed.value_or(areaOf(m_pressPos, cursor)));
        return;
    }
    if (r == nullptr) {
        // The first corner of a box made by two clicks is held in drawing units, so it stays on
        // its spot if the view is zoomed or panned before the second click.
        if (m_boxCorner) {
            const QPointF a = m_view.toScreen(*m_boxCorner);
            drawArea(painter, a, under, areaOf(a, under));
        }
        return;
    }
    if (const auto anchor = r->anchor()) {
        const QPointF a = m_view.toScreen({anchor->x, anchor->y});
        if (r->rubberBand() == input::RubberBand::Line) {
            painter.setPen(QPen(contrast, 1, Qt::DashLine));
            painter.drawLine(a, cursor);
        } else if (r->rubberBand() == input::RubberBand::Rectangle) {
            // For a selection the rectangle is a window or crossing and is drawn as one; for other
            // requests it is a plain dashed outline.
            if (r->kind() == input::RequestKind::Selection) {
                drawArea(painter, a, cursor, r->fixedArea().value_or(areaOf(a, cursor)));
            } else {
                painter.setPen(QPen(contrast, 1, Qt::DashLine));
                painter.drawRect(QRectF(a, cursor).normalized());
            }
        }
    }
    // The aperture square shows where entities are picked. A selection with a rubber band is
    // waiting for a corner instead, so it gets none.
    const bool picking = r->kind() == input::RequestKind::Entity ||
                         (r->kind() == input::RequestKind::Selection && r->rubberBand() == input::RubberBand::None);
    if (picking) {
        painter.setPen(QPen(contrast, 1));
        painter.drawRect(QRectF(cursor.x() - kAperturePixels, cursor.y() - kAperturePixels, 2 * kAperturePixels,
                                2 * kAperturePixels));
    }
}

QRgb Canvas::gripRgb(GripLook look) {
    switch (look) {
    case GripLook::Hover:
        return 0xffff78c8u;
    case GripLook::Hot:
        return 0xffff3c3cu;
    case GripLook::Normal:
        break;
    }
    return 0xff3c78ffu;
}

void Canvas::drawGrips(QPainter& painter) {
    const std::vector<ShownGrip> grips = shownGrips();
    if (grips.empty()) {
        return;
    }
    // The grip a click would take, under the cursor at Command:.
    const std::optional<ShownGrip> hover =
        m_cursor && atCommand() && m_drag == Drag::None ? gripAt(*m_cursor) : std::nullopt;
    // An empty optional matches no grip, so without a hovered grip nothing is drawn in the hover
    // colour.
    const auto same = [](const std::optional<ShownGrip>& a, const ShownGrip& b) {
        return a && a->entity == b.entity && a->index == b.index;
    };
    const auto hot = [this, &same](const ShownGrip& g) {
        return std::any_of(m_hotGrips.begin(), m_hotGrips.end(), [&](const ShownGrip& h) { return same(h, g); });
    };
    painter.setPen(QPen(Qt::black, 1));
    for (const ShownGrip& grip : grips) {
        // Hot goes before hover: a grip being edited keeps its colour under the cursor.
        const GripLook look = hot(grip) ? GripLook::Hot : same(hover, grip) ? GripLook::Hover : GripLook::Normal;
        const QPointF c = m_view.toScreen({grip.point.x, grip.point.y});
        painter.setBrush(QColor::fromRgb(gripRgb(look)));
        painter.drawRect(QRectF(c.x() - kGripPixels, c.y() - kGripPixels, 2 * kGripPixels, 2 * kGripPixels));
    }
    painter.setBrush(Qt::NoBrush);
}

// Has to run whenever the cursor, the aids or the request change, as each can alter the snap. It
// repaints only if the snap came, went, or changed its point or mode. m_snap is read in that
// comparison only when both hold a value.
void Canvas::findSnap() {
    std::optional<input::SnapHit> now;
    if (m_cursor && m_session != nullptr) {
        now = m_session->snapAt(drawingPoint(*m_cursor), apertureUnits());
    }
    const bool changed =
        now.has_value() != m_snap.has_value() || (now && (now->point != m_snap->point || now->mode != m_snap->mode));
    m_snap = now;
    if (changed) {
        update();
    }
}

// Offsets are in screen pixels, with y growing downward, so the marker keeps its size at any zoom;
// the midpoint's triangle, for instance, has its tip at -r and points up.
void Canvas::drawSnapMarker(QPainter& painter, const input::SnapHit& hit) {
    const QPointF c = m_view.toScreen({hit.point.x, hit.point.y});
    constexpr double r = 6;
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(QColor(255, 200, 0), 2));
    painter.setBrush(Qt::NoBrush);
    switch (hit.mode) {
    case input::SnapMode::Endpoint:
        painter.drawRect(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r));
        break;
    case input::SnapMode::Midpoint:
        painter.drawPolygon(QPolygonF({c + QPointF(0, -r), c + QPointF(r, r), c + QPointF(-r, r)}));
        break;
    case input::SnapMode::Center:
        painter.drawEllipse(c, r, r);
        break;
    case input::SnapMode::Quadrant:
        painter.drawPolygon(QPolygonF({c + QPointF(0, -r), c + QPointF(r, 0), c + QPointF(0, r), c + QPointF(-r, 0)}));
        break;
    case input::SnapMode::Intersection:
        painter.drawLine(c + QPointF(-r, -r), c + QPointF(r, r));
        painter.drawLine(c + QPointF(-r, r), c + QPointF(r, -r));
        break;
    case input::SnapMode::Perpendicular:
        painter.drawPolyline(QPolygonF({c + QPointF(-r, -r), c + QPointF(-r, r), c + QPointF(r, r)}));
        painter.drawPolyline(QPolygonF({c + QPointF(-r, 0), c + QPointF(0, 0), c + QPointF(0, r)}));
        break;
    case input::SnapMode::Tangent:
        painter.drawEllipse(c, r * 0.7, r * 0.7);
        painter.drawLine(c + QPointF(-r, -r * 0.7), c + QPointF(r, -r * 0.7));
        break;
    case input::SnapMode::Nearest:
        painter.drawPolygon(
            QPolygonF({c + QPointF(-r, -r), c + QPointF(r, -r), c + QPointF(-r, r), c + QPointF(r, r)}));
        break;
    case input::SnapMode::Node:
        painter.drawEllipse(c, r, r);
        painter.drawLine(c + QPointF(-r * 0.7, -r * 0.7), c + QPointF(r * 0.7, r * 0.7));
        painter.drawLine(c + QPointF(-r * 0.7, r * 0.7), c + QPointF(r * 0.7, -r * 0.7));
        break;
    case input::SnapMode::Insertion:
        painter.drawPolyline(QPolygonF({c + QPointF(-r, -r), c + QPointF(0, -r), c + QPointF(0, 0), c + QPointF(r, 0),
                                        c + QPointF(r, r), c + QPointF(-r, r), c + QPointF(-r, -r)}));
        break;
    }
    // Switched back off for the text box and the marks the overlay draws after this one.
    painter.setRenderHint(QPainter::Antialiasing, false);
    // The snap's name, as a tooltip beside the marker.
    const std::string_view name = input::snapName(hit.mode);
    const QString text = QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
    const QFontMetrics metrics(font());
    // Starts 12 pixels right of and below the snap point, clear of the marker's 6 pixel reach, and
    // grows with the text and font.
    const QRectF tip(c + QPointF(r + 6, r + 6), QSizeF(metrics.horizontalAdvance(text) + 8, metrics.height() + 4));
    painter.setPen(QPen(QColor(90, 90, 90), 1));
    painter.setBrush(QColor(255, 255, 220));
    painter.drawRect(tip);
    painter.setPen(Qt::black);
    painter.drawText(tip, Qt::AlignCenter, text);
    painter.setBrush(Qt::NoBrush);
}

void Canvas::drawGrid(QPainter& painter, const QColor& colour) {
    // Written as a negated comparison so that NaN is refused too. Zero or a negative spacing would
    // never reach kGridPixels by doubling, and the loop below would not end.
    if (!(m_aids.gridSpacing > 0) || !std::isfinite(m_aids.gridSpacing)) {
        return;
    }
    // Every grid point while they are at least kGridPixels apart; further out every second, fourth, ...
    // one, and none past kMaxGridDots (a grid that dense shows nothing).
    double step = m_aids.gridSpacing;
    while (step * m_view.scale() < kGridPixels) {
        step *= 2;
    }
    const model::Box box = m_view.visibleBox();
    // Grid points are counted as whole multiples of the step. With step 10 and x from -25 to 37,
    // firstX is ceil(-2.5) = -2 and columns is 3 - (-2) + 1 = 6, for the points -20 to 30.
    const double firstX = std::ceil(box.minX / step);
    const double firstY = std::ceil(box.minY / step);
    const double columns = std::floor(box.maxX / step) - firstX + 1;
    const double rows = std::floor(box.maxY / step) - firstY + 1;
    // Counts stay in double until this limit has passed, so a huge grid cannot overflow an
    // integer.
    if (!(columns > 0 && rows > 0) || columns * rows > kMaxGridDots) {
        return;
    }
    painter.setPen(QPen(colour, 1));
    for (double i = 0; i < columns; ++i) {
        for (double j = 0; j < rows; ++j) {
            painter.drawPoint(m_view.toScreen({(firstX + i) * step, (firstY + j) * step}));
        }
    }
    m_gridDots = static_cast<std::size_t>(columns * rows);
}

void Canvas::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_view.setViewportSize(size());
    // The first resize fits the drawing to the widget, unless a view was set before; later resizes
    // keep the view's centre and scale as the user left them.
    if (!m_viewInitialised) {
        zoomExtents();
    }
    update();
}

void Canvas::mousePressEvent(QMouseEvent* event) {
    m_cursor = event->position();
    switch (event->button()) {
    case Qt::MiddleButton:
        m_drag = Drag::Pan;
        m_lastPanPos = event->position();
        setCursor(Qt::ClosedHandCursor);
        break;
    case Qt::LeftButton:
        // Not yet a click or a drag: mouseMoveEvent may turn it into a selection box, and the
        // release decides.
        m_drag = Drag::Pending;
        m_pressPos = event->position();
        break;
    default:
        break;
    }
    event->accept();
}

void Canvas::mouseMoveEvent(QMouseEvent* event) {
    const QPointF pos = event->position();
    m_cursor = pos;
    findSnap();
    const model::Point3 landing = landingPoint(pos);
    emit cursorMoved(landing.x, landing.y);
    if (m_drag == Drag::Pan) {
        m_view.panByPixels(pos - m_lastPanPos);
        m_lastPanPos = pos;
    } else if (m_drag == Drag::Pending) {
        const QPointF moved = pos - m_pressPos;
        const input::InputRequest* r = request();
        // A box can start at a selection request that is not waiting for a corner, or at Command:
        // with no first corner set. Otherwise the press stays Pending however far it moves, and
        // the release counts as a click at its own position.
        const bool selecting =
            r != nullptr ? r->kind() == input::RequestKind::Selection && r->rubberBand() == input::RubberBand::None
                         : !m_boxCorner;
        // The distance is the sum of both directions: 3 pixels right and 2 down count as 5.
        if (std::abs(moved.x()) + std::abs(moved.y()) >= kDragThreshold && selecting) {
            m_drag = Drag::SelectBox;
        }
    }
    update();
}

void Canvas::mouseReleaseEvent(QMouseEvent* event) {
    const QPointF pos = event->position();
    m_cursor = pos;
    switch (event->button()) {
    case Qt::MiddleButton:
        if (m_drag == Drag::Pan) {
            m_drag = Drag::None;
            setCursor(Qt::CrossCursor);
        }
        break;
    case Qt::LeftButton: {
        // The drag is ended before anything is submitted, so code that runs in answer to the
        // submission already sees the canvas without one.
        const Drag drag = std::exchange(m_drag, Drag::None);
        if (drag == Drag::SelectBox && atCommand()) {
            selectArea(m_pressPos, pos, event->modifiers());
        } else if (drag == Drag::SelectBox && m_session != nullptr) {
            const model::Point2 a = m_view.toDrawing(m_pressPos);
            const model::Point2 b = m_view.toDrawing(pos);
            m_session->submitRectangle(a, b, areaOf(m_pressPos, pos));
        } else if (drag == Drag::Pending) {
            click(pos, event->modifiers());
        }
        break;
    }
    case Qt::RightButton:
        rightClick(pos.toPoint());
        break;
    default:
        break;
    }
    update();
    event->accept();
}

// Qt sends this in place of the second press. Passing it to mousePressEvent sets Drag::Pending,
// without which the release that follows would do nothing.
void Canvas::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::MiddleButton) {
        zoomExtents();
        event->accept();
        return;
    }
    // A quick second left click is a click of its own.
    mousePressEvent(event);
}

void Canvas::click(QPointF pos, Qt::KeyboardModifiers modifiers) {
    const input::InputRequest* r = request();
    if (r == nullptr) {
        clickAtCommand(pos, modifiers);
        return;
    }
    switch (r->kind()) {
    case input::RequestKind::Point:
    case input::RequestKind::Corner:
    case input::RequestKind::Angle:
    case input::RequestKind::Distance:
    case input::RequestKind::Selection:
    case input::RequestKind::Entity:
        // The request's own aperture is in drawing units, fixed whatever the zoom; a pick from here
        // reaches as far as the aperture square shown around the cursor. Steps that do not pick ignore it.
        m_session->submitPoint(drawingPoint(pos), apertureUnits());
        return;
    case input::RequestKind::Integer:
    case input::RequestKind::Real:
    case input::RequestKind::String:
    case input::RequestKind::Keyword:
        return; // answered by typing or from the right-click menu
    }
}

// Tries in turn: closing a box already begun, taking a grip, picking an entity, and last starting
// a box. A waiting corner goes first, so that the second click ends the box even on top of a grip
// or entity.
void Canvas::clickAtCommand(QPointF pos, Qt::KeyboardModifiers modifiers) {
    if (m_selection == nullptr) {
        return;
    }
    if (m_boxCorner) {
        // The corner is converted with the present view, because selectArea takes screen positions
        // and tells window from crossing by them.
        const QPointF from = m_view.toScreen(*m_boxCorner);
        m_boxCorner.reset();
        selectArea(from, pos, modifiers);
        return;
    }
    // Shift removes from the selection, and a selected entity has grips; skipping them lets the
    // click reach the entity itself.
    if (!modifiers.testFlag(Qt::ShiftModifier)) {
        if (const auto grip = gripAt(pos)) {
            // The grips of other selected entities at the same point go with it (the ends of two walls
            // that meet), as in drawing programs.
            m_hotGrips = {*grip};
            for (const ShownGrip& other : shownGrips()) {
                if (other.point == grip->point && !(other.entity == grip->entity && other.index == grip->index)) {
                    m_hotGrips.push_back(other);
                }
            }
            update();
            // The hot grips are set before the signal: if a receiver starts a request,
            // onRequestChanged finds them and keeps the selection's highlight and grips on screen.
            emit gripsPicked();
            return;
        }
    }
    const model::Point2 p = m_view.toDrawing(pos);
    // Entities on hidden layers cannot be seen and must not be picked. The test is used only when
    // some layer is off, which spares a check per entity otherwise.
    const model::Filter shown =
        model::Filter().alsoRequiring([this](const model::Entity& e) { return m_drawing.isLayerShown(e.layer); });
    const auto hit = model::pickAt(m_drawing, p, apertureUnits(), m_drawing.hasLayersOff() ? shown : model::Filter());
    if (hit) {
        applyPick({*hit}, modifiers);
    } else {
        m_boxCorner = p; // a window from here to the next click, as a drag would make
        update();
    }
}

void Canvas::selectArea(QPointF from, QPointF to, Qt::KeyboardModifiers modifiers) {
    const model::Point2 a = m_view.toDrawing(from);
    const model::Point2 b = m_view.toDrawing(to);
    model::Filter filter;
    if (m_drawing.hasLayersOff()) {
        filter = filter.alsoRequiring([this](const model::Entity& e) { return m_drawing.isLayerShown(e.layer); });
    }
    applyPick(areaOf(from, to) == input::InputRequest::Area::Window ? model::selectWindow(m_drawing, a, b, filter)
                                                                    : model::selectCrossing(m_drawing, a, b, filter),
              modifiers);
}

// A pick adds to the selection and Shift takes away from it; a plain click does not replace what
// was selected before.
void Canvas::applyPick(const std::vector<model::Handle>& found, Qt::KeyboardModifiers modifiers) {
    if (m_selection == nullptr) {
        return;
    }
    if (modifiers.testFlag(Qt::ShiftModifier)) {
        m_selection->remove(found);
    } else {
        m_selection->add(found);
    }
}

void Canvas::rightClick(QPoint pos) {
    const input::InputRequest* r = request();
    if (r == nullptr) {
        return;
    }
    if (r->kind() == input::RequestKind::Selection) {
        submitLine(QString()); // Enter: the selection is complete
        return;
    }
    QMenu menu(this);
    // Each item carries in its data the line to submit, so a chosen keyword goes the same way as a
    // typed one.
    for (const std::string& keyword : r->options().keywords) {
        menu.addAction(QString::fromStdString(keyword))->setData(QString::fromStdString(keyword));
    }
    if (!menu.isEmpty()) {
        menu.addSeparator();
    }
    menu.addAction(tr("Enter"))->setData(QString());
    // Recognised by its pointer, not by data: it has none, and its empty string would otherwise be
    // submitted as Enter.
    QAction* cancel = menu.addAction(tr("Cancel"));
    const QAction* chosen = menu.exec(mapToGlobal(pos));
    // The request may have ended while the menu was open.
    if (chosen == nullptr || request() != r) {
        return;
    }
    if (chosen == cancel) {
        m_session->cancel(input::CancelReason::Escape);
    } else {
        submitLine(chosen->data().toString());
    }
}

void Canvas::submitLine(const QString& line) {
    // Keys on the canvas answer a request only; without one they would only fill the history.
    if (request() != nullptr) {
        m_session->submitLine(line.toStdString());
    }
}

void Canvas::wheelEvent(QWheelEvent* event) {
    // Qt reports 120 for one notch of a usual wheel. A delta of 240 zooms by kWheelStep squared,
    // -120 by its reciprocal, and a fine device sending 30 by its fourth root.
    const double notches = event->angleDelta().y() / 120.0;
    if (notches != 0) {
        zoomAt(event->position(), std::pow(kWheelStep, notches));
        // Started after zoomAt, which is soon enough: update() only queues the paint, so the timer
        // is already running when ensureImage asks interacting().
        m_wheelSettle.start();
    }
    event->accept();
}

void Canvas::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Escape:
        dismissKeptSelection();
        m_boxCorner.reset();
        // Has to be tested before the cancel below, which may end the request and make atCommand()
        // true; one press would then also clear the selection.
        if (atCommand() && m_selection != nullptr) {
            m_selection->clear(); // a grip's edit or a request under way is cancelled first, the selection kept
        }
        if (m_session != nullptr) {
            m_session->cancel(input::CancelReason::Escape);
        }
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        submitLine(QString());
        return;
    case Qt::Key_Delete:
        // Under a request the key is swallowed without effect, so entities cannot be erased while
        // a command is using them.
        if (atCommand() && m_selection != nullptr && !m_selection->isEmpty()) {
            emit eraseRequested();
        }
        return;
    default:
        break;
    }
    const QString text = event->text();
    // Control characters are left to the base class. Printable text, a space included, goes out as
    // a signal for a receiver to place.
    if (!text.isEmpty() && text.at(0).isPrint()) {
        emit textTyped(text);
        return;
    }
    QWidget::keyPressEvent(event);
}

void Canvas::leaveEvent(QEvent* event) {
    // Without a cursor the overlay leaves out snap, hover and cursor marks. m_boxCorner is kept,
    // so a box begun by a click shows again when the mouse returns.
    m_cursor.reset();
    m_snap.reset();
    update();
    QWidget::leaveEvent(event);
}

} // namespace drawhost::gui
