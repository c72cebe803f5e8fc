#include "bus/services.h"

#include "bus/internal.h"
#include "bus/running.h"

#include <systemd/sd-bus.h>

#include <cstring>
#include <map>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace bus {

namespace {

sd_bus* g_bus = nullptr;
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
    sd_bus* direct = path.empty() ? nullptr : connectDirect(path);
    if (direct == nullptr) {
        return nullptr;
    }
    auto channel = std::make_shared<Channel>(direct, std::string(), true);
    sd_bus_unref(direct);
    channel->foundOn = sd_bus_ref(bus);
    g_direct[owner] = channel;
    return channel;
}

} // namespace detail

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
}

sd_bus* servicesBus() { return g_bus; }

} // namespace bus
