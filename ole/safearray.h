#pragma once
// Safe arrays: an element kind, 1 to 64 dimensions each with a lower bound and a count, and zeroed
// elements. Destroying an array releases the strings, objects and variants inside it.

#include "ole/status.h"
#include "ole/variant.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ole {

struct SafeArrayBound {
    std::uint32_t count;
    std::int32_t lowerBound;
};

constexpr std::size_t kMaxArrayDimensions = 64;

struct SafeArray {
    VarType elementKind;
    std::uint32_t elementSize;
    std::vector<SafeArrayBound> bounds; // dimension 1 first
    void* data;
};

// Bytes per element for an element kind arrays can hold; 0 when the kind cannot be an element.
std::uint32_t arrayElementSize(VarType elementKind);

// nullptr when the kind cannot be an element, the dimension count is not 1..64, or the size overflows.
SafeArray* safeArrayCreate(VarType elementKind, std::span<const SafeArrayBound> bounds);
void safeArrayDestroy(SafeArray* array);
// A deep copy (strings duplicated, objects given a reference, variants copied); nullptr on failure.
SafeArray* safeArrayCopy(const SafeArray* array);

std::size_t safeArrayElementCount(const SafeArray* array);
// Address of one element; kBadIndex for a wrong number of indexes or an index out of its bounds.
Status safeArrayElement(const SafeArray* array, std::span<const std::int32_t> indexes, void** element);

inline std::int32_t safeArrayUpperBound(const SafeArray* array, std::size_t dimension) {
    const auto& b = array->bounds[dimension];
    return b.lowerBound + static_cast<std::int32_t>(b.count) - 1;
}

} // namespace ole
