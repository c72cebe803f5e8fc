// The direct connection's relay without sd-bus: the framing of a client's byte stream as a table, and
// the relay over socket pairs standing for the client and for sd-bus.

#include "bus/direct_relay.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using bus::InputFraming;
using State = InputFraming::State;

// Checks that the relay cuts a client's byte stream at message borders and gives sd-bus a message
// only once it is admitted. The table tests drive InputFraming alone, on strings built from
// kHandshake and header(). The Relay tests send such bytes through sockets: readInput, passInput,
// then a read at busEnd(); replies go the other way, with a write at busEnd(), moveOutput and a
// read at the client. The test makes each of these calls itself, so it can check counts between
// steps. kHandshake states its length, 32, because its first byte is a zero that would end a plain
// string.
constexpr std::string_view kHandshake{"\0AUTH EXTERNAL 30\r\nDATA\r\nBEGIN\r\n", 32};

// The fixed header of a message whose body has `body` bytes and whose fields have `fields`.
std::string header(std::uint32_t body, std::uint32_t fields = 0, char order = 'l') {
    // The D-Bus fixed header is 16 bytes: byte order, type, flags and protocol version, then three
    // 32-bit numbers. These are the body's length at 4, the serial at 8, left zero here, and the
    // length of the fields at 12.
    std::string h(16, '\0');
    h[0] = order;
    h[1] = 1;
    h[3] = 1;
    for (int i = 0; i < 4; ++i) {
        // A body of 8 puts the 8 in byte 4 for 'l' and in byte 7 for 'B'. Any other order is
        // written as 'B' is, which does not matter as the first byte already rules it out.
        const int shift = order == 'l' ? 8 * i : 8 * (3 - i);
        h[4 + i] = static_cast<char>((body >> shift) & 0xff);
        h[12 + i] = static_cast<char>((fields >> shift) & 0xff);
    }
    return h;
}

TEST(InputFraming, AHeaderNamesTheSizeSdBusReadsAndOneItRefusesIsNone) {
    constexpr std::uint32_t kMax = 128 * 1024 * 1024;
    // The size is 16 + the fields rounded up to 8 + the body: 16 + 0 + 8 = 24 here, and 16 + 8 + 8
    // = 32 with one byte of fields.
    EXPECT_EQ(InputFraming::messageSizeOf(header(8)), 24u);
    EXPECT_EQ(InputFraming::messageSizeOf(header(8, 1)), 32u) << "the fields are padded to 8";
    EXPECT_EQ(InputFraming::messageSizeOf(header(8, 1, 'B')), 32u);
    // 16 + (kMax - 17) is kMax - 1, the largest size accepted; one byte more reaches kMax and
    // gives 0.
    EXPECT_EQ(InputFraming::messageSizeOf(header(kMax - 17)), kMax - 1u);
    EXPECT_EQ(InputFraming::messageSizeOf(header(kMax - 16)), 0u);
    // The sum must not be made in 32 bits: the fields would round up to 0 and the total wrap to
    // 15, a size that looks small.
    EXPECT_EQ(InputFraming::messageSizeOf(header(0xffffffffu, 0xffffffffu)), 0u);
    EXPECT_EQ(InputFraming::messageSizeOf(header(8, 0, 'x')), 0u) << "no byte order";
    EXPECT_EQ(InputFraming::messageSizeOf(header(8).substr(0, 15)), 0u) << "not whole";
}

