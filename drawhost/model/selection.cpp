#include "drawhost/model/selection.h"

#include "drawhost/model/slot_order.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace drawhost::model {

namespace {

using Slot = SpatialIndex::Slot;

Box grown(Box b, double by) { return {b.minX - by, b.minY - by, b.maxX + by, b.maxY + by}; }

Box boxOf(std::span<const Point2> points) {
    Box b;
    for (Point2 p : points) {
        if (b.isEmpty()) {
            b = {p.x, p.y, p.x, p.y};
        } else {
            b = {std::min(b.minX, p.x), std::min(b.minY, p.y), std::max(b.maxX, p.x), std::max(b.maxY, p.y)};
        }
    }
    return b;
}

enum class Query { Intersecting, CoveredBy };

// Working vectors, kept per thread so a repeated selection does not grow new ones each time; one that
// grew past 16 MiB is given back at the next selection, so a huge one is not held for good.
template <class T>
std::vector<T>& kept() {
    thread_local std::vector<T> values;
    if (values.capacity() * sizeof(T) > (std::size_t{16} << 20)) {
        std::vector<T>().swap(values);
    }
    values.clear();
    return values;
}

// Handles in drawing order of the entities that pass test and filter. Indexed: only the index's
// candidates for the query box are tested, and those that `place` finds wholly inside or outside the
// region by their box are settled by it. The boxes come with the index's answer, in the tree's order,
// and only what is kept is put into drawing order: reading each candidate's box from the per-slot array
// instead missed the cache for nearly every one past 10^6 entities. Linear: every entity is tested, by
// its geometry alone.
template <class Place, class Test>
std::vector<Handle> select(const Drawing& d, const Box& query, Query kind, const Filter& filter, Search search,
                           Place&& place, Test&& test) {
    std::vector<Handle> result;
    if (search == Search::LinearScan) {
        for (std::size_t slot = 0; slot < d.slotCount(); ++slot) {
            const Entity* e = d.entityAt(slot);
            if (e && test(e->geometry) && filter.matches(*e)) {
                result.push_back(e->handle);
            }
        }
        return result;
    }
    auto& candidates = kept<SpatialIndex::Hit>();
    Box q = grown(query, kTolerance);
    if (kind == Query::CoveredBy) {
        d.index().coveredBy(q, candidates);
    } else {
        d.index().intersecting(q, candidates);
    }
    auto& chosen = kept<SpatialIndex::Entry>();
    for (const auto& [box, entry] : candidates) {
        const BoxPlace where = place(box);
        if (where == BoxPlace::Outside) {
            continue;
        }
        if (where == BoxPlace::Inside && filter.admitsAll()) {
            chosen.push_back(entry); // settled without touching the entity
            continue;
        }
        const Entity* e = d.entityAt(entry.slot);
        if ((where == BoxPlace::Inside || test(e->geometry)) && filter.matches(*e)) {
            chosen.push_back(entry);
        }
    }
    sortBySlot(chosen, d.slotCount());
    result.reserve(chosen.size());
    for (const auto& entry : chosen) {
        result.emplace_back(entry.handle);
    }
    return result;
}

// Whether the segment meets the box: their boxes overlap and the box's corners do not all lie on one
// side of the segment's line. A corner nearer the line than rounding could move the side's sign counts
// as on it, and an overflow gives NaN, which counts as on it too: an error here only keeps a candidate
// for the exact test.
bool segmentMeets(Point2 a, Point2 b, const Box& box) {
    if (std::max(a.x, b.x) < box.minX || std::min(a.x, b.x) > box.maxX || std::max(a.y, b.y) < box.minY ||
        std::min(a.y, b.y) > box.maxY) {
        return false;
    }
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    int above = 0;
    int below = 0;
    for (Point2 c : {Point2{box.minX, box.minY}, Point2{box.maxX, box.minY}, Point2{box.maxX, box.maxY},
                     Point2{box.minX, box.maxY}}) {
        const double l = dx * (c.y - a.y);
        const double r = dy * (c.x - a.x);
        const double side = l - r;
        const double rounding = 8 * std::numeric_limits<double>::epsilon() * (std::abs(l) + std::abs(r));
        above += side > rounding ? 1 : 0;
        below += side < -rounding ? 1 : 0;
    }
    return above != 4 && below != 4;
}

// A fence settles no candidate as inside, only as outside: one whose box, grown by twice the tolerance
// (the exact test allows one), no leg of the fence meets.
BoxPlace placeAgainstFence(const Box& box, std::span<const Point2> fence) {
    const Box near = grown(box, 2 * kTolerance);
    if (fence.size() == 1) {
        return segmentMeets(fence[0], fence[0], near) ? BoxPlace::Straddling : BoxPlace::Outside;
    }
    for (std::size_t i = 0; i + 1 < fence.size(); ++i) {
        if (segmentMeets(fence[i], fence[i + 1], near)) {
            return BoxPlace::Straddling;
        }
    }
    return BoxPlace::Outside;
}

std::array<Point2, 4> cornersOf(const Box& b) {
    return {Point2{b.minX, b.minY}, Point2{b.maxX, b.minY}, Point2{b.maxX, b.maxY}, Point2{b.minX, b.maxY}};
}

} // namespace

