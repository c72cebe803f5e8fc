#pragma once
// drawhost's class id and ProgID under the names bus/ code uses; the constants live in ole/classes.h so
// that the Windows edition shares them.

#include "ole/classes.h"

namespace bus {

using ole::kDrawhostClassId;
using ole::kHostProgId;

} // namespace bus
