#pragma once
// Drafting aids: how a picked point is adjusted before a request takes it. Ortho keeps it on the
// horizontal or vertical through the step's anchor (the point the rubber band starts from), polar on the
// nearest ray from the anchor at a multiple of the increment; grid snap puts it on the grid. Only picks
// are adjusted: a typed point, relative or polar, is taken as typed. The session applies them to every
// pick it is given (InputSession::setDraftingAids), so a person's command and a client's GetPoint,
// GetCorner, GetDistance, GetEntity or on-screen selection get the same adjusted point.
//
// With an anchor and ortho or polar on, the pick goes onto that line first; grid snap then puts the free
// coordinate (ortho) on the grid, or makes the distance from the anchor a multiple of the spacing (polar).
// Without an anchor (a first point, an entity pick, a corner of a rectangle) grid snap rounds both
// coordinates to the nearest grid point. Ortho and polar exclude each other: turning one on turns the
// other off.
//
// Object snaps (osnap.h) come before all of them: where the running snaps (F3) or a one-shot override
// typed at the prompt (END, MID, ...) find a point of an entity in the pick box, the pick is that point,
// exactly; they serve the requests that ask for a point (point, corner, angle, distance), not entity
// picks or selections.

#include "drawhost/input/osnap.h"
#include "drawhost/model/entity.h"

#include <numbers>
#include <optional>

namespace drawhost::input {

struct DraftingAids {
    bool ortho = false;                           // F8
    bool polar = false;                           // F10
    bool gridShown = false;                       // F7: the grid's dots are drawn; it snaps nothing by itself
    bool gridSnap = false;                        // F9
    double gridSpacing = 10;                      // drawing units, the same in x and y; above 0
    double polarIncrement = std::numbers::pi / 4; // radians; above 0
    bool objectSnap = false;                      // F3: the running snaps below
    SnapModes snapModes = kDefaultSnapModes;
    // Turning one on turns the other off.
    void setOrtho(bool on);
    void setPolar(bool on);
    friend bool operator==(const DraftingAids&, const DraftingAids&) = default;
};

// `picked` adjusted by `aids`, relative to `anchor` where the step has one (its z stays as picked).
model::Point3 adjustedPick(const DraftingAids& aids, const model::Point3& picked,
                           const std::optional<model::Point3>& anchor);

} // namespace drawhost::input
