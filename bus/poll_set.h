#pragma once
// The descriptors a server watches, behind the one epoll descriptor its host's event loop sees: the bus,
// the direct socket's listener, and each direct connection's socket and relay end. Level-triggered;
// the set is changed only when what is watched for a descriptor changes, so a turn that changes nothing
// costs no system call but the one look at what is ready.

#include "bus/descriptor.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace bus {

class PollSet {
public:
    // The epoll descriptor is made here; fd() is negative when it could not be.
    PollSet();
    PollSet(const PollSet&) = delete;
    PollSet& operator=(const PollSet&) = delete;

    int fd() const { return m_epoll.get(); }

    // Watches `fd` for `events` (EPOLLIN, EPOLLOUT; 0 watches it for its end and errors only, which
    // epoll always reports). The set is touched only when they differ from what is watched.
    void watch(int fd, std::uint32_t events);
    // Stops watching `fd`; call it before the descriptor is closed (a number is reused at once).
    void forget(int fd);
    bool watches(int fd) const { return m_watched.count(fd) != 0; }

    // Looks, without waiting, at which descriptors are ready now.
    void look();
    // Whether `fd` was ready at the last look; every descriptor is when the look could not tell them
    // all (it failed, or more were ready than one look takes).
    bool ready(int fd) const;
    // Whether `fd` had hung up or failed at the last look (said only of those it saw).
    bool hungUp(int fd) const;

    // What one look takes at most.
    static constexpr int kLookEvents = 64;

private:
    Descriptor m_epoll;
    std::unordered_map<int, std::uint32_t> m_watched;
    std::vector<int> m_ready;
    std::vector<int> m_hungUp; // of m_ready: hung up or failed
    bool m_allReady = true;
};

} // namespace bus
