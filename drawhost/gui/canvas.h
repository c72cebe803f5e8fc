#pragma once
// The drawing canvas: shows a drawing, lets a person pan and zoom it, and answers the waiting input
// request by mouse.
//
// State setters store and call update(); all drawing happens in paintEvent. The drawing itself is
// rendered into an image that is kept while nothing changes; while the view moves (a middle-button pan, a
// burst of wheel steps) the kept image is moved and scaled instead of rendered anew, and rendered once
// the movement stops.
//
// Mouse answers, by request kind:
//   point, corner, angle, distance  a left click is the point; a rubber band follows the cursor from the
//                                   request's anchor (a line, or a rectangle for a corner)
//   entity                          a left click picks within the aperture square; the pick point is
//                                   where the person clicked
//   selection                       a click picks (or, on nothing, starts a window to the next click); a
//                                   left-to-right drag is a window, right-to-left a crossing (after W
//                                   or C one of those whatever the direction); a right click or Enter
//                                   finishes
//   keyword and the others          a right click offers the keywords, Enter and Cancel
// Every click and drag goes through the drafting aids (ortho, polar, grid snap; input/drafting.h) in the
// session; the rubber band and the cursor's coordinates follow the adjusted point, a small square marks
// it where it is not under the cursor, and the grid's dots are drawn while the grid is shown. What the
// waiting command would make of a click there is drawn faintly as the cursor moves (the circle of the
// radius, the arc through the third point, the text's box, the selection moved or turned: its preview). An object
// snap under the cursor shows its marker (a square for an endpoint, a triangle for a midpoint, a circle
// for a centre, ...) and its name beside it.
// At Command: (no request waits) the mouse selects (pick-first): a click adds what lies in the aperture
// (or, on nothing, starts a window to the next click), a drag left to right is a window, right to left a
// crossing, and with Shift held they remove instead. The selection is drawn as one being made, with
// grips (small squares, gripRgb) on up to kMaxGripEntities of its entities; a click on a grip makes it hot and
// asks for its edit (gripsPicked), Delete for the selection's erasure (eraseRequested), and a command
// that asks for objects takes the selection (setCurrentSelection's).
// Esc cancels any request, clears the selection and hides a client's kept selection. Other keys typed on the canvas go
// to the command line (textTyped). A middle double click zooms to the extents.

#include "drawhost/gui/palette.h"
#include "drawhost/gui/renderer.h"
#include "drawhost/gui/view_transform.h"
#include "drawhost/input/drafting.h"
#include "drawhost/input/session.h"
#include "drawhost/model/current_selection.h"
#include "drawhost/model/drawing.h"

#include <QImage>
#include <QPoint>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

namespace drawhost::gui {

class Canvas : public QWidget {
    Q_OBJECT

public:
    // Half the side of the aperture square, in pixels.
    static constexpr int kAperturePixels = 5;
    // A left press that moves less than this is a click, not a drag.
    static constexpr int kDragThreshold = 4;
    // Wheel zoom per notch.
    static constexpr double kWheelStep = 1.25;
    // Grid dots are drawn at least this far apart, and not at all past this many.
    static constexpr double kGridPixels = 8;
    static constexpr double kMaxGridDots = 40000;
    // Half the side of a grip's square, in pixels; a click this near (and one more) takes it.
    static constexpr int kGripPixels = 4;
    // Past this many selected entities no grips are drawn (a window over a whole plan shows none).
    static constexpr std::size_t kMaxGripEntities = 100;
    // Nor past this many grips in all.
    static constexpr std::size_t kMaxGrips = 10000;

    // `drawing` must outlive the canvas.
    explicit Canvas(model::Drawing& drawing, QWidget* parent = nullptr);
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    // The session whose waiting request the mouse answers; null for none. It must outlive the canvas or
    // be replaced first.
    void setInputSession(input::InputSession* session);

    // Entities shown as kept (an amber halo, unlike the highlight of a selection being made): what a
    // client just selected (HostModel::shownSelection); empty for none. Esc on the canvas or the command
    // line hides them until the client shows another (dismissKeptSelection).
    void setKeptSelection(const std::vector<model::Handle>& handles);
    void dismissKeptSelection();
    // The handle values highlighted now: a waiting request's pending selection.
    const std::unordered_set<std::uint64_t>& highlighted() const { return m_highlighted; }
    // And those shown as kept.
    const std::unordered_set<std::uint64_t>& keptShown() const { return m_keptShown; }

    // The selection the mouse makes at Command: (the window's); null for none, and then a click there does
    // nothing. It must outlive the canvas or be replaced first.
    void setCurrentSelection(model::CurrentSelection* selection);
    struct ShownGrip {
        model::Handle entity;
        std::size_t index = 0; // commands::gripsOf's
        model::Point3 point;
    };
    // The grips drawn now: at Command: and while a grip is hot; none past kMaxGripEntities entities or
    // kMaxGrips grips.
    std::vector<ShownGrip> shownGrips() const;
    // The grips a click made hot: the one clicked, then those of other selected entities at its point.
    const std::vector<ShownGrip>& hotGrips() const { return m_hotGrips; }
    // A grip's fill: blue, pink under the cursor at Command:, red while it is edited.
    enum class GripLook { Normal, Hover, Hot };
    static QRgb gripRgb(GripLook look);
    // The hot grips' edit has ended.
    void releaseHotGrip();

