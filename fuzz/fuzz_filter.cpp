// Fuzzes the selection-filter parser and matcher.
//
// Input: one filter element per line (at most 256). The first byte of a line picks the group code and the
// kind of value; the rest is the value:
//   '0' type, '8' layer, '-' operator: text value;  'c' colour: integer value (decimal);
//   '!' the rest is a group code, given the wrong kind of value for it (an integer for 0, 8, -4, a text
//       for 62, a text for anything else);  '=' drops the last value, so the arrays differ in length;
//   any other byte is itself the group code (as a signed char), with a text value.
// A one-byte value stands for an entry of a table (operator names, wildcards, comma lists, colours), so
// short mutations reach the interesting values without having to spell them.
//
// Checks beyond the sanitizers: a refused filter names an element inside the arrays (or none, exactly
// when their lengths differ) with a message that begins with it; an accepted filter F, where the nesting
// allows, gives <not <and F and> not> the complement, <and F F and> the same set, <xor F F xor> the
// empty set, and a copy the same set; a filter that goes two levels deeper than the limit is refused at
// the opening that crosses it.

#include "drawhost/io/sample.h"
#include "drawhost/model/filter.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace drawhost;
using model::FilterError;
using model::FilterValue;

[[noreturn]] void finding(const char* what, std::string_view detail = {}) {
    std::fprintf(stderr, "fuzz_filter: %s '%.*s'\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

constexpr std::size_t kMaxElements = 256;

constexpr std::array<std::string_view, 40> kTexts{
    "<and",  "and>",   "<or",    "or>",        "<not",       "not>", "<xor", "xor>", "<AND",    "Or>",
    "<nand", "and",    "<",      ">",          "*",          "?",    "**",   "*?",   "?*",      ",",
    ",,",    "*,",     ",*",     "ARC,CIRCLE", "arc,circle", "L*",   "*E",   "?INE", "C*E,P*T", "*LINE*",
    "0",     "Centre", "c?ntre", "LWPOLYLINE", "TEXT,POINT", "Ä*",   "*ß",   "a,b",  "x*y",     "???",
};

constexpr std::array<std::int32_t, 12> kColours{
    0, 1, 2, 7, 255, 256, 257, -1, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(),
    3, 5};

std::string text(std::string_view rest) {
    if (rest.size() == 1) {
        return std::string(kTexts[static_cast<unsigned char>(rest[0]) % kTexts.size()]);
    }
    return std::string(rest);
}

std::int32_t integer(std::string_view rest) {
    if (rest.size() == 1) {
        return kColours[static_cast<unsigned char>(rest[0]) % kColours.size()];
    }
    std::int32_t value = 0;
    if (std::from_chars(rest.data(), rest.data() + rest.size(), value).ec != std::errc{}) {
        for (const char c : rest) {
            value = static_cast<std::int32_t>(static_cast<std::uint32_t>(value) * 31u + static_cast<unsigned char>(c));
        }
    }
    return value;
}

struct Elements {
    std::vector<int> codes;
    std::vector<FilterValue> values;
};

Elements decode(std::string_view input) {
    Elements e;
    bool dropLast = false;
    while (!input.empty() && e.codes.size() < kMaxElements) {
        const auto end = input.find('\n');
        const std::string_view line = input.substr(0, end);
        input = end == std::string_view::npos ? std::string_view{} : input.substr(end + 1);
        if (line.empty()) {
            continue;
        }
        const std::string_view rest = line.substr(1);
        switch (line[0]) {
        case '0':
            e.codes.push_back(0);
            e.values.emplace_back(text(rest));
            break;
        case '8':
            e.codes.push_back(8);
            e.values.emplace_back(text(rest));
            break;
        case '-':
            e.codes.push_back(-4);
            e.values.emplace_back(text(rest));
            break;
        case 'c':
            e.codes.push_back(62);
            e.values.emplace_back(integer(rest));
            break;
        case '!': {
            const std::int32_t code = integer(rest);
            e.codes.push_back(code);
            if (code == 0 || code == 8 || code == -4) {
                e.values.emplace_back(code);
            } else {
                e.values.emplace_back(std::string(rest));
            }
            break;
        }
        case '=':
            dropLast = true;
            break;
        default:
            e.codes.push_back(static_cast<signed char>(line[0]));
            e.values.emplace_back(text(rest));
            break;
        }
    }
    if (dropLast && !e.values.empty()) {
        e.values.pop_back();
    }
    return e;
}

// The deepest -4 nesting of a filter the parser accepted (every -4 value is a known operator), and the
// element of the first opening that goes deeper than `limit` (or the size when none does).
struct Nesting {
    std::size_t deepest = 0;
    std::size_t firstBeyond = 0;
};

Nesting nestingOf(const Elements& e, std::size_t limit) {
    Nesting n{0, e.codes.size()};
    std::size_t depth = 0;
    for (std::size_t i = 0; i < e.codes.size(); ++i) {
        if (e.codes[i] != -4) {
            continue;
        }
        if (std::get<std::string>(e.values[i]).front() == '<') {
            n.deepest = std::max(n.deepest, ++depth);
            if (depth > limit && n.firstBeyond == e.codes.size()) {
                n.firstBeyond = i;
            }
        } else {
            --depth;
        }
    }
    return n;
}

Elements wrapped(const Elements& inner, std::size_t copies, std::string_view open, std::string_view close) {
    Elements e;
    e.codes.push_back(-4);
    e.values.emplace_back(std::string(open));
    for (std::size_t c = 0; c < copies; ++c) {
        e.codes.push_back(-4);
        e.values.emplace_back(std::string("<and"));
        e.codes.insert(e.codes.end(), inner.codes.begin(), inner.codes.end());
        e.values.insert(e.values.end(), inner.values.begin(), inner.values.end());
        e.codes.push_back(-4);
        e.values.emplace_back(std::string("and>"));
    }
    e.codes.push_back(-4);
    e.values.emplace_back(std::string(close));
    return e;
}

model::Filter parse(const Elements& e) { return model::parseFilter(e.codes, e.values); }

void checkRefusal(const Elements& e, const FilterError& error) {
    const bool lengthsDiffer = e.codes.size() != e.values.size();
    if (error.element() == FilterError::kNoElement) {
        if (!lengthsDiffer) {
            finding("no element named for arrays of equal length", error.what());
        }
        return;
    }
    if (lengthsDiffer) {
        finding("an element named for arrays of different lengths", error.what());
    }
    if (error.element() >= e.codes.size()) {
        finding("a refusal names an element outside the arrays", error.what());
    }
    const std::string prefix = "filter element " + std::to_string(error.element()) + ": ";
    if (std::string_view(error.what()).substr(0, prefix.size()) != prefix) {
        finding("a refusal's message does not begin with its element", error.what());
    }
}

const std::vector<model::Entity>& entities() {
    static const std::vector<model::Entity> all = [] {
        std::vector<model::Entity> list;
        for (const auto& entity : io::sampleDrawing()) {
            list.push_back(entity);
        }
        // Layer names that patterns can trip over: letters beyond ASCII, and the pattern characters.
        for (const char* layer : {"Ärger", "straße", "a,b", "x*y", "?", "centre"}) {
            model::Entity entity = list.front();
            entity.layer = layer;
            entity.colour = 3;
            list.push_back(std::move(entity));
        }
        return list;
    }();
    return all;
}

model::Filter parseWrapper(const Elements& e, const char* what) {
    try {
        return parse(e);
    } catch (const FilterError& error) {
        finding(what, error.what());
    }
}

void checkAccepted(const Elements& e, const model::Filter& filter) {
    if (e.codes.empty() != filter.admitsAll()) {
        finding("admitsAll differs from an empty filter");
    }
    const std::size_t depth = nestingOf(e, model::kMaxFilterNesting).deepest;
    if (depth > model::kMaxFilterNesting) {
        finding("a filter nested deeper than the limit accepted");
    }
    const model::Filter copy = filter;
    for (const auto& entity : entities()) {
        if (copy.matches(entity) != filter.matches(entity)) {
            finding("a copied filter matches differently");
        }
    }
    if (e.codes.empty()) {
        return;
    }

    // Each wrapper adds two levels.
    const Elements negated = wrapped(e, 1, "<not", "not>");
    if (depth + 2 > model::kMaxFilterNesting) {
        try {
            parse(negated);
        } catch (const FilterError& error) {
            if (error.element() != nestingOf(negated, model::kMaxFilterNesting).firstBeyond ||
                std::string_view(error.what()).find("nests groups deeper than") == std::string_view::npos) {
                finding("a filter past the nesting limit refused at the wrong element or for another reason",
                        error.what());
            }
            return;
        }
        finding("a filter nested past the limit accepted");
    }

    const model::Filter notFilter = parseWrapper(negated, "<not <and F and> not> refused");
    const model::Filter andFilter = parseWrapper(wrapped(e, 2, "<and", "and>"), "<and F F and> refused");
    const model::Filter xorFilter = parseWrapper(wrapped(e, 2, "<xor", "xor>"), "<xor F F xor> refused");
    for (const auto& entity : entities()) {
        const bool admitted = filter.matches(entity);
        if (notFilter.matches(entity) == admitted) {
            finding("<not F not> does not refuse what F admits", entity.layer);
        }
        if (andFilter.matches(entity) != admitted) {
            finding("<and F F and> differs from F", entity.layer);
        }
        if (xorFilter.matches(entity)) {
            finding("<xor F F xor> admits something", entity.layer);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Elements e = decode(std::string_view(reinterpret_cast<const char*>(data), size));
    model::Filter filter;
    try {
        filter = parse(e);
    } catch (const FilterError& error) {
        checkRefusal(e, error);
        return 0;
    }
    checkAccepted(e, filter);
    return 0;
}
