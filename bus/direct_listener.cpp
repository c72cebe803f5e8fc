#include "bus/direct_listener.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace bus {

// Folders of hosts that died without removing theirs (killed, crashed): each name carries its host's
// process id, and a folder of this user whose process is gone is removed with its socket. A folder
// being made by a live host has a live process, so it is left alone.
void removeStaleSocketFolders(const std::string& runtime) {
    constexpr std::string_view kPrefix = DirectListener::kFolderPrefix;
    DIR* dir = ::opendir(runtime.c_str());
    if (dir == nullptr) {
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name.substr(0, kPrefix.size()) != kPrefix) {
            continue;
        }
        const std::string_view rest = name.substr(kPrefix.size());
        pid_t pid = 0;
        const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
        if (error != std::errc() || end == rest.data() || *end != '.' || pid <= 0) {
            continue;
        }
        const std::string folder = runtime + "/" + std::string(name);
        struct stat info {};
        if (::lstat(folder.c_str(), &info) < 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
            continue;
        }
        if (::kill(pid, 0) == 0 || errno != ESRCH) {
            continue;
        }
        ::unlink((folder + "/peer").c_str());
        ::rmdir(folder.c_str());
    }
    ::closedir(dir);
}

std::unique_ptr<DirectListener> DirectListener::open(const char* runtime) {
    // A folder of our own (mode 0700) in the user's runtime folder: only this user can reach the socket,
    // and the peer's user is checked again on accept. Without a runtime folder clients stay on the bus.
    if (runtime == nullptr || runtime[0] != '/') {
        return nullptr;
    }
    removeStaleSocketFolders(runtime);
    std::string folder =
        std::string(runtime) + "/" + std::string(kFolderPrefix) + std::to_string(::getpid()) + ".XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) {
        return nullptr;
    }
    std::string path = folder + "/peer";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (path.size() >= sizeof address.sun_path || !socket) {
        socket.reset();
        ::rmdir(folder.c_str());
        return nullptr;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0 ||
        ::listen(socket.get(), 64) < 0) {
        socket.reset();
        ::unlink(path.c_str());
        ::rmdir(folder.c_str());
        return nullptr;
    }
    return std::unique_ptr<DirectListener>(new DirectListener(std::move(socket), std::move(folder), std::move(path)));
}

DirectListener::~DirectListener() {
    m_socket.reset();
    ::unlink(m_path.c_str());
    ::rmdir(m_folder.c_str());
}

DirectListener::Accepted DirectListener::accept(uid_t user) {
    Accepted accepted;
    for (;;) {
        Descriptor fd(::accept4(m_socket.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                accepted.outcome = Accepted::Outcome::kNoDescriptors;
                accepted.error = errno;
            }
            return accepted;
        }
        ucred peer{};
        socklen_t size = sizeof peer;
        // The kernel's word on who connected: processes of other users are refused before a byte is read.
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) < 0 || size != sizeof peer ||
            peer.uid != user) {
            continue;
        }
        accepted.outcome = Accepted::Outcome::kConnection;
        accepted.socket = std::move(fd);
        accepted.pid = peer.pid;
        return accepted;
    }
}

} // namespace bus
