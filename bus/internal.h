#pragma once
// Pieces shared by the client and server halves of bus/; not part of the public interface.

#include "bus/handle.h"
#include "ole/dispatch.h"
#include "ole/status.h"

#include <systemd/sd-bus.h>

#include <optional>
#include <string>
#include <sys/types.h>

namespace bus::detail {

// Sends `call` and waits without a time limit for its reply. kOk with the reply in *reply; a failing
// status for an error reply (then *reply holds it, for the caller to read the fields of our own
// errors) or a transport failure (then *reply is nullptr). While waiting only this call's reply is
// delivered to us: the connection has no other handlers on the client side.
ole::Status callAndWait(sd_bus* bus, sd_bus_message* call, sd_bus_message** reply);

// The (baq) string form; a null string and an empty one stay apart.
ole::Status appendWireString(sd_bus_message* m, const ole::OleChar* s);
ole::Status readWireString(sd_bus_message* m, ole::AutoString* out);

// The user a bus name's owner runs as, asked of the daemon (it reports the connecting process's
// effective id; /proc, through the augment flag, gives the effective id itself), and the owner's unique
// name when `uniqueName` is given. nullopt when the name has no owner or the daemon cannot say.
std::optional<uid_t> ownerUser(sd_bus* bus, const char* name, std::string* uniqueName = nullptr);

} // namespace bus::detail
