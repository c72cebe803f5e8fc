// Status texts from the system's message table.

#include "ole/status.h"
#include "ole/string.h"

#include <string>

#include <windows.h>

namespace ole {

// The system's message table, as the client has always read it: system source, inserts ignored, no
// particular language, 256 characters at most (a longer text fails and counts as none).
const char* describeStatus(Status s) {
    thread_local std::string text;
    WCHAR buffer[kMessageBufferSize];
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, s, 0,
                                        buffer, kMessageBufferSize, nullptr);
    if (length == 0) {
        return nullptr;
    }
    text = utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(buffer), length));
    return text.c_str();
}

std::string statusMessage(Status s) {
    // FormatMessageW has applied the buffer limit in characters already; the UTF-8 text may be longer.
    if (const char* description = describeStatus(s)) {
        return trimMessage(description);
    }
    return statusMessageFrom(s, nullptr);
}

} // namespace ole
