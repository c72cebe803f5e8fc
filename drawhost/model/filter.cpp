/*
 * Turns parallel arrays of group codes and values into a tree of conditions, and tests entities
 * against that tree. The parser keeps a stack of open groups whose bottom entry is an implicit
 * And; a closed group moves into the group below it, and what remains at the bottom becomes the
 * root. Type and layer patterns are compiled into bit-set automata while parsing, so testing an
 * entity only runs them. A filter without a root puts no condition of its own on an entity, and an
 * extra condition can be attached beside the tree.
 */
#include "drawhost/model/filter.h"

#include <algorithm>
#include <array>
#include <optional>

namespace drawhost::model {

// Which fields count depends on op. matches() dereferences pattern and indexes children unchecked,
// so Type and Layer nodes must carry a pattern, Not one child and Xor two; parseFilter ensures
// this before a node joins the tree. Children are held by value, so copying a node copies its
// whole subtree.
struct Filter::Node {
    enum class Op { And, Or, Not, Xor, Type, Layer, Colour };
    Op op = Op::And;
    std::optional<WildcardPattern> pattern; // Type, Layer
    int colour = 0;                         // Colour
    std::vector<Node> children;

    bool matches(const Entity& e) const {
        switch (op) {
        case Op::And:
            // Stops at the first child that fails. With no children And holds and Or does not, but
            // the parser rejects empty groups.
            for (const auto& c : children) {
                if (!c.matches(e)) {
                    return false;
                }
            }
            return true;
        case Op::Or:
            for (const auto& c : children) {
                if (c.matches(e)) {
                    return true;
                }
            }
            return false;
        case Op::Not:
            return !children.front().matches(e);
        case Op::Xor:
            return children[0].matches(e) != children[1].matches(e);
        case Op::Type:
            return pattern->matches(dxfName(e.kind()));
        case Op::Layer:
            return pattern->matches(e.layer);
        case Op::Colour:
            return e.colour == colour;
        }
        return false;
    }
};

// The special members are defined here, after Node, because unique_ptr needs the complete type to
// destroy it and the header only declares it.
Filter::Filter() = default;
Filter::~Filter() = default;
// The tree is copied deeply, while the condition is immutable and shared between the copies.
Filter::Filter(const Filter& other)
    : m_root(other.m_root ? std::make_unique<Node>(*other.m_root) : nullptr), m_condition(other.m_condition) {}
Filter& Filter::operator=(const Filter& other) {
    if (this != &other) {
        // The new tree is complete before the old one is released, so an exception while copying
        // leaves this filter unchanged.
        m_root = other.m_root ? std::make_unique<Node>(*other.m_root) : nullptr;
        m_condition = other.m_condition;
    }
    return *this;
}
Filter::Filter(Filter&&) noexcept = default;
Filter& Filter::operator=(Filter&&) noexcept = default;

bool Filter::matches(const Entity& e) const {
    // The tree is asked first, so the condition runs only for entities the tree admits.
    return (!m_root || m_root->matches(e)) && (!m_condition || (*m_condition)(e));
}

// Leaves this filter as it is and returns an extended copy. When a condition already exists, the
// new function holds a shared pointer to it, so the earlier one lives as long as the copy does.
Filter Filter::alsoRequiring(Condition condition) const {
    Filter out(*this);
    if (m_condition) {
        // Both conditions hold: the earlier one first.
        out.m_condition = std::make_shared<const Condition>(
            [first = m_condition, second = std::move(condition)](const Entity& e) { return (*first)(e) && second(e); });
    } else {
        out.m_condition = std::make_shared<const Condition>(std::move(condition));
    }
    return out;
}

namespace {

using Op = Filter::Node::Op;

// Independent of the locale, and bytes outside A to Z pass unchanged, so UTF-8 sequences survive.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// The character at s[i] as one number, and its length: a byte and the continuation bytes after it (at
// most three, the longest UTF-8 sequence), ASCII letters folded to lower case.
std::pair<std::uint32_t, std::size_t> unitAt(std::string_view s, std::size_t i) {
    // Going through unsigned char keeps a byte above 0x7F from being sign-extended into the upper
    // bits.
    std::uint32_t unit = static_cast<unsigned char>(lower(s[i]));
    std::size_t n = 1;
    // Stops at the end of the text, so a truncated sequence is simply shorter. The length is at
    // least 1, which keeps the callers' loops advancing.
    while (n < 4 && i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80) {
        // The first byte stays lowest: the bytes C3 A9 give 0xA9C3 with length 2. A single-byte
        // unit equals its character, so it compares directly with ',' or '*'.
        unit |= static_cast<std::uint32_t>(static_cast<unsigned char>(s[i + n])) << (8 * n);
        ++n;
    }
    return {unit, n};
}

void setBit(std::vector<std::uint64_t>& bits, std::size_t i) { bits[i / 64] |= std::uint64_t{1} << (i % 64); }

struct OperatorName {
    std::string_view open;
    std::string_view close;
    Op op;
    std::size_t minOperands;
    std::size_t maxOperands;
};

constexpr std::size_t kMany = static_cast<std::size_t>(-1);
// The parser keeps pointers to these entries and compares them by address, so each operator needs
// exactly one entry.
constexpr std::array<OperatorName, 4> kOperators{{
    {"<and", "and>", Op::And, 1, kMany},
    {"<or", "or>", Op::Or, 1, kMany},
    {"<not", "not>", Op::Not, 1, 1},
    {"<xor", "xor>", Op::Xor, 2, 2},
}};

std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

std::string element(std::size_t i) { return "filter element " + std::to_string(i) + ": "; }

std::string operandCount(std::size_t n) { return n == 1 ? "1 operand" : std::to_string(n) + " operands"; }

} // namespace

// Each alternative is a chain of states: state j follows its first j pattern characters (runs of `*`
// count as one). All chains sit side by side in one bit set; a chain's first state is never reached by
// a step, so no step leaks from one chain into the next.
WildcardPattern::WildcardPattern(std::string_view pattern) {
    struct Token {
        enum Kind { Literal, One, Any } kind;
        std::uint32_t unit;
    };
    // Starts with one empty alternative, and each comma adds another. An empty alternative matches
    // only the empty name.
    std::vector<std::vector<Token>> alternatives(1);
    for (std::size_t i = 0; i < pattern.size();) {
        const auto [unit, length] = unitAt(pattern, i);
        i += length;
        auto& tokens = alternatives.back();
        if (unit == ',') {
            alternatives.emplace_back();
        } else if (unit == '*') {
            // Runs of `*` must be merged: matches() makes just one empty step per character, which
            // would not get across two `*` states in a row.
            if (tokens.empty() || tokens.back().kind != Token::Any) {
                tokens.push_back({Token::Any, 0});
            }
        } else {
            tokens.push_back({unit == '?' ? Token::One : Token::Literal, unit});
        }
    }
    // Each alternative needs one state per token plus its first. For "a*,b" the chains take states
    // 0 to 2 and 3 to 4: start is {0, 3}, accept {2, 4}, the `*` loops on 2 and is entered from 1.
    std::size_t states = 0;
    for (const auto& tokens : alternatives) {
        states += tokens.size() + 1;
    }
    // Rounds up to whole words: 64 states take one word, 65 take two.
    m_words = (states + 63) / 64;
    for (Bits* bits : {&m_start, &m_accept, &m_any, &m_starLoop, &m_beforeStar}) {
        bits->assign(m_words, 0);
    }
    std::vector<std::pair<std::uint32_t, std::size_t>> literalStates;
    std::size_t base = 0;
    for (const auto& tokens : alternatives) {
        setBit(m_start, base);
        for (std::size_t j = 1; j <= tokens.size(); ++j) {
            const Token& t = tokens[j - 1];
            switch (t.kind) {
            case Token::Literal:
                literalStates.emplace_back(t.unit, base + j);
                break;
            case Token::One:
                setBit(m_any, base + j);
                break;
            case Token::Any:
                setBit(m_starLoop, base + j);
                setBit(m_beforeStar, base + j - 1);
                // No character has been read at the start, so the empty step over a leading `*`
                // has to be built into the start set.
                if (j == 1) {
                    setBit(m_start, base + 1);
                }
                break;
            }
        }
        setBit(m_accept, base + tokens.size());
        base += tokens.size() + 1;
    }
    // Sorting brings equal units together, so each gets a single row, and leaves m_literalUnits in
    // the order literalRow() searches.
    std::sort(literalStates.begin(), literalStates.end());
    for (const auto& [unit, state] : literalStates) {
        if (m_literalUnits.empty() || m_literalUnits.back().first != unit) {
            // The second value is an offset in words, not a row number or a pointer, so it stays
            // right when resize moves the storage.
            m_literalUnits.emplace_back(unit, m_literals.size());
            m_literals.resize(m_literals.size() + m_words, 0);
        }
        m_literals[m_literalUnits.back().second + state / 64] |= std::uint64_t{1} << (state % 64);
    }
}

const std::uint64_t* WildcardPattern::literalRow(std::uint32_t unit) const {
    // Zero is the smallest offset, so the search lands on the unit's entry if there is one. Null
    // means that no literal in the pattern takes this character.
    const auto it = std::lower_bound(m_literalUnits.begin(), m_literalUnits.end(), std::pair{unit, std::size_t{0}});
    return it != m_literalUnits.end() && it->first == unit ? m_literals.data() + it->second : nullptr;
}

// Keeps the set of states reachable after the characters read so far. With "a*,b" and the name
// "ab", the start {0, 3} becomes {1} on 'a', then {1, 2} by the empty step; 'b' leaves {2}, which
// accepts.
bool WildcardPattern::matches(std::string_view name) const {
    Bits active = m_start;
    Bits next(m_words);
    for (std::size_t i = 0; i < name.size();) {
        const auto [unit, length] = unitAt(name, i);
        i += length;
        const std::uint64_t* literal = literalRow(unit);
        std::uint64_t carry = 0;
        bool any = false;
        for (std::size_t w = 0; w < m_words; ++w) {
            // A step to the next state where that state takes this character; a `*` state stays.
            const std::uint64_t shifted = (active[w] << 1) | carry;
            // The top bit moves into the lowest bit of the next word, so a chain may cross a word
            // boundary.
            carry = active[w] >> 63;
            const std::uint64_t takes = m_any[w] | (literal ? literal[w] : 0);
            next[w] = (shifted & takes) | (active[w] & m_starLoop[w]);
        }
        // A `*` may match nothing: the state before it reaches the one after it at once.
        carry = 0;
        for (std::size_t w = 0; w < m_words; ++w) {
            const std::uint64_t before = next[w] & m_beforeStar[w];
            next[w] |= (before << 1) | carry;
            carry = before >> 63;
            any = any || next[w] != 0;
        }
        // New states come only from active ones, so once the set is empty no later character can
        // revive it.
        if (!any) {
            return false;
        }
        active.swap(next);
    }
    // Acceptance is tested only after the last character, so a pattern must cover the whole name.
    for (std::size_t w = 0; w < m_words; ++w) {
        if ((active[w] & m_accept[w]) != 0) {
            return true;
        }
    }
    return false;
}

bool matchesPattern(std::string_view pattern, std::string_view name) { return WildcardPattern(pattern).matches(name); }

// Reads the elements once, left to right, and throws at the first error, so a partly built filter
// never reaches the caller.
Filter parseFilter(std::span<const int> codes, std::span<const FilterValue> values) {
    if (codes.size() != values.size()) {
        throw FilterError(FilterError::kNoElement, "filter types and data differ in length (" +
                                                       std::to_string(codes.size()) + " and " +
                                                       std::to_string(values.size()) + ")");
    }
    Filter filter;
    if (codes.empty()) {
        return filter;
    }

    struct Open {
        Filter::Node node;
        const OperatorName* name; // null for the implicit top level
        std::size_t element;
    };
    std::vector<Open> stack;
    // The default op is And, which makes conditions side by side at the top level all hold. This
    // entry has no name, so no closing operator can pop it.
    stack.push_back(Open{Filter::Node{}, nullptr, 0});

    for (std::size_t i = 0; i < codes.size(); ++i) {
        const auto* text = std::get_if<std::string>(&values[i]);
        const auto* number = std::get_if<std::int32_t>(&values[i]);
        switch (codes[i]) {
        case -4: {
            if (!text) {
                throw FilterError(i, element(i) + "group code -4 needs a text value");
            }
            const OperatorName* opening = nullptr;
            const OperatorName* closing = nullptr;
            for (const auto& o : kOperators) {
                if (equalsIgnoringCase(*text, o.open)) {
                    opening = &o;
                }
                if (equalsIgnoringCase(*text, o.close)) {
                    closing = &o;
                }
            }
            if (opening) {
                // Matching and releasing a filter walk its groups recursively: a bound keeps a hostile
                // filter from exhausting the stack.
                if (stack.size() > kMaxFilterNesting) {
                    throw FilterError(i, element(i) + quoted(*text) + " nests groups deeper than " +
                                             std::to_string(kMaxFilterNesting) + " levels");
                }
                Filter::Node node;
                node.op = opening->op;
                stack.push_back(Open{std::move(node), opening, i});
                break;
            }
            if (!closing) {
                throw FilterError(i, element(i) + "unknown operator " + quoted(*text));
            }
            Open& top = stack.back();
            if (!top.name) {
                throw FilterError(i, element(i) + quoted(*text) + " has no " + quoted(closing->open) + " before it");
            }
            // Both pointers lead into kOperators, so equal addresses mean the same operator.
            if (top.name != closing) {
                throw FilterError(i, element(i) + quoted(*text) + " closes " + quoted(top.name->open) + " of element " +
                                         std::to_string(top.element));
            }
            std::size_t n = top.node.children.size();
            // The operand count is known only at the closing operator, but the error names the
            // opening element. Two operands in a "<not" at element 0 give "takes exactly 1
            // operand, not 2".
            if (n < top.name->minOperands || n > top.name->maxOperands) {
                std::string wanted = top.name->minOperands == top.name->maxOperands
                                         ? "exactly " + operandCount(top.name->minOperands)
                                         : "at least " + operandCount(top.name->minOperands);
                throw FilterError(top.element, element(top.element) + quoted(top.name->open) + " takes " + wanted +
                                                   ", not " + std::to_string(n));
            }
            // The node is moved out before the pop, which destroys the entry that top refers to;
            // after it, back() is the enclosing group.
            Filter::Node done = std::move(top.node);
            stack.pop_back();
            stack.back().node.children.push_back(std::move(done));
            break;
        }
        case 0:
        case 8: {
            if (!text) {
                throw FilterError(i, element(i) + "group code " + std::to_string(codes[i]) + " needs a text value");
            }
            if (text->empty()) {
                throw FilterError(i, element(i) + "group code " + std::to_string(codes[i]) + " needs a non-empty text");
            }
            // Checked before the pattern is compiled. Each byte adds at most one state, so 1024
            // bytes give at most 1025 states, or 17 words.
            if (text->size() > kMaxPatternBytes) {
                throw FilterError(i, element(i) + "a pattern holds at most " + std::to_string(kMaxPatternBytes) +
                                         " bytes; this one holds " + std::to_string(text->size()));
            }
            Filter::Node node;
            node.op = codes[i] == 0 ? Op::Type : Op::Layer;
            node.pattern.emplace(*text);
            stack.back().node.children.push_back(std::move(node));
            break;
        }
        case 62: {
            if (!number) {
                throw FilterError(i, element(i) + "group code 62 needs an integer value");
            }
            if (!colour::isValid(*number)) {
                throw FilterError(i, element(i) + "colour number " + std::to_string(*number) + " is outside 0..256");
            }
            Filter::Node node;
            node.op = Op::Colour;
            node.colour = *number;
            stack.back().node.children.push_back(std::move(node));
            break;
        }
        default:
            throw FilterError(i, element(i) + "group code " + std::to_string(codes[i]) + " is not supported");
        }
    }
    // Anything above the top level is still open, and the innermost such group is the one
    // reported.
    if (stack.size() > 1) {
        const Open& open = stack.back();
        throw FilterError(open.element, element(open.element) + quoted(open.name->open) + " is never closed");
    }
    // The root is the implicit And, even around a single condition.
    filter.m_root = std::make_unique<Filter::Node>(std::move(stack.back().node));
    return filter;
}

} // namespace drawhost::model
