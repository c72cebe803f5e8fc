#pragma once
// The text an error carrying a status shows, as the tests expect it on each system.

#include "ole/status.h"

#include <string>

namespace testsupport {

#ifdef _WIN32
// The system's own description of `status`, read here independently of ole/ (its own FormatMessageW
// call into an allocated buffer), trimmed of trailing characters of code 32 or less and full stops; the
// "OLE error XXXXXXXX" rule's text when the system has none or only one of 256 characters or more.
// Wine has none for several automation statuses: those rows expect the rule's text there.
std::string systemStatusText(ole::Status status);
#endif

// On Windows the system's text (above); elsewhere `ours`, the wording of ole's own table.
inline std::string expectedStatusText(ole::Status status, const char* ours) {
#ifdef _WIN32
    static_cast<void>(ours);
    return systemStatusText(status);
#else
    static_cast<void>(status);
    return ours;
#endif
}

} // namespace testsupport
