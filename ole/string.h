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
std::u16string utf8ToUtf16(std::string_view utf8);
std::string utf16ToUtf8(std::u16string_view utf16);
// Appends one code point (at most U+10FFFF, not a surrogate) in UTF-8.
void appendUtf8(std::string& out, char32_t c);

} // namespace ole
