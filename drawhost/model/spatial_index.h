#pragma once
// An R-tree over (bounding box, slot) pairs. Queries return candidates by box only; the selection
// functions run exact geometry on them.

#include "drawhost/model/geometry.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace drawhost::model {

class SpatialIndex {
public:
    using Slot = std::uint32_t;
    // What the index holds beside an entity's box: its slot, for drawing order, and its handle's value, so
    // a selection the boxes settle reads nothing else (at 10^6 entities a read of a per-slot array misses
    // the cache for every hit, and those misses cost more than the query).
    struct Entry {
        Slot slot;
        std::uint64_t handle;
        friend bool operator==(const Entry&, const Entry&) = default;
    };
    // An entry with its box as the tree holds it, for a selection that settles candidates by their box:
    // read from the tree's node as it is visited, where the per-slot array would miss the cache once a
    // candidate (the stall that made selections at 10^7 entities cost 70 times the query).
    struct Hit {
        Box box;
        Entry entry;
    };

    SpatialIndex();
    ~SpatialIndex();
    SpatialIndex(const SpatialIndex& other);
    SpatialIndex& operator=(const SpatialIndex& other);
    SpatialIndex(SpatialIndex&& other) noexcept;
    SpatialIndex& operator=(SpatialIndex&& other) noexcept;

    void insert(const Box& box, Entry entry);
    // Removes the pair exactly as inserted; false if it is not there.
    bool remove(const Box& box, Entry entry);
    // Replaces the contents with a packed tree (much faster than inserting one by one).
    void rebuild(std::span<const std::pair<Box, Entry>> entries);
    void clear();
    std::size_t size() const;

    // Appends the entries whose box meets the closed query box (touching counts), in the tree's order.
    void intersecting(const Box& query, std::vector<Entry>& out) const;
    void intersecting(const Box& query, std::vector<Slot>& out) const; // their slots only
    void intersecting(const Box& query, std::vector<Hit>& out) const;  // with their boxes
    // Appends the entries whose box lies inside the closed query box, in the tree's order.
    void coveredBy(const Box& query, std::vector<Entry>& out) const;
    void coveredBy(const Box& query, std::vector<Hit>& out) const;

private:
    struct Tree;
    std::unique_ptr<Tree> m_tree;
};

} // namespace drawhost::model
