/*
 * Gives the keyword matching its letter case from Qt's Unicode tables, one UTF-16 unit at a time
 * for isUpperCase.
 */
#include "drawhost/input/text_case.h"

#include <QString>

namespace drawhost::input {

std::u16string upperCase(std::u16string_view text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())).toUpper().toStdU16String();
}

bool isUpperCase(char16_t c) { return QChar(c).isUpper(); }

} // namespace drawhost::input
