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

// A candidate the box did not settle, waiting for its entity's test.
struct Open {
    const Entity* entity;
    SpatialIndex::Entry entry;
    bool inside; // by its box: the filter alone decides
};

// Asks for the cache lines of an entity (its geometry, layer and colour).
void prefetch(const Entity* e) {
    const auto* bytes = reinterpret_cast<const char*>(e);
    for (std::size_t at = 0; at < sizeof(Entity); at += 64) {
        __builtin_prefetch(bytes + at);
    }
}

// Handles in drawing order of the entities that pass test and filter. Indexed: only the index's
// candidates for the query box are tested, and those that the place (placeFor makes it for that many
// candidates) finds wholly inside or outside the region by their box are settled by it. The boxes come
// with the index's answer, in the tree's order, and only what is kept is put into drawing order: reading
// each candidate's box from the per-slot array instead missed the cache for nearly every one past 10^6
// entities. Linear: every entity is tested, by its geometry alone.
template <class PlaceFor, class Test>
std::vector<Handle> select(const Drawing& d, const Box& query, Query kind, const Filter& filter, Search search,
                           PlaceFor&& placeFor, Test&& test) {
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
    const auto place = placeFor(candidates.size());
    auto& chosen = kept<SpatialIndex::Entry>();
    auto& open = kept<Open>();
    for (const auto& [box, entry] : candidates) {
        const BoxPlace where = place(box);
        if (where == BoxPlace::Outside) {
            continue;
        }
        if (where == BoxPlace::Inside && filter.admitsAll()) {
            chosen.push_back(entry); // settled without touching the entity
            continue;
        }
        open.push_back({nullptr, entry, where == BoxPlace::Inside});
    }
    // The entities still open lie anywhere in memory, and each missed the cache a few times over, one
    // after another, while the test of the one before ran: their addresses are read first, in one loop
    // of independent reads, and their lines asked for, so the misses overlap.
    for (Open& o : open) {
        o.entity = d.entityAt(o.entry.slot);
    }
    for (const Open& o : open) {
        prefetch(o.entity);
    }
    for (const Open& o : open) {
        if ((o.inside || test(o.entity->geometry)) && filter.matches(*o.entity)) {
            chosen.push_back(o.entry);
        }
    }
    sortBySlot(chosen, d.slotCount());
    result.reserve(chosen.size());
    for (const auto& entry : chosen) {
        result.emplace_back(entry.handle);
    }
    return result;
}

// Settles most boxes against a region (a closed polygon or an open fence) in a few steps each, with a
// grid over the region's box, so the exact box tests run only near its edges. A cell that an edge passes
// through or near (by twice the tolerance and a millionth of a cell) is a boundary cell; every other cell
// lies wholly on one side: outside for a fence, by the even-odd rule at its centre for a polygon, and
// neighbours that are not boundary cells lie on the same side. A box over one to four cells, none of
// them a boundary cell, is settled by their side: neither it nor the tolerance around it meets an edge.
// About one cell a candidate: building the grid then costs a step or two per candidate, where placeOf
// on every candidate cost six times the query at 10^6 entities. (The cells are kept per thread: one
// selection has one grid at a time.)
class RegionGrid {
public:
    RegionGrid(std::span<const Point2> points, Closure closure, const Box& bounds, std::size_t candidates) {
        const auto side =
            std::min<std::size_t>(static_cast<std::size_t>(std::sqrt(static_cast<double>(candidates))), 2048);
        if (side < 4 || !usable(points, bounds, side)) {
            return;
        }
        m_x = Axis(bounds.minX, bounds.maxX, side);
        m_y = Axis(bounds.minY, bounds.maxY, side);
        m_side = side;
        classify(points, closure);
    }

