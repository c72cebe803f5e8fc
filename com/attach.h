#pragma once
// The attach to a running host on Windows, the steps of the client's start-up in order:
//
// 1. CLSIDFromProgID: the ProgID, in UTF-16, gives the class id;
// 2. GetActiveObject: the running object of that class, a basic interface;
// 3. a query of it for IDispatch, which goes to *out wrapped as an ole::Dispatch (com/proxy.h);
// 4. the basic interface released, whether step 3 succeeded or not.
//
// A failing step returns the system's status (0x800401F3 no class under that ProgID, 0x800401E3 none
// running, ...) and skips the rest; *out is then nullptr. Its text comes from the system
// (ole::statusMessage). Needs com::startServices() on the calling thread.

#include "ole/dispatch.h"
#include "ole/status.h"

#include <string_view>

namespace com {

ole::Status attachRunningObject(std::string_view progId, ole::Dispatch** out);

} // namespace com
