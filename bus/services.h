#pragma once
// The automation services of this platform: one connection to the D-Bus session bus, opened at start
// and closed at exit, in place of the system's initialise/uninitialise.
//
// The connection belongs to the thread that started the services; every proxy call and every server
// object of the process uses it from that thread.

#include "ole/status.h"

struct sd_bus;

namespace bus {

// Connects to the session bus ($DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus). Returns the
// status of the attempt; the caller may ignore it: a failure is remembered, and later calls that need
// the bus (the attach, a server) fail with kNotInitialized. Starting twice keeps the first connection
// and returns kFalse.
ole::Status startServices();

// Leaves the bus without waiting for anything: queued Release messages that the daemon has not read
// yet are dropped, which the server treats like a disconnect (it drops all of this peer's references).
// Proxies that outlive the services keep working as disconnected objects. Safe to call when the start
// failed or never happened.
void stopServices();

// The services' connection, or nullptr when they are not started (or the start failed).
sd_bus* servicesBus();

} // namespace bus
