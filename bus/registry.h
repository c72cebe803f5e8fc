#pragma once
// The class registry: which class identifier a programmatic identifier (ProgID) names.
//
// Each class is one file $XDG_DATA_HOME/drawlink/classes/<ProgID> (XDG_DATA_HOME defaults to
// ~/.local/share), then the same path under each entry of $XDG_DATA_DIRS (default
// /usr/local/share:/usr/share); the first file found wins. The file holds one line, the braced class id
// in upper-case hex: {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.

#include "ole/guid.h"
#include "ole/status.h"

#include <string>
#include <string_view>

namespace bus {

// A ProgID may hold only [A-Za-z0-9._-], 1 to 255 characters, and neither start with '.' nor contain
// "..": such a name can never leave the classes folder.
bool isValidProgId(std::string_view progId);

// kOk and the class id; kInvalidClassString when the ProgID is not valid (nothing is opened then), when
// no file names it, or when the first file found does not hold a class id.
ole::Status classIdFromProgId(std::string_view progId, ole::Guid* classId);

// Writes $XDG_DATA_HOME/drawlink/classes/<ProgID> (folders made as needed) through a temporary file
// and a rename, so a reader never sees half a file. kInvalidClassString for an invalid ProgID,
// kAccessDenied when the file cannot be written.
ole::Status registerClass(std::string_view progId, const ole::Guid& classId);
// Removes the file from $XDG_DATA_HOME (never from the shared data folders). kOk also when it was not
// there; kInvalidClassString for an invalid ProgID; kAccessDenied when it cannot be removed.
ole::Status unregisterClass(std::string_view progId);

// The folder registerClass writes to: $XDG_DATA_HOME/drawlink/classes.
std::string userClassesFolder();

} // namespace bus
