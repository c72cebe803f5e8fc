#include "drawhost/model/filter.h"

#include <array>
#include <optional>

namespace drawhost::model {

struct Filter::Node {
    enum class Op { And, Or, Not, Xor, Type, Layer, Colour };
    Op op = Op::And;
    std::string pattern; // Type, Layer
    int colour = 0;      // Colour
    std::vector<Node> children;

    bool matches(const Entity& e) const {
        switch (op) {
        case Op::And:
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
            return matchesPattern(pattern, dxfName(e.kind()));
        case Op::Layer:
            return matchesPattern(pattern, e.layer);
        case Op::Colour:
            return e.colour == colour;
        }
        return false;
    }
};

Filter::Filter() = default;
Filter::~Filter() = default;
Filter::Filter(const Filter& other) : m_root(other.m_root ? std::make_unique<Node>(*other.m_root) : nullptr) {}
Filter& Filter::operator=(const Filter& other) {
    if (this != &other) {
        m_root = other.m_root ? std::make_unique<Node>(*other.m_root) : nullptr;
    }
    return *this;
}
Filter::Filter(Filter&&) noexcept = default;
Filter& Filter::operator=(Filter&&) noexcept = default;

bool Filter::matches(const Entity& e) const { return !m_root || m_root->matches(e); }

namespace {

using Op = Filter::Node::Op;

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

// Length of the UTF-8 sequence that starts at s[i] (1 for a stray continuation byte).
std::size_t codePointLength(std::string_view s, std::size_t i) {
    std::size_t n = 1;
    while (i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80) {
        ++n;
    }
    return n;
}

// One alternative, with `*` and `?`; iterative with one backtrack point, so no pattern is exponential.
bool globMatch(std::string_view pattern, std::string_view name) {
    std::size_t p = 0;
    std::size_t n = 0;
    std::optional<std::size_t> starP;
    std::size_t starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() && pattern[p] == '?') {
            ++p;
            n += codePointLength(name, n);
        } else if (p < pattern.size() && lower(pattern[p]) == lower(name[n])) {
            ++p;
            ++n;
        } else if (starP) {
            p = *starP + 1;
            starN += codePointLength(name, starN);
            n = starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

struct OperatorName {
    std::string_view open;
    std::string_view close;
    Op op;
    std::size_t minOperands;
    std::size_t maxOperands;
};

constexpr std::size_t kMany = static_cast<std::size_t>(-1);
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

bool matchesPattern(std::string_view pattern, std::string_view name) {
    std::size_t start = 0;
    while (true) {
        std::size_t comma = pattern.find(',', start);
        std::string_view alternative =
            pattern.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        if (globMatch(alternative, name)) {
            return true;
        }
        if (comma == std::string_view::npos) {
            return false;
        }
        start = comma + 1;
    }
}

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
            if (top.name != closing) {
                throw FilterError(i, element(i) + quoted(*text) + " closes " + quoted(top.name->open) + " of element " +
                                         std::to_string(top.element));
            }
            std::size_t n = top.node.children.size();
            if (n < top.name->minOperands || n > top.name->maxOperands) {
                std::string wanted = top.name->minOperands == top.name->maxOperands
                                         ? "exactly " + operandCount(top.name->minOperands)
                                         : "at least " + operandCount(top.name->minOperands);
                throw FilterError(top.element, element(top.element) + quoted(top.name->open) + " takes " + wanted +
                                                   ", not " + std::to_string(n));
            }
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
            Filter::Node node;
            node.op = codes[i] == 0 ? Op::Type : Op::Layer;
            node.pattern = *text;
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
    if (stack.size() > 1) {
        const Open& open = stack.back();
        throw FilterError(open.element, element(open.element) + quoted(open.name->open) + " is never closed");
    }
    filter.m_root = std::make_unique<Filter::Node>(std::move(stack.back().node));
    return filter;
}

} // namespace drawhost::model
