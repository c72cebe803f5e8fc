#include "ui/report_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace ui {
namespace {

// Digits kept before the rounding at the second decimal, and the magnitude from which the scientific
// form takes over: a fixed form of more than 18 integer digits would show digits that were never there.
constexpr int kSignificantDigits = 18;
constexpr long double kScientificFrom = 1e18L;

// The value's decimal expansion taken to 18 significant digits: digits d0 d1 ... d17 with the value
// being d0.d1...d17 x 10^exponent. std::to_chars works on the exact binary value and rounds ties to
// even, so no floating-point arithmetic touches the digits.
struct Expansion {
    std::string digits;
    int exponent = 0;
};

Expansion expand(long double magnitude) {
    char text[64];
    const auto [end, error] =
        std::to_chars(text, text + sizeof text, magnitude, std::chars_format::scientific, kSignificantDigits - 1);
    if (error != std::errc()) {
        throw FormatError("Number too large to format");
    }
    // "d.ddddddddddddddddde+XX"
    const std::string_view written(text, static_cast<std::size_t>(end - text));
    const auto e = written.find('e');
    Expansion x;
    x.digits.push_back(written[0]);
    x.digits.append(written.substr(2, e - 2));
    const std::string_view exponent = written.substr(e + 1);
    const bool negativeExponent = exponent.front() == '-';
    int value = 0;
    std::from_chars(exponent.data() + 1, exponent.data() + exponent.size(), value);
    x.exponent = negativeExponent ? -value : value;
    return x;
}

// The first UTF-8 character of the decimal symbol.
std::string_view separatorOf(std::string_view decimalSymbol) {
    if (decimalSymbol.empty()) {
        return ".";
    }
    const auto lead = static_cast<unsigned char>(decimalSymbol.front());
    std::size_t length = 1;
    if (lead >= 0xF0) {
        length = 4;
    } else if (lead >= 0xE0) {
        length = 3;
    } else if (lead >= 0xC0) {
        length = 2;
    }
    return decimalSymbol.substr(0, length);
}

// Adds one to a string of decimal digits, growing it when the carry runs off the front.
void incrementDigits(std::string& digits) {
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        if (*it != '9') {
            ++*it;
            return;
        }
        *it = '0';
    }
    digits.insert(digits.begin(), '1');
}

std::string scientific(const Expansion& x, bool negative, std::string_view separator) {
    std::string digits = x.digits;
    while (digits.size() > 1 && digits.back() == '0') {
        digits.pop_back();
    }
    std::string text = negative ? "-" : "";
    text.push_back(digits.front());
    if (digits.size() > 1) {
        text.append(separator);
        text.append(digits, 1);
    }
    text.push_back('E');
    if (x.exponent < 0) {
        text.push_back('-');
    }
    const int exponent = std::abs(x.exponent);
    if (exponent < 10) {
        text.push_back('0');
    }
    text.append(std::to_string(exponent));
    return text;
}

std::string fixed(const Expansion& x, bool negative, std::string_view separator) {
    // Split the 18 digits at the decimal point.
    const int integerDigits = x.exponent + 1;
    std::string whole;
    std::string fraction;
    if (integerDigits <= 0) {
        whole = "0";
        fraction = std::string(static_cast<std::size_t>(-integerDigits), '0') + x.digits;
    } else if (integerDigits >= kSignificantDigits) {
        whole = x.digits + std::string(static_cast<std::size_t>(integerDigits - kSignificantDigits), '0');
    } else {
        whole = x.digits.substr(0, static_cast<std::size_t>(integerDigits));
        fraction = x.digits.substr(static_cast<std::size_t>(integerDigits));
    }
    fraction.resize(std::max<std::size_t>(fraction.size(), 3), '0');

    // Round at the second decimal on the magnitude: a third decimal of 5 or more goes away from zero.
    std::string kept = whole + fraction.substr(0, 2);
    if (fraction[2] >= '5') {
        incrementDigits(kept);
    }
    std::string integerPart = kept.substr(0, kept.size() - 2);
    const std::string decimals = kept.substr(kept.size() - 2);
    const auto firstNonZero = integerPart.find_first_not_of('0');
    integerPart = firstNonZero == std::string::npos ? "0" : integerPart.substr(firstNonZero);

    const bool zero = integerPart == "0" && decimals == "00";
    std::string text = negative && !zero ? "-" : "";
    text.append(integerPart);
    text.append(separator);
    text.append(decimals);
    return text;
}

[[noreturn]] void raiseFormat(std::string_view pattern) {
    throw FormatError("Format '" + std::string(pattern) + "' invalid or incompatible with argument");
}

} // namespace

std::string renderFixed(long double value, std::string_view decimalSymbol) {
    if (std::isnan(value)) {
        return "NAN";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-INF" : "INF";
    }
    const std::string_view separator = separatorOf(decimalSymbol);
    const bool negative = std::signbit(value);
    const long double magnitude = std::fabs(value);
    const Expansion x = expand(magnitude);
    return magnitude >= kScientificFrom ? scientific(x, negative, separator) : fixed(x, negative, separator);
}

std::string renderDecimal(std::int64_t value) { return std::to_string(value); }

std::int16_t narrowTo16(std::int32_t value) {
    // Conversion to a narrower signed type keeps the low bits (two's complement) since C++20.
    return static_cast<std::int16_t>(value);
}

std::string reportText(std::string_view pattern, const ReportValue& value, std::string_view decimalSymbol) {
    std::string text;
    int placeholders = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            text.push_back(pattern[i]);
            continue;
        }
        if (i + 1 == pattern.size()) {
            raiseFormat(pattern);
        }
        const char conversion = pattern[++i];
        if (conversion == '%') {
            text.push_back('%');
            continue;
        }
        if (++placeholders > 1) {
            raiseFormat(pattern);
        }
        if (conversion == 'f' && std::holds_alternative<long double>(value)) {
            text.append(renderFixed(std::get<long double>(value), decimalSymbol));
        } else if (conversion == 'd' && std::holds_alternative<std::int64_t>(value)) {
            text.append(renderDecimal(std::get<std::int64_t>(value)));
        } else if (conversion == 's' && std::holds_alternative<std::string_view>(value)) {
            text.append(std::get<std::string_view>(value));
        } else {
            raiseFormat(pattern);
        }
    }
    if (placeholders != 1) {
        raiseFormat(pattern);
    }
    return text;
}

} // namespace ui