// Each row feeds the stream in pieces, each piece appended to what the framing has not taken yet (as
// the relay does), and checks how much was taken in all and where the framing stands.
TEST(InputFraming, TakesTheHandshakeByLinesAndAMessageOnlyOnceAdmittedWhole) {
    struct Row {
        const char* name;
        std::vector<std::string> pieces;
        bool admit;
        std::size_t taken;
        State state;
        std::size_t messageLeft;
    };
    const std::string hs(kHandshake);
    const std::string message = header(8) + std::string(8, 'b');
    const Row rows[] = {
        {"handshake_then_a_message", {hs + message}, true, hs.size() + 24, State::kBetweenMessages, 0},
        {"message_in_pieces",
         {hs + message.substr(0, 10), message.substr(10, 10), message.substr(20)},
         true,
         hs.size() + 24,
         State::kBetweenMessages,
         0},
        {"half_a_message", {hs + message.substr(0, 20)}, true, hs.size() + 20, State::kInMessage, 4},
        {"header_not_whole_yet", {hs + message.substr(0, 15)}, true, hs.size(), State::kBetweenMessages, 0},
        {"message_not_admitted_waits_at_its_header", {hs + message}, false, hs.size(), State::kBetweenMessages, 0},
        {"begin_inside_a_line_is_no_begin",
         {std::string("\0AUTH XBEGIN\r\n", 14) + message},
         true,
         14 + 24,
         State::kHandshake,
         0},
        {"no_byte_order_breaks_the_stream", {hs + header(8, 0, 'x') + "12345678"}, true, hs.size(), State::kBroken, 0},
        {"a_size_sd_bus_refuses_breaks_the_stream",
         {hs + header(128 * 1024 * 1024)},
         true,
         hs.size(),
         State::kBroken,
         0},
        {"a_handshake_past_its_bound_breaks_the_stream",
         {std::string(InputFraming::kMaxHandshakeBytes + 10, 'A')},
         true,
         InputFraming::kMaxHandshakeBytes,
         State::kBroken,
         0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        InputFraming framing;
        std::string waiting;
        std::size_t taken = 0;
        std::vector<std::size_t> asked;
        for (const std::string& piece : row.pieces) {
            waiting += piece;
            // Bytes not taken stay at the front of waiting and are offered again with the next
            // piece. In message_in_pieces the first 10 header bytes wait, the next piece makes 20
            // and completes the header, and the last 4 finish the message.
            const std::size_t n = framing.take(waiting, [&](std::size_t size) {
                asked.push_back(size);
                return row.admit;
            });
            waiting.erase(0, n);
            taken += n;
        }
        EXPECT_EQ(taken, row.taken);
        EXPECT_EQ(framing.state(), row.state);
        EXPECT_EQ(framing.messageLeft(), row.messageLeft);
        // The size asked about is 24 even where only 20 bytes have arrived, so it has to come from
        // the header and not from what is waiting.
        for (const std::size_t size : asked) {
            EXPECT_EQ(size, 24u) << "asked with the message's whole size";
        }
    }
}

// A relay over two socket pairs: `client` is the client's end of its socket, `bus` sd-bus's end.
class Relay : public ::testing::Test {
protected:
    void SetUp() override {
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair), 0);
        m_client = pair[0];
        m_relay = bus::DirectRelay::make(pair[1]);
        ASSERT_NE(m_relay, nullptr);
    }
    // The relay's bus end is closed here by the test, as its user would do, and the number is read
    // while m_relay still exists.
    void TearDown() override {
        ::close(m_client);
        ::close(m_relay->busEnd());
    }
    static std::string readAll(int fd) {
        std::string bytes;
        char chunk[65536];
        // Stops at an empty socket, an end of stream or an error alike, so a test that must see
        // the end calls recv itself.
        for (ssize_t n = 0; (n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT)) > 0;) {
            bytes.append(chunk, static_cast<std::size_t>(n));
        }
        return bytes;
    }

    int m_client = -1;
    std::unique_ptr<bus::DirectRelay> m_relay;
};

TEST_F(Relay, AMessageReachesSdBusOnlyOnceAdmittedAndTheClientsEndFollowsIt) {
    const std::string stream = std::string(kHandshake) + header(8) + "12345678";
    ASSERT_EQ(::send(m_client, stream.data(), stream.size(), 0), static_cast<ssize_t>(stream.size()));
    m_relay->readInput();
    // Refusing the message still lets the 32 bytes of the handshake through; the 24 of the message
    // stay behind and are offered again by the next passInput.
    EXPECT_EQ(m_relay->passInput([](std::size_t) { return false; }), kHandshake.size());
    EXPECT_EQ(readAll(m_relay->busEnd()), kHandshake);
    EXPECT_EQ(m_relay->nextMessageSize(), 24u) << "the message waits at its header";
    EXPECT_EQ(m_relay->inputWaiting(), 24u);
    EXPECT_EQ(m_relay->passInput([](std::size_t) { return true; }), 24u);
    EXPECT_EQ(readAll(m_relay->busEnd()), header(8) + "12345678");
    ::shutdown(m_client, SHUT_WR);
    EXPECT_EQ(m_relay->readInput(), bus::DirectRelay::Outcome::kClosed);
    m_relay->passInput([](std::size_t) { return true; });
    char byte = 0;
    // A result of 0 is the end of the stream; a socket still open with nothing to read would give
    // -1.
    EXPECT_EQ(::recv(m_relay->busEnd(), &byte, 1, MSG_DONTWAIT), 0) << "sd-bus reads the client's end";
}

TEST_F(Relay, RepliesTheClientDoesNotReadAreCountedExactly) {
    // More than the client's socket holds: what it cannot take waits in the relay, counted.
    const std::string reply(4 * 1024 * 1024, 'r');
    std::size_t written = 0;
    while (written < reply.size()) {
        const ssize_t n = ::send(m_relay->busEnd(), reply.data() + written, reply.size() - written, MSG_DONTWAIT);
        if (n <= 0) {
            ASSERT_EQ(m_relay->moveOutput(), bus::DirectRelay::Outcome::kOk);
            continue;
        }
        written += static_cast<std::size_t>(n);
    }
    // Empties what the last send left in sd-bus's socket. Bytes still there would be in neither
    // term of the sum below.
    ASSERT_EQ(m_relay->moveOutput(), bus::DirectRelay::Outcome::kOk);
    std::string received = readAll(m_client);
    EXPECT_GT(m_relay->outputWaiting(), 0u);
    EXPECT_EQ(received.size() + m_relay->outputWaiting(), reply.size());
    while (m_relay->outputWaiting() > 0) {
        ASSERT_EQ(m_relay->moveOutput(), bus::DirectRelay::Outcome::kOk);
        received += readAll(m_client);
    }
    EXPECT_EQ(received, reply);
    ::close(m_client);
    // TearDown closes m_client once more, and the old number may by then belong to another
    // descriptor, so it is given one of its own.
    m_client = ::dup(m_relay->busEnd()); // closed in TearDown in its place
    ASSERT_GE(::send(m_relay->busEnd(), "x", 1, 0), 1);
    EXPECT_EQ(m_relay->moveOutput(), bus::DirectRelay::Outcome::kClosed) << "the client's socket is gone";
}

} // namespace
