#include "drawhost/input/drafting.h"

#include <cmath>

namespace drawhost::input {

namespace {

double onGrid(double value, double spacing) { return std::round(value / spacing) * spacing; }

} // namespace

void DraftingAids::setOrtho(bool on) {
    ortho = on;
    polar = polar && !on;
}

void DraftingAids::setPolar(bool on) {
    polar = on;
    ortho = ortho && !on;
}

model::Point3 adjustedPick(const DraftingAids& aids, const model::Point3& picked,
                           const std::optional<model::Point3>& anchor) {
    const bool snap = aids.gridSnap && aids.gridSpacing > 0 && std::isfinite(aids.gridSpacing);
    model::Point3 p = picked;
    const double dx = picked.x - (anchor ? anchor->x : 0);
    const double dy = picked.y - (anchor ? anchor->y : 0);
    if (anchor && aids.ortho) {
        // Along whichever axis the pick is farther from the anchor; ties go horizontal.
        if (std::abs(dx) >= std::abs(dy)) {
            p.x = snap ? onGrid(picked.x, aids.gridSpacing) : picked.x;
            p.y = anchor->y;
        } else {
            p.x = anchor->x;
            p.y = snap ? onGrid(picked.y, aids.gridSpacing) : picked.y;
        }
        return p;
    }
    if (anchor && aids.polar && aids.polarIncrement > 0 && (dx != 0 || dy != 0)) {
        const double ray = std::round(std::atan2(dy, dx) / aids.polarIncrement) * aids.polarIncrement;
        const double ux = std::cos(ray);
        const double uy = std::sin(ray);
        // The pick's projection onto the ray (never behind the anchor: the nearest ray is within half an
        // increment of the pick's direction).
        double along = dx * ux + dy * uy;
        if (snap) {
            along = onGrid(along, aids.gridSpacing);
        }
        // Exact on the axes, where cos and sin of a multiple of pi/2 are not quite 0 and 1.
        if (std::abs(uy) < 1e-12) {
            p.x = anchor->x + (ux > 0 ? along : -along);
            p.y = anchor->y;
        } else if (std::abs(ux) < 1e-12) {
            p.x = anchor->x;
            p.y = anchor->y + (uy > 0 ? along : -along);
        } else {
            p.x = anchor->x + along * ux;
            p.y = anchor->y + along * uy;
        }
        return p;
    }
    if (snap) {
        p.x = onGrid(picked.x, aids.gridSpacing);
        p.y = onGrid(picked.y, aids.gridSpacing);
    }
    return p;
}

} // namespace drawhost::input
