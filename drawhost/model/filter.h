#pragma once
// Selection filters in the drawing host's convention: parallel arrays of group codes and values.
//
//   0   entity type, matched against the DXF name (LINE, ARC, CIRCLE, LWPOLYLINE, POINT, TEXT)
//   8   layer name
//   62  colour number (an integer; 256 is "by layer")
//   -4  grouping operator: "<and" ... "and>", "<or" ... "or>", "<not" x "not>", "<xor" a b "xor>"
//
// Texts for 0 and 8 are patterns: a comma-separated list of alternatives, each with `*` (any run of
// characters) and `?` (one character), matched ignoring ASCII letter case, at most kMaxPatternBytes long. Conditions
// side by side at the top level must all hold. <and and <or take one or more operands, <not exactly one, <xor exactly
// two. An ill-formed filter throws FilterError naming the bad element; it never matches everything silently. Empty
// arrays are the filter that admits every entity.

#include "drawhost/model/entity.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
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

    bool admitsAll() const { return m_root == nullptr && m_condition == nullptr; }
    bool matches(const Entity& e) const;

    // The same filter that also asks `condition` of every entity (a person's picks leave out the layers
    // that are off; a client's selection does not).
    using Condition = std::function<bool(const Entity&)>;
    Filter alsoRequiring(Condition condition) const;

    struct Node; // the parsed condition tree; opaque to callers

private:
    friend Filter parseFilter(std::span<const int> codes, std::span<const FilterValue> values);
    std::unique_ptr<Node> m_root;
    std::shared_ptr<const Condition> m_condition;
};

// Error texts name the element by index, e.g.
//   "filter element 2: group code 10 is not supported"
//   "filter element 1: group code 62 needs an integer value"
//   "filter element 3: \"or>\" closes \"<and\" of element 0"
Filter parseFilter(std::span<const int> codes, std::span<const FilterValue> values);

// The longest pattern text group codes 0 and 8 take, in bytes. Matching costs the name's length times
// the pattern's length over 64, so this bound keeps every match linear in the name.
constexpr std::size_t kMaxPatternBytes = 1024;

// A pattern as group codes 0 and 8 use it (comma list, `*`, `?`, ASCII case ignored), compiled once.
// `?` is one UTF-8 sequence: a byte and the continuation bytes after it, at most three. Matching runs
// all alternatives side by side as one automaton over bit sets, one step per character of the name, so
// no pattern backtracks: the cost is the name's length times (pattern bytes / 64 + 1) word operations.
class WildcardPattern {
public:
    explicit WildcardPattern(std::string_view pattern);
    bool matches(std::string_view name) const;

private:
    using Bits = std::vector<std::uint64_t>;
    const std::uint64_t* literalRow(std::uint32_t unit) const;

    std::size_t m_words = 0;
    Bits m_start;      // the first state of each alternative, and the one after a leading `*`
    Bits m_accept;     // the last state of each alternative
    Bits m_any;        // states reached by `?`
    Bits m_starLoop;   // states after a `*`: they stay on any character
    Bits m_beforeStar; // states followed by a `*`: the `*` may match nothing
    std::vector<std::pair<std::uint32_t, std::size_t>> m_literalUnits; // sorted by unit: row in m_literals
    Bits m_literals; // one row of m_words per literal unit: the states it reaches
};

// Pattern matching as group codes 0 and 8 use it; compiles the pattern on every call.
bool matchesPattern(std::string_view pattern, std::string_view name);

} // namespace drawhost::model
