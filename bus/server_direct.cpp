// The server's direct connections: listening once there is a running object, taking connections within
// the limits (bus/direct_limits.h), their turns, what they may send and be served, and their end.

#include "bus/proxy.h"
#include "bus/running.h"
#include "bus/server_impl.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>

namespace bus {

using serving::kDirectInterface;
using serving::kDirectVtable;
using serving::kDispatchVtable;
using serving::kRunningVtable;
using serving::monotonicMicroseconds;

// ---- direct connections -----------------------------------------------------------------------------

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

void Server::Impl::startListening() {
    if (m_listener) {
        return;
    }
    m_listener = DirectListener::open(std::getenv("XDG_RUNTIME_DIR"));
    if (!m_listener) {
        return;
    }
    if (sd_bus_add_object_vtable(m_bus.get(), m_addressSlot.out(), kRunningPath, kDirectInterface, kDirectVtable,
                                 this) < 0 ||
        sd_id128_randomize(&m_serverId) < 0) {
        m_addressSlot.reset();
        m_listener.reset();
        return;
    }
    rlimit descriptors{};
    m_connectionsAllowed = connectionsAllowed(m_limits, ::getrlimit(RLIMIT_NOFILE, &descriptors) == 0 &&
                                                                descriptors.rlim_cur != RLIM_INFINITY
                                                            ? static_cast<std::size_t>(descriptors.rlim_cur)
                                                            : m_limits.total + m_limits.reservedDescriptors);
    m_poll.watch(m_listener->fd(), EPOLLIN);
}

void Server::Impl::stopListening() {
    if (!m_listener) {
        return;
    }
    m_addressSlot.reset();
    m_poll.forget(m_listener->fd());
    m_listener.reset();
}

namespace serving {

std::uint64_t monotonicMicroseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

} // namespace serving

namespace {

constexpr std::uint64_t kListenerPauseMicroseconds = 1000000;

} // namespace

void Server::Impl::acceptPeers() {
    while (m_listener && !m_listenerPaused) {
        DirectListener::Accepted accepted = m_listener->accept(m_uid);
        if (accepted.outcome == DirectListener::Accepted::Outcome::kNoDescriptors) {
            pauseListener(accepted.error);
        }
        if (accepted.outcome != DirectListener::Accepted::Outcome::kConnection) {
            return;
        }
        if (!admit(accepted.pid)) {
            continue;
        }
        std::string name;
        if (const auto asked = m_askedBy.find(accepted.pid); asked != m_askedBy.end()) {
            name = asked->second;
            m_askedBy.erase(asked);
        }
        const bool taken = name.empty() || std::any_of(m_direct.begin(), m_direct.end(), [&](const auto& direct) {
                               return !direct->gone() && direct->name() == name;
                           });
        if (taken) {
            name = "direct." + std::to_string(m_nextAnonymous++);
        }
        if (const int error = addDirect(accepted.socket.release(), name, accepted.pid, !taken);
            error == EMFILE || error == ENFILE) {
            pauseListener(error);
        }
    }
}

bool Server::Impl::admit(pid_t pid) {
    std::size_t open = 0;
    std::size_t ofProcess = 0;
    for (const auto& direct : m_direct) {
        if (!direct->gone()) {
            ++open;
            ofProcess += direct->pid() == pid ? 1 : 0;
        }
    }
    const Admission admission = admitConnection(m_limits, m_connectionsAllowed, ofProcess, open);
    if (admission == Admission::kAdmitted) {
        m_refusing = false;
        return true;
    }
    if (!m_refusing) {
        log(refusalText(admission, m_limits, m_connectionsAllowed, pid));
        m_refusing = true;
    }
    return false;
}

void Server::Impl::pauseListener(int error) {
    m_poll.forget(m_listener->fd());
    m_listenerPaused = true;
    m_listenerResumeAt = monotonicMicroseconds() + kListenerPauseMicroseconds;
    log(std::string("the direct socket cannot take a connection now (") + std::strerror(error) +
        "): it waits until a connection closes or a second has passed");
}

void Server::Impl::resumeListener() {
    if (!m_listenerPaused || !m_listener) {
        return;
    }
    m_listenerPaused = false;
    m_poll.watch(m_listener->fd(), EPOLLIN);
}

void Server::Impl::log(const std::string& line) const {
    if (m_log) {
        m_log(line);
    }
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

int Server::Impl::onAddress(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<Impl*>(userdata);
    const char* sender = sd_bus_message_get_sender(m);
    sd_bus_creds* raw = nullptr;
    pid_t pid = 0;
    if (sender == nullptr || sd_bus_get_name_creds(sd_bus_message_get_bus(m), sender, SD_BUS_CREDS_PID, &raw) < 0 ||
        sd_bus_creds_get_pid(raw, &pid) < 0) {
        sd_bus_creds_unref(raw);
        return sd_bus_error_set(error, SD_BUS_ERROR_NOT_SUPPORTED, "The caller's process is not known");
    }
    sd_bus_creds_unref(raw);
    self->m_askedBy[pid] = sender;
    return sd_bus_reply_method_return(m, "s", self->m_listener->path().c_str());
}

} // namespace bus
