#pragma once
// Letter case for matching keywords, from the platform's own Unicode tables: Qt's on Linux, the
// system's (CharUpperBuffW, IsCharUpperW) on Windows, so Cyrillic keywords match ignoring case on both.

#include <string>
#include <string_view>

namespace drawhost::input {

// `text` in upper case (a full mapping: the result may be longer than the text).
std::u16string upperCase(std::u16string_view text);
// Whether the UTF-16 unit `c` is an upper-case letter.
bool isUpperCase(char16_t c);

} // namespace drawhost::input
