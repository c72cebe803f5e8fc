// The only translation unit that includes Boost.Geometry's R-tree: it takes seconds to compile.
#include "drawhost/model/spatial_index.h"

#include <boost/geometry.hpp>
#include <boost/geometry/geometries/box.hpp>
#include <boost/geometry/geometries/point.hpp>
#include <boost/geometry/index/rtree.hpp>

#include <iterator>
#include <type_traits>

namespace drawhost::model {

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;

namespace {
using BPoint = bg::model::point<double, 2, bg::cs::cartesian>;
using BBox = bg::model::box<BPoint>;
using Value = std::pair<BBox, SpatialIndex::Entry>;
// 32 values a node: a 1 % window over 10^6 entities runs about a fifth faster than with 16, and an add,
// move or erase about two fifths slower (12 µs against 8 at 2*10^5), which only one-by-one edits pay.
using RTree = bgi::rtree<Value, bgi::rstar<32>>;

BBox toBoost(const Box& b) { return BBox(BPoint(b.minX, b.minY), BPoint(b.maxX, b.maxY)); }

// Appends the part of each hit the caller keeps, without building a vector of values first.
template <class T>
struct Output {
    using iterator_category = std::output_iterator_tag;
    using value_type = void;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = void;

    // Not owned. Boost passes the iterator by value, so a pointer lets its copies append to one
    // vector.
    std::vector<T>* out;
    // The query writes a hit as *it = value, and this assignment does the appending; dereference
    // and increment below only hand the iterator back. T picks at compile time which part is
    // stored.
    Output& operator=(const Value& v) {
        if constexpr (std::is_same_v<T, SpatialIndex::Slot>) {
            out->push_back(v.second.slot);
        } else if constexpr (std::is_same_v<T, SpatialIndex::Hit>) {
            const BBox& b = v.first;
            out->push_back({Box{b.min_corner().get<0>(), b.min_corner().get<1>(), b.max_corner().get<0>(),
                                b.max_corner().get<1>()},
                            v.second});
        } else {
            out->push_back(v.second);
        }
        return *this;
    }
    Output& operator*() { return *this; }
    Output& operator++() { return *this; }
    Output operator++(int) { return *this; }
};
} // namespace

// Defined here so the header needs only its name. The destructor, copies and moves must therefore
// stay below this point, where unique_ptr sees the whole type it deletes.
struct SpatialIndex::Tree {
    RTree rtree;
};

// A new index has no tree: a null m_tree stands for an empty index, which size, remove and the
// queries check for and insert replaces.
SpatialIndex::SpatialIndex() = default;
SpatialIndex::~SpatialIndex() = default;
// Copies the tree itself, so later edits of one index do not show in the other.
SpatialIndex::SpatialIndex(const SpatialIndex& other)
    : m_tree(other.m_tree ? std::make_unique<Tree>(*other.m_tree) : nullptr) {}
SpatialIndex& SpatialIndex::operator=(const SpatialIndex& other) {
    if (this != &other) {
        // The new tree is complete before the old one is released, so a copy that throws leaves
        // this index as it was.
        m_tree = other.m_tree ? std::make_unique<Tree>(*other.m_tree) : nullptr;
    }
    return *this;
}
// The index moved from is left with a null m_tree, which is an empty index that can be filled
// again.
SpatialIndex::SpatialIndex(SpatialIndex&& other) noexcept = default;
SpatialIndex& SpatialIndex::operator=(SpatialIndex&& other) noexcept = default;

void SpatialIndex::insert(const Box& box, Entry entry) {
    if (!m_tree) {
        m_tree = std::make_unique<Tree>();
    }
    m_tree->rtree.insert(Value(toBoost(box), entry));
}

bool SpatialIndex::remove(const Box& box, Entry entry) {
    // The box must be the one the entry went in with, not the entity's box after an edit, and slot
    // and handle must both match. Of equal pairs one is removed a call.
    return m_tree && m_tree->rtree.remove(Value(toBoost(box), entry)) == 1;
}

void SpatialIndex::rebuild(std::span<const std::pair<Box, Entry>> entries) {
    std::vector<Value> values;
    // The values are converted first and the member replaced last, so the old tree stays until the
    // new one is built.
    values.reserve(entries.size());
    for (const auto& [box, entry] : entries) {
        values.emplace_back(toBoost(box), entry);
    }
    // The range constructor packs the tree, which is much faster to build and to query.
    m_tree = std::make_unique<Tree>(Tree{RTree(values.begin(), values.end())});
}

void SpatialIndex::clear() { m_tree.reset(); }

std::size_t SpatialIndex::size() const { return m_tree ? m_tree->rtree.size() : 0; }

void SpatialIndex::intersecting(const Box& query, std::vector<Entry>& out) const {
    // With no tree or an empty query box nothing is appended; what out already holds is kept.
    if (m_tree && !query.isEmpty()) {
        m_tree->rtree.query(bgi::intersects(toBoost(query)), Output<Entry>{&out});
    }
}

void SpatialIndex::intersecting(const Box& query, std::vector<Slot>& out) const {
    if (m_tree && !query.isEmpty()) {
        m_tree->rtree.query(bgi::intersects(toBoost(query)), Output<Slot>{&out});
    }
}

void SpatialIndex::intersecting(const Box& query, std::vector<Hit>& out) const {
    if (m_tree && !query.isEmpty()) {
        m_tree->rtree.query(bgi::intersects(toBoost(query)), Output<Hit>{&out});
    }
}

void SpatialIndex::coveredBy(const Box& query, std::vector<Entry>& out) const {
    if (m_tree && !query.isEmpty()) {
        // covered_by rather than within, so a box that touches the query's edge from inside
        // counts: 0 to 5 lies in 0 to 10.
        m_tree->rtree.query(bgi::covered_by(toBoost(query)), Output<Entry>{&out});
    }
}

void SpatialIndex::coveredBy(const Box& query, std::vector<Hit>& out) const {
    if (m_tree && !query.isEmpty()) {
        m_tree->rtree.query(bgi::covered_by(toBoost(query)), Output<Hit>{&out});
    }
}

} // namespace drawhost::model
