#pragma once
// Text values in DXF files: code pages, \U+XXXX escapes, and UTF-8 inside the model.

#include <string>
#include <string_view>

namespace drawhost::io::detail {

enum class TextEncoding { Utf8, Cp1251, Cp1252 };

// To UTF-8. Files from 2007 on are UTF-8; older ones use their code page, but a value that is valid
// UTF-8 is taken as such (many writers ignore the code page). \U+XXXX escapes are replaced.
std::string decodeText(std::string_view raw, TextEncoding encoding);

// A value for a file we write, in its encoding (UTF-8 from AC1021 on, else the code page, with \U+XXXX for
// characters outside it): control characters become blanks (a line break would end the value), bytes
// that are not UTF-8 '?'.
std::string encodeText(std::string_view utf8, TextEncoding target);

// Characters (code points) of a UTF-8 text.
std::size_t characterCount(std::string_view utf8);

} // namespace drawhost::io::detail