    // The aids every pick goes through; given to the session (InputSession::setDraftingAids) too.
    void setDraftingAids(const input::DraftingAids& aids);
    const input::DraftingAids& draftingAids() const { return m_aids; }
    // Where a click at `pos` (pixels) lands with the aids, in drawing units.
    model::Point3 landingPoint(QPointF pos) const;
    // The object snap the cursor is on now (its marker and name are drawn there); nullopt for none.
    const std::optional<input::SnapHit>& shownSnap() const { return m_snap; }
    // The shapes the last overlay previewed: what the waiting command would make of a click where the
    // cursor lands (InputRequest::previewAt); empty for none.
    const std::vector<model::Geometry>& shownPreview() const { return m_preview; }
    // How many grid dots the last overlay drew (0 when the grid is hidden or too dense to show).
    std::size_t gridDotsDrawn() const { return m_gridDots; }

    const ViewTransform& view() const { return m_view; }
    // Centres the view on `centre` at `scale` pixels per unit.
    void setView(model::Point2 centre, double scale);
    void zoomExtents();
    // Shows the box with these corners (any order) as large as the canvas allows.
    void zoomWindow(model::Point2 corner1, model::Point2 corner2);
    void zoomAt(QPointF screen, double factor);
    void panByPixels(QPointF delta);

    Background background() const { return m_background; }
    void setBackground(Background background);

    // The aperture's half side in drawing units at the current zoom.
    double apertureUnits() const { return kAperturePixels / m_view.scale(); }

    // Repaints now rather than at the next turn of the event loop (a client's Update).
    void refreshNow();

    const RenderStats& lastRenderStats() const { return m_stats; }
    // How many times the drawing was rendered anew (the rest of the repaints reused the kept image).
    std::uint64_t framesRendered() const { return m_framesRendered; }

signals:
    void cursorMoved(double x, double y); // drawing coordinates under the cursor
    void textTyped(const QString& text);  // printable keys typed while the canvas has the focus
    void eraseRequested();                // Delete with a selection at Command:
    void gripsPicked();                   // a click made grips hot (hotGrips)

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    enum class Drag { None, Pending, SelectBox, Pan };

    input::InputRequest* request() const;
    void onRequestChanged(const input::InputRequest* request);
    void click(QPointF pos, Qt::KeyboardModifiers modifiers);
    void clickAtCommand(QPointF pos, Qt::KeyboardModifiers modifiers);
    void selectArea(QPointF from, QPointF to, Qt::KeyboardModifiers modifiers);
    void applyPick(const std::vector<model::Handle>& found, Qt::KeyboardModifiers modifiers);
    std::optional<ShownGrip> gripAt(QPointF pos) const;
    bool atCommand() const;
    void refreshHighlight();
    void drawGrips(QPainter& painter);
    void rightClick(QPoint pos);
    void submitLine(const QString& line);
    model::Point3 drawingPoint(QPointF pos) const;
    bool interacting() const;
    void ensureImage();
    void drawCachedImage(QPainter& painter);
    void drawOverlay(QPainter& painter);
    void drawGrid(QPainter& painter, const QColor& colour);
    void drawSnapMarker(QPainter& painter, const input::SnapHit& hit);
    void findSnap();

    model::Drawing& m_drawing;
    input::InputSession* m_session = nullptr;

    ViewTransform m_view;
    input::DraftingAids m_aids;
    std::optional<input::SnapHit> m_snap;
    std::size_t m_gridDots = 0;
    std::vector<model::Geometry> m_preview;
    bool m_viewInitialised = false;
    Background m_background = Background::Dark;
    std::unordered_set<std::uint64_t> m_highlighted;
    std::unordered_set<std::uint64_t> m_keptShown;
    model::CurrentSelection* m_selection = nullptr;
    std::optional<model::Point2> m_boxCorner; // a click on nothing: the window's first corner
    std::vector<ShownGrip> m_hotGrips;

    Renderer m_renderer;
    QImage m_image;
    ViewTransform m_imageView;
    std::uint64_t m_imageRevision = 0;
    bool m_imageDirty = true; // highlight or background changed
    RenderStats m_stats;
    std::uint64_t m_framesRendered = 0;

    Drag m_drag = Drag::None;
    QPointF m_pressPos;
    QPointF m_lastPanPos;
    std::optional<QPointF> m_cursor;
    QTimer m_wheelSettle;
    // Last, so they go first.
    model::Subscription m_drawingObserver;
    model::Subscription m_selectionObserver;
    model::Subscription m_requestObserver;
};

} // namespace drawhost::gui
