#pragma once
// What stands between a client's direct socket and the sd-bus connection that serves it. sd-bus alone
// reads whatever a client writes (a message's whole size is taken on trust from its header) and queues
// whatever is sent to a client that never reads. So the server reads the client's bytes itself and
// gives sd-bus a message only once it has room for all of it, and takes what sd-bus writes before it
// goes out: it knows exactly how much of a message a client has half written and how much of its
// replies it has left unread, and can stop reading one client while writing to it goes on.
//
// sd-bus gets one end of a socket pair (busEnd); the relay holds the other end and the client's socket.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace bus {

// Where a client's byte stream is: the handshake (a NUL byte, then lines ending in CR LF up to the
// line BEGIN), then messages, each as long as its fixed header says. Pure: fed the stream's next bytes,
// it tells how many of them may go on to sd-bus.
class InputFraming {
public:
    enum class State { kHandshake, kBetweenMessages, kInMessage, kBroken };
    // The longest handshake it takes; sd-bus's own bound is larger.
    static constexpr std::size_t kMaxHandshakeBytes = 16 * 1024;
    // sd-bus refuses a message of this size or more.
    static constexpr std::size_t kMaxMessageBytes = std::size_t{128} * 1024 * 1024;

    // How many of `bytes` (the stream's next ones) may go on now; the framing moves past them. The
    // handshake goes line by line; a message once `admit(size)` says yes to its whole size, which is
    // asked once, when its header is whole. It stops before a header that is not whole yet, a message
    // not admitted, a handshake line not ended, and everything once the stream is broken (a byte-order
    // mark that is none, a size sd-bus would refuse, a handshake past its bound).
    std::size_t take(std::string_view bytes, const std::function<bool(std::size_t size)>& admit);

    State state() const { return m_state; }
    // The whole size of the message being taken, and how many of its bytes are still to come; 0 between
    // messages.
    std::size_t messageSize() const { return m_state == State::kInMessage ? m_messageSize : 0; }
    std::size_t messageLeft() const { return m_state == State::kInMessage ? m_messageLeft : 0; }

    // The size a message header names (16 bytes: byte order, type, flags, version, body length, serial,
    // header fields' length), or 0 when it is no header sd-bus would read.
    static std::size_t messageSizeOf(std::string_view header);

private:
    std::size_t takeHandshake(std::string_view bytes);

    State m_state = State::kHandshake;
    std::size_t m_handshakeBytes = 0;
    std::string m_line; // the handshake line so far
    std::size_t m_messageSize = 0;
    std::size_t m_messageLeft = 0;
};

class DirectRelay {
public:
    // Takes over `socket` (a client's connection, non-blocking) and makes the pair; nullptr (the socket
    // closed, errno saying why) when it cannot.
    static std::unique_ptr<DirectRelay> make(int socket);
    ~DirectRelay();
    DirectRelay(const DirectRelay&) = delete;
    DirectRelay& operator=(const DirectRelay&) = delete;

    int socket() const { return m_socket; }
    // sd-bus's end: whoever it is given to closes it (sd-bus does, once its connection is closed).
    int busEnd() const { return m_busEnd; }
    // The relay's end: readable when sd-bus has written something.
    int relayEnd() const { return m_relayEnd; }

    enum class Outcome { kOk, kClosed };
    // Reads what the client wrote, while fewer than kChunk bytes wait to go on; kClosed at its end or
    // on an error (sd-bus is then told the end once everything read before it has gone on).
    Outcome readInput();
    // Gives sd-bus what the framing lets through and its end has room for; the bytes that went.
    std::size_t passInput(const std::function<bool(std::size_t size)>& admit);
    // Takes everything sd-bus wrote, and writes to the client what its socket takes; kClosed when the
    // client's socket is gone.
    Outcome moveOutput();

    // Bytes read from the client that have not gone on to sd-bus yet.
    std::size_t inputWaiting() const { return m_input.size(); }
    // Bytes of replies taken from sd-bus that the client has not taken yet.
    std::size_t outputWaiting() const { return m_output.size() - m_outputSent; }
    bool inputEnded() const { return m_inputEnded; }
    // The size of the next message when its header waits whole and it was not admitted yet; else 0.
    std::size_t nextMessageSize() const;
    const InputFraming& framing() const { return m_framing; }

    // What may wait read and not passed on. sd-bus reads a large message piece by piece and grows its
    // buffer for each piece (which under a sanitizer copies it): the pieces are not small.
    static constexpr std::size_t kChunk = 1024 * 1024;

private:
    DirectRelay(int socket, int busEnd, int relayEnd) : m_socket(socket), m_busEnd(busEnd), m_relayEnd(relayEnd) {}

    int m_socket;
    int m_busEnd;
    int m_relayEnd;
    std::string m_input;       // read from the client, not yet gone on to sd-bus
    std::size_t m_framed = 0;  // of m_input: the bytes the framing let through
    bool m_inputEnded = false; // the client's end was read (or its socket failed)
    bool m_endPassed = false;  // and sd-bus was told
    InputFraming m_framing;
    std::string m_output;         // taken from sd-bus
    std::size_t m_outputSent = 0; // of m_output: the bytes the client's socket took
};

} // namespace bus
