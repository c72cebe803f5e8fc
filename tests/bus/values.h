/*
 * Builds sample variants and checks whether two variants match in kind, shape and content. The
 * comparison starts at sameValue, which hands arrays to sameArray; that in turn calls sameValue
 * for arrays of variants, so nested arrays are followed to the bottom. The builders start from
 * scalar or array and then put a string, object pointer or elements in place. Each variant they
 * return owns what it points to, so the caller ends its life with variantClear. samples() ties the
 * builders together as a table of named factories that make a new value on each call.
 */
#pragma once
// Sample values of every kind that travels, and an exact comparison, shared by the wire and remote
// tests.

#include "ole/object.h"
#include "ole/safearray.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace bustest {

namespace vt = ole::vt;

// Objects are compared by what they stand for: in process by identity, over the bus by path.
using SameObject = std::function<bool(ole::Unknown*, ole::Unknown*)>;

// Declared ahead because sameArray and sameValue call each other.
inline bool sameValue(const ole::Variant& a, const ole::Variant& b, const SameObject& sameObject);

inline bool sameString(const ole::OleChar* a, const ole::OleChar* b) {
    if ((a == nullptr) != (b == nullptr)) {
        return false; // null and "" stay apart
    }
    // Two nulls pass the check above and are compared here as well.
    return ole::stringView(a) == ole::stringView(b);
}

// The shape is settled before any element is read, because the loops below index both arrays with
// a count taken from a alone.
inline bool sameArray(const ole::SafeArray* a, const ole::SafeArray* b, const SameObject& sameObject) {
    // Two null arrays are equal, a null and an allocated one are not. Past this point both
    // pointers can be followed.
    if (a == nullptr || b == nullptr) {
        return a == b;
    }
    if (a->elementKind != b->elementKind || a->bounds.size() != b->bounds.size()) {
        return false;
    }
    // The lower bound is part of the value: four elements from -5 and four elements from 0 are
    // different arrays.
    for (std::size_t d = 0; d < a->bounds.size(); ++d) {
        if (a->bounds[d].count != b->bounds[d].count || a->bounds[d].lowerBound != b->bounds[d].lowerBound) {
            return false;
        }
    }
    // The bounds have matched, so this count holds for b too.
    const std::size_t n = ole::safeArrayElementCount(a);
    switch (a->elementKind) {
    case vt::kString:
        for (std::size_t i = 0; i < n; ++i) {
            if (!sameString(static_cast<ole::AutoString*>(a->data)[i], static_cast<ole::AutoString*>(b->data)[i])) {
                return false;
            }
        }
        return true;
    case vt::kDispatch:
    case vt::kUnknown:
        for (std::size_t i = 0; i < n; ++i) {
            if (!sameObject(static_cast<ole::Unknown**>(a->data)[i], static_cast<ole::Unknown**>(b->data)[i])) {
                return false;
            }
        }
        return true;
    // Elements may be arrays themselves, so this recurses through sameValue, passing the object
    // rule along.
    case vt::kVariant:
        for (std::size_t i = 0; i < n; ++i) {
            if (!sameValue(static_cast<ole::Variant*>(a->data)[i], static_cast<ole::Variant*>(b->data)[i],
                           sameObject)) {
                return false;
            }
        }
        return true;
    // Plain elements are compared as one block of bytes: six I4 elements are 24 bytes, and an
    // array without elements compares zero bytes and is equal.
    default:
        return std::memcmp(a->data, b->data, n * a->elementSize) == 0;
    }
}

// The kind must match exactly, flags included, before a payload is read, since it tells which
// member of the variant is in use.
inline bool sameValue(const ole::Variant& a, const ole::Variant& b, const SameObject& sameObject) {
    if (a.vt != b.vt) {
        return false;
    }
    // Tested before the switch, which looks at the whole kind: an array of R8 matches no case
    // there and would be compared by its pointer as if it were a number.
    if ((a.vt & vt::kArray) != 0) {
        return sameArray(a.array, b.array, sameObject);
    }
    switch (a.vt) {
    // These kinds carry no payload, so the payload bytes are not looked at.
    case vt::kEmpty:
    case vt::kNull:
        return true;
    case vt::kString:
        return sameString(a.str, b.str);
    case vt::kDispatch:
    case vt::kUnknown:
        return sameObject(a.unknown, b.unknown);
    // The size comes from the kind, so payload bytes beyond it do not count.
    default:
        // Numbers compare bit for bit: -0.0, NaN payloads and denormals must survive.
        return std::memcmp(&a.i8, &b.i8, ole::arrayElementSize(a.vt)) == 0;
    }
}

