/*
 * Carries bytes both ways between a client's socket and one end of a socket pair without blocking,
 * holding each incoming message back until the caller admits its size. Inward, readInput fills
 * m_input, the framing clears a prefix of it (m_framed bytes), and passInput sends that prefix on.
 * Outward, moveOutput drains the pair into m_output and writes that to the client. Unfinished work
 * waits for a later call, and after readInput reports the end, passInput still has to run to hand
 * it on.
 */
#include "bus/direct_relay.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <sys/socket.h>
#include <unistd.h>

namespace bus {

namespace {

constexpr std::size_t kReadBytes = 64 * 1024;

// Builds the value from its most significant byte down, so little-endian input is walked
// backwards: hex 10 00 00 00 gives 16 when little, 0x10000000 when big. The caller makes sure that
// four bytes exist at `at`.
std::uint32_t readU32(std::string_view bytes, std::size_t at, bool little) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const auto byte = static_cast<std::uint8_t>(bytes[at + (little ? 3 - i : i)]);
        value = (value << 8) | byte;
    }
    return value;
}

constexpr std::string_view kBegin = "BEGIN\r\n";

} // namespace

// ---- InputFraming -------------------------------------------------------------------------------------

std::size_t InputFraming::messageSizeOf(std::string_view header) {
    if (header.size() < 16 || (header[0] != 'l' && header[0] != 'B')) {
        return 0;
    }
    const bool little = header[0] == 'l';
    // Widened to 64 bits so that two lengths near 4 GiB cannot wrap to a small sum. With fields
    // 110 and body 5 the size is 16 + 112 + 5 = 133.
    const std::uint64_t body = readU32(header, 4, little);
    const std::uint64_t fields = readU32(header, 12, little);
    // As sd-bus counts it: the fixed header, the fields padded to 8, the body.
    const std::uint64_t size = 16 + ((fields + 7) & ~std::uint64_t{7}) + body;
    return size >= kMaxMessageBytes ? 0 : static_cast<std::size_t>(size);
}

// Bytes count as taken even while their line is unfinished; m_line carries its start to the next
// call, so a CR LF split between two reads is still seen.
std::size_t InputFraming::takeHandshake(std::string_view bytes) {
    std::size_t taken = 0;
    while (taken < bytes.size()) {
        if (++m_handshakeBytes > kMaxHandshakeBytes) {
            m_state = State::kBroken;
            return taken;
        }
        const char byte = bytes[taken++];
        // The credentials byte that opens the stream belongs to no line.
        if (m_handshakeBytes == 1 && byte == '\0') {
            continue;
        }
        m_line += byte;
        if (m_line.size() >= 2 && m_line.compare(m_line.size() - 2, 2, "\r\n") == 0) {
            const bool begin = m_line == kBegin;
            m_line.clear();
            if (begin) {
                m_state = State::kBetweenMessages;
                return taken;
            }
        }
    }
    return taken;
}

std::size_t InputFraming::take(std::string_view bytes, const std::function<bool(std::size_t)>& admit) {
    std::size_t taken = 0;
    while (taken < bytes.size()) {
        const std::string_view rest = bytes.substr(taken);
        switch (m_state) {
        case State::kBroken:
            return taken;
        case State::kHandshake:
            taken += takeHandshake(rest);
            break;
        case State::kBetweenMessages: {
            if (rest.size() < 16) {
                return taken;
            }
            const std::size_t size = messageSizeOf(rest.substr(0, 16));
            if (size == 0) {
                m_state = State::kBroken;
                return taken;
            }
            // A refusal takes nothing and leaves the state as it is, so the next call asks again
            // about the same message.
            if (!admit(size)) {
                return taken;
            }
            m_state = State::kInMessage;
            m_messageSize = size;
            // The header has not been taken yet, so the count includes it and kInMessage takes it
            // with the rest.
            m_messageLeft = size;
            break;
        }
        case State::kInMessage: {
            const std::size_t n = std::min(m_messageLeft, rest.size());
            taken += n;
            m_messageLeft -= n;
            if (m_messageLeft == 0) {
                m_state = State::kBetweenMessages;
                m_messageSize = 0;
            }
            break;
        }
        }
    }
    return taken;
}

