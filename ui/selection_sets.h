#pragma once
// The working selection set of the "SelectionSets" scenarios: the host's set "TestSelSet" of the active
// drawing, obtained afresh by every scenario before it does anything else.

#include "automation/value.h"

#include <cstdint>

// Adds the set; when the host refuses (the name is taken, the usual case after the first use), finds
// the set of that name, deletes it and adds it again. Every chain starts again at AcadApp. The refusal
// of the first Add is dropped; an error of the recovery leaves for the caller.
automation::AutomationValue ObtainWorkingSelectionSet();

// The selection mode SelectByPolygon sends for an item index of "Select By Polygon Mode": 0 fence (2),
// 1 window polygon (6), 2 crossing polygon (7). Any other index raises std::out_of_range
// "Select By Polygon Mode: no mode is chosen".
std::int32_t polygonSelectionMode(int itemIndex);
