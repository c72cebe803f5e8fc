#pragma once
// The running-object table, client side: a running server of a class owns the bus name
// org.drawlink.Running.C<the class id's 32 hex digits, upper case> and answers
// org.drawlink.Running1.GetObject(s classId) -> o at /org/drawlink/running (see bus/server.h for the
// server side). Asking never starts a server: the call is sent without auto-start.

#include "ole/dispatch.h"
#include "ole/guid.h"
#include "ole/status.h"

#include <chrono>
#include <string>

namespace bus {

inline constexpr const char* kRunningPath = "/org/drawlink/running";
inline constexpr const char* kRunningInterface = "org.drawlink.Running1";

// "org.drawlink.Running.C6D1B2F4A3C8E4E579A0B5F2D7C1E8B43" for kDrawhostClassId.
std::string runningObjectName(const ole::Guid& classId);

// The running object of the class as a basic interface (a proxy holding one remote reference). It is
// found on the bus; then, where the owner offers one (and directPathWanted()), the proxy and every
// object reached from it talk to the owner over a direct connection of this process.
// kOperationUnavailable when no process owns the name or the owner has no object of that class;
// kNotInitialized when the services are not started; transport failures as in bus/proxy.h.
ole::Status getActiveObject(const ole::Guid& classId, ole::Unknown** object);

// Whether the attach moves the client's calls to a direct connection with the host when the host
// offers one: yes unless DRAWLINK_DIRECT is "0" (then every call goes through the bus daemon).
bool directPathWanted();

// Waits until some process owns the running-object name of the class on the session bus, on a
// connection of its own (the services need not be started). kOk once it is owned (at once when it is
// already), kTimeout when `limit` runs out first, kDisconnected when there is no bus or it goes away.
// Only the daemon's own NameOwnerChanged counts: no client can make it end early.
ole::Status waitForRunningObject(const ole::Guid& classId, std::chrono::microseconds limit);

} // namespace bus
