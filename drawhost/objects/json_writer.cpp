/*
 * Turns values into JSON text and joins such texts into objects and arrays. The free functions
 * return one complete JSON value each, while the builders append to a body kept without its outer
 * brackets, so an empty body also means that no comma is due yet. The builders paste in the values
 * they are given unchecked, so callers must pass finished JSON; raw quotes the key alone.
 */
#include "drawhost/objects/json_writer.h"

#include "ole/string.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace drawhost::objects::json {

std::string quote(std::string_view utf8) {
    // Malformed input is replaced on the trip through UTF-16 and back, so the loop can copy bytes
    // of a multi-byte character one by one.
    const std::string clean = ole::utf16ToUtf8(ole::utf8ToUtf16(utf8));
    std::string out;
    out.reserve(clean.size() + 2);
    out += '"';
    for (const char c : clean) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                std::array<char, 8> escape{};
                std::snprintf(escape.data(), escape.size(), "\\u%04x", static_cast<unsigned>(c));
                out += escape.data();
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

std::string number(double value) {
    if (!std::isfinite(value)) {
        return "null";
    }
    // Also true for negative zero, which to_chars would write as "-0".
    if (value == 0) {
        return "0";
    }
    // The shortest form of a double needs at most 24 characters, so 32 are enough.
    std::array<char, 32> buffer{};
    const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    if (ec != std::errc{}) {
        return "null";
    }
    return std::string(buffer.data(), end);
}

std::string fixedPoint(std::int64_t units, int decimals) {
    // The magnitude as unsigned, so the most negative value has one too.
    const bool negative = units < 0;
    const std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(units) : static_cast<std::uint64_t>(units);
    std::string digits = std::to_string(magnitude);
    const auto places = static_cast<std::size_t>(decimals);
    // Pads until one digit is left before the point: 5 with 4 decimals becomes "00005", then "0"
    // and "0005", giving "0.0005". decimals must not be negative.
    if (digits.size() <= places) {
        digits.insert(0, places + 1 - digits.size(), '0');
    }
    std::string whole = digits.substr(0, digits.size() - places);
    std::string fraction = digits.substr(digits.size() - places);
    // Zeros are cut from the fraction alone: 100000 with 4 decimals gives "10", not "1".
    while (!fraction.empty() && fraction.back() == '0') {
        fraction.pop_back();
    }
    std::string out = negative ? "-" + whole : whole;
    return fraction.empty() ? out : out + "." + fraction;
}

std::string number(std::int64_t value) { return std::to_string(value); }
std::string number(std::uint64_t value) { return std::to_string(value); }

Object& Object::raw(std::string_view key, std::string_view jsonValue) {
    if (!m_body.empty()) {
        m_body += ',';
    }
    m_body += quote(key);
    m_body += ':';
    m_body += jsonValue;
    return *this;
}

Array& Array::raw(std::string_view jsonValue) {
    if (!m_body.empty()) {
        m_body += ',';
    }
    m_body += jsonValue;
    return *this;
}

} // namespace drawhost::objects::json
