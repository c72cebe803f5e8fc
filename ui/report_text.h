#pragma once
// The report texts of the scenarios: a fixed template with one placeholder (%f, %d or %s) filled with
// one value, and the number renderings behind it. Every report text the program shows or sends is made
// by reportText, so the renderings cannot drift apart between scenarios.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

namespace ui {

// A template whose placeholder does not fit its value (or that has none, or an unknown one).
class FormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The value of a template's placeholder: a number for %f, an integer for %d, a text for %s. Numbers are
// carried as long double so that a product worked out at extended precision (GetAngle's degrees) is
// rendered from all its digits; a double converts to it exactly.
using ReportValue = std::variant<long double, std::int64_t, std::string_view>;

// Fills the one placeholder of `pattern` with `value`. `decimalSymbol` is the regional decimal symbol;
// its first character separates the decimals of %f ("." when it is empty). A '%' followed by '%' is
// one '%'. Throws FormatError "Format '<pattern>' invalid or incompatible with argument" when the
// pattern holds no placeholder, more than one, or one that does not take the value's kind.
std::string reportText(std::string_view pattern, const ReportValue& value, std::string_view decimalSymbol);

// %f: two decimals. The value is first taken to 18 significant digits (nearest, ties to even), then
// rounded at the second decimal with halves away from zero; no minus sign when that gives zero.
// From 10^18 on: scientific form, "1.5E20". NaN and infinities give "NAN", "INF" and "-INF".
std::string renderFixed(long double value, std::string_view decimalSymbol);

// %d: decimal digits, a leading minus sign when negative, no grouping.
std::string renderDecimal(std::int64_t value);

// The low 16 bits of `value` read as two's complement: 32768 gives -32768, 65535 gives -1.
std::int16_t narrowTo16(std::int32_t value);

} // namespace ui
