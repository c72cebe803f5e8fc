#pragma once
// Pieces shared by the client and server halves of bus/; not part of the public interface.

#include "bus/handle.h"
#include "ole/dispatch.h"
#include "ole/status.h"

#include <systemd/sd-bus.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <unordered_map>

namespace bus::detail {

// What the proxies of one server share: the connection their calls go over, and the member ids the
// server gave for each kind of object (its ids are fixed per kind, so a repeated member is not asked
// again).
struct Channel {
    Channel(sd_bus* connection, std::string serverName, bool isDirect)
        : bus(sd_bus_ref(connection)), destination(std::move(serverName)), direct(isDirect) {}
    ~Channel() {
        sd_bus_unref(bus);
        sd_bus_unref(foundOn);
    }
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // The destination of a call: none on a direct connection, where the peer is the server.
    const char* destinationOrNull() const { return destination.empty() ? nullptr : destination.c_str(); }

    sd_bus* bus;
    std::string destination; // the server's unique name on the bus; empty on a direct connection
    bool direct = false;
    bool closedHere = false;   // this process closed the direct connection (the services stopped)
    sd_bus* foundOn = nullptr; // a direct connection's: the bus the server was found on (one reference)
    std::unordered_map<std::string, std::unordered_map<std::u16string, ole::DispId>> idsByKind;
};

// The direct connection of this process to the server `owner` (a unique name on `bus` whose user was
// checked): the one made before while it is open, else a new one to the socket the server names
// (Direct1.Address), whose peer must run as this user. nullptr when the server offers none or it
// cannot be reached: the caller stays on the bus. Closed when the services stop.
std::shared_ptr<Channel> directChannel(sd_bus* bus, const std::string& owner);

// A proxy for the object at `path`, over `channel`, of the given kind (empty: not told).
ole::Status makeChannelProxy(std::shared_ptr<Channel> channel, std::string_view path, std::string kind,
                             ole::Dispatch** out);

// Sends `call` and waits without a time limit for its reply. kOk with the reply in *reply; a failing
// status for an error reply (then *reply holds it, for the caller to read the fields of our own
// errors) or a transport failure (then *reply is nullptr). While waiting only this call's reply is
// delivered to us: the connection has no other handlers on the client side. *sent (optional) tells
// whether the call left at all.
ole::Status callAndWait(sd_bus* bus, sd_bus_message* call, sd_bus_message** reply, bool* sent = nullptr);

// The (baq) string form; a null string and an empty one stay apart.
ole::Status appendWireString(sd_bus_message* m, const ole::OleChar* s);
ole::Status readWireString(sd_bus_message* m, ole::AutoString* out);

// The user a bus name's owner runs as, asked of the daemon (it reports the connecting process's
// effective id; /proc, through the augment flag, gives the effective id itself), and the owner's unique
// name when `uniqueName` is given. nullopt when the name has no owner or the daemon cannot say. Without
// `augment` the daemon's word alone: a process id of another machine names nothing in our /proc.
std::optional<uid_t> ownerUser(sd_bus* bus, const char* name, std::string* uniqueName = nullptr, bool augment = true);

// Whether the daemon sees this connection as another process than this one: the bus is reached through
// a forward (ssh -L of another machine's bus, so the daemon sees sshd there) or from another process
// namespace. *user is then the user it sees us as, the one whose calls the host gets.
bool seenFromAfar(sd_bus* bus, uid_t* user);

class SshLink;
// The ssh connection the services run through; nullptr when they run on this machine's bus.
SshLink* remoteLink();

} // namespace bus::detail
