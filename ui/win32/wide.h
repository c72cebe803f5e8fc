#pragma once
// The program's texts are UTF-8; the system's wide-character functions take UTF-16. Every text shown
// goes through these, so it is exact whatever the system's code page.

#include <string>
#include <string_view>

namespace ui::win32 {

// Invalid input becomes U+FFFD; never throws for the text itself.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

} // namespace ui::win32