std::optional<Handle> pickAt(const Drawing& d, Point2 p, double aperture, const Filter& filter, Search search) {
    if (!(aperture >= 0)) {
        throw std::invalid_argument("the pick aperture must be a number not below 0");
    }
    struct Near {
        std::size_t slot;
        double distance;
    };
    auto& hits = kept<Near>();
    auto consider = [&](std::size_t slot) {
        const Entity* e = d.entityAt(slot);
        if (!e) {
            return;
        }
        double dist = distanceTo(e->geometry, p);
        if (dist <= aperture + kTolerance && filter.matches(*e)) {
            hits.push_back(Near{slot, dist});
        }
    };
    if (search == Search::LinearScan) {
        for (std::size_t slot = 0; slot < d.slotCount(); ++slot) {
            consider(slot);
        }
    } else {
        auto& candidates = kept<Slot>();
        d.index().intersecting(grown(Box{p.x, p.y, p.x, p.y}, aperture + kTolerance), candidates);
        for (Slot slot : candidates) {
            consider(slot);
        }
    }
    if (hits.empty()) {
        return std::nullopt;
    }
    // Nearest first; among those as near as it (within the tolerance), the newest.
    double nearest = std::min_element(hits.begin(), hits.end(), [](const Near& a, const Near& b) {
                         return a.distance < b.distance;
                     })->distance;
    std::size_t newest = 0;
    for (const Near& h : hits) {
        if (h.distance <= nearest + kTolerance) {
            newest = std::max(newest, h.slot);
        }
    }
    return d.entityAt(newest)->handle;
}

std::vector<Handle> selectWindow(const Drawing& d, Point2 corner1, Point2 corner2, const Filter& filter,
                                 Search search) {
    Box window = Box::of(corner1, corner2);
    if (search == Search::LinearScan) {
        return select(
            d, window, Query::CoveredBy, filter, search, [](const Box&) { return BoxPlace::Straddling; },
            [&](const Geometry& g) { return isInside(g, window); });
    }
    // Bounding boxes are tight, so an entity lies inside the window exactly when its box does (which is
    // what isInside tests, with the same tolerance): the index's answer needs no further geometry.
    auto& entries = kept<SpatialIndex::Entry>();
    d.index().coveredBy(grown(window, kTolerance), entries);
    sortBySlot(entries, d.slotCount());
    std::vector<Handle> result;
    result.reserve(entries.size());
    for (const auto& [slot, handle] : entries) {
        if (filter.admitsAll() || filter.matches(*d.entityAt(slot))) {
            result.emplace_back(handle);
        }
    }
    return result;
}

std::vector<Handle> selectCrossing(const Drawing& d, Point2 corner1, Point2 corner2, const Filter& filter,
                                   Search search) {
    Box window = Box::of(corner1, corner2);
    auto corners = cornersOf(window);
    return select(
        d, window, Query::Intersecting, filter, search, [&](const Box& b) { return placeOf(b, corners); },
        [&](const Geometry& g) { return touches(g, window); });
}

std::vector<Handle> selectFence(const Drawing& d, std::span<const Point2> fence, const Filter& filter, Search search) {
    return select(
        d, boxOf(fence), Query::Intersecting, filter, search, [&](const Box& b) { return placeAgainstFence(b, fence); },
        [&](const Geometry& g) { return crossesFence(g, fence); });
}

std::vector<Handle> selectWindowPolygon(const Drawing& d, std::span<const Point2> polygon, const Filter& filter,
                                        Search search) {
    return select(
        d, boxOf(polygon), Query::CoveredBy, filter, search, [&](const Box& b) { return placeOf(b, polygon); },
        [&](const Geometry& g) { return isInside(g, polygon); });
}

std::vector<Handle> selectCrossingPolygon(const Drawing& d, std::span<const Point2> polygon, const Filter& filter,
                                          Search search) {
    return select(
        d, boxOf(polygon), Query::Intersecting, filter, search, [&](const Box& b) { return placeOf(b, polygon); },
        [&](const Geometry& g) { return touches(g, polygon); });
}

std::vector<Handle> selectAll(const Drawing& d, const Filter& filter) {
    std::vector<Handle> result;
    for (const Entity& e : d) {
        if (filter.matches(e)) {
            result.push_back(e.handle);
        }
    }
    return result;
}

} // namespace drawhost::model
