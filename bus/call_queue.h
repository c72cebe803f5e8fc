#pragma once
// The dispatch calls a server has taken and not yet served, apart from the bus: each kept with its
// message until it is served or its sender leaves.
//
// Senders take turns: next() gives the oldest call of the sender whose turn it is, and a sender with
// more calls waiting goes to the back of the turns. So one client's flood delays another client's call
// by at most the one call of the flood that is served before it, and each sender's calls keep their
// order.
//
// Each sender may have at most Limits::calls calls and Limits::bytes bytes waiting; past that push()
// refuses the call (its text says why). A sender with nothing waiting is always taken: one call can be
// as large as the bus lets it be.

#include "bus/handle.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace bus {

struct QueuedCall {
    enum class Kind { kGetIDsOfNames, kInvoke };
    Message message;
    std::uint64_t objectId = 0;
    std::string sender;
    Kind kind = Kind::kInvoke;
    std::size_t bytes = 0; // what it holds, as measured when it came
};

// What one sender may have waiting.
struct CallLimits {
    std::size_t calls = 32;
    std::size_t bytes = std::size_t{32} * 1024 * 1024;
};

class CallQueue {
public:
    using Limits = CallLimits;
    CallQueue() = default;
    explicit CallQueue(Limits limits) : m_limits(limits) {}

    // Queues `call` behind the earlier ones of its sender; the refusal's text when it is past the
    // sender's limits (the call is not kept then).
    std::optional<std::string> push(QueuedCall call);
    // The call to serve next; nullopt when none waits. With `mayServe`, a sender it says no to is passed
    // over and keeps its place in the turns (a client that leaves its replies unread waits so).
    std::optional<QueuedCall> next(const std::function<bool(const std::string& sender)>& mayServe = {});
    // Forgets every call of `sender` (it left: nobody would read the answers).
    void dropSender(std::string_view sender);
    // Forgets the calls of `sender` that `which` picks (those that came over a connection that closed);
    // the others keep their order and the sender its place in the turns.
    void dropCalls(std::string_view sender, const std::function<bool(const QueuedCall& call)>& which);

    std::size_t size() const { return m_size; }
    std::size_t waitingOf(std::string_view sender) const;
    // What the calls of one sender, and of all of them, hold (their measured bytes).
    std::size_t bytesOf(std::string_view sender) const;
    std::size_t bytes() const { return m_bytes; }
    const Limits& limits() const { return m_limits; }

private:
    struct Waiting {
        std::deque<QueuedCall> calls;
        std::size_t bytes = 0;
    };
    Limits m_limits;
    std::unordered_map<std::string, Waiting> m_waiting;
    std::deque<std::string> m_turns; // senders with calls waiting, whose turn comes first first
    std::size_t m_size = 0;
    std::size_t m_bytes = 0;
};

} // namespace bus
