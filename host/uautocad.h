#pragma once
// Module UAutoCAD: the global reference to the host's application object and the point builder.

#include "automation/value.h"

namespace UAutoCAD {

// The host's application object once the attach succeeded; Empty before, after a failed attach and
// after finalizeModule(). Written only by FormCreate, cleared only by finalizeModule().
extern automation::AutomationValue AcadApp;

// Releases AcadApp's reference (if any) and leaves it Empty. main() calls it after the window is gone
// and before the automation services stop; it must not be left to static destruction.
void finalizeModule() noexcept;

// A point as the host expects it: an array 0..2 of Double (type code 0x2005) holding X, Y, Z.
automation::AutomationValue MakePoint3D(double x, double y, double z);

} // namespace UAutoCAD
