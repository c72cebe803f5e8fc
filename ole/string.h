#pragma once
// Automation strings: UTF-16, length-prefixed, NUL-terminated, owned by whoever holds the pointer.
// A null pointer stands for the empty string. Program texts are UTF-8 and are converted exactly.

#include "unicode/utf.h"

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

// The conversions and case rules are the text library's; automation code names them from here.
using unicode::appendUtf8;
using unicode::asciiLower;
using unicode::equalsAsciiNoCase;
using unicode::utf16ToUtf8;
using unicode::utf8ToUtf16;

} // namespace ole
