// The host's event loop's way into the server: what to watch and how long to wait, one turn of input
// and output on every connection, and serving the queued calls in between.

#include "bus/server.h"

#include "bus/server_impl.h"

#include <algorithm>
#include <poll.h>

namespace bus {

namespace {

namespace st = ole::status;
using serving::monotonicMicroseconds;

} // namespace

int Server::fd() const { return m_impl->m_poll.fd(); }

int Server::events() const {
    m_impl->refreshWatches();
    return POLLIN | (m_impl->outputWaiting() ? POLLOUT : 0);
}

std::uint64_t Server::timeout() const {
    // Messages left at the end of a turn are handled at once, without waiting for their socket.
    // So is a message that waited for room once there is room.
    const Impl& impl = *m_impl;
    if (impl.m_busMore || std::any_of(impl.m_direct.begin(), impl.m_direct.end(), [&](const auto& d) {
            return !d->gone() && (d->more || impl.admissibleNow(*d));
        })) {
        return 0;
    }
    std::uint64_t soonest = m_impl->m_listenerPaused ? m_impl->m_listenerResumeAt : UINT64_MAX;
    std::uint64_t usec = UINT64_MAX;
    if (sd_bus_get_timeout(m_impl->m_bus.get(), &usec) >= 0) {
        soonest = usec;
    }
    for (const auto& direct : m_impl->m_direct) {
        if (!direct->gone() && sd_bus_get_timeout(direct->bus(), &usec) >= 0) {
            soonest = std::min(soonest, usec);
        }
    }
    return soonest;
}

ole::Status Server::processIo() {
    Impl& impl = *m_impl;
    // Inside a bus callback (a control handler) the connection is being processed already.
    if (impl.insideCallback()) {
        return st::kOk;
    }
    // A direct connection whose turn ended with messages left is handled again ready or not; any other
    // whose socket is not ready has nothing waiting. The bus is processed every time: replies to our
    // own calls to the daemon may have brought other messages in.
    impl.m_poll.look();
    if (impl.m_listenerPaused && monotonicMicroseconds() >= impl.m_listenerResumeAt) {
        impl.resumeListener();
    }
    if (impl.m_listener && !impl.m_listenerPaused && impl.m_poll.ready(impl.m_listener->fd())) {
        impl.acceptPeers();
    }
    // The direct connections first: a client's Release written there before its next call on the bus
    // is counted before that call is answered. Each has a turn of a few messages, so one that floods
    // its connection delays the others by its turn only.
    for (std::size_t i = 0; i < impl.m_direct.size(); ++i) {
        DirectConnection& direct = *impl.m_direct[i];
        if (!direct.gone() && !direct.more && !impl.m_poll.ready(direct.socket()) &&
            !impl.m_poll.ready(direct.relayEnd()) && !impl.admissibleNow(direct)) {
            continue;
        }
        direct.more = impl.takeTurn(direct, impl.m_limits.messagesPerTurn);
    }
    // The bus carries every client that is not on a connection of its own: its turn is longer.
    ole::Status status = st::kOk;
    const unsigned busTurn = 4 * impl.m_limits.messagesPerTurn;
    unsigned handled = 0;
    impl.m_busMore = false;
    for (;;) {
        const int r = sd_bus_process(impl.m_bus.get(), nullptr);
        if (r < 0) {
            status = st::kDisconnected;
            break;
        }
        if (r == 0) {
            break;
        }
        if (++handled == busTurn) {
            impl.m_busMore = true;
            break;
        }
    }
    impl.reapDirect();
    impl.refreshWatches();
    return status;
}

bool Server::serveNext() {
    Impl& impl = *m_impl;
    if (impl.m_serving) {
        return false;
    }
    const std::string holder = impl.m_exclusiveCaller ? impl.m_exclusiveCaller() : std::string();
    std::optional<QueuedCall> call = impl.m_queue.next([&impl, &holder](const std::string& sender) {
        return (holder.empty() || sender == holder) && impl.mayServe(sender);
    });
    if (!call) {
        return false;
    }
    impl.m_serving = true;
    impl.m_currentCaller = call->sender;
    impl.serve(*call);
    impl.m_currentCaller.clear();
    impl.m_serving = false;
    return true;
}

ole::Status Server::pump() {
    const ole::Status status = processIo();
    while (serveNext()) {
    }
    return status;
}

} // namespace bus
