#pragma once
// The command language in which a person and a script answer input requests. Pure functions over one
// line of text; the requests (request.h) decide which of them a line is read with.
//
//   point       x,y[,z]          absolute
//               @dx,dy[,dz]      relative to the reference point ("@" alone is the reference point)
//               @dist<angle      polar, relative to the reference point (angle in degrees)
//               dist<angle       polar from the origin
//   number      -12.5, 3, 1e3    C locale always: a decimal comma never counts as a decimal point
//   integer     -32768..32767    digits with an optional sign, nothing else
//   keyword     a keyword from the request's list, ignoring case, or its abbreviation (below)
//   selection   W C F WP CP ALL R A (ignoring case); a point picks; an empty line finishes
//   "^C"        cancels (Esc); an empty line is Enter
//
// Spaces around a line and around the numbers of a point are ignored.

#include "drawhost/model/entity.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace drawhost::input {

using model::Point3;

// The line that cancels a request, as Esc does on the keyboard.
inline constexpr std::string_view kCancelLine = "^C";

std::string_view trimmed(std::string_view line);
bool isCancelLine(std::string_view line);

// A finite number in C notation (optional sign, digits, fraction, exponent); nullopt for anything else.
std::optional<double> parseNumber(std::string_view text);

// The integer a 16-bit host integer can hold.
enum class IntegerParse { Ok, NotAnInteger, OutOfRange };
struct ParsedInteger {
    IntegerParse status = IntegerParse::NotAnInteger;
    std::int32_t value = 0;
};
ParsedInteger parseInteger16(std::string_view text);

// A point in any of the forms above. `reference` is what "@" is relative to.
std::optional<Point3> parsePoint(std::string_view text, const Point3& reference);

// Formats a point as the command line echoes it: "10,20,0" with the shortest exact decimals.
std::string formatPoint(const Point3& p);
std::string formatNumber(double value);
// The decimals a person is shown of a coordinate (the status bar's cursor, an echoed pick).
constexpr int kShownDecimals = 4;
// A picked point as the command line echoes it: "20.0720,35.5000", z only when it is not 0. The value
// passed on stays exact; this is only what a person reads.
std::string formatShownPoint(const Point3& p);

// Splits an InitializeUserInput keyword list ("Yes No") at blanks; empty parts are dropped.
std::vector<std::string> splitKeywords(std::string_view list);

// The keyword `input` names, as declared in `keywords`, or nullopt. A keyword matches when the input
// equals it ignoring case, or is its abbreviation: the capital letters of the declared keyword. When the
// capitals start the keyword ("LType", "Yes") every longer prefix counts too ("lt", "lty", "y", "ye");
// capitals inside it ("eXit") count only as themselves ("x"); a keyword without capitals, or written all
// in capitals, must be typed whole. Letters of any script count (case is Unicode case). The first
// keyword of the list that matches wins.
std::optional<std::string> matchKeyword(std::span<const std::string> keywords, std::string_view input);

// The words of an on-screen selection.
enum class SelectionWord { Window, Crossing, Fence, WindowPolygon, CrossingPolygon, All, Remove, Add };
std::optional<SelectionWord> parseSelectionWord(std::string_view text);

} // namespace drawhost::input