// ---- DirectRelay --------------------------------------------------------------------------------------

std::unique_ptr<DirectRelay> DirectRelay::make(int socket) {
    int pair[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) < 0) {
        // close may overwrite errno, from which the caller learns the reason.
        const int error = errno;
        ::close(socket);
        errno = error;
        return nullptr;
    }
    // Room for a good part of a large reply, so that sd-bus writes it in few turns (the kernel may
    // give less; nothing depends on it).
    const int room = 4 * 1024 * 1024;
    for (const int end : pair) {
        ::setsockopt(end, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
        ::setsockopt(end, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    }
    return std::unique_ptr<DirectRelay>(new DirectRelay(socket, pair[0], pair[1]));
}

// m_busEnd is left out because its holder closes it: a second close could hit an unrelated
// descriptor that has since got the same number.
DirectRelay::~DirectRelay() {
    ::close(m_socket);
    ::close(m_relayEnd);
}

DirectRelay::Outcome DirectRelay::readInput() {
    // Once kChunk bytes wait, the rest stays in the socket, which in time holds the client's
    // writes back.
    while (!m_inputEnded && m_input.size() < kChunk) {
        char buffer[kReadBytes];
        const ssize_t n = ::recv(m_socket, buffer, std::min(kReadBytes, kChunk - m_input.size()), MSG_DONTWAIT);
        if (n > 0) {
            m_input.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        }
        m_inputEnded = true;
    }
    return m_inputEnded ? Outcome::kClosed : Outcome::kOk;
}

std::size_t DirectRelay::passInput(const std::function<bool(std::size_t)>& admit) {
    std::size_t passed = 0;
    for (;;) {
        // The framing keeps state and must not be given bytes it has already taken, so it sees
        // what lies beyond m_framed.
        if (m_framed < m_input.size()) {
            m_framed += m_framing.take(std::string_view(m_input).substr(m_framed), admit);
        }
        if (m_framed == 0) {
            break;
        }
        const ssize_t n = ::send(m_relayEnd, m_input.data(), m_framed, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // When the pair is full, m_framed keeps its value and the cleared bytes go first next
        // time, without a second admission.
        if (n <= 0) {
            break;
        }
        // Both shrink together so that m_framed stays a prefix length: 300 waiting with 200
        // cleared, less 150 sent, leaves 150 with 50 cleared.
        m_input.erase(0, static_cast<std::size_t>(n));
        m_framed -= static_cast<std::size_t>(n);
        passed += static_cast<std::size_t>(n);
    }
    // The client's end goes on to sd-bus once all that could go before it has: what could not (half a
    // message, one never admitted, a broken stream) is dropped with the connection.
    if (m_inputEnded && m_framed == 0 && !m_endPassed) {
        m_input.clear();
        ::shutdown(m_relayEnd, SHUT_WR);
        m_endPassed = true;
    }
    return passed;
}

DirectRelay::Outcome DirectRelay::moveOutput() {
    for (;;) {
        char buffer[kReadBytes];
        const ssize_t n = ::recv(m_relayEnd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            m_output.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        break;
    }
    while (m_outputSent < m_output.size()) {
        const ssize_t n = ::send(m_socket, m_output.data() + m_outputSent, m_output.size() - m_outputSent,
                                 MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            m_outputSent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        }
        return Outcome::kClosed;
    }
    // Erasing shifts what is left, so a part-sent buffer is cut only when the sent part is over
    // kChunk and over half: 2 MiB sent of 3 moves 1 MiB, 2 MiB sent of 5 stays.
    if (m_outputSent == m_output.size()) {
        m_output.clear();
        m_outputSent = 0;
    } else if (m_outputSent > kChunk && m_outputSent > m_output.size() / 2) {
        m_output.erase(0, m_outputSent);
        m_outputSent = 0;
    }
    return Outcome::kOk;
}

std::size_t DirectRelay::nextMessageSize() const {
    // m_framed never exceeds the input's size, so the subtraction cannot wrap.
    if (m_framing.state() != InputFraming::State::kBetweenMessages || m_input.size() - m_framed < 16) {
        return 0;
    }
    return InputFraming::messageSizeOf(std::string_view(m_input).substr(m_framed, 16));
}

} // namespace bus
