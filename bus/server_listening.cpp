// The server's direct socket: listening once there is a running object, telling a bus peer where
// (Direct1.Address, which ties its connection to its name), and taking connections within the limits
// (bus/direct_limits.h), with a pause when descriptors run out.

#include "bus/running.h"
#include "bus/server_impl.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/epoll.h>
#include <sys/resource.h>

namespace bus {

using serving::kDirectInterface;
using serving::kDirectVtable;
using serving::monotonicMicroseconds;

namespace serving {

std::uint64_t monotonicMicroseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // Whole microseconds, with the remainder dropped: 5 s and 250000999 ns give 5250000.
    // sd_bus_get_timeout counts on the same clock, so Server::timeout can return either kind of
    // deadline.
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

} // namespace serving

namespace {

constexpr std::uint64_t kListenerPauseMicroseconds = 1000000;

} // namespace

void Server::Impl::startListening() {
    if (m_listener) {
        return;
    }
    m_listener = DirectListener::open(std::getenv("XDG_RUNTIME_DIR"));
    if (!m_listener) {
        return;
    }
    // Once this function returns, m_listener is set only if the address object is registered too:
    // a failure here undoes both, and a later call starts afresh.
    if (sd_bus_add_object_vtable(m_bus.get(), m_addressSlot.out(), kRunningPath, kDirectInterface, kDirectVtable,
                                 this) < 0 ||
        sd_id128_randomize(&m_serverId) < 0) {
        m_addressSlot.reset();
        m_listener.reset();
        return;
    }
    rlimit descriptors{};
    // With no finite descriptor limit to go by, total plus reservedDescriptors stands in for it:
    // 64 and 32 would give 96.
    m_connectionsAllowed = connectionsAllowed(m_limits, ::getrlimit(RLIMIT_NOFILE, &descriptors) == 0 &&
                                                                descriptors.rlim_cur != RLIM_INFINITY
                                                            ? static_cast<std::size_t>(descriptors.rlim_cur)
                                                            : m_limits.total + m_limits.reservedDescriptors);
    m_poll.watch(m_listener->fd(), EPOLLIN);
}

void Server::Impl::stopListening() {
    if (!m_listener) {
        return;
    }
    // The address object goes first, because onAddress reads m_listener without a check. The
    // descriptor leaves the poll set while the listener still exists to name it.
    m_addressSlot.reset();
    m_poll.forget(m_listener->fd());
    m_listener.reset();
}

void Server::Impl::acceptPeers() {
    while (m_listener && !m_listenerPaused) {
        DirectListener::Accepted accepted = m_listener->accept(m_uid);
        if (accepted.outcome == DirectListener::Accepted::Outcome::kNoDescriptors) {
            pauseListener(accepted.error);
        }
        if (accepted.outcome != DirectListener::Accepted::Outcome::kConnection) {
            return;
        }
        if (!admit(accepted.pid)) {
            continue;
        }
        std::string name;
        // The entry left by onAddress is good for one connection: a process that connects again
        // without asking again gets a "direct." name instead.
        if (const auto asked = m_askedBy.find(accepted.pid); asked != m_askedBy.end()) {
            name = asked->second;
            m_askedBy.erase(asked);
        }
        // A name belongs to one live connection at a time; one already marked gone but not yet
        // reaped doesn't block its successor.
        const bool taken = name.empty() || std::any_of(m_direct.begin(), m_direct.end(), [&](const auto& direct) {
                               return !direct->gone() && direct->name() == name;
                           });
        if (taken) {
            name = "direct." + std::to_string(m_nextAnonymous++);
        }
        // The descriptor is addDirect's from here on. Running out of descriptors pauses the
        // listener, which ends the loop through its condition; after any other error the next
        // connection is taken.
        if (const int error = addDirect(accepted.socket.release(), name, accepted.pid, !taken);
            error == EMFILE || error == ENFILE) {
            pauseListener(error);
        }
    }
}

bool Server::Impl::admit(pid_t pid) {
    std::size_t open = 0;
    std::size_t ofProcess = 0;
    // Connections marked gone stay in m_direct until they are reaped, so they are left out: three
    // of one process with one gone count as two.
    for (const auto& direct : m_direct) {
        if (!direct->gone()) {
            ++open;
            ofProcess += direct->pid() == pid ? 1 : 0;
        }
    }
    const Admission admission = admitConnection(m_limits, m_connectionsAllowed, ofProcess, open);
    if (admission == Admission::kAdmitted) {
        m_refusing = false;
        return true;
    }
    // A run of refusals is logged once; the next admitted connection arms the message again.
    if (!m_refusing) {
        log(refusalText(admission, m_limits, m_connectionsAllowed, pid));
        m_refusing = true;
    }
    return false;
}

void Server::Impl::pauseListener(int error) {
    // The connection that could not be taken is still pending and would keep the socket readable,
    // so watching it would wake the host's loop again and again.
    m_poll.forget(m_listener->fd());
    m_listenerPaused = true;
    m_listenerResumeAt = monotonicMicroseconds() + kListenerPauseMicroseconds;
    log(std::string("the direct socket cannot take a connection now (") + std::strerror(error) +
        "): it waits until a connection closes or a second has passed");
}

void Server::Impl::resumeListener() {
    if (!m_listenerPaused || !m_listener) {
        return;
    }
    m_listenerPaused = false;
    m_poll.watch(m_listener->fd(), EPOLLIN);
}

void Server::Impl::log(const std::string& line) const {
    if (m_log) {
        m_log(line);
    }
}

int Server::Impl::onAddress(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<Impl*>(userdata);
    const char* sender = sd_bus_message_get_sender(m);
    sd_bus_creds* raw = nullptr;
    pid_t pid = 0;
    if (sender == nullptr || sd_bus_get_name_creds(sd_bus_message_get_bus(m), sender, SD_BUS_CREDS_PID, &raw) < 0 ||
        sd_bus_creds_get_pid(raw, &pid) < 0) {
        sd_bus_creds_unref(raw);
        return sd_bus_error_set(error, SD_BUS_ERROR_NOT_SUPPORTED, "The caller's process is not known");
    }
    sd_bus_creds_unref(raw);
    // Keyed by process, so when two bus names of one process ask before connecting, the later one
    // wins. acceptPeers uses the entry up, and peerGone removes it if the peer leaves first.
    self->m_askedBy[pid] = sender;
    return sd_bus_reply_method_return(m, "s", self->m_listener->path().c_str());
}

} // namespace bus
