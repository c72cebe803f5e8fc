// The Win32 front end's side of the application settings.

#include "ui/application.h"

#include "ui/win32/wide.h"

#include <windows.h>

#include <climits>
#include <string>

namespace ui {

namespace detail {

std::string executablePath() {
    // Long paths need more than MAX_PATH; the buffer grows until the name fits.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return {};
        }
        if (length < path.size()) {
            path.resize(length);
            return win32::narrow(path);
        }
        if (path.size() >= 32768) {
            return {};
        }
        path.resize(path.size() * 2);
    }
}

std::string_view folderSeparators() { return "\\/"; }

std::string regionalDecimalSymbol() {
    // The symbol is at most three characters and a terminator.
    wchar_t symbol[8] = {};
    const int length = GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, symbol, 8);
    if (length <= 1) {
        return {};
    }
    return win32::narrow(std::wstring_view(symbol, static_cast<std::size_t>(length - 1)));
}

std::string toLowerCase(std::string_view utf8) {
    std::wstring wide = win32::widen(utf8);
    if (wide.empty() || wide.size() > INT_MAX) {
        return std::string(utf8);
    }
    // Maps in place; the length of a UTF-16 text does not change.
    CharLowerBuffW(wide.data(), static_cast<DWORD>(wide.size()));
    return win32::narrow(wide);
}

} // namespace detail

void prepareApplication() {
    // Formed now, before any box needs it; the window reads the decimal symbol again on every change
    // of the regional settings it is told of.
    applicationTitle();
    rereadDecimalSymbol();
}

} // namespace ui
