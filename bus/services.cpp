#include "bus/services.h"

#include "bus/internal.h"
#include "bus/remote.h"
#include "bus/running.h"
#include "bus/ssh_link.h"

#include <systemd/sd-bus.h>

#include <cstring>
#include <map>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace bus {

namespace {

sd_bus* g_bus = nullptr;
// The ssh connection the services run through, when they do.
std::unique_ptr<detail::SshLink> g_remote;
// The direct connections, by the server's unique name on the bus.
std::map<std::string, std::shared_ptr<detail::Channel>> g_direct;

// Where the server's socket is; empty when it offers none.
std::string askSocketPath(sd_bus* bus, const std::string& owner) {
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_method_call(bus, &raw, owner.c_str(), kRunningPath, "org.drawlink.Direct1", "Address") < 0) {
        return {};
    }
    Message call(raw);
    sd_bus_message_set_auto_start(call.get(), 0);
    sd_bus_message* rawReply = nullptr;
    const ole::Status status = detail::callAndWait(bus, call.get(), &rawReply);
    Message reply(rawReply);
    const char* path = nullptr;
    if (ole::failed(status) || sd_bus_message_read_basic(reply.get(), 's', &path) <= 0 || path[0] != '/') {
        return {};
    }
    return path;
}

// A started peer-to-peer connection over the connected socket `fd` (taken over); nullptr otherwise.
sd_bus* startDirect(int fd) {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) {
        ::close(fd);
        return nullptr;
    }
    if (sd_bus_set_fd(bus, fd, fd) < 0) {
        ::close(fd);
        sd_bus_unref(bus);
        return nullptr;
    }
    if (sd_bus_set_description(bus, "drawlink-direct") < 0 || sd_bus_start(bus) < 0) {
        sd_bus_close_unref(bus);
        return nullptr;
    }
    return bus;
}

// The host's socket on the other machine, forwarded over our ssh connection: only a socket of the
// remote user there (whom the host checks our sshd to be), and here only our ssh's.
sd_bus* connectForwarded(detail::SshLink& link, const std::string& remotePath) {
    if (!link.remoteSocketIsTheUsers(remotePath)) {
        return nullptr;
    }
    const std::string local = link.forward("direct", remotePath);
    const int fd = local.empty() ? -1 : link.connect(local);
    return fd < 0 ? nullptr : startDirect(fd);
}

// A started connection over the socket at `path`, whose other end runs as this user; nullptr otherwise.
sd_bus* connectDirect(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        return nullptr;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return nullptr;
    }
    ucred peer{};
    socklen_t size = sizeof peer;
    // The name's owner was checked on the bus; the socket's listener is checked here, by the kernel.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0 ||
        ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) < 0 || size != sizeof peer || peer.uid != ::geteuid()) {
        ::close(fd);
        return nullptr;
    }
    return startDirect(fd);
}

} // namespace

namespace detail {

std::shared_ptr<Channel> directChannel(sd_bus* bus, const std::string& owner) {
    const auto known = g_direct.find(owner);
    if (known != g_direct.end()) {
        if (sd_bus_is_open(known->second->bus) > 0) {
            return known->second;
        }
        g_direct.erase(known);
    }
    const std::string path = askSocketPath(bus, owner);
    sd_bus* direct = nullptr;
    if (!path.empty()) {
        direct = g_remote ? connectForwarded(*g_remote, path) : connectDirect(path);
    }
    if (direct == nullptr) {
        return nullptr;
    }
    auto channel = std::make_shared<Channel>(direct, std::string(), true);
    sd_bus_unref(direct);
    channel->foundOn = sd_bus_ref(bus);
    g_direct[owner] = channel;
    return channel;
}

SshLink* remoteLink() { return g_remote.get(); }

} // namespace detail

ole::Status startRemoteServices(const RemoteTarget& target) {
    if (g_bus != nullptr) {
        return ole::status::kFalse;
    }
    ole::Status status = ole::status::kOk;
    auto link = detail::SshLink::open(target, &status);
    if (!link) {
        return status;
    }
    const auto remoteBus = busSocketPath(link->busAddress());
    const std::string local = remoteBus ? link->forward("bus", *remoteBus) : std::string();
    const int fd = local.empty() ? -1 : link->connect(local);
    if (fd < 0) {
        return ole::status::kServerUnavailable;
    }
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) {
        ::close(fd);
        return ole::status::kServerUnavailable;
    }
    if (sd_bus_set_fd(bus, fd, fd) < 0) {
        ::close(fd);
        sd_bus_unref(bus);
        return ole::status::kServerUnavailable;
    }
    // sd-bus's EXTERNAL names no user of ours: the daemon there takes the one its kernel names, the
    // remote user's sshd. As in startServices, the unique name waits for the daemon's welcome.
    const char* unique = nullptr;
    if (sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_set_description(bus, "drawlink") < 0 || sd_bus_start(bus) < 0 ||
        sd_bus_get_unique_name(bus, &unique) < 0) {
        sd_bus_close_unref(bus);
        return ole::status::kServerUnavailable;
    }
    g_bus = bus;
    g_remote = std::move(link);
    return ole::status::kOk;
}

bool servicesAreRemote() { return g_remote != nullptr; }

ole::Status startServices() {
    if (g_bus != nullptr) {
        return ole::status::kFalse;
    }
    sd_bus* bus = nullptr;
    if (sd_bus_open_user_with_description(&bus, "drawlink") < 0) {
        return ole::status::kServerUnavailable;
    }
    // Opening only starts the handshake; asking for our unique name waits for the bus to accept us, so
    // a dead address is found here and not at the first call.
    const char* unique = nullptr;
    if (sd_bus_get_unique_name(bus, &unique) < 0) {
        sd_bus_close_unref(bus);
        return ole::status::kServerUnavailable;
    }
    g_bus = bus;
    return ole::status::kOk;
}

void stopServices() {
    if (g_bus == nullptr) {
        return;
    }
    // No flush: a Release still waiting to be written is dropped, and the server's peer tracking drops
    // all of our references when we leave anyway. Proxies hold their own reference to the object.
    for (auto& [owner, channel] : g_direct) {
        channel->closedHere = true;
        sd_bus_close(channel->bus);
    }
    g_direct.clear();
    sd_bus_close(g_bus);
    sd_bus_unref(g_bus);
    g_bus = nullptr;
    g_remote.reset(); // ends ssh, removes its folder
}

sd_bus* servicesBus() { return g_bus; }

} // namespace bus
