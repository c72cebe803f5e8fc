#pragma once
// Text values in DXF files: code pages, \U+XXXX escapes, and UTF-8 inside the model.

#include <string>
#include <string_view>

namespace drawhost::io::detail {

enum class TextEncoding { Utf8, Cp1251, Cp1252 };

// To UTF-8. Files from 2007 on are UTF-8; older ones use their code page, but a value that is valid
// UTF-8 is taken as such (many writers ignore the code page). \U+XXXX escapes are replaced, a surrogate
// pair of them by its one character.
std::string decodeText(std::string_view raw, TextEncoding encoding);

// A value for a file we write, in its encoding (UTF-8 from AC1021 on, else the code page, with \U+XXXX for
// characters outside it: two, the UTF-16 surrogates, for one beyond 16 bits), so that decodeText gives the
// text back exactly: control characters and a backslash that would start an escape are escapes too, and
// a code-page value whose bytes would read as UTF-8 is written in escapes. Bytes that are not UTF-8 become
// '?'.
std::string encodeText(std::string_view utf8, TextEncoding target);

// Characters (code points) of a UTF-8 text.
std::size_t characterCount(std::string_view utf8);

// Names in files (layers, linetypes, styles, blocks, table entries) are at most this many characters, as
// in the drawing host: the reader refuses longer ones, so a save refuses to write them.
inline constexpr std::size_t kMaxNameLength = 255;

} // namespace drawhost::io::detail
