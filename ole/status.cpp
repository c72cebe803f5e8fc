/*
 * Turns a status code into the text an error shows. statusMessage() asks describeStatus() for a
 * description, from the system message table on Windows and from a constant table elsewhere, then
 * trims its ending; without a usable description the code itself is printed in hex. The
 * 256-character limit is applied at different points: FormatMessageW enforces it on UTF-16 units,
 * while statusMessageFrom() measures the description it is given in bytes.
 */
#include "ole/status.h"

#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include "ole/string.h"

#include <windows.h>
#endif

namespace ole {

namespace {

#ifndef _WIN32
// One table row. The texts are string literals, so describeStatus() can hand out the pointer with
// no copy and no limit on its lifetime.
struct StatusText {
    Status status;
    const char* text;
};

// Our own wording, one sentence each, ending the way message-table entries do.
constexpr StatusText kStatusTexts[] = {
    {status::kOk, "The operation completed.\r\n"},
    {status::kFalse, "The operation completed with a negative answer.\r\n"},
    {status::kNotImplemented, "The operation is not implemented.\r\n"},
    {status::kNoInterface, "The object does not offer the requested interface.\r\n"},
    {status::kPointer, "A required pointer was not given.\r\n"},
    {status::kAbort, "The operation was aborted.\r\n"},
    {status::kFail, "The operation failed for an unspecified reason.\r\n"},
    {status::kUnexpected, "An unexpected failure occurred.\r\n"},
    {status::kAccessDenied, "Access is denied.\r\n"},
    {status::kOutOfMemory, "There is not enough memory to complete the operation.\r\n"},
    {status::kInvalidArgument, "One or more arguments are invalid.\r\n"},
    {status::kCancelled, "The operation was cancelled by the user.\r\n"},
    {status::kTimeout, "The operation did not complete in the time allowed.\r\n"},
    {status::kUnknownInterface, "The interface identifier is not known.\r\n"},
    {status::kMemberNotFound, "The member was not found.\r\n"},
    {status::kParamNotFound, "A parameter was not found.\r\n"},
    {status::kTypeMismatch, "An argument has the wrong type.\r\n"},
    {status::kUnknownName, "The name is not known.\r\n"},
    {status::kNoNamedArgs, "The member does not accept named arguments.\r\n"},
    {status::kBadVarType, "The value type is not valid.\r\n"},
    {status::kException, "The server raised an exception.\r\n"},
    {status::kOverflow, "A value is out of the allowed range.\r\n"},
    {status::kBadIndex, "The index is out of bounds.\r\n"},
    {status::kBadParamCount, "The number of parameters is not valid.\r\n"},
    {status::kParamNotOptional, "A required parameter was left out.\r\n"},
    {status::kOperationUnavailable, "The operation is unavailable: no running instance is registered.\r\n"},
    {status::kWrongServerIdentity, "The running instance belongs to another user; it is not used.\r\n"},
    {status::kNotInitialized, "The automation services have not been started.\r\n"},
    {status::kInvalidClassString, "The class string is not valid.\r\n"},
    {status::kClassNotRegistered, "The class is not registered.\r\n"},
    {status::kServerDied, "The server ended during the call.\r\n"},
    {status::kServerFault, "The server failed while handling the call.\r\n"},
    {status::kDisconnected, "The object has disconnected from its clients.\r\n"},
    {status::kServerUnavailable, "The server is unavailable.\r\n"},
    {status::kCallFailed, "The remote call failed.\r\n"},
};
#endif

// A message buffer of 256 characters, the terminating zero included.
constexpr std::size_t kMessageBufferSize = 256;

} // namespace

#ifdef _WIN32

// The system's message table, as the client has always read it: system source, inserts ignored, no
// particular language, 256 characters at most (a longer text fails and counts as none).
const char* describeStatus(Status s) {
    // Static per thread, so the returned pointer outlives this call and threads do not overwrite
    // each other's text.
    thread_local std::string text;
    WCHAR buffer[kMessageBufferSize];
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, s, 0,
                                        buffer, kMessageBufferSize, nullptr);
    // FormatMessageW gives 0 both for a code it does not know and for a text too long for the
    // buffer; callers see either as no description.
    if (length == 0) {
        return nullptr;
    }
    // WCHAR is a 16-bit UTF-16 unit on Windows, so the buffer can be read as char16_t.
    text = utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(buffer), length));
    return text.c_str();
}

#else

const char* describeStatus(Status s) {
    // The full 32-bit code has to match; success codes other than the listed ones get nullptr too.
    for (const auto& entry : kStatusTexts) {
        if (entry.status == s) {
            return entry.text;
        }
    }
    return nullptr;
}

#endif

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

std::string statusMessage(Status s) {
#ifdef _WIN32
    // FormatMessageW has applied the buffer limit in characters already; the UTF-8 text may be longer.
    if (const char* description = describeStatus(s)) {
        return trimMessage(description);
    }
    // With no description found, this goes straight to the hex form.
    return statusMessageFrom(s, nullptr);
#else
    return statusMessageFrom(s, describeStatus(s));
#endif
}

} // namespace ole
