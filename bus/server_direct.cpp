// The server's direct connections once taken: their objects, their turns, what they may send and be
// served, and what their end drops.

#include "bus/proxy.h"
#include "bus/running.h"
#include "bus/server_impl.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/epoll.h>

namespace bus {

using serving::kDispatchVtable;
using serving::kRunningVtable;

// Level-triggered: a connection is watched for writing only while something waits to be written.
// The poll set is changed only when that changes: once per reply that could not be written at once.
void Server::Impl::refreshWatches() {
    const int wanted = sd_bus_get_events(m_bus.get());
    m_poll.watch(sd_bus_get_fd(m_bus.get()), wanted > 0 && (wanted & POLLOUT) != 0 ? EPOLLIN | EPOLLOUT : EPOLLIN);
    for (const auto& direct : m_direct) {
        if (!direct->gone()) {
            m_poll.watch(direct->socket(), direct->socketEvents());
        }
    }
}

bool Server::Impl::outputWaiting() const {
    const int wanted = sd_bus_get_events(m_bus.get());
    return (wanted > 0 && (wanted & POLLOUT) != 0) ||
           std::any_of(m_direct.begin(), m_direct.end(),
                       [](const auto& direct) { return !direct->gone() && direct->outputWaiting(); });
}

bool Server::Impl::insideCallback() const {
    return sd_bus_get_current_message(m_bus.get()) != nullptr ||
           std::any_of(m_direct.begin(), m_direct.end(),
                       [](const auto& direct) { return sd_bus_get_current_message(direct->bus()) != nullptr; });
}

const char* Server::Impl::peerOf(sd_bus_message* m) const {
    sd_bus* bus = sd_bus_message_get_bus(m);
    if (bus == m_bus.get()) {
        return sd_bus_message_get_sender(m);
    }
    const auto direct = m_directByBus.find(bus);
    return direct != m_directByBus.end() ? direct->second->name().c_str() : nullptr;
}

bool Server::Impl::addObjectsTo(DirectConnection& direct) {
    sd_bus* bus = direct.bus();
    return sd_bus_add_filter(bus, direct.newSlot().out(), onFilter, this) >= 0 &&
           sd_bus_add_fallback_vtable(bus, direct.newSlot().out(), kObjectPathPrefix, kDispatchInterface,
                                      kDispatchVtable, findObject, this) >= 0 &&
           sd_bus_add_node_enumerator(bus, direct.newSlot().out(), kObjectPathPrefix, enumerateObjects, this) >= 0 &&
           sd_bus_add_object_vtable(bus, direct.newSlot().out(), kRunningPath, kRunningInterface, kRunningVtable,
                                    this) >= 0 &&
           (!m_eventsExported || addEventsTo(bus, direct.newSlot()));
}

int Server::Impl::addDirect(int fd, const std::string& name, pid_t pid, bool busPeersName) {
    int error = 0;
    std::unique_ptr<DirectConnection> direct =
        DirectConnection::make(fd, m_serverId, name, pid, m_limits.outputBytes, &error);
    if (!direct) {
        return error;
    }
    if (!addObjectsTo(*direct)) {
        return EPROTO;
    }
    direct->busPeersName = busPeersName;
    m_peers[name].allowed = true;
    m_table.addPeer(name);
    m_directByBus[direct->bus()] = direct.get();
    m_poll.watch(direct->socket(), EPOLLIN);
    m_poll.watch(direct->relayEnd(), EPOLLIN);
    m_direct.push_back(std::move(direct));
    return 0;
}

void Server::Impl::drainDirectOf(const char* name) {
    for (const auto& direct : m_direct) {
        if (direct->gone() || direct->name() != name || sd_bus_get_current_message(direct->bus()) != nullptr) {
            continue;
        }
        // Bounded too: a client that floods its connection cannot hold the bus's message here.
        direct->more = takeTurn(*direct, 16 * m_limits.messagesPerTurn);
    }
}

bool Server::Impl::takeTurn(DirectConnection& direct, unsigned messages) {
    return direct.takeTurn(messages, m_poll.hungUp(direct.socket()),
                           [&](std::size_t size) { return admitMessage(direct, size); });
}

bool Server::Impl::admitMessage(const DirectConnection& direct, std::size_t size) const {
    // Held: what every client has sent and not been served, in messages being read and calls waiting.
    std::size_t held = m_queue.bytes();
    for (const auto& other : m_direct) {
        held += other->gone() ? 0 : other->messageBytesHeld();
    }
    return bus::admitMessage(m_limits, size, m_queue.bytesOf(direct.name()), m_queue.limits().bytes, held);
}

bool Server::Impl::admissibleNow(const DirectConnection& direct) const {
    const std::size_t size = direct.nextMessageSize();
    return size != 0 && !direct.outputFull() && admitMessage(direct, size);
}

bool Server::Impl::mayServe(const std::string& sender) const {
    return std::none_of(m_direct.begin(), m_direct.end(), [&](const auto& direct) {
        return !direct->gone() && direct->name() == sender && direct->outputFull();
    });
}

void Server::Impl::reapDirect() {
    std::vector<std::unique_ptr<DirectConnection>> gone;
    for (auto it = m_direct.begin(); it != m_direct.end();) {
        if ((*it)->gone()) {
            gone.push_back(std::move(*it));
            it = m_direct.erase(it);
        } else {
            ++it;
        }
    }
    if (!gone.empty()) {
        resumeListener();
    }
    for (auto& direct : gone) {
        m_poll.forget(direct->socket());
        m_poll.forget(direct->relayEnd());
        m_directByBus.erase(direct->bus());
        // A connection of its own is its client: its end is the same as leaving the bus. One under a
        // bus peer's name is only that peer's other way in.
        if (direct->busPeersName && m_peers.count(direct->name()) != 0) {
            dropWhatItTook(*direct);
        } else {
            peerGone(direct->name());
        }
        // A call being served keeps its message, and with it the connection object, until it is answered.
        direct.reset();
    }
}

void Server::Impl::dropWhatItTook(const DirectConnection& direct) {
    for (const auto& [id, count] : direct.taken()) {
        for (std::uint32_t i = 0; i < count && m_table.dropReference(direct.name(), id); ++i) {
        }
    }
    // Their answers would go nowhere; the peer's calls on the bus wait on.
    m_queue.dropCalls(direct.name(), [bus = direct.bus()](const QueuedCall& call) {
        return sd_bus_message_get_bus(call.message.get()) == bus;
    });
}

DirectConnection* Server::Impl::directOf(sd_bus_message* m) const {
    const auto direct = m_directByBus.find(sd_bus_message_get_bus(m));
    return direct != m_directByBus.end() ? direct->second : nullptr;
}

void Server::Impl::giveReference(const std::string& peer, std::uint64_t id, sd_bus_message* m) {
    m_table.addReference(peer, id);
    if (DirectConnection* direct = directOf(m); direct != nullptr && m_table.hasPeer(peer)) {
        direct->tookReference(id);
    }
}

} // namespace bus