    // Inside or Outside when the grid settles the box, else Straddling (for the exact test to decide).
    BoxPlace settle(const Box& b) const {
        if (m_side == 0) {
            return BoxPlace::Straddling;
        }
        // The cells the box covers, a millionth of a cell more on each side (against rounding, and more
        // than the tolerance, as a usable cell is over 10^6 times as wide); a box reaching past the grid
        // is left to the exact test. (Truncation is the floor of what is not negative, and much cheaper
        // than std::floor.)
        const double n = static_cast<double>(m_side);
        const double x0 = (b.minX - m_x.origin) * m_x.inverse - 1e-6;
        const double x1 = (b.maxX - m_x.origin) * m_x.inverse + 1e-6;
        const double y0 = (b.minY - m_y.origin) * m_y.inverse - 1e-6;
        const double y1 = (b.maxY - m_y.origin) * m_y.inverse + 1e-6;
        if (!(x0 >= 0 && y0 >= 0 && x1 < n && y1 < n)) {
            return BoxPlace::Straddling;
        }
        const auto i0 = static_cast<std::size_t>(x0);
        const auto i1 = static_cast<std::size_t>(x1);
        const auto j0 = static_cast<std::size_t>(y0);
        const auto j1 = static_cast<std::size_t>(y1);
        // Most boxes cover one to four cells: their bytes are read as they are (the cells stay in the
        // first-level cache); a larger box is left to the exact test.
        if (i1 - i0 > 1 || j1 - j0 > 1) {
            return BoxPlace::Straddling;
        }
        const Cell* row0 = m_cells + j0 * m_side;
        const Cell* row1 = m_cells + j1 * m_side;
        const Cell first = row0[i0];
        if (first == Cell::Boundary || row0[i1] != first || row1[i0] != first || row1[i1] != first) {
            return BoxPlace::Straddling;
        }
        return first == Cell::Inside ? BoxPlace::Inside : BoxPlace::Outside;
    }

private:
    enum class Cell : std::uint8_t { Outside, Inside, Boundary };

    struct Axis {
        double origin = 0;
        double cell = 0;
        double inverse = 0;
        std::size_t count = 0;

        Axis() = default;
        Axis(double lo, double hi, std::size_t n)
            : origin(lo), cell((hi - lo) / static_cast<double>(n)), inverse(1 / cell), count(n) {}
        double at(std::size_t i) const { return origin + static_cast<double>(i) * cell; }
        // The index of the cell holding x, clamped to the grid.
        std::size_t index(double x) const {
            const double i = (x - origin) * inverse;
            return i > 0 ? std::min(static_cast<std::size_t>(std::min(i, 1e18)), count - 1) : 0;
        }
    };

    // Finite coordinates, and cells wide enough against the coordinates' size that the rounding of a
    // cell edge or of an edge's crossing (a few units in the last place of the largest coordinate) stays
    // far below the millionth of a cell that marking and settling allow: a cell over 10^-8 of the
    // largest coordinate leaves a margin of about 45 such units.
    static bool usable(std::span<const Point2> points, const Box& bounds, std::size_t side) {
        double largest = 0;
        for (Point2 p : points) {
            if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
                return false;
            }
            largest = std::max({largest, std::abs(p.x), std::abs(p.y)});
        }
        const double n = static_cast<double>(side);
        const double narrowest = std::min(bounds.maxX - bounds.minX, bounds.maxY - bounds.minY) / n;
        return largest < 1e150 && narrowest > 1e-8 * largest && narrowest > 1e6 * kTolerance;
    }

    void classify(std::span<const Point2> points, Closure closure) {
        const std::size_t n = m_side;
        auto& cells = kept<Cell>();
        cells.assign(n * n, Cell::Outside);
        const double slack = 2 * kTolerance + 1e-6 * std::max(m_x.cell, m_y.cell);
        const std::size_t count = points.size();
        const std::size_t edges = closure == Closure::Closed ? count : count - 1;
        auto edge = [&](std::size_t e) { return std::pair{points[e], points[(e + 1) % count]}; };
        // A fence of one point is that point.
        for (std::size_t e = 0; e < std::max<std::size_t>(edges, 1); ++e) {
            const auto [a, b] = edge(e);
            const std::size_t lastRow = m_y.index(std::max(a.y, b.y) + slack);
            for (std::size_t j = m_y.index(std::min(a.y, b.y) - slack); j <= lastRow; ++j) {
                // The part of the edge within the row widened by the slack.
                double t0 = 0;
                double t1 = 1;
                if (a.y != b.y) {
                    t0 = (m_y.at(j) - slack - a.y) / (b.y - a.y);
                    t1 = (m_y.at(j + 1) + slack - a.y) / (b.y - a.y);
                    if (t0 > t1) {
                        std::swap(t0, t1);
                    }
                    t0 = std::max(t0, 0.0);
                    t1 = std::min(t1, 1.0);
                    if (t0 > t1) {
                        continue;
                    }
                }
                const double x0 = a.x + t0 * (b.x - a.x);
                const double x1 = a.x + t1 * (b.x - a.x);
                const std::size_t lastColumn = m_x.index(std::max(x0, x1) + slack);
                for (std::size_t i = m_x.index(std::min(x0, x1) - slack); i <= lastColumn; ++i) {
                    cells[j * n + i] = Cell::Boundary;
                }
            }
        }
        if (closure == Closure::Closed) {
            auto& crossings = kept<double>();
            for (std::size_t j = 0; j < n; ++j) {
                const double y = m_y.at(j) + m_y.cell / 2;
                crossings.clear();
                for (std::size_t e = 0; e < edges; ++e) {
                    const auto [a, b] = edge(e);
                    if ((a.y > y) != (b.y > y)) {
                        crossings.push_back(a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y));
                    }
                }
                std::sort(crossings.begin(), crossings.end());
                // Between the first and second crossing, third and fourth, ...: cells whose centre lies
                // there are inside.
                Cell* row = cells.data() + j * n;
                for (std::size_t k = 0; k + 1 < crossings.size(); k += 2) {
                    const std::size_t from = firstCentreAfter(crossings[k]);
                    const std::size_t to = firstCentreAfter(crossings[k + 1]);
                    for (std::size_t i = from; i < to; ++i) {
                        row[i] = row[i] == Cell::Boundary ? Cell::Boundary : Cell::Inside;
                    }
                }
            }
        }
        m_cells = cells.data();
    }

    // The first column whose centre lies right of x (or on it), n when none does.
    std::size_t firstCentreAfter(double x) const {
        const double c = (x - m_x.origin) * m_x.inverse - 0.5;
        auto i = c > 0 ? static_cast<std::size_t>(std::min(c, static_cast<double>(m_side))) : 0;
        while (i > 0 && m_x.at(i - 1) + m_x.cell / 2 >= x) {
            --i;
        }
        while (i < m_side && m_x.at(i) + m_x.cell / 2 < x) {
            ++i;
        }
        return i;
    }

    std::size_t m_side = 0;
    Axis m_x;
    Axis m_y;
    const Cell* m_cells = nullptr;
};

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

