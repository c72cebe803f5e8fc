#pragma once
// The shell's application-wide settings: the one-time preparation of the toolkit once the application
// object exists, the application title that captions every box, and the regional decimal symbol that
// report texts use. The rules are shared; where the executable's path, the regional settings and the
// lower-case mapping come from is the front end's (ui/linux/application_qt.cpp,
// ui/win32/application_win32.cpp).

#include <functional>
#include <string>
#include <string_view>

namespace ui {

// Call once, before any window exists (under Qt: right after the QApplication is constructed). Forms
// the application title from the executable and reads the decimal symbol, which is read again each
// time the system announces a change of the regional settings. Under Qt it also maps the window's font
// family onto an installed stand-in and puts the numeric C locale back (Qt set the user's).
void prepareApplication();

// The caption of every box the program shows (UTF-8). Formed once, from the executable's file name.
std::string applicationTitle();

// The title rule: the folder part dropped, the name cut before its first '.', every character after
// the first in lower case, at most 255 characters. Folders end at '/', and under Windows at '\' too.
std::string titleFromExecutablePath(std::string_view path);

// The first character of the regional decimal symbol (UTF-8); "." when the settings give none.
std::string decimalSymbol();

// Reads the decimal symbol again; the front end calls it when the regional settings change.
void rereadDecimalSymbol();

// Where the decimal symbol is read from (UTF-8); the user's regional settings unless a test says
// otherwise. Returns the source in use before. An empty function restores the regional settings.
using DecimalSymbolSource = std::function<std::string()>;
DecimalSymbolSource setDecimalSymbolSource(DecimalSymbolSource source);

namespace detail {
// Provided by the front end.
std::string executablePath();                   // UTF-8; empty when it cannot be found
std::string regionalDecimalSymbol();            // UTF-8, as the user's settings give it
std::string toLowerCase(std::string_view utf8); // every character mapped to lower case
std::string_view folderSeparators();            // the characters a folder part ends at
} // namespace detail

} // namespace ui
