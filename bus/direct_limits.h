#pragma once
// What the server's direct socket lets its clients hold: how many connections one process and all of
// them together may have open, how much of their messages they may have sent and not finished, how
// much of their replies they may leave unread, and how many messages one connection may have handled
// before the others get their turn. Pure rules, so that both sides of each limit are pinned by a table
// test; the server applies them (bus/server.cpp, over bus/direct_relay.h).
//
// A connection past a limit is closed as soon as it is accepted: its client then stays on the bus,
// which serves it as well, only slower. A full descriptor table must never make the host spin on a
// listener it cannot accept from, nor leave it without the descriptors it needs to check a bus peer's
// user: the connections' share of the table is bounded below its size.

#include <cstddef>
#include <string>
#include <sys/types.h>

namespace bus {

struct DirectLimits {
    // Connections of one process: a client needs one per host, a tool that attaches afresh a few.
    std::size_t perProcess = 8;
    // Connections of all processes together (at most what the descriptor limit leaves room for).
    std::size_t total = 64;
    // Descriptors left for everything else: files, the bus, a credentials lookup of a bus peer.
    std::size_t reservedDescriptors = 64;
    // Messages one connection may have handled in one turn before the next connection's turn.
    unsigned messagesPerTurn = 16;
    // Descriptors one connection takes: its socket and the pair to its sd-bus connection.
    std::size_t descriptorsPerConnection = 3;
    // A message this small is always read; a larger one only while the client's waiting calls and it
    // stay within the client's limit (unless none waits) and everything all clients have sent and not
    // been served stays within inputBytes. A larger one that does not fit waits, unread.
    std::size_t smallMessage = 1024 * 1024;
    std::size_t inputBytes = std::size_t{128} * 1024 * 1024;
    // Bytes of replies one connection may have unread before its calls are neither read nor served.
    std::size_t outputBytes = std::size_t{16} * 1024 * 1024;
};

enum class Admission { kAdmitted, kProcessFull, kServerFull };

// Whether one more connection of a process that has `ofProcess` open may be taken while `open` are
// open in all, with at most `allowed` in all.
Admission admitConnection(const DirectLimits& limits, std::size_t allowed, std::size_t ofProcess, std::size_t open);

// How many connections may be open in all under a descriptor limit of `descriptorLimit`: the limits'
// total, or fewer when the descriptors (less the reserve) do not reach it.
std::size_t connectionsAllowed(const DirectLimits& limits, std::size_t descriptorLimit);

// Whether a client may send a message of `size` bytes now: its calls waiting hold `clientWaiting` of
// `clientLimit`, and all messages taken and not served hold `held`.
bool admitMessage(const DirectLimits& limits, std::size_t size, std::size_t clientWaiting, std::size_t clientLimit,
                  std::size_t held);

// The log line for a refused connection of process `pid`.
std::string refusalText(Admission admission, const DirectLimits& limits, std::size_t allowed, pid_t pid);

} // namespace bus
