#pragma once
// Client-side proxies: an ole::Dispatch that stands for one remote reference to an object of another
// process, carried over the session bus (the wire form is in bus/wire.h).
//
// - getIDsOfNames and invoke are blocking calls with an infinite timeout; while one waits, the thread
//   runs no callbacks of its own (the connection is the services' one and has none).
// - By-reference arguments come back in the reply and are written into the caller's variables; what a
//   variable held before is released (a string freed, an array destroyed, an object released).
// - A host exception comes back as kException with the ExcepInfo filled in (status, source,
//   description, help file, help context); any other failing status is returned as it came. *result is
//   Empty after any failure.
// - Transport failures become statuses, never hangs: the server gone before the call ->
//   kServerUnavailable; the server gone during the call, the object no longer exported, or this
//   connection closed -> kDisconnected; a bus reply timeout set by the user's bus configuration ->
//   kTimeout; the call refused by the server's peer check -> kAccessDenied.
// - Each object path in a reply becomes a new proxy owning one reference. The last release() of a
//   proxy sends Release without waiting for a reply and ignores its failure, so it never blocks.
// - Object arguments must be proxies of the same server (or empty); a local object cannot be passed.

#include "ole/dispatch.h"
#include "ole/status.h"

#include <string>
#include <string_view>

struct sd_bus;

namespace bus {

inline constexpr const char* kDispatchInterface = "org.drawlink.Dispatch1";
inline constexpr const char* kObjectPathPrefix = "/org/drawlink/obj";

// A proxy for the object at `path` of the peer `destination` (a unique name such as ":1.42"), taking
// over one reference that the peer already counted for this connection. The proxy keeps the
// connection alive. kInvalidArgument for a null bus or a malformed name or path.
ole::Status makeProxy(sd_bus* bus, std::string_view destination, std::string_view path, ole::Dispatch** out);

// Where a proxy points; false for any object that is not a proxy. The destination is empty for a
// proxy on a direct connection.
bool proxyAddress(ole::Unknown* object, std::string* destination, std::string* path);
// Whether a proxy's calls go over a direct connection to its server rather than through the bus.
bool proxyIsDirect(ole::Unknown* object);
// The connection a proxy's calls go over (the direct one, or the services' bus), for a bare round trip
// beside its calls (org.freedesktop.DBus.Peer.Ping to proxyAddress's destination, none when direct);
// nullptr for any object that is not a proxy. The proxy keeps it alive.
sd_bus* proxyConnection(ole::Unknown* object);

// From now on a call that waits for its reply stops waiting when a signal interrupts the wait, and
// fails with kDisconnected: the process has been asked to end and must not wait for a host that is
// waiting for a person. One lock-free store: safe in a signal handler. There is no way back.
void abandonWaitsOnSignal() noexcept;

} // namespace bus
