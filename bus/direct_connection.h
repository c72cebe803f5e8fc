#pragma once
// One client's direct connection, owned whole: the client's socket and the relay in front of it
// (bus/direct_relay.h), the sd-bus server connection behind the relay, and the slots the server put on
// it. Dropping it drops the slots first (no callback reaches the server after that), then closes the
// connection, then the relay's descriptors.
//
// Its turn: a bounded number of messages handled, the client's bytes read only while it takes its
// replies and a message it sends is admitted whole (the server says what is admitted, bus/direct_limits.h).

#include "bus/direct_relay.h"
#include "bus/handle.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <sys/types.h>

namespace bus {

class DirectConnection {
public:
    // Takes over `socket` (the accepted client, non-blocking) and starts a server connection for it,
    // `serverId` being the id it tells the client, for the client that the tables know as `name`, of
    // process `pid`. Past `outputBytes` of unread replies the client's calls are neither read nor served.
    // nullptr and *error (an errno) when it cannot; the socket is closed then.
    static std::unique_ptr<DirectConnection> make(int socket, sd_id128_t serverId, std::string name, pid_t pid,
                                                  std::size_t outputBytes, int* error);
    DirectConnection(const DirectConnection&) = delete;
    DirectConnection& operator=(const DirectConnection&) = delete;
    ~DirectConnection() = default;

    sd_bus* bus() const { return m_bus.get(); }
    const DirectRelay& relay() const { return *m_relay; }
    // The client's socket and the relay's end, which the server's poll set watches.
    int socket() const { return m_relay->socket(); }
    int relayEnd() const { return m_relay->relayEnd(); }
    const std::string& name() const { return m_name; }
    pid_t pid() const { return m_pid; }

    // A slot for the server to fill with a registration on bus(); kept until the connection goes.
    Slot& newSlot() { return m_slots.emplace_back(); }

    // Handles at most `messages` messages; true when it stopped with more left. `hungUp`: the poll set
    // saw the client's end. `admit(size)` says whether a message of that size may be taken now.
    bool takeTurn(unsigned messages, bool hungUp, const std::function<bool(std::size_t size)>& admit);

    // Whether the client has left so much of its replies unread that its calls wait.
    bool outputFull() const { return m_relay->outputWaiting() > m_outputBytes; }
    // The size of a message that waits unread for want of room; 0 when none does.
    std::size_t nextMessageSize() const { return m_relay->nextMessageSize(); }
    // What the client has sent of the message being read.
    std::size_t messageBytesHeld() const { return m_relay->framing().messageSize(); }
    // Whether a reply waits to be written, in the relay or in sd-bus.
    bool outputWaiting() const;
    // What the poll set should watch the client's socket for now (reading only while its bytes may be
    // read: room waits for them and its replies are taken; writing while replies wait for it).
    std::uint32_t socketEvents() const;

    // Gone: the client hung up, the connection failed or the server let it go; it is dropped once the
    // server's turn is done (it may be inside this connection's callback now).
    bool gone() const { return m_gone; }
    void markGone() { m_gone = true; }

    // The references to objects given over this connection and not given back over it, by object
    // number: what its end drops when its name stays on the bus.
    void tookReference(std::uint64_t id) { ++m_taken[id]; }
    void gaveBack(std::uint64_t id);
    const std::map<std::uint64_t, std::uint32_t>& taken() const { return m_taken; }

    // The server's marks: named after the bus peer that asked for the socket (else a name of its own);
    // subscribed to events on this connection; its turn ended with messages left (handled next time,
    // ready or not).
    bool busPeersName = false;
    bool subscribed = false;
    bool more = false;

private:
    DirectConnection(std::unique_ptr<DirectRelay> relay, std::string name, pid_t pid, std::size_t outputBytes)
        : m_relay(std::move(relay)), m_name(std::move(name)), m_pid(pid), m_outputBytes(outputBytes) {}

    // Declared in the order they are made; dropped last first.
    std::unique_ptr<DirectRelay> m_relay;
    OwnedBus m_bus;
    std::deque<Slot> m_slots;
    std::string m_name;
    pid_t m_pid = 0;
    std::size_t m_outputBytes = 0;
    bool m_gone = false;
    std::map<std::uint64_t, std::uint32_t> m_taken;
};

} // namespace bus
