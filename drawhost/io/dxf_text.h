#pragma once
// Text values in DXF files: code pages, \U+XXXX escapes, and UTF-8 inside the model.

#include <string>
#include <string_view>

namespace drawhost::io::detail {

enum class TextEncoding { Utf8, Cp1251, Cp1252 };

// To UTF-8. Files from 2007 on are UTF-8; older ones use their code page, but a value that is valid
// UTF-8 is taken as such (many writers ignore the code page). \U+XXXX escapes are replaced.
std::string decodeText(std::string_view raw, TextEncoding encoding);

// From UTF-8 to what an AC1015 file with code page ANSI_1252 holds: ASCII, every other character as a
// \U+XXXX escape; control characters become blanks, characters beyond U+FFFF and invalid bytes '?'.
std::string encodeText(std::string_view utf8);

} // namespace drawhost::io::detail
