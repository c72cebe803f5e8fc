// The server's peers: every message on the bus checked against this process's user (the daemon's
// word, asked once per peer, bus/credentials.cpp), and a peer's departure, which drops what it held.

#include "bus/internal.h"
#include "bus/server_impl.h"

#include <cstring>

namespace bus {

using serving::kBusDaemonName;

Server::Impl::PeerCheck Server::Impl::checkPeer(const char* sender) {
    // Unique names are never reused on a bus, so one answer per peer holds for its whole life.
    const auto known = m_peers.find(sender);
    if (known != m_peers.end()) {
        return known->second.allowed ? PeerCheck::kAllowed : PeerCheck::kRefused;
    }
    const std::optional<uid_t> user = detail::ownerUser(m_bus.get(), sender);
    if (!user) {
        return PeerCheck::kUnknown;
    }
    const bool allowed = *user == m_uid;
    m_peers[sender].allowed = allowed;
    if (allowed) {
        m_table.addPeer(sender);
    }
    return allowed ? PeerCheck::kAllowed : PeerCheck::kRefused;
}

void Server::Impl::peerGone(const std::string& name) {
    const auto it = m_peers.find(name);
    if (it == m_peers.end()) {
        return;
    }
    const bool called = it->second.called;
    m_peers.erase(it);
    m_eventSubscribers.erase(name);
    for (auto& direct : m_direct) {
        if (direct->name() == name) {
            direct->markGone(); // closed once processing is done (we may be inside its callback)
        }
    }
    std::erase_if(m_askedBy, [&](const auto& asked) { return asked.second == name; });
    // Its queued calls would be answered to no one; a call being served finishes and its reply is lost.
    m_queue.dropSender(name);
    const bool heldAny = m_table.removePeer(name);
    if ((called || heldAny) && m_peerGoneHandler) {
        m_peerGoneHandler(name);
    }
}

int Server::Impl::onFilter(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
    auto* self = static_cast<Impl*>(userdata);
    // A direct connection's user was checked by the kernel when it was accepted.
    if (sd_bus_message_get_bus(m) != self->m_bus.get()) {
        return 0;
    }
    // Every message is checked, not only calls: a unicast signal reaches our handlers too. The bus
    // daemon writes each message's sender itself, so no client can pose as the daemon.
    const char* sender = sd_bus_message_get_sender(m);
    if (sender != nullptr && std::strcmp(sender, kBusDaemonName) == 0) {
        return 0;
    }
    const PeerCheck check = sender != nullptr ? self->checkPeer(sender) : PeerCheck::kRefused;
    if (check == PeerCheck::kAllowed) {
        if (!self->m_direct.empty()) {
            self->drainDirectOf(sender);
        }
        return 0;
    }
    if (check == PeerCheck::kUnknown) {
        if (sd_bus_message_is_method_call(m, nullptr, nullptr) > 0) {
            sd_bus_reply_method_errorf(m, SD_BUS_ERROR_LIMITS_EXCEEDED,
                                       "This server cannot check the caller's user now; call again");
        }
        return 1;
    }
    if (sd_bus_message_is_method_call(m, nullptr, nullptr) > 0) {
        sd_bus_reply_method_errorf(m, SD_BUS_ERROR_ACCESS_DENIED, "Only processes of user %u may call this server",
                                   static_cast<unsigned>(self->m_uid));
    }
    return 1;
}

int Server::Impl::onNameOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
    auto* self = static_cast<Impl*>(userdata);
    // sd-bus cannot match a well-known sender name (it does not know who owns it), so the match rule
    // alone lets any client's unicast NameOwnerChanged through: only the daemon's own is believed.
    const char* sender = sd_bus_message_get_sender(m);
    if (sender == nullptr || std::strcmp(sender, kBusDaemonName) != 0) {
        return 0;
    }
    const char* name = nullptr;
    const char* oldOwner = nullptr;
    const char* newOwner = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &oldOwner, &newOwner) < 0) {
        return 0;
    }
    if (name[0] == ':' && newOwner[0] == '\0') {
        self->peerGone(name);
    }
    // Other handlers may want the signal too.
    return 0;
}

} // namespace bus
