/*
 * Keeps the epoll set in step with a map of what is watched, and answers questions about readiness
 * from a snapshot. look() takes the snapshot; ready() and hungUp() only search it, so their
 * answers are as old as the last look().
 */
#include "bus/poll_set.h"

#include <algorithm>
#include <sys/epoll.h>

namespace bus {

PollSet::PollSet() : m_epoll(::epoll_create1(EPOLL_CLOEXEC)) {}

void PollSet::watch(int fd, std::uint32_t events) {
    const auto known = m_watched.find(fd);
    if (known != m_watched.end() && known->second == events) {
        return;
    }
    epoll_event event{};
    event.events = events;
    event.data.fd = fd;
    ::epoll_ctl(m_epoll.get(), known == m_watched.end() ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &event);
    m_watched[fd] = events;
}

void PollSet::forget(int fd) {
    if (m_watched.erase(fd) != 0) {
        ::epoll_ctl(m_epoll.get(), EPOLL_CTL_DEL, fd, nullptr);
    }
}

void PollSet::look() {
    epoll_event events[kLookEvents];
    const int n = ::epoll_wait(m_epoll.get(), events, kLookEvents, 0);
    // With 64 events the array is full and more may be waiting unseen; 63 or fewer prove the list
    // complete.
    m_allReady = n < 0 || n == kLookEvents;
    m_ready.clear();
    m_hungUp.clear();
    for (int i = 0; i < n; ++i) {
        m_ready.push_back(events[i].data.fd);
        if ((events[i].events & (EPOLLHUP | EPOLLERR)) != 0) {
            m_hungUp.push_back(events[i].data.fd);
        }
    }
}

bool PollSet::ready(int fd) const {
    return m_allReady || std::find(m_ready.begin(), m_ready.end(), fd) != m_ready.end();
}

bool PollSet::hungUp(int fd) const { return std::find(m_hungUp.begin(), m_hungUp.end(), fd) != m_hungUp.end(); }

} // namespace bus
