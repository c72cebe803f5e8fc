/*
 * Keeps waiting calls in one deque per sender, with the turns in a separate list of sender names.
 * A sender is in m_waiting and in m_turns exactly while it has calls waiting, and stands once in
 * each. push() adds it to both, while next() and the two drops take it out with its last call. The
 * total count and bytes change along with the deques, so size() and bytes() need no walk.
 */
#include "bus/call_queue.h"

#include <algorithm>
#include <utility>

namespace bus {

std::optional<std::string> CallQueue::push(QueuedCall call) {
    Waiting& waiting = m_waiting[call.sender];
    // The empty test comes first, so an entry just made by the lookup above is never refused and
    // left behind empty. With the default 32 MiB, a sender holding 30 MiB may add 2 but not 3,
    // while a first call of 40 is taken.
    if (!waiting.calls.empty() &&
        (waiting.calls.size() == m_limits.calls || waiting.bytes + call.bytes > m_limits.bytes)) {
        return "This client has " + std::to_string(waiting.calls.size()) + " calls of " +
               std::to_string(waiting.bytes) + " bytes waiting; one more of " + std::to_string(call.bytes) +
               " bytes would pass the limit of " + std::to_string(m_limits.calls) + " calls and " +
               std::to_string(m_limits.bytes) + " bytes. Wait for their answers first";
    }
    // Must run before the call is added: a sender already waiting keeps its single place.
    if (waiting.calls.empty()) {
        m_turns.push_back(call.sender);
    }
    waiting.bytes += call.bytes;
    m_bytes += call.bytes;
    waiting.calls.push_back(std::move(call));
    ++m_size;
    return std::nullopt;
}

std::optional<QueuedCall> CallQueue::next(const std::function<bool(const std::string&)>& mayServe) {
    const auto turn = std::find_if(m_turns.begin(), m_turns.end(),
                                   [&](const std::string& sender) { return !mayServe || mayServe(sender); });
    if (turn == m_turns.end()) {
        return std::nullopt;
    }
    std::string sender = std::move(*turn);
    m_turns.erase(turn);
    const auto it = m_waiting.find(sender);
    QueuedCall call = std::move(it->second.calls.front());
    it->second.calls.pop_front();
    it->second.bytes -= call.bytes;
    m_bytes -= call.bytes;
    --m_size;
    if (it->second.calls.empty()) {
        m_waiting.erase(it);
    } else {
        // With a1 and a2 waiting from one sender and b1 from another, this gives a1, b1, a2.
        m_turns.push_back(std::move(sender));
    }
    return call;
}

void CallQueue::dropSender(std::string_view sender) {
    const auto it = m_waiting.find(std::string(sender));
    if (it == m_waiting.end()) {
        return;
    }
    m_size -= it->second.calls.size();
    m_bytes -= it->second.bytes;
    m_waiting.erase(it);
    std::erase(m_turns, sender);
}

void CallQueue::dropCalls(std::string_view sender, const std::function<bool(const QueuedCall&)>& which) {
    const auto it = m_waiting.find(std::string(sender));
    if (it == m_waiting.end()) {
        return;
    }
    Waiting& waiting = it->second;
    for (auto call = waiting.calls.begin(); call != waiting.calls.end();) {
        if (!which(*call)) {
            ++call;
            continue;
        }
        // The sizes are read before erase destroys the call.
        waiting.bytes -= call->bytes;
        m_bytes -= call->bytes;
        --m_size;
        call = waiting.calls.erase(call);
    }
    if (waiting.calls.empty()) {
        m_waiting.erase(it);
        std::erase(m_turns, sender);
    }
}

std::size_t CallQueue::waitingOf(std::string_view sender) const {
    const auto it = m_waiting.find(std::string(sender));
    return it == m_waiting.end() ? 0 : it->second.calls.size();
}

std::size_t CallQueue::bytesOf(std::string_view sender) const {
    const auto it = m_waiting.find(std::string(sender));
    return it == m_waiting.end() ? 0 : it->second.bytes;
}

} // namespace bus
