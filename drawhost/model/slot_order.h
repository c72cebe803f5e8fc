#pragma once
// Puts what an index query returns back into drawing order (a slot is an entity's place in it) without a
// comparison sort: a query answers in the tree's order, and sorting that answer cost twenty times the
// query itself at 10^6 entities.

#include "drawhost/model/spatial_index.h"

#include <cstddef>
#include <vector>

namespace drawhost::model {

// Sorts entries whose slots are all below slotCount by slot, ascending, in time linear in their number:
// a radix sort, least significant digit first, in at most four passes over digits as wide as the count
// makes worthwhile (4 to 12 bits). Equal slots keep their order. Its working memory is kept per thread,
// so a repeated selection allocates nothing.
void sortBySlot(std::vector<SpatialIndex::Entry>& entries, std::size_t slotCount);

} // namespace drawhost::model
