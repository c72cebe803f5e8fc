#pragma once
// A host on another machine, reached through OpenSSH: the services' connection goes to the remote
// user's session bus, forwarded by one ssh connection of this process (its control master) into a
// fresh folder of mode 0700 here, and the direct path goes over the same connection. No transport and
// no authentication of our own: ssh does both, with the user's own configuration, keys and agent.
//
// After startRemoteServices the client works as locally: attachRunningObject reads the class
// registration of the remote user (over the connection), the running object's owner must run as the
// remote user, and stopServices ends ssh and removes the folder. docs/clients.md has the steps.

#include "ole/status.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bus {

struct RemoteTarget {
    std::string destination;             // [user@]host, or a host name of the user's ssh configuration
    std::vector<std::string> sshOptions; // each passed as -o OPTION, before ours (ssh keeps the first)
};

// [user@]host with user [A-Za-z0-9._][A-Za-z0-9._-]* and host a name, an IPv4 or IPv6 address (a zone
// after '%'; in brackets or not): never an option, a blank or a character a shell would read.
bool isValidSshDestination(std::string_view destination);
// KEYWORD=VALUE or "KEYWORD VALUE" on one line, the keyword a letter then letters and digits.
bool isValidSshOption(std::string_view option);

// The ssh program and its fixed leading arguments: `setting` ($DRAWLINK_SSH) split at blanks (no
// quoting, nothing expanded), {"ssh"} when it is unset or blank.
std::vector<std::string> sshCommand(const char* setting);

// The socket of the first unix:path= entry of a D-Bus address (its %XX escapes undone); nullopt when
// it has none (tcp, abstract sockets) or its escapes are broken.
std::optional<std::string> busSocketPath(std::string_view address);

// Starts the services (bus/services.h) on the session bus of the user at `target`, through ssh:
// $DRAWLINK_SSH (default ssh), then the target's options, then BatchMode, ExitOnForwardFailure,
// ServerAliveInterval=3 and ServerAliveCountMax=3 (a cut link ends ssh, and the waiting call fails
// with kDisconnected, in 9 to 12 s). kInvalidArgument for a destination or option that is not valid
// (no ssh is started); kServerUnavailable when ssh cannot connect or forward, or the remote bus is
// not at a unix:path= address; kFalse when the services run already. Nothing is left behind on failure.
ole::Status startRemoteServices(const RemoteTarget& target);

// Whether the services run through ssh.
bool servicesAreRemote();

} // namespace bus
