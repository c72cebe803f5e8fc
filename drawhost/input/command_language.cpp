/*
 * Turns one typed line into a cancel, a number, a 16-bit integer, a point, a keyword or a
 * selection word, and turns numbers and points back into text. The parsers of typed text trim
 * blanks themselves and refuse a line through their return value, so a caller can try several of
 * them on the same text. Points are built from parseNumber part by part, so its rules hold inside
 * coordinates and polar forms too. Keywords and selection words are compared as upper-cased
 * UTF-16. Nothing here keeps state between calls.
 */
#include "drawhost/input/command_language.h"

#include "drawhost/input/text_case.h"

#include "unicode/utf.h"

#include <array>
#include <charconv>
#include <cmath>
#include <numbers>

namespace drawhost::input {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The numbers of "a,b[,c]" (2 or 3 of them), or nothing.
std::optional<std::array<double, 3>> parseCoordinates(std::string_view text, std::size_t& count) {
    std::array<double, 3> values{};
    count = 0;
    while (true) {
        const std::size_t comma = text.find(',');
        const std::string_view part = text.substr(0, comma);
        // Tested before the part is parsed, so "1,2,3,4" is refused at its fourth part and
        // values[count++] stays inside the array.
        if (count == 3) {
            return std::nullopt;
        }
        const auto value = parseNumber(part);
        if (!value) {
            return std::nullopt;
        }
        values[count++] = *value;
        // The last part has no comma after it. A trailing comma, as in "1,2,", leaves an empty
        // part for the next round, which parseNumber refuses.
        if (comma == std::string_view::npos) {
            break;
        }
        text.remove_prefix(comma + 1);
    }
    if (count < 2) {
        return std::nullopt;
    }
    return values;
}

// Radians in one degree: angles are typed in degrees, std::cos and std::sin take radians.
constexpr double kDegree = std::numbers::pi / 180.0;

} // namespace

// Returns a view into the caller's text, which must outlive it. A line of blanks only becomes
// empty.
std::string_view trimmed(std::string_view line) {
    while (!line.empty() && isBlank(line.front())) {
        line.remove_prefix(1);
    }
    while (!line.empty() && isBlank(line.back())) {
        line.remove_suffix(1);
    }
    return line;
}

// Compares the two characters '^' and 'C' or 'c' as typed text, not the control character.
bool isCancelLine(std::string_view line) {
    const std::string_view t = trimmed(line);
    return t == kCancelLine || t == "^c";
}

std::optional<double> parseNumber(std::string_view text) {
    text = trimmed(text);
    // from_chars takes no leading '+'; take it here, but never "+-1".
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') {
            return std::nullopt;
        }
    }
    if (text.empty()) {
        return std::nullopt;
    }
    // from_chars would read "inf" and "nan", and hex with the hex format only; allow digits, '.', sign
    // and exponent only.
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == 'e' || c == 'E' || c == '+')) {
            return std::nullopt;
        }
    }
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
    // All the text must be used up: "1-2" passes the character filter, but from_chars stops at the
    // second sign and ptr falls short of end. "1e999" comes back as an error in ec.
    if (ec != std::errc{} || ptr != end || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

ParsedInteger parseInteger16(std::string_view text) {
    text = trimmed(text);
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // At most 12 digits reach the loop, so the magnitude stays below 10^12 and cannot overflow 64
    // bits.
    if (digits.empty() || digits.size() > 12) {
        return {digits.size() > 12 ? IntegerParse::OutOfRange : IntegerParse::NotAnInteger, 0};
    }
    std::int64_t magnitude = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return {IntegerParse::NotAnInteger, 0};
        }
        magnitude = magnitude * 10 + (c - '0');
    }
    // The sign is applied before the range test because the range is lopsided: "-32768" is
    // accepted while "32768" is OutOfRange.
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value < -32768 || value > 32767) {
        return {IntegerParse::OutOfRange, 0};
    }
    return {IntegerParse::Ok, static_cast<std::int32_t>(value)};
}

// With reference (1,2,5), "@3,4" gives (4,6,5), "3,4" gives (3,4,0) and "@" gives the reference
// itself.
std::optional<Point3> parsePoint(std::string_view text, const Point3& reference) {
    text = trimmed(text);
    if (text.empty()) {
        return std::nullopt;
    }
    const bool relative = text.front() == '@';
    if (relative) {
        text = trimmed(text.substr(1));
        if (text.empty()) {
            return reference;
        }
    }
    const Point3 origin = relative ? reference : Point3{};
    // Looked for before the comma form, because '<' decides how the rest is read. "@5<90" from
    // (1,2,0) goes 5 along 90 degrees to about (1,7,0); polar forms keep the origin's z.
    if (const std::size_t angle = text.find('<'); angle != std::string_view::npos) {
        const auto distance = parseNumber(text.substr(0, angle));
        const auto degrees = parseNumber(text.substr(angle + 1));
        if (!distance || !degrees) {
            return std::nullopt;
        }
        const double a = *degrees * kDegree;
        return Point3{origin.x + *distance * std::cos(a), origin.y + *distance * std::sin(a), origin.z};
    }
    std::size_t count = 0;
    const auto values = parseCoordinates(text, count);
    if (!values) {
        return std::nullopt;
    }
    // A z left out means 0 when absolute and no change when relative, since 0 is then added to the
    // origin's z.
    const double z = count == 3 ? (*values)[2] : 0.0;
    return Point3{origin.x + (*values)[0], origin.y + (*values)[1], relative ? origin.z + z : z};
}

