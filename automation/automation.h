#pragma once
// The client's value and call layer: AutomationValue with its conversions and arrays (value.h), the
// error kinds (errors.h), and the late-bound call InvokeByName with CallDescriptor (invoke.h).

#include "automation/errors.h"
#include "automation/invoke.h"
#include "automation/value.h"
