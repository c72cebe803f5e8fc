#include "drawhost/app/linux/bus_pump.h"

#include "bus/server.h"

#include <QSocketNotifier>
#include <QTimer>

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <limits>

namespace drawhost::app {

namespace {

std::uint64_t nowMicroseconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}

} // namespace

BusPump::BusPump(bus::Server& server, QObject* parent) : QObject(parent), m_server(server) {
    const int fd = m_server.fd();
    m_read = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    m_write = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    connect(m_read, &QSocketNotifier::activated, this, &BusPump::pumpNow);
    connect(m_write, &QSocketNotifier::activated, this, &BusPump::pumpNow);
    connect(m_timer, &QTimer::timeout, this, &BusPump::pumpNow);
    rearm();
}

BusPump::~BusPump() = default;

void BusPump::pumpNow() {
    if (m_gone) {
        return;
    }
    const bool held = m_hold && m_hold();
    if (ole::failed(held ? m_server.processIo() : m_server.pump())) {
        m_gone = true;
        m_read->setEnabled(false);
        m_write->setEnabled(false);
        m_timer->stop();
        emit disconnected();
        return;
    }
    rearm();
}

void BusPump::flush() {
    // A few rounds are enough for the last replies; a peer that does not read cannot hold us here.
    for (int round = 0; round < 100 && !m_gone && (m_server.events() & POLLOUT) != 0; ++round) {
        if (ole::failed(m_server.processIo())) {
            return;
        }
        // The server's fd is readable once any of its connections can take more.
        pollfd p{m_server.fd(), POLLIN, 0};
        ::poll(&p, 1, 10);
    }
}

void BusPump::rearm() {
    // The server's fd turns readable for writability too (it watches its connections itself); asking
    // for its events tells it to watch for writing where a reply waits.
    m_server.events();
    m_write->setEnabled(false);
    const std::uint64_t deadline = m_server.timeout();
    if (deadline == std::numeric_limits<std::uint64_t>::max()) {
        m_timer->stop();
        return;
    }
    const std::uint64_t now = nowMicroseconds();
    const std::uint64_t waitMs = deadline <= now ? 0 : (deadline - now + 999) / 1000;
    m_timer->start(static_cast<int>(std::min<std::uint64_t>(waitMs, 60000)));
}

} // namespace drawhost::app