// Gives the kind alone, flags included, as four hex digits; the value itself is not printed.
inline std::string describe(const ole::Variant& v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "kind 0x%04X", v.vt);
    return buffer;
}

// Copies the bytes of value to the start of the payload without converting them, so T has to have
// the layout of the kind. That also lets a caller choose exact bits, as r4_nan_payload does by
// passing a uint32 for an R4.
template <class T>
ole::Variant scalar(ole::VarType kind, T value) {
    ole::Variant v;
    ole::variantInit(v);
    v.vt = kind;
    // The payload from i8 on is eight bytes; a wider T would write past it.
    static_assert(sizeof(T) <= 8);
    std::memcpy(&v.i8, &value, sizeof value);
    return v;
}

// The zero is a placeholder until str is set. The variant owns the new string.
inline ole::Variant text(std::u16string_view s) {
    ole::Variant v = scalar<int>(vt::kString, 0);
    v.str = ole::allocString(s);
    return v;
}

// Eight zero bytes make str a null pointer, which sameString keeps apart from the empty string of
// text(u"").
inline ole::Variant nullString() { return scalar<std::int64_t>(vt::kString, 0); }

// Takes a reference of its own, so the caller keeps the one it had. A null object is allowed and
// gives an object variant that holds nothing.
inline ole::Variant object(ole::VarType kind, ole::Dispatch* o) {
    ole::Variant v = scalar<std::int64_t>(kind, 0);
    if (o != nullptr) {
        o->addRef();
    }
    v.dispatch = o;
    return v;
}

// The elements stay as safeArrayCreate leaves them; samples() relies on unset slots being null or
// Empty.
inline ole::Variant array(ole::VarType element, std::vector<ole::SafeArrayBound> bounds) {
    ole::Variant v = scalar<std::int64_t>(vt::kArray | element, 0);
    v.array = ole::safeArrayCreate(element, bounds);
    return v;
}

// Nothing checks the sizes: items must hold no more elements than the product of the bounds, and T
// must be as wide as the element kind. The bytes are copied without taking references, so it suits
// numbers, not strings or objects.
template <class T>
ole::Variant filledArray(ole::VarType element, std::vector<ole::SafeArrayBound> bounds, std::vector<T> items) {
    ole::Variant v = array(element, std::move(bounds));
    std::memcpy(v.array->data, items.data(), items.size() * sizeof(T));
    return v;
}

inline ole::Variant point(double x, double y, double z) { return filledArray<double>(vt::kR8, {{3, 0}}, {x, y, z}); }

// make borrows someObject, adds a reference where it stores it, and returns a variant the caller
// must clear.
struct Sample {
    const char* name;
    std::function<ole::Variant(ole::Dispatch* someObject)> make;
};

