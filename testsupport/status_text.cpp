/*
 * Asks Windows for its message on a status, converts it to UTF-8 and trims the end, or formats the
 * status as eight hex digits when the length falls outside 1 to 255.
 */
#include "testsupport/status_text.h"

#ifdef _WIN32

#include "ole/string.h"

#include <windows.h>

#include <cstdio>

namespace testsupport {

std::string systemStatusText(ole::Status status) {
    wchar_t* buffer = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, status, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (length > 0 && length < 256) {
        text = ole::utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(buffer), length));
    }
    if (buffer != nullptr) {
        LocalFree(buffer);
    }
    if (length == 0 || length >= 256) {
        char fallback[32];
        std::snprintf(fallback, sizeof fallback, "OLE error %08X", static_cast<unsigned>(status));
        return fallback;
    }
    // System messages usually end in a full stop and a line break: "Failed.\r\n" loses three
    // characters and becomes "Failed".
    while (!text.empty() && (static_cast<unsigned char>(text.back()) <= 32 || text.back() == '.')) {
        text.pop_back();
    }
    return text;
}

} // namespace testsupport

#endif
