// The server's poll set on socket pairs: what one look reports for each way a peer can stand, and the
// look that cannot tell them all.

#include "bus/poll_set.h"

#include <gtest/gtest.h>

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// Both ends of a connected pair, owned.
struct Pair {
    Pair() {
        int ends[2] = {-1, -1};
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends), 0);
        ours = bus::Descriptor(ends[0]);
        theirs = bus::Descriptor(ends[1]);
    }
    bus::Descriptor ours;
    bus::Descriptor theirs;
};

TEST(PollSet, ALookSaysWhichEndIsReadyAndWhichHungUp) {
    enum class Peer { kSilent, kWrote, kClosed, kWroteThenClosed };
    struct Row {
        const char* name;
        std::uint32_t events;
        Peer peer;
        bool ready;
        bool hungUp;
    };
    const Row rows[] = {
        {"silent_peer_watched_for_reading", EPOLLIN, Peer::kSilent, false, false},
        {"peer_wrote", EPOLLIN, Peer::kWrote, true, false},
        {"peer_closed", EPOLLIN, Peer::kClosed, true, true},
        {"peer_wrote_then_closed", EPOLLIN, Peer::kWroteThenClosed, true, true},
        {"room_to_write", EPOLLOUT, Peer::kSilent, true, false},
        {"written_to_but_watched_for_writing_only", EPOLLOUT, Peer::kWrote, true, false},
        // A socket watched for nothing (its client's replies unread, its bytes not wanted) still tells
        // its end: the server must not keep a dead client for want of looking.
        {"watched_for_nothing_peer_wrote", 0, Peer::kWrote, false, false},
        {"watched_for_nothing_peer_closed", 0, Peer::kClosed, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        bus::PollSet set;
        ASSERT_GE(set.fd(), 0);
        Pair pair;
        set.watch(pair.ours.get(), row.events);
        if (row.peer == Peer::kWrote || row.peer == Peer::kWroteThenClosed) {
            ASSERT_EQ(::write(pair.theirs.get(), "x", 1), 1);
        }
        if (row.peer == Peer::kClosed || row.peer == Peer::kWroteThenClosed) {
            pair.theirs.reset();
        }
        set.look();
        EXPECT_EQ(set.ready(pair.ours.get()), row.ready);
        EXPECT_EQ(set.hungUp(pair.ours.get()), row.hungUp);
    }
}

// Watching again for other events takes effect; forgetting an end stops its reports, and a number the
// kernel hands out again is watched afresh.
TEST(PollSet, WatchedEventsChangeAndAForgottenEndIsNotReported) {
    bus::PollSet set;
    Pair pair;
    ASSERT_EQ(::write(pair.theirs.get(), "x", 1), 1);
    set.watch(pair.ours.get(), EPOLLIN);
    set.look();
    EXPECT_TRUE(set.ready(pair.ours.get()));
    set.watch(pair.ours.get(), 0);
    set.look();
    EXPECT_FALSE(set.ready(pair.ours.get())) << "no longer watched for reading";
    set.watch(pair.ours.get(), EPOLLIN);
    set.look();
    EXPECT_TRUE(set.ready(pair.ours.get()));

    const int number = pair.ours.get();
    set.forget(number);
    EXPECT_FALSE(set.watches(number));
    set.look();
    EXPECT_FALSE(set.ready(number));
    pair.ours.reset();
    Pair again; // most likely given the same number
    ASSERT_EQ(::write(again.theirs.get(), "x", 1), 1);
    set.watch(again.ours.get(), EPOLLIN);
    set.look();
    EXPECT_TRUE(set.ready(again.ours.get()));
}

// As many ready ends as one look takes, or more: the look cannot say which are not ready, so every one
// counts as ready (a connection left out would wait for its next event, which may never come).
TEST(PollSet, ALookThatMayNotHaveTakenThemAllSaysEveryEndIsReady) {
    struct Row {
        const char* name;
        int readyEnds;
        bool quietEndReady;
    };
    const Row rows[] = {
        {"one_fewer_than_a_look_takes", bus::PollSet::kLookEvents - 1, false},
        {"as_many_as_a_look_takes", bus::PollSet::kLookEvents, true},
        {"more_than_a_look_takes", bus::PollSet::kLookEvents + 1, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        bus::PollSet set;
        Pair quiet;
        set.watch(quiet.ours.get(), EPOLLIN);
        std::vector<Pair> pairs(static_cast<std::size_t>(row.readyEnds));
        for (auto& pair : pairs) {
            ASSERT_EQ(::write(pair.theirs.get(), "x", 1), 1);
            set.watch(pair.ours.get(), EPOLLIN);
        }
        set.look();
        EXPECT_EQ(set.ready(quiet.ours.get()), row.quietEndReady);
        EXPECT_TRUE(set.ready(pairs.back().ours.get()));
    }
}

} // namespace
