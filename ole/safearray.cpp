/*
 * Allocates, copies, indexes and frees multi-dimensional arrays held as one zeroed block plus a
 * list of bounds. The element kind fixes the element size and also what a slot owns: strings,
 * object references and variants need work per element on copy and destroy, while the other kinds
 * are plain bytes. safeArrayCopy() builds its result through safeArrayCreate() and drops a
 * half-filled one through safeArrayDestroy(), which relies on zeroed slots owning nothing.
 * Creating an array raises the live count by one and destroying it lowers the count again.
 */
#include "ole/safearray.h"

#include "ole/dispatch.h"
#include "ole/live.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace ole {

// The switch compares the whole kind, so one that carries an array or by-reference flag gives 0,
// as do empty and null.
std::uint32_t arrayElementSize(VarType elementKind) {
    switch (elementKind) {
    case vt::kI1:
    case vt::kUI1:
        return 1;
    case vt::kI2:
    case vt::kUI2:
    case vt::kBool:
        return 2;
    case vt::kI4:
    case vt::kUI4:
    case vt::kR4:
    case vt::kError:
        return 4;
    case vt::kR8:
    case vt::kCurrency:
    case vt::kDate:
    case vt::kI8:
    case vt::kUI8:
        return 8;
    case vt::kString:
    case vt::kDispatch:
    case vt::kUnknown:
        return sizeof(void*);
    case vt::kVariant:
        return sizeof(Variant);
    default:
        return 0;
    }
}

SafeArray* safeArrayCreate(VarType elementKind, std::span<const SafeArrayBound> bounds) {
    const std::uint32_t size = arrayElementSize(elementKind);
    if (size == 0 || bounds.empty() || bounds.size() > kMaxArrayDimensions) {
        return nullptr;
    }
    std::uint64_t count = 1;
    for (const auto& b : bounds) {
        // After each accepted pass count * size is at most 2^30 and the next factor is below 2^32,
        // so the 64-bit product cannot wrap before it is tested.
        count *= b.count;
        // Upper bounds must stay representable, and the total must stay a sane allocation.
        if (count * size > (std::uint64_t{1} << 30) ||
            std::int64_t{b.lowerBound} + b.count - 1 > std::numeric_limits<std::int32_t>::max()) {
            return nullptr;
        }
    }
    // A dimension of count 0 makes the total 0. One element is allocated even then, because calloc
    // may return null for a zero size and that would look like a failure.
    void* data = std::calloc(count == 0 ? 1 : static_cast<std::size_t>(count), size);
    if (data == nullptr) {
        return nullptr;
    }
    auto* array = new SafeArray{elementKind, size, {bounds.begin(), bounds.end()}, data};
    detail::countArray(+1);
    return array;
}

std::size_t safeArrayElementCount(const SafeArray* array) {
    std::size_t count = 1;
    for (const auto& b : array->bounds) {
        count *= b.count;
    }
    return count;
}

void safeArrayDestroy(SafeArray* array) {
    if (array == nullptr) {
        return;
    }
    const std::size_t count = safeArrayElementCount(array);
    // What the slots own has to be released first, since the pointers to it live in the block
    // freed below.
    switch (array->elementKind) {
    case vt::kString:
        for (std::size_t i = 0; i < count; ++i) {
            freeString(static_cast<AutoString*>(array->data)[i]);
        }
        break;
    case vt::kDispatch:
    case vt::kUnknown:
        for (std::size_t i = 0; i < count; ++i) {
            if (auto* object = static_cast<Unknown**>(array->data)[i]) {
                object->release();
            }
        }
        break;
    case vt::kVariant:
        for (std::size_t i = 0; i < count; ++i) {
            variantClear(static_cast<Variant*>(array->data)[i]);
        }
        break;
    default:
        break;
    }
    std::free(array->data);
    delete array;
    detail::countArray(-1);
}

SafeArray* safeArrayCopy(const SafeArray* array) {
    if (array == nullptr) {
        return nullptr;
    }
    SafeArray* copy = safeArrayCreate(array->elementKind, array->bounds);
    if (copy == nullptr) {
        return nullptr;
    }
    const std::size_t count = safeArrayElementCount(array);
    switch (array->elementKind) {
    case vt::kString:
        for (std::size_t i = 0; i < count; ++i) {
            static_cast<AutoString*>(copy->data)[i] = copyString(static_cast<AutoString*>(array->data)[i]);
        }
        break;
    case vt::kDispatch:
    case vt::kUnknown:
        for (std::size_t i = 0; i < count; ++i) {
            auto* object = static_cast<Unknown**>(array->data)[i];
            // Both arrays will release the object when destroyed, so the copy needs a reference of
            // its own.
            if (object != nullptr) {
                object->addRef();
            }
            static_cast<Unknown**>(copy->data)[i] = object;
        }
        break;
    case vt::kVariant:
        for (std::size_t i = 0; i < count; ++i) {
            if (failed(variantCopy(static_cast<Variant*>(copy->data)[i], static_cast<Variant*>(array->data)[i]))) {
                // Slots from i on are still zero, so destroying the partial copy releases just the
                // elements copied so far.
                safeArrayDestroy(copy);
                return nullptr;
            }
        }
        break;
    default:
        std::memcpy(copy->data, array->data, count * array->elementSize);
        break;
    }
    return copy;
}

// The address returned points into the array's own block, so it ends with the array. On failure
// *element is not written.
Status safeArrayElement(const SafeArray* array, std::span<const std::int32_t> indexes, void** element) {
    if (array == nullptr || element == nullptr) {
        return status::kInvalidArgument;
    }
    if (indexes.size() != array->bounds.size()) {
        return status::kBadIndex;
    }
    // Dimension 1 varies fastest, as in the services' own layout.
    std::size_t offset = 0;
    // Elements skipped per step in the current dimension. With counts 3 and 4, lower bounds 1 and
    // 0, and indexes 2 and 3, the offset is 1 * 1 + 3 * 3 = 10.
    std::size_t stride = 1;
    for (std::size_t d = 0; d < indexes.size(); ++d) {
        const auto& b = array->bounds[d];
        // Taken in 64 bits, because a large index minus a negative lower bound can exceed 32.
        const std::int64_t rel = std::int64_t{indexes[d]} - b.lowerBound;
        if (rel < 0 || rel >= std::int64_t{b.count}) {
            return status::kBadIndex;
        }
        offset += static_cast<std::size_t>(rel) * stride;
        stride *= b.count;
    }
    *element = static_cast<char*>(array->data) + offset * array->elementSize;
    return status::kOk;
}

} // namespace ole
