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

// The index's answer, kept per thread so a repeated selection does not grow a new vector each time; one
// that grew past 16 MiB is given back at the next selection, so a huge one is not held for good.
std::vector<SpatialIndex::Entry>& keptEntries() {
    thread_local std::vector<SpatialIndex::Entry> entries;
    if (entries.capacity() > (std::size_t{1} << 20)) {
        std::vector<SpatialIndex::Entry>().swap(entries);
    }
    entries.clear();
    return entries;
}

// Handles in drawing order of the entities that pass test and filter. Indexed: only the index's
// candidates for the query box are tested, and those whose box lies wholly inside or outside `region`
// (when given) are settled by their box. Linear: every entity is tested, by its geometry alone.
template <class Test>
std::vector<Handle> select(const Drawing& d, const Box& query, Query kind, std::span<const Point2> region,
                           const Filter& filter, Search search, Test&& test) {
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
    auto& candidates = keptEntries();
    Box q = grown(query, kTolerance);
    if (kind == Query::CoveredBy) {
        d.index().coveredBy(q, candidates);
    } else {
        d.index().intersecting(q, candidates);
    }
    sortBySlot(candidates, d.slotCount());
    result.reserve(candidates.size());
    for (const auto& [slot, handle] : candidates) {
        BoxPlace place = region.empty() ? BoxPlace::Straddling : placeOf(d.boxAt(slot), region);
        if (place == BoxPlace::Outside) {
            continue;
        }
        if (place == BoxPlace::Inside && filter.admitsAll()) {
            result.emplace_back(handle); // settled without touching the entity
            continue;
        }
        const Entity* e = d.entityAt(slot);
        if ((place == BoxPlace::Inside || test(e->geometry)) && filter.matches(*e)) {
            result.emplace_back(handle);
        }
    }
    return result;
}

std::array<Point2, 4> cornersOf(const Box& b) {
    return {Point2{b.minX, b.minY}, Point2{b.maxX, b.minY}, Point2{b.maxX, b.maxY}, Point2{b.minX, b.maxY}};
}

} // namespace

std::optional<Handle> pickAt(const Drawing& d, Point2 p, double aperture, const Filter& filter, Search search) {
    if (!(aperture >= 0)) {
        throw std::invalid_argument("the pick aperture must be a number not below 0");
    }
    struct Hit {
        std::size_t slot;
        double distance;
    };
    std::vector<Hit> hits;
    auto consider = [&](std::size_t slot) {
        const Entity* e = d.entityAt(slot);
        if (!e) {
            return;
        }
        double dist = distanceTo(e->geometry, p);
        if (dist <= aperture + kTolerance && filter.matches(*e)) {
            hits.push_back(Hit{slot, dist});
        }
    };
    if (search == Search::LinearScan) {
        for (std::size_t slot = 0; slot < d.slotCount(); ++slot) {
            consider(slot);
        }
    } else {
        std::vector<Slot> candidates;
        d.index().intersecting(grown(Box{p.x, p.y, p.x, p.y}, aperture + kTolerance), candidates);
        for (Slot slot : candidates) {
            consider(slot);
        }
    }
    if (hits.empty()) {
        return std::nullopt;
    }
    // Nearest first; among those as near as it (within the tolerance), the newest.
    double nearest = std::min_element(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
                         return a.distance < b.distance;
                     })->distance;
    std::size_t newest = 0;
    for (const Hit& h : hits) {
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
        return select(d, window, Query::CoveredBy, {}, filter, search,
                      [&](const Geometry& g) { return isInside(g, window); });
    }
    // Bounding boxes are tight, so an entity lies inside the window exactly when its box does (which is
    // what isInside tests, with the same tolerance): the index's answer needs no further geometry.
    auto& entries = keptEntries();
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
    return select(d, window, Query::Intersecting, corners, filter, search,
                  [&](const Geometry& g) { return touches(g, window); });
}

std::vector<Handle> selectFence(const Drawing& d, std::span<const Point2> fence, const Filter& filter, Search search) {
    return select(d, boxOf(fence), Query::Intersecting, {}, filter, search,
                  [&](const Geometry& g) { return crossesFence(g, fence); });
}

std::vector<Handle> selectWindowPolygon(const Drawing& d, std::span<const Point2> polygon, const Filter& filter,
                                        Search search) {
    return select(d, boxOf(polygon), Query::CoveredBy, polygon, filter, search,
                  [&](const Geometry& g) { return isInside(g, polygon); });
}

std::vector<Handle> selectCrossingPolygon(const Drawing& d, std::span<const Point2> polygon, const Filter& filter,
                                          Search search) {
    return select(d, boxOf(polygon), Query::Intersecting, polygon, filter, search,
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
