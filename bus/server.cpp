// The serving core's set-up and tear-down, and the public members of bus::Server (bus/server.h); the
// rest of the core is in the files bus/server_impl.h names.

#include "bus/server.h"

#include "bus/proxy.h"
#include "bus/running.h"
#include "bus/server_impl.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

namespace bus {

namespace {

namespace st = ole::status;
using serving::kDispatchVtable;
using serving::kRunningVtable;
using serving::monotonicMicroseconds;
using serving::pathOfId;

} // namespace

// ---- set-up and tear-down ---------------------------------------------------------------------------

ole::Status Server::Impl::setUp() {
    if (m_poll.fd() < 0) {
        return st::kOutOfMemory;
    }
    m_poll.watch(sd_bus_get_fd(m_bus.get()), EPOLLIN);
    if (sd_bus_add_filter(m_bus.get(), m_filterSlot.out(), onFilter, this) < 0 ||
        sd_bus_add_fallback_vtable(m_bus.get(), m_objectSlot.out(), kObjectPathPrefix, kDispatchInterface,
                                   kDispatchVtable, findObject, this) < 0 ||
        sd_bus_add_node_enumerator(m_bus.get(), m_enumeratorSlot.out(), kObjectPathPrefix, enumerateObjects, this) <
            0) {
        return st::kFail;
    }
    // One match for every peer: installed before any peer can call, and waited for, so no departure
    // of a peer we know can be missed. (sd_bus_track would add a match and a blocking lookup per peer.)
    if (sd_bus_add_match(m_bus.get(), m_matchSlot.out(),
                         "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                         "interface='org.freedesktop.DBus',member='NameOwnerChanged'",
                         onNameOwnerChanged, this) < 0) {
        return st::kDisconnected;
    }
    return st::kOk;
}

Server::Impl::~Impl() {
    for (auto& [name, id] : m_running) {
        sd_bus_release_name(m_bus.get(), runningObjectName(*ole::parseGuid(name)).c_str());
    }
    stopListening();
    // The host is going: nobody is told of the peers that go with it.
    m_peerGoneHandler = nullptr;
    for (auto& direct : m_direct) {
        direct->markGone();
    }
    m_queue = CallQueue();
    reapDirect();
    // No callback may reach the tables once they start to go: the slots first.
    m_controls.clear();
    m_runningSlot.reset();
    m_matchSlot.reset();
    m_enumeratorSlot.reset();
    m_objectSlot.reset();
    m_filterSlot.reset();
    m_queue = CallQueue();
    sd_bus_flush(m_bus.get());
}

// ---- Server -----------------------------------------------------------------------------------------

Server::Server(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
Server::~Server() = default;

ole::Status Server::create(sd_bus* bus, std::unique_ptr<Server>* out) {
    if (out == nullptr) {
        return st::kPointer;
    }
    out->reset();
    if (bus == nullptr) {
        return st::kNotInitialized;
    }
    auto impl = std::make_unique<Impl>(bus);
    const ole::Status status = impl->setUp();
    if (ole::failed(status)) {
        return status;
    }
    out->reset(new Server(std::move(impl)));
    return st::kOk;
}

ole::Status Server::requestName(std::string_view name) {
    const int r = sd_bus_request_name(m_impl->m_bus.get(), std::string(name).c_str(), 0);
    if (r == -EEXIST) {
        return st::kAccessDenied;
    }
    return r < 0 ? (r == -EINVAL ? st::kInvalidArgument : st::kDisconnected) : st::kOk;
}

ole::Status Server::releaseName(std::string_view name) {
    const int r = sd_bus_release_name(m_impl->m_bus.get(), std::string(name).c_str());
    return r < 0 ? (r == -EINVAL ? st::kInvalidArgument : st::kDisconnected) : st::kOk;
}

ole::Status Server::registerActiveObject(const ole::Guid& classId, ole::Dispatch* object) {
    if (object == nullptr) {
        return st::kPointer;
    }
    const std::string key = ole::toString(classId);
    if (m_impl->m_running.count(key) != 0) {
        return st::kInvalidArgument;
    }
    if (!m_impl->m_runningSlot &&
        sd_bus_add_object_vtable(m_impl->m_bus.get(), m_impl->m_runningSlot.out(), kRunningPath, kRunningInterface,
                                 kRunningVtable, m_impl.get()) < 0) {
        return st::kFail;
    }
    // Clients that find the running object may then ask for a connection of their own.
    m_impl->startListening();
    const std::uint64_t id = m_impl->m_table.exportObject(object);
    m_impl->m_table.pin(id);
    m_impl->m_running[key] = id;
    const ole::Status status = requestName(runningObjectName(classId));
    if (ole::failed(status)) {
        m_impl->m_running.erase(key);
        m_impl->m_table.unpin(id);
        m_impl->m_table.dropIfUnused(id);
    }
    return status;
}

ole::Status Server::revokeActiveObject(const ole::Guid& classId) {
    const auto it = m_impl->m_running.find(ole::toString(classId));
    if (it == m_impl->m_running.end()) {
        return st::kInvalidArgument;
    }
    const std::uint64_t id = it->second;
    m_impl->m_running.erase(it);
    const ole::Status status = releaseName(runningObjectName(classId));
    // Peers that hold the object keep it; it only stops being the running one.
    m_impl->m_table.unpin(id);
    m_impl->m_table.dropIfUnused(id);
    return status;
}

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

bool Server::serving() const { return m_impl->m_serving; }
std::size_t Server::queuedCalls() const { return m_impl->m_queue.size(); }
const std::string& Server::currentCaller() const { return m_impl->m_currentCaller; }

void Server::setKindSource(std::function<std::string(ole::Dispatch*)> kindOf) { m_impl->m_kindOf = std::move(kindOf); }

void Server::setTypeSource(std::function<const ole::TypeDescription*(ole::Dispatch*)> typeOf) {
    m_impl->m_typeOf = std::move(typeOf);
}

void Server::setExclusiveCaller(std::function<std::string()> holder) { m_impl->m_exclusiveCaller = std::move(holder); }

void Server::setLogHandler(std::function<void(const std::string&)> handler) { m_impl->m_log = std::move(handler); }

void Server::setPeerGoneHandler(std::function<void(const std::string&)> handler) {
    m_impl->m_peerGoneHandler = std::move(handler);
}

std::string Server::pathOf(ole::Dispatch* object) const {
    const ObjectTable::Id id = m_impl->m_table.idOf(object);
    return id == 0 ? std::string{} : pathOfId(id);
}

std::size_t Server::exportedObjects() const { return m_impl->m_table.size(); }

std::uint32_t Server::referencesHeldBy(std::string_view peer) const { return m_impl->m_table.referencesHeldBy(peer); }

std::size_t Server::knownPeers() const { return m_impl->m_peers.size(); }

} // namespace bus
