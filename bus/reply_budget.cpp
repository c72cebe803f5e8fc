#include "bus/reply_budget.h"

#include <algorithm>

namespace bus {

namespace {

// The fixed fields of an exception reply (scode, code, help context) and the strings' framing.
constexpr std::size_t kExceptionFieldBytes = 128;
// A string's length and its NUL.
constexpr std::size_t kStringFramingBytes = 8;

} // namespace

WireSize exceptionReplySize(std::size_t descriptionUnits, std::size_t sourceUnits, std::size_t helpFileUnits) {
    return WireSize{5 * descriptionUnits + 2 * (sourceUnits + helpFileUnits) + kExceptionFieldBytes,
                    2 * std::max({descriptionUnits, sourceUnits, helpFileUnits})};
}

WireSize controlReplySize(std::size_t valueBytes) { return WireSize{valueBytes + kStringFramingBytes, 0}; }

} // namespace bus
