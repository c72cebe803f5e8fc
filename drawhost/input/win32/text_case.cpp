#include "drawhost/input/text_case.h"

#include <windows.h>

#include <limits>

namespace drawhost::input {

std::u16string upperCase(std::u16string_view text) {
    std::u16string upper(text);
    if (upper.empty() || upper.size() > std::numeric_limits<DWORD>::max()) {
        return upper;
    }
    // Maps in place, one unit for one unit; returns how many units it processed.
    CharUpperBuffW(reinterpret_cast<LPWSTR>(upper.data()), static_cast<DWORD>(upper.size()));
    return upper;
}

bool isUpperCase(char16_t c) { return IsCharUpperW(static_cast<WCHAR>(c)) != FALSE; }

} // namespace drawhost::input