// to_chars without a format writes the shortest text that reads back as the same double, so
// parseNumber recovers a finite value exactly.
std::string formatNumber(double value) {
    if (value == 0) {
        return "0"; // also for -0
    }
    std::array<char, 32> buffer{};
    const auto [ptr, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    if (ec != std::errc{}) {
        return "0";
    }
    return std::string(buffer.data(), ptr);
}

std::string formatPoint(const Point3& p) {
    return formatNumber(p.x) + "," + formatNumber(p.y) + "," + formatNumber(p.z);
}

std::string formatShownPoint(const Point3& p) {
    const auto shown = [](double v) {
        // to_chars, not printf: the program's locale must not turn the point into a comma.
        std::array<char, 400> buffer{};
        const auto [end, ec] =
            std::to_chars(buffer.data(), buffer.data() + buffer.size(), v, std::chars_format::fixed, kShownDecimals);
        std::string text = ec == std::errc{} ? std::string(buffer.data(), end) : formatNumber(v);
        // A value that rounds to zero is shown as 0.0000, never as -0.0000.
        if (text.starts_with('-') && text.find_first_not_of("-0.") == std::string::npos) {
            text.erase(0, 1);
        }
        return text;
    };
    std::string out = shown(p.x) + "," + shown(p.y);
    // Tests the exact z, not the rounded one, so a z of 0.00001 is still written, as 0.0000.
    if (p.z != 0) {
        out += "," + shown(p.z);
    }
    return out;
}

std::vector<std::string> splitKeywords(std::string_view list) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < list.size()) {
        while (i < list.size() && isBlank(list[i])) {
            ++i;
        }
        std::size_t j = i;
        while (j < list.size() && !isBlank(list[j])) {
            ++j;
        }
        // Blanks at the end of the list leave j equal to i, which would otherwise add an empty
        // word.
        if (j > i) {
            words.emplace_back(list.substr(i, j - i));
        }
        i = j;
    }
    return words;
}

namespace {

bool keywordMatches(const std::u16string& keyword, const std::u16string& input) {
    const std::u16string upperKeyword = upperCase(keyword);
    const std::u16string upperInput = upperCase(input);
    if (upperInput == upperKeyword) {
        return true;
    }
    // The capital letters: where they start and how many follow one another.
    std::size_t first = std::u16string::npos;
    std::size_t run = 0;
    for (std::size_t i = 0; i < keyword.size(); ++i) {
        if (isUpperCase(keyword[i])) {
            if (first == std::u16string::npos) {
                first = i;
            }
            // Counts only capitals that follow the first without a gap: "LType" gives first 0 and
            // run 2, "eXit" gives first 1 and run 1. A later capital, after a small letter, adds
            // nothing.
            if (i == first + run) {
                ++run;
            }
        }
    }
    if (first == std::u16string::npos || run == keyword.size()) {
        return false; // no capitals, or all capitals: only the whole keyword
    }
    if (first == 0) {
        // The run is the shortest form allowed: for "LType" the input "l" is too short, while "lt"
        // and "lty" are prefixes of "LTYPE".
        return input.size() >= run && input.size() <= keyword.size() && upperKeyword.starts_with(upperInput);
    }
    return upperInput == upperCase(std::u16string_view(keyword).substr(first, run));
}

} // namespace

std::optional<std::string> matchKeyword(std::span<const std::string> keywords, std::string_view input) {
    const std::u16string typed = unicode::utf8ToUtf16(trimmed(input));
    // An empty line names no keyword; without this it would equal an empty entry in the list.
    if (typed.empty()) {
        return std::nullopt;
    }
    for (const std::string& keyword : keywords) {
        if (keywordMatches(unicode::utf8ToUtf16(keyword), typed)) {
            // Hands back the declared spelling, not the typed one, so callers can compare it with
            // their own list.
            return keyword;
        }
    }
    return std::nullopt;
}

// The whole word must match, so "W" and "WP" never compete and the order of the tests does not
// matter.
std::optional<SelectionWord> parseSelectionWord(std::string_view text) {
    const std::u16string word = upperCase(unicode::utf8ToUtf16(trimmed(text)));
    if (word == u"W") {
        return SelectionWord::Window;
    }
    if (word == u"C") {
        return SelectionWord::Crossing;
    }
    if (word == u"F") {
        return SelectionWord::Fence;
    }
    if (word == u"WP") {
        return SelectionWord::WindowPolygon;
    }
    if (word == u"CP") {
        return SelectionWord::CrossingPolygon;
    }
    if (word == u"ALL") {
        return SelectionWord::All;
    }
    if (word == u"R") {
        return SelectionWord::Remove;
    }
    if (word == u"A") {
        return SelectionWord::Add;
    }
    return std::nullopt;
}

} // namespace drawhost::input
