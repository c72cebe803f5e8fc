// The serving core's set-up and tear-down, and the public members of bus::Server (bus/server.h); the
// rest of the core is in the files bus/server_impl.h names.

#include "bus/server.h"

#include "bus/proxy.h"
#include "bus/running.h"
#include "bus/server_impl.h"

#include <cerrno>
#include <sys/epoll.h>
#include <unistd.h>

namespace bus {

namespace {

namespace st = ole::status;
using serving::kDispatchVtable;
using serving::kRunningVtable;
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
