#include "bus/direct_connection.h"

#include <cerrno>
#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

namespace bus {

namespace {

bool busWantsToWrite(sd_bus* bus) {
    const int wanted = sd_bus_get_events(bus);
    return wanted > 0 && (wanted & POLLOUT) != 0;
}

} // namespace

std::unique_ptr<DirectConnection> DirectConnection::make(int socket, sd_id128_t serverId, std::string name, pid_t pid,
                                                         std::size_t outputBytes, int* error) {
    std::unique_ptr<DirectRelay> relay = DirectRelay::make(socket);
    if (!relay) {
        *error = errno;
        return nullptr;
    }
    std::unique_ptr<DirectConnection> direct(new DirectConnection(std::move(relay), std::move(name), pid, outputBytes));
    sd_bus* raw = nullptr;
    if (const int r = sd_bus_new(&raw); r < 0) {
        ::close(direct->m_relay->busEnd());
        *error = -r;
        return nullptr;
    }
    // Not started yet: a plain reference is all there is to drop if the descriptors are refused.
    if (const int r = sd_bus_set_fd(raw, direct->m_relay->busEnd(), direct->m_relay->busEnd()); r < 0) {
        ::close(direct->m_relay->busEnd());
        sd_bus_unref(raw);
        *error = -r;
        return nullptr;
    }
    direct->m_bus = OwnedBus(raw);
    // Descriptors cannot pass the relay; the client is told so in the handshake.
    if (sd_bus_negotiate_fds(raw, 0) < 0 || sd_bus_set_server(raw, 1, serverId) < 0 || sd_bus_start(raw) < 0) {
        *error = EPROTO;
        return nullptr;
    }
    return direct;
}

bool DirectConnection::takeTurn(unsigned messages, bool hungUp, const std::function<bool(std::size_t size)>& admit) {
    DirectRelay& relay = *m_relay;
    // A client that hung up reads no reply: it is gone, whatever it left unsent or unread.
    if (hungUp || relay.moveOutput() == DirectRelay::Outcome::kClosed) {
        m_gone = true;
        return false;
    }
    int r = 0;
    unsigned handled = 0;
    unsigned chunks = 0;
    while (!m_gone && handled < messages) {
        // Read while its bytes may be read: a chunk at a time, and a few per turn.
        // (Up to a chunk: a header that waits for room is topped up, so the socket stops being
        // watched once a chunk waits, instead of staying readable for nothing.)
        if (relay.inputWaiting() < DirectRelay::kChunk && chunks < messages && !outputFull()) {
            relay.readInput();
            ++chunks;
        }
        const std::size_t passed = relay.passInput(admit);
        r = sd_bus_process(m_bus.get(), nullptr);
        if (r < 0 || (r == 0 && passed == 0)) {
            break;
        }
        handled += r > 0 ? 1 : 0;
        // A reply larger than the pair waits in sd-bus until the relay has taken what went before.
        if (busWantsToWrite(m_bus.get()) && relay.moveOutput() == DirectRelay::Outcome::kClosed) {
            m_gone = true;
        }
    }
    if (r < 0 || sd_bus_is_open(m_bus.get()) <= 0 || relay.moveOutput() == DirectRelay::Outcome::kClosed) {
        m_gone = true;
    }
    return !m_gone && handled == messages;
}

void DirectConnection::gaveBack(std::uint64_t id) {
    const auto it = m_taken.find(id);
    if (it != m_taken.end() && --it->second == 0) {
        m_taken.erase(it);
    }
}

bool DirectConnection::outputWaiting() const { return m_relay->outputWaiting() > 0 || busWantsToWrite(m_bus.get()); }

std::uint32_t DirectConnection::socketEvents() const {
    std::uint32_t events = 0;
    if (!m_relay->inputEnded() && m_relay->inputWaiting() < DirectRelay::kChunk && !outputFull()) {
        events |= EPOLLIN;
    }
    if (m_relay->outputWaiting() > 0) {
        events |= EPOLLOUT;
    }
    return events;
}

} // namespace bus
