#pragma once
// What the server's own replies take on the wire at most, measured before anything is encoded: the
// daemon drops a connection that sends past the bus's limits (bus/wire.h), which would end the host.
// Pure: given the sizes of what a reply would carry, its size; overBusLimits() then says whether it
// may go. An Invoke's result is measured by invokeReplySize (bus/wire.h).

#include "bus/wire.h"

#include <cstddef>

namespace bus {

// A host exception's error reply: the description goes twice (as the error's message, up to 3 bytes
// of UTF-8 per code unit, and as a field), the source and the help file once; lengths in code units.
WireSize exceptionReplySize(std::size_t descriptionUnits, std::size_t sourceUnits, std::size_t helpFileUnits);

// A control method's answer: one string of `valueBytes` bytes (none for a method that returns nothing).
WireSize controlReplySize(std::size_t valueBytes);

} // namespace bus
