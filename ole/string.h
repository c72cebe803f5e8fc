#pragma once
// Automation strings: UTF-16, length-prefixed, NUL-terminated, owned by whoever holds the pointer.
// A null pointer stands for the empty string. Program texts are UTF-8 and are converted exactly.

#include <cstdint>
#include <string>
#include <string_view>

namespace ole {

using OleChar = char16_t;
using AutoString = OleChar*;

// Allocates a string holding `text` (an empty view gives a real, empty string, not null).
AutoString allocString(std::u16string_view text);
AutoString allocStringUtf8(std::string_view utf8);
// Frees a string; null is accepted.
void freeString(AutoString s);
// Length in UTF-16 units as stored in the prefix; 0 for null.
std::uint32_t stringLength(const OleChar* s);
std::u16string_view stringView(const OleChar* s);
AutoString copyString(const OleChar* s);

// Exact conversions. Invalid input (bad UTF-8 sequences, lone surrogates) becomes U+FFFD; never throws.
// Equal when they differ at most in the case of ASCII letters (names of members, sets, DXF keywords):
// other characters compare exactly, as the hosts' names do.
bool equalsAsciiNoCase(std::string_view a, std::string_view b);
bool equalsAsciiNoCase(std::u16string_view a, std::u16string_view b);
// An ASCII capital letter made small; every other unit as it is.
constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::u16string utf8ToUtf16(std::string_view utf8);
std::string utf16ToUtf8(std::u16string_view utf16);
// Appends one code point (at most U+10FFFF, not a surrogate) in UTF-8.
void appendUtf8(std::string& out, char32_t c);

} // namespace ole
