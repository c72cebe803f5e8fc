#pragma once
// The shell's application-wide settings: the one-time preparation of the toolkit once the application
// object exists, the application title that captions every box, and the regional decimal symbol that
// report texts use.

#include <QString>

#include <functional>
#include <string>
#include <string_view>

namespace ui {

// Call once, right after the QApplication is constructed and before any window exists: maps the
// window's font family onto an installed stand-in, puts the numeric C locale back (Qt set the user's),
// forms the application title from the executable and reads the decimal symbol, which is read again
// on every locale-change event the application receives.
void prepareApplication();

// The caption of every box the program shows (UTF-8). Formed once, from the executable's file name.
std::string applicationTitle();

// The title rule: the folder part dropped, the name cut before its first '.', every character after
// the first in lower case, at most 255 characters.
std::string titleFromExecutablePath(std::string_view path);

// The first character of the regional decimal symbol (UTF-8); "." when the settings give none.
std::string decimalSymbol();

// Where the decimal symbol is read from; the user's regional settings unless a test says otherwise.
// Returns the source in use before. An empty function restores the regional settings.
using DecimalSymbolSource = std::function<QString()>;
DecimalSymbolSource setDecimalSymbolSource(DecimalSymbolSource source);

} // namespace ui