// Every kind of value that travels, with the edges that matter for exactness.
inline std::vector<Sample> samples() {
    using L = std::numeric_limits<double>;
    return {
        {"empty", [](auto) { return scalar<std::int64_t>(vt::kEmpty, 0); }},
        {"null", [](auto) { return scalar<std::int64_t>(vt::kNull, 0); }},
        {"i2_min", [](auto) { return scalar<std::int16_t>(vt::kI2, -32768); }},
        {"i4_min", [](auto) { return scalar<std::int32_t>(vt::kI4, std::numeric_limits<std::int32_t>::min()); }},
        {"r4_negative_zero", [](auto) { return scalar<float>(vt::kR4, -0.0f); }},
        {"r4_nan_payload", [](auto) { return scalar<std::uint32_t>(vt::kR4, 0x7FC00123u); }},
        {"r8_denormal", [](auto) { return scalar<double>(vt::kR8, L::denorm_min()); }},
        {"r8_infinity", [](auto) { return scalar<double>(vt::kR8, -L::infinity()); }},
        {"currency",
         [](auto) { return scalar<std::int64_t>(vt::kCurrency, std::numeric_limits<std::int64_t>::min()); }},
        {"date", [](auto) { return scalar<double>(vt::kDate, 45123.75); }},
        {"string_cyrillic", [](auto) { return text(u"Укажите первую точку: "); }},
        {"string_lone_surrogate", [](auto) { return text(std::u16string(u"a\xD800z\0b", 5)); }},
        {"string_empty", [](auto) { return text(u""); }},
        {"string_null", [](auto) { return nullString(); }},
        {"dispatch", [](ole::Dispatch* o) { return object(vt::kDispatch, o); }},
        {"dispatch_empty", [](auto) { return object(vt::kDispatch, nullptr); }},
        {"unknown", [](ole::Dispatch* o) { return object(vt::kUnknown, o); }},
        {"error_missing", [](auto) { return ole::missingArgument(); }},
        {"bool_true", [](auto) { return scalar<std::int16_t>(vt::kBool, -1); }},
        {"i1", [](auto) { return scalar<std::int8_t>(vt::kI1, -128); }},
        {"ui1", [](auto) { return scalar<std::uint8_t>(vt::kUI1, 255); }},
        {"ui2", [](auto) { return scalar<std::uint16_t>(vt::kUI2, 65535); }},
        {"ui4", [](auto) { return scalar<std::uint32_t>(vt::kUI4, 0xFFFFFFFFu); }},
        {"i8", [](auto) { return scalar<std::int64_t>(vt::kI8, std::numeric_limits<std::int64_t>::min()); }},
        {"ui8", [](auto) { return scalar<std::uint64_t>(vt::kUI8, std::numeric_limits<std::uint64_t>::max()); }},
        {"point_array", [](auto) { return point(1.5, -2.25, 0.0); }},
        {"i2_array_negative_bound",
         [](auto) {
             // Each bound is count first, then lower bound: four elements with indices -5 to -2.
             return filledArray<std::int16_t>(vt::kI2, {{4, -5}}, {-4, 0, 0, -4});
         }},
        {"i4_array_two_dimensions",
         [](auto) {
             // Indices 1 to 3 and -1 to 0, so 3 * 2 = 6 items.
             return filledArray<std::int32_t>(vt::kI4, {{3, 1}, {2, -1}}, {1, 2, 3, 4, 5, 6});
         }},
        {"r4_array",
         [](auto) {
             return filledArray<float>(vt::kR4, {{2, 0}}, {0.1f, -0.0f});
         }},
        {"bool_array",
         [](auto) {
             return filledArray<std::int16_t>(vt::kBool, {{2, 0}}, {-1, 0});
         }},
        {"ui1_array_empty",
         [](auto) {
             // An allocated array with no elements, which must not come back as the null array of
             // the next sample.
             return array(vt::kUI1, {{0, 0}});
         }},
        {"r8_array_null", [](auto) { return scalar<std::int64_t>(vt::kArray | vt::kR8, 0); }},
        {"string_array",
         [](auto) {
             // The array owns the strings put into its slots, and clearing v frees them with it.
             ole::Variant v = array(vt::kString, {{3, 0}});
             auto* s = static_cast<ole::AutoString*>(v.array->data);
             s[0] = ole::allocString(u"Я");
             s[1] = ole::allocString(u""); // s[2] stays null
             return v;
         }},
        {"dispatch_array",
         [](ole::Dispatch* o) {
             // The slot needs its own reference, given back when the array is cleared. Unlike
             // object(), this does not accept a null o.
             ole::Variant v = array(vt::kDispatch, {{2, 0}});
             o->addRef();
             static_cast<ole::Dispatch**>(v.array->data)[0] = o; // [1] stays empty
             return v;
         }},
        {"variant_array_mixed",
         [](ole::Dispatch* o) {
             // The array takes over the string, the inner array and the object reference, so the
             // items are not cleared here.
             ole::Variant v = array(vt::kVariant, {{5, 0}});
             auto* items = static_cast<ole::Variant*>(v.array->data);
             items[0] = scalar<std::int16_t>(vt::kI2, -4);
             items[1] = text(u"ARC,CIRCLE");
             items[2] = point(50, 50, 0);
             items[3] = object(vt::kDispatch, o); // items[4] stays Empty
             return v;
         }},
    };
}

} // namespace bustest
