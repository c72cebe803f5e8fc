#pragma once
// A small JSON writer that keeps members in the order they are written (the call log and Describe are
// read by people as well as by tests), with numbers in their shortest exact form.

#include <cstdint>
#include <string>
#include <string_view>

namespace drawhost::objects::json {

// A JSON string literal; invalid UTF-8 becomes U+FFFD so the output always parses.
std::string quote(std::string_view utf8);
// Shortest text that reads back as the same double; null for infinities and NaN (JSON has none).
// Zero of either sign is written "0".
std::string number(double value);
// The exact decimal of units / 10^decimals, without trailing zeros: fixedPoint(-15000, 4) is "-1.5".
std::string fixedPoint(std::int64_t units, int decimals);
std::string number(std::int64_t value);
std::string number(std::uint64_t value);
inline std::string number(std::int32_t value) { return number(static_cast<std::int64_t>(value)); }
inline std::string number(std::uint32_t value) { return number(static_cast<std::uint64_t>(value)); }

// Builds `{"a":1,"b":[...]}` member by member; values are JSON texts made by the functions above or by
// other builders.
class Object {
public:
    Object& raw(std::string_view key, std::string_view jsonValue);
    Object& text(std::string_view key, std::string_view utf8) { return raw(key, quote(utf8)); }
    std::string str() const { return m_body.empty() ? "{}" : "{" + m_body + "}"; }

private:
    std::string m_body;
};

class Array {
public:
    Array& raw(std::string_view jsonValue);
    bool isEmpty() const { return m_body.empty(); }
    std::string str() const { return "[" + m_body + "]"; }

private:
    std::string m_body;
};

} // namespace drawhost::objects::json