// The grid's answer where it has one, else the exact box test's. (A grid keeps its cells in memory kept
// per thread: one selection has one grid at a time.)
auto placeAgainstPolygon(std::span<const Point2> polygon, const Box& bounds, std::size_t candidates) {
    return [grid = RegionGrid(polygon, Closure::Closed, bounds, candidates), polygon](const Box& b) {
        const BoxPlace place = grid.settle(b);
        return place != BoxPlace::Straddling ? place : placeOf(b, polygon);
    };
}

auto placeAgainstFence(std::span<const Point2> fence, const Box& bounds, std::size_t candidates) {
    return [grid = RegionGrid(fence, Closure::Open, bounds, candidates), fence](const Box& b) {
        const BoxPlace place = grid.settle(b);
        return place != BoxPlace::Straddling ? place : placeAgainstFence(b, fence);
    };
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
            d, window, Query::CoveredBy, filter, search,
            [](std::size_t) { return [](const Box&) { return BoxPlace::Straddling; }; },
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
    // A box within the window (as isInside allows) is the entity's, so the entity touches it; any other
    // candidate reaches over an edge and needs its geometry.
    auto within = [&window](const Box& b) {
        return b.minX >= window.minX - kTolerance && b.maxX <= window.maxX + kTolerance &&
                       b.minY >= window.minY - kTolerance && b.maxY <= window.maxY + kTolerance
                   ? BoxPlace::Inside
                   : BoxPlace::Straddling;
    };
    return select(
        d, window, Query::Intersecting, filter, search, [&](std::size_t) { return within; },
        [&](const Geometry& g) { return touches(g, window); });
}

std::vector<Handle> selectFence(const Drawing& d, std::span<const Point2> fence, const Filter& filter, Search search) {
    const Box bounds = boxOf(fence);
    return select(
        d, bounds, Query::Intersecting, filter, search,
        [&](std::size_t candidates) { return placeAgainstFence(fence, bounds, candidates); },
        [&](const Geometry& g) { return crossesFence(g, fence); });
}

std::vector<Handle> selectWindowPolygon(const Drawing& d, std::span<const Point2> polygon, const Filter& filter,
                                        Search search) {
    const Box bounds = boxOf(polygon);
    return select(
        d, bounds, Query::CoveredBy, filter, search,
        [&](std::size_t candidates) { return placeAgainstPolygon(polygon, bounds, candidates); },
        [&](const Geometry& g) { return isInside(g, polygon); });
}

std::vector<Handle> selectCrossingPolygon(const Drawing& d, std::span<const Point2> polygon, const Filter& filter,
                                          Search search) {
    const Box bounds = boxOf(polygon);
    return select(
        d, bounds, Query::Intersecting, filter, search,
        [&](std::size_t candidates) { return placeAgainstPolygon(polygon, bounds, candidates); },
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
