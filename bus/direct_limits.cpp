/*
 * Pure arithmetic on the limits of direct connections: how many may be open, whether one more
 * connection or message fits, and the text for a refusal. It keeps no state; callers pass in the
 * current counts.
 */
#include "bus/direct_limits.h"

#include <algorithm>

namespace bus {

Admission admitConnection(const DirectLimits& limits, std::size_t allowed, std::size_t ofProcess, std::size_t open) {
    // Tested before the process's own share, so a full server is the reason given when both limits
    // are reached.
    if (open >= std::min(allowed, limits.total)) {
        return Admission::kServerFull;
    }
    return ofProcess >= limits.perProcess ? Admission::kProcessFull : Admission::kAdmitted;
}

std::size_t connectionsAllowed(const DirectLimits& limits, std::size_t descriptorLimit) {
    // The comparison keeps the unsigned subtraction from wrapping. With a limit of 1024, 64
    // reserved and 4 per connection, 960 / 4 allows 240, if the total permits.
    const std::size_t free =
        descriptorLimit > limits.reservedDescriptors ? descriptorLimit - limits.reservedDescriptors : 0;
    return std::min(limits.total, free / limits.descriptorsPerConnection);
}

bool admitMessage(const DirectLimits& limits, std::size_t size, std::size_t clientWaiting, std::size_t clientLimit,
                  std::size_t held) {
    if (size <= limits.smallMessage) {
        return true;
    }
    // A client with nothing waiting skips its own limit, but the shared one below still applies.
    if (clientWaiting != 0 && clientWaiting + size > clientLimit) {
        return false;
    }
    return held + size <= limits.inputBytes;
}

std::string refusalText(Admission admission, const DirectLimits& limits, std::size_t allowed, pid_t pid) {
    const std::string who = "a connection of process " + std::to_string(pid) + " to the direct socket was refused";
    switch (admission) {
    case Admission::kProcessFull:
        return who + ": that process has " + std::to_string(limits.perProcess) +
               " open, the most one process may have (it may call over the bus instead)";
    case Admission::kServerFull:
        return who + ": " + std::to_string(std::min(allowed, limits.total)) +
               " are open, the most this host takes (it may call over the bus instead)";
    case Admission::kAdmitted:
        break;
    }
    return {};
}

} // namespace bus
