// One direct connection driven against an sd-bus client on the other end of a socket pair, in one
// thread: the client and the connection take turns. What a turn handles, what it leaves for the next,
// what waits unread, and when the connection counts as gone.

#include "bus/direct_connection.h"

#include <gtest/gtest.h>

#include <map>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

int countReply(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
    if (sd_bus_message_is_method_error(m, nullptr) == 0) {
        ++*static_cast<int*>(userdata);
    }
    return 1;
}

struct Row {
    const char* name;
    int pings;         // calls the client sends at once
    unsigned perTurn;  // messages a turn may handle
    bool admit;        // whether the server admits the client's messages
    bool clientCloses; // the client closes its end once the calls are sent
    bool hungUpSaid;   // the poll set says the client's end hung up
    int answered;      // calls answered in the end
    bool gone;         // the connection counts as gone in the end
    bool turnLeftSome; // some turn ended with messages left
    bool messageWaits; // a message waits unread for want of room in the end
};

TEST(DirectConnection, ATurnHandlesWhatItMayAndTheConnectionGoesWithItsClient) {
    const Row rows[] = {
        {"calls_answered", 3, 16, true, false, false, 3, false, false, false},
        {"a_short_turn_leaves_the_rest_for_the_next", 6, 1, true, false, false, 6, false, true, false},
        {"a_message_not_admitted_waits_unread", 2, 16, false, false, false, 0, false, false, true},
        {"client_closed", 2, 16, true, true, false, 0, true, false, false},
        {"hang_up_seen_by_the_poll_set", 2, 16, true, false, true, 0, true, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        int ends[2] = {-1, -1};
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends), 0);
        sd_id128_t id{};
        ASSERT_GE(sd_id128_randomize(&id), 0);
        int error = 0;
        std::unique_ptr<bus::DirectConnection> direct =
            bus::DirectConnection::make(ends[0], id, "direct.1", ::getpid(), 16 * 1024 * 1024, &error);
        ASSERT_TRUE(direct) << error;
        EXPECT_EQ(direct->name(), "direct.1");

        sd_bus* raw = nullptr;
        ASSERT_GE(sd_bus_new(&raw), 0);
        bus::OwnedBus client(raw);
        ASSERT_GE(sd_bus_set_fd(client.get(), ends[1], ends[1]), 0);
        ASSERT_GE(sd_bus_start(client.get()), 0);
        int answered = 0;
        for (int i = 0; i < row.pings; ++i) {
            ASSERT_GE(sd_bus_call_method_async(client.get(), nullptr, nullptr, "/", "org.freedesktop.DBus.Peer", "Ping",
                                               countReply, &answered, ""),
                      0);
        }
        const auto admit = [&row](std::size_t /*size*/) { return row.admit; };
        bool turnLeftSome = false;
        for (int round = 0; round < 200 && !direct->gone(); ++round) {
            if (row.clientCloses) {
                client.reset(); // before its calls left
            }
            while (client && sd_bus_process(client.get(), nullptr) > 0) {
            }
            turnLeftSome |= direct->takeTurn(row.perTurn, row.hungUpSaid, admit);
        }
        if (client) {
            while (sd_bus_process(client.get(), nullptr) > 0) {
            }
        }
        EXPECT_EQ(answered, row.answered);
        EXPECT_EQ(direct->gone(), row.gone);
        EXPECT_EQ(turnLeftSome, row.turnLeftSome);
        EXPECT_EQ(direct->nextMessageSize() != 0, row.messageWaits);
    }
}

// What a connection gives back at its end: each reference it was given and did not give back, as
// often as it holds it; giving back one it never took changes nothing.
TEST(DirectConnection, ItKeepsTheReferencesItTookAndDidNotGiveBack) {
    enum class Op { kTake, kGiveBack };
    struct Ledger {
        const char* name;
        std::vector<std::pair<Op, std::uint64_t>> ops;
        std::map<std::uint64_t, std::uint32_t> taken;
    };
    const Ledger rows[] = {
        {"nothing", {}, {}},
        {"one_taken_twice", {{Op::kTake, 1}, {Op::kTake, 1}}, {{1, 2}}},
        {"taken_and_given_back", {{Op::kTake, 1}, {Op::kGiveBack, 1}}, {}},
        {"given_back_without_taking", {{Op::kGiveBack, 5}, {Op::kTake, 1}}, {{1, 1}}},
        {"given_back_once_too_often", {{Op::kTake, 2}, {Op::kGiveBack, 2}, {Op::kGiveBack, 2}}, {}},
        {"two_objects", {{Op::kTake, 2}, {Op::kTake, 3}, {Op::kTake, 3}, {Op::kGiveBack, 3}}, {{2, 1}, {3, 1}}},
    };
    for (const Ledger& row : rows) {
        SCOPED_TRACE(row.name);
        int ends[2] = {-1, -1};
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends), 0);
        ::close(ends[1]);
        int error = 0;
        auto direct = bus::DirectConnection::make(ends[0], sd_id128_t{}, "direct.1", ::getpid(), 1024, &error);
        ASSERT_TRUE(direct) << error;
        for (const auto& [op, id] : row.ops) {
            if (op == Op::kTake) {
                direct->tookReference(id);
            } else {
                direct->gaveBack(id);
            }
        }
        EXPECT_EQ(direct->taken(), row.taken);
    }
}

} // namespace
