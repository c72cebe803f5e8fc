// The radix sort that puts an index's answer into drawing order, against a stable comparison sort, over
// counts and slot ranges that take each number of passes and digit width.
#include "drawhost/model/slot_order.h"

#include "tests/drawhost_model/table_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <unordered_set>

namespace drawhost::model {
namespace {

using drawhost::model::PrintTo;
using Entry = SpatialIndex::Entry;

struct SortRow {
    const char* name;
    std::size_t count;
    std::size_t slotCount; // every slot is below it
    bool repeats;          // slots drawn with repetition (equal slots must keep their order)
};

class SortBySlot : public ::testing::TestWithParam<SortRow> {};

TEST_P(SortBySlot, OrdersLikeAStableComparisonSortAndKeepsEachHandleWithItsSlot) {
    const SortRow& row = GetParam();
    std::mt19937_64 rng(row.count * 31 + row.slotCount);
    std::vector<Entry> entries;
    if (row.repeats || row.count * 4 < row.slotCount) {
        std::uniform_int_distribution<std::uint64_t> anywhere(0, row.slotCount - 1);
        std::unordered_set<SpatialIndex::Slot> taken;
        while (entries.size() < row.count) {
            auto slot = static_cast<SpatialIndex::Slot>(anywhere(rng));
            if (row.repeats || taken.insert(slot).second) {
                entries.push_back({slot, 0});
            }
        }
    } else {
        for (std::size_t s = 0; s < row.count; ++s) {
            entries.push_back({static_cast<SpatialIndex::Slot>(row.slotCount - 1 - s), 0});
        }
        std::shuffle(entries.begin(), entries.end(), rng);
    }
    // The handle numbers the entries, so the check sees both where a slot went and what travelled with it.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        entries[i].handle = 0x100 + i;
    }
    std::vector<Entry> expected = entries;
    std::stable_sort(expected.begin(), expected.end(), [](const Entry& a, const Entry& b) { return a.slot < b.slot; });

    sortBySlot(entries, row.slotCount);
    EXPECT_EQ(entries, expected);
    // Again on the same thread: the working memory it kept must not leak into the next answer.
    std::reverse(entries.begin(), entries.end());
    std::vector<Entry> reversed = entries;
    std::stable_sort(reversed.begin(), reversed.end(), [](const Entry& a, const Entry& b) { return a.slot < b.slot; });
    sortBySlot(entries, row.slotCount);
    EXPECT_EQ(entries, reversed);
}

INSTANTIATE_TEST_SUITE_P(Table, SortBySlot,
                         ::testing::Values(SortRow{"none", 0, 1000, false}, SortRow{"one", 1, 1000, false},
                                           SortRow{"two_in_a_drawing_of_one_slot", 2, 1, true},
                                           SortRow{"a_few_in_a_small_drawing", 5, 20, false},
                                           SortRow{"every_slot_one_pass", 4000, 4000, false},
                                           SortRow{"every_slot_two_passes", 50'000, 50'000, false},
                                           SortRow{"sparse_two_passes", 10'000, 1'000'000, false},
                                           SortRow{"sparse_three_passes", 3000, 40'000'000, false},
                                           SortRow{"a_few_over_every_32_bit_slot_four_passes", 40, std::size_t{1} << 32,
                                                   false},
                                           SortRow{"repeated_slots_keep_their_order", 20'000, 300, true}),
                         RowName());

} // namespace
} // namespace drawhost::model
