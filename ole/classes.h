#pragma once
// The one class identifier of drawhost's application object and the programmatic identifier it is
// registered under. Both programs, on both systems, use these constants; nothing else spells them.

#include "ole/guid.h"

#include <string_view>

namespace ole {

// {6D1B2F4A-3C8E-4E57-9A0B-5F2D7C1E8B43}
inline constexpr Guid kDrawhostClassId{0x6D1B2F4A, 0x3C8E, 0x4E57, {0x9A, 0x0B, 0x5F, 0x2D, 0x7C, 0x1E, 0x8B, 0x43}};
inline constexpr std::string_view kHostProgId = "AutoCAD.Application";

} // namespace ole
