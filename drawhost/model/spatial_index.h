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

    SpatialIndex();
    ~SpatialIndex();
    SpatialIndex(const SpatialIndex& other);
    SpatialIndex& operator=(const SpatialIndex& other);
    SpatialIndex(SpatialIndex&& other) noexcept;
    SpatialIndex& operator=(SpatialIndex&& other) noexcept;

    void insert(const Box& box, Slot slot);
    // Removes the pair exactly as inserted; false if it is not there.
    bool remove(const Box& box, Slot slot);
    // Replaces the contents with a packed tree (much faster than inserting one by one).
    void rebuild(std::span<const std::pair<Box, Slot>> entries);
    void clear();
    std::size_t size() const;

    // Appends the slots whose box meets the closed query box (touching counts).
    void intersecting(const Box& query, std::vector<Slot>& out) const;
    // Appends the slots whose box lies inside the closed query box.
    void coveredBy(const Box& query, std::vector<Slot>& out) const;

private:
    struct Tree;
    std::unique_ptr<Tree> m_tree;
};

} // namespace drawhost::model
