#pragma once
// One ssh connection of this process (a control master of its own) and the unix sockets it forwards
// from the other machine into a private folder here; see bus/remote.h. Every ssh is started from an
// argv, never through a shell; the one text the remote shell reads is fixed but for a checked ProgID
// or a checked path.

#include "bus/remote.h"
#include "ole/guid.h"
#include "ole/status.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace bus::detail {

class SshLink {
public:
    // The folder made, the master started and connected, the remote user's id and session bus address
    // asked. nullptr and *status otherwise (kInvalidArgument for a destination or option ssh could
    // misread, before anything is started; kServerUnavailable when ssh fails), nothing left behind.
    static std::unique_ptr<SshLink> open(const RemoteTarget& target, ole::Status* status);
    // Ends ssh (SIGTERM, then SIGKILL after 5 s; reaped) and removes the folder.
    ~SshLink();
    SshLink(const SshLink&) = delete;
    SshLink& operator=(const SshLink&) = delete;

    uid_t remoteUser() const { return m_remoteUser; }
    const std::string& busAddress() const { return m_busAddress; }
    const std::string& folder() const { return m_folder; }
    pid_t master() const { return m_master; }

    // The remote user's registration of `progId` by the registry's rules there: kOk and *classId, or
    // kInvalidClassString (no file, a broken one, an invalid ProgID); kServerUnavailable when the
    // command could not run.
    ole::Status classId(std::string_view progId, ole::Guid* classId);
    // The local path (folder/`name`) at which ssh now forwards the remote socket `remotePath`; empty
    // when the path has characters ssh's forward form cannot carry, or ssh refuses.
    std::string forward(const std::string& name, const std::string& remotePath);
    // Whether the remote path is a socket (not a link) owned by the remote user.
    bool remoteSocketIsTheUsers(const std::string& remotePath);
    // A blocking socket connected to the forwarded `localPath`: only a socket of this user in the
    // folder, and only when its listener is our master (SO_PEERCRED, before a byte is written); -1
    // otherwise.
    int connect(const std::string& localPath) const;
    // Whether ssh has ended, given up to `wait` to do so.
    bool ended(std::chrono::milliseconds wait);

private:
    SshLink() = default;
    ole::Status start(const RemoteTarget& target);
    // What the command printed, when ssh ran it over the connection and it succeeded.
    std::optional<std::string> run(const std::vector<std::string>& tail);

    std::vector<std::string> m_base; // the ssh program, its leading arguments, every -o option
    std::string m_destination;
    std::string m_folder;
    pid_t m_master = -1;
    bool m_reaped = false;
    uid_t m_remoteUser = 0;
    std::string m_busAddress;
};

// The path forms ssh's "LOCAL:REMOTE" forward can carry (it has no escape for ':'): absolute, of
// [A-Za-z0-9/._+-], at most 200 characters.
bool isForwardablePath(std::string_view path);

} // namespace bus::detail
