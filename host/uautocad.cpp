/*
 * Defines the shared application reference and packs coordinates into an automation array.
 */
#include "host/uautocad.h"

#include "ole/variant.h"

namespace UAutoCAD {

constinit automation::AutomationValue AcadApp;

void finalizeModule() noexcept { AcadApp.clear(); }

automation::AutomationValue MakePoint3D(double x, double y, double z) {
    // Both bounds are inclusive: 0 to 2 gives three elements, one for each store below.
    automation::AutomationValue point = automation::createArray({0, 2}, ole::vt::kR8);
    automation::storeElement(point, automation::AutomationValue::fromDouble(x), 0);
    automation::storeElement(point, automation::AutomationValue::fromDouble(y), 1);
    automation::storeElement(point, automation::AutomationValue::fromDouble(z), 2);
    return point;
}

} // namespace UAutoCAD
