/*
 * Cuts DXF text into group code / value pairs and turns values into checked numbers. readPair
 * takes two lines from readLine, which hands out views into the text and not copies, so the text
 * must outlive the values in use. A value stays raw until real or integer parses it; checkValue
 * runs the same parsers just for their errors. Malformed input ends in a DxfError with the path
 * and line.
 */
#include "drawhost/io/dxf_lexer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace drawhost::io::detail {

namespace {

// Longer numbers are not numbers anyone writes.
constexpr std::size_t kMaxNumberLength = 64;
// The longest header or table value DXF allows (2049 characters) with room to spare.
constexpr std::size_t kMaxValueLength = 4000;

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

[[noreturn]] void failAt(const std::filesystem::path& path, std::size_t line, const std::string& message) {
    throw DxfError(DxfError::Kind::Malformed, path, line, message);
}

std::string shown(std::string_view s) {
    constexpr std::size_t kMax = 40;
    std::string out = "\"";
    out += s.size() > kMax ? std::string(s.substr(0, kMax)) + "..." : std::string(s);
    out += "\"";
    return out;
}

} // namespace

// The ranges do not overlap, so the order of the tests does not matter. Their edges do: 1070 is
// Int16 but 1071 is Int32, and 106, in no range, is Unknown, which checkValue refuses.
ValueType valueTypeOf(int code) {
    auto in = [code](int lo, int hi) { return code >= lo && code <= hi; };
    if (in(0, 9) || code == 100 || code == 102 || code == 105 || in(300, 369) || in(390, 399) || in(410, 419) ||
        in(430, 439) || in(470, 481) || code == 999 || in(1000, 1009)) {
        return ValueType::String;
    }
    if (in(10, 59) || in(110, 149) || in(210, 239) || in(460, 469) || in(1010, 1059)) {
        return ValueType::Real;
    }
    if (in(60, 79) || in(170, 179) || in(270, 289) || in(370, 389) || in(400, 409) || in(1060, 1070)) {
        return ValueType::Int16;
    }
    if (in(90, 99) || in(420, 429) || in(440, 459) || code == 1071) {
        return ValueType::Int32;
    }
    if (in(160, 169)) {
        return ValueType::Int64;
    }
    if (in(290, 299)) {
        return ValueType::Bool;
    }
    return ValueType::Unknown;
}

int tableCountToWrite(std::size_t records) {
    constexpr std::size_t kMost = 32767;
    return static_cast<int>(std::min(records, kMost));
}

void Lexer::fail(std::size_t line, const std::string& message) const {
    throw DxfError(DxfError::Kind::Malformed, m_path, line, message);
}

// False means the text is used up; a blank line gives true and an empty view. The last line may
// lack its line feed, and a line feed at the very end starts no further line.
bool Lexer::readLine(std::string_view& out) {
    if (m_pos >= m_text.size()) {
        return false;
    }
    const char* start = m_text.data() + m_pos;
    const void* nl = std::memchr(start, '\n', m_text.size() - m_pos);
    std::size_t len = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - start) : m_text.size() - m_pos;
    m_pos += nl ? len + 1 : len;
    ++m_line;
    out = std::string_view(start, len);
    if (!out.empty() && out.back() == '\r') {
        out.remove_suffix(1);
    }
    return true;
}

void Lexer::report() {
    // Counted from the current position, so a pair longer than the step brings one report, not
    // several.
    m_nextReport = m_pos + kProgressStep;
    if (!(*m_progress)(m_pos, m_text.size())) {
        throw DxfError(DxfError::Kind::Cancelled, m_path, 0, "the read was cancelled");
    }
}

bool Lexer::readPair() {
    // Set before the code line is read, so that pairStart() to offset() spans the whole pair, line
    // breaks included.
    m_pairStart = m_pos;
    std::string_view codeText;
    if (!readLine(codeText)) {
        return false;
    }
    m_codeLine = m_line;
    std::string_view digits = trimmed(codeText);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), m_code);
    // from_chars stops at the first character it cannot use, so the end is compared too: "10x" and
    // "1.5" are refused, not read as 10 and 1.
    if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size()) {
        fail(m_codeLine, "expected a group code, found " + shown(codeText));
    }
    // The value is kept untrimmed, since blanks may belong to a text; the number parsers trim for
    // themselves.
    if (!readLine(m_value)) {
        fail(m_codeLine, "the file ends after group code " + std::to_string(m_code) + ", before its value");
    }
    return true;
}

double parseReal(std::string_view value, int code, std::size_t valueLine, const std::filesystem::path& path) {
    std::string_view s = trimmed(value);
    // from_chars takes a minus sign but no plus, so "+1.50" would fail without this.
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
    }
    double v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars reads "inf" and "nan" without an error, hence the isfinite test.
    if (s.empty() || s.size() > kMaxNumberLength || ec != std::errc{} || end != s.data() + s.size() ||
        !std::isfinite(v)) {
        failAt(path, valueLine, "group code " + std::to_string(code) + " needs a number, found " + shown(value));
    }
    return v;
}

std::int64_t parseInteger(std::string_view value, int code, std::int64_t min, std::int64_t max, std::size_t valueLine,
                          const std::filesystem::path& path) {
    std::string_view s = trimmed(value);
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
    }
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || s.size() > kMaxNumberLength || ec != std::errc{} || end != s.data() + s.size()) {
        failAt(path, valueLine, "group code " + std::to_string(code) + " needs an integer, found " + shown(value));
    }
    // Parsed in 64 bits first, so 40000 under a 16-bit code is reported as out of range and not as
    // something other than an integer.
    if (v < min || v > max) {
        failAt(path, valueLine,
               "group code " + std::to_string(code) + " value " + std::to_string(v) + " is outside " +
                   std::to_string(min) + ".." + std::to_string(max));
    }
    return v;
}

void Lexer::checkValue() const {
    switch (valueTypeOf(m_code)) {
    case ValueType::String:
        if (m_value.size() > kMaxValueLength) {
            fail(valueLine(), "the value of group code " + std::to_string(m_code) + " is longer than " +
                                  std::to_string(kMaxValueLength) + " characters");
        }
        return;
    case ValueType::Real:
        real();
        return;
    case ValueType::Int16:
        integer(-32768, 32767);
        return;
    case ValueType::Int32:
        integer(INT32_MIN, INT32_MAX);
        return;
    case ValueType::Int64:
        integer(INT64_MIN, INT64_MAX);
        return;
    case ValueType::Bool:
        integer(-128, 127);
        return;
    // Here the code itself is at fault, so the error names its line and not the value's.
    case ValueType::Unknown:
        fail(line(), "group code " + std::to_string(m_code) + " is not a DXF group code");
    }
}

} // namespace drawhost::io::detail
