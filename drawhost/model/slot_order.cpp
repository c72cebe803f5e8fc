#include "drawhost/model/slot_order.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <utility>

namespace drawhost::model {

namespace {

using Entry = SpatialIndex::Entry;
using Slot = SpatialIndex::Slot;

constexpr int kMinDigitBits = 4;
constexpr int kMaxDigitBits = 12; // 16 KiB of counts a pass: they stay in the first-level cache
constexpr int kMaxPasses = 4;

thread_local std::vector<Entry> t_scratch;
thread_local std::vector<std::uint32_t> t_counts;

// The pass count is a template argument so the counting loop is unrolled.
template <int Passes>
void radixSort(std::vector<Entry>& entries, int digitBits) {
    const std::size_t n = entries.size();
    const std::size_t buckets = std::size_t{1} << digitBits;
    const Slot mask = static_cast<Slot>(buckets - 1);

    // One read counts the digits of every pass.
    t_counts.assign(buckets * Passes, 0);
    std::uint32_t* counts = t_counts.data();
    for (const Entry& e : entries) {
        for (int p = 0; p < Passes; ++p) {
            ++counts[static_cast<std::size_t>(p) * buckets + ((e.slot >> (p * digitBits)) & mask)];
        }
    }
    t_scratch.resize(n);
    Entry* from = entries.data();
    Entry* to = t_scratch.data();
    for (int p = 0; p < Passes; ++p) {
        std::uint32_t* count = counts + static_cast<std::size_t>(p) * buckets;
        std::uint32_t sum = 0;
        for (std::size_t b = 0; b < buckets; ++b) {
            sum += std::exchange(count[b], sum);
        }
        const int shift = p * digitBits;
        for (std::size_t i = 0; i < n; ++i) {
            const Entry& e = from[i];
            to[count[(e.slot >> shift) & mask]++] = e;
        }
        std::swap(from, to);
    }
    if constexpr (Passes % 2 == 1) {
        entries.swap(t_scratch);
    }
    // As the selections do with theirs: working memory past 16 MiB is given back.
    if (t_scratch.capacity() > (std::size_t{1} << 20)) {
        std::vector<Entry>().swap(t_scratch);
    }
}

} // namespace

void sortBySlot(std::vector<Entry>& entries, std::size_t slotCount) {
    const std::size_t n = entries.size();
    if (n < 2 || slotCount < 2) {
        return;
    }
    const int rangeBits = std::bit_width(slotCount - 1);
    // A digit of about log2(n) bits makes the counting (2^bits a pass) cost no more than moving the
    // entries; wider when the range would need more passes; then evened out so none is wider than needed.
    int digitBits = std::clamp(static_cast<int>(std::bit_width(n)), kMinDigitBits, kMaxDigitBits);
    digitBits = std::max(digitBits, (rangeBits + kMaxPasses - 1) / kMaxPasses);
    const int passes = (rangeBits + digitBits - 1) / digitBits;
    digitBits = (rangeBits + passes - 1) / passes;
    switch (passes) {
    case 1:
        radixSort<1>(entries, digitBits);
        break;
    case 2:
        radixSort<2>(entries, digitBits);
        break;
    case 3:
        radixSort<3>(entries, digitBits);
        break;
    default:
        radixSort<4>(entries, digitBits);
        break;
    }
}

} // namespace drawhost::model
