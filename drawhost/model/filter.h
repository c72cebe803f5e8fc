#pragma once
// Selection filters in the drawing host's convention: parallel arrays of group codes and values.
//
//   0   entity type, matched against the DXF name (LINE, ARC, CIRCLE, LWPOLYLINE, POINT, TEXT)
//   8   layer name
//   62  colour number (an integer; 256 is "by layer")
//   -4  grouping operator: "<and" ... "and>", "<or" ... "or>", "<not" x "not>", "<xor" a b "xor>"
//
// Texts for 0 and 8 are patterns: a comma-separated list of alternatives, each with `*` (any run of
// characters) and `?` (one character), matched ignoring ASCII letter case. Conditions side by side at the
// top level must all hold. <and and <or take one or more operands, <not exactly one, <xor exactly two.
// An ill-formed filter throws FilterError naming the bad element; it never matches everything silently.
// Empty arrays are the filter that admits every entity.

#include "drawhost/model/entity.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace drawhost::model {

using FilterValue = std::variant<std::int32_t, std::string>;

// The deepest nesting of -4 groups a filter may have.
constexpr std::size_t kMaxFilterNesting = 64;

class FilterError : public std::invalid_argument {
public:
    // element: index of the offending element in the arrays, or kNoElement when the arrays as a whole
    // are wrong (different lengths).
    static constexpr std::size_t kNoElement = static_cast<std::size_t>(-1);
    FilterError(std::size_t element, const std::string& message) : std::invalid_argument(message), m_element(element) {}
    std::size_t element() const { return m_element; }

private:
    std::size_t m_element;
};

class Filter {
public:
    Filter(); // admits every entity
    ~Filter();
    Filter(const Filter& other);
    Filter& operator=(const Filter& other);
    Filter(Filter&&) noexcept;
    Filter& operator=(Filter&&) noexcept;

    bool admitsAll() const { return m_root == nullptr; }
    bool matches(const Entity& e) const;

    struct Node; // the parsed condition tree; opaque to callers

private:
    friend Filter parseFilter(std::span<const int> codes, std::span<const FilterValue> values);
    std::unique_ptr<Node> m_root;
};

// Error texts name the element by index, e.g.
//   "filter element 2: group code 10 is not supported"
//   "filter element 1: group code 62 needs an integer value"
//   "filter element 3: \"or>\" closes \"<and\" of element 0"
Filter parseFilter(std::span<const int> codes, std::span<const FilterValue> values);

// Pattern matching as group codes 0 and 8 use it (comma list, `*`, `?`, ASCII case ignored).
bool matchesPattern(std::string_view pattern, std::string_view name);

} // namespace drawhost::model
