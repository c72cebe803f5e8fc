#include "ole/status.h"

#include <cstdio>
#include <cstring>

// The texts themselves are each edition's own (ole/linux/status_text.cpp, ole/win32/status_text.cpp).

namespace ole {

// Works backwards from the end: "Access is denied." with its line break loses the line feed, the
// carriage return and then the full stop. A text made only of such characters ends up empty.
std::string trimMessage(std::string text) {
    while (!text.empty()) {
        // Unsigned, so that the bytes of a multi-byte UTF-8 character count as above 32 and stay;
        // as negative char values they would be cut off.
        const auto last = static_cast<unsigned char>(text.back());
        if (last > 32 && last != '.') {
            break;
        }
        text.pop_back();
    }
    return text;
}

std::string statusMessageFrom(Status s, const char* description) {
    // At most 255 bytes pass, which leaves one place for the terminating zero. An empty
    // description passes as well and gives an empty message, not the hex form.
    if (description != nullptr && std::strlen(description) < kMessageBufferSize) {
        return trimMessage(description);
    }
    char buffer[32];
    // The precision pads with zeros to eight digits: status 1 gives "OLE error 00000001".
    std::snprintf(buffer, sizeof buffer, "OLE error %.8X", static_cast<unsigned>(s));
    return buffer;
}

} // namespace ole
