#pragma once
// UTF-8 and UTF-16 texts, and the ASCII-only case rules that names and keywords compare by. The lowest
// layer: the automation strings, the drawing model, its files and its input all use it.

#include <string>
#include <string_view>

namespace unicode {

// Exact conversions. Invalid input (bad UTF-8 sequences, lone surrogates) becomes U+FFFD; never throws.
std::u16string utf8ToUtf16(std::string_view utf8);
std::string utf16ToUtf8(std::u16string_view utf16);
// Appends one code point (at most U+10FFFF, not a surrogate) in UTF-8.
void appendUtf8(std::string& out, char32_t c);

// Equal when they differ at most in the case of ASCII letters (names of members, sets, DXF keywords):
// other characters compare exactly, as the hosts' names do.
bool equalsAsciiNoCase(std::string_view a, std::string_view b);
bool equalsAsciiNoCase(std::u16string_view a, std::u16string_view b);
// An ASCII capital letter made small; every other unit as it is.
constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

} // namespace unicode
