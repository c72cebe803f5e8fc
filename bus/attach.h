#pragma once
// The attach to a running host: the steps the client's start-up runs, in order.

#include "ole/dispatch.h"
#include "ole/status.h"

#include <string_view>

namespace bus {

// 1. the class id from the ProgID (bus/registry.h);
// 2. the running object of that class (bus/running.h), a basic interface;
// 3. a query of it for the dispatch interface, which goes to *out;
// 4. the basic interface released, whether step 3 succeeded or not.
// A failing step returns its status (kInvalidClassString, kOperationUnavailable, ...) and skips the
// rest; *out is then nullptr. The caller raises the automation error from the status.
ole::Status attachRunningObject(std::string_view progId, ole::Dispatch** out);

} // namespace bus
