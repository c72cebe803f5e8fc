#pragma once
// The direct socket's listening end and the hygiene of its folders. Each host listens in a folder of
// its own, `drawlink-host.<pid>.XXXXXX` (mode 0700, so only this user reaches the socket `peer` in it)
// under the user's runtime folder, and removes both when it stops. A host that was killed leaves its
// folder behind; the next one to listen removes every such folder of this user whose process is gone.
//
// What a connection may then do is the server's business (bus/direct_limits.h, bus/server.h); the
// listener only says who connected, by the kernel's word, and refuses processes of other users before
// a byte is read.

#include "bus/descriptor.h"

#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace bus {

class DirectListener {
public:
    static constexpr std::string_view kFolderPrefix = "drawlink-host.";

    // Removes the stale folders under `runtime`, then listens in a new folder there. nullptr when
    // `runtime` is missing or not absolute, or anything on the way fails (nothing is left behind then).
    static std::unique_ptr<DirectListener> open(const char* runtime);
    // Closes the socket and removes it and its folder.
    ~DirectListener();
    DirectListener(const DirectListener&) = delete;
    DirectListener& operator=(const DirectListener&) = delete;

    int fd() const { return m_socket.get(); }
    // The socket's path, which clients are told.
    const std::string& path() const { return m_path; }
    const std::string& folder() const { return m_folder; }

    struct Accepted {
        enum class Outcome {
            kConnection,    // `socket` is a connection of a process of the user, `pid`
            kNone,          // nothing waits (or accept failed for a reason of its own)
            kNoDescriptors, // the process or the system has no descriptor for it: `error` says which
        };
        Outcome outcome = Outcome::kNone;
        Descriptor socket; // non-blocking
        pid_t pid = 0;
        int error = 0;
    };
    // The next waiting connection of a process that runs as `user`; those of other users are closed
    // on the way, unread.
    Accepted accept(uid_t user);

private:
    DirectListener(Descriptor socket, std::string folder, std::string path)
        : m_socket(std::move(socket)), m_folder(std::move(folder)), m_path(std::move(path)) {}

    Descriptor m_socket;
    std::string m_folder;
    std::string m_path;
};

// Removes each folder of this user under `runtime` whose name is a listener's and whose process is
// gone, with its socket. A folder of a live process is left alone (it may be being made), and so is
// one that holds anything else.
void removeStaleSocketFolders(const std::string& runtime);

} // namespace bus
