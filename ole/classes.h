#pragma once
// The one class identifier of drawhost's application object and the programmatic identifier it is
// registered under. Both programs, on both systems, use these constants; nothing else spells them.

#include "ole/guid.h"

#include <string_view>

namespace ole {

// {6D1B2F4A-3C8E-4E57-9A0B-5F2D7C1E8B43}
inline constexpr Guid kDrawhostClassId{0x6D1B2F4A, 0x3C8E, 0x4E57, {0x9A, 0x0B, 0x5F, 0x2D, 0x7C, 0x1E, 0x8B, 0x43}};
inline constexpr std::string_view kHostProgId = "AutoCAD.Application";

// {5DD71847-1896-4E3A-B131-76EFA3766A72}: the events interface of drawhost's application object on
// Windows (its connection point), a dispatch interface whose members are the events of
// org.drawlink.Events1, ids 1 to 8 in its order: EntityAdded, EntityModified, EntityErased (each an
// array of handle strings), CommandStarted, CommandEnded (the command's name), DocumentOpened,
// DocumentSaved, DocumentClosed (the path).
inline constexpr Guid kDrawhostEventsId{0x5DD71847, 0x1896, 0x4E3A, {0xB1, 0x31, 0x76, 0xEF, 0xA3, 0x76, 0x6A, 0x72}};

} // namespace ole
