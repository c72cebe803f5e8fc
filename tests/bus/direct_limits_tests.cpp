// The direct socket's admission rules without a socket: both sides of each limit.

#include "bus/direct_limits.h"

#include <gtest/gtest.h>

namespace {

using bus::Admission;

// The counts are those before the new connection: with 7 open the eighth is admitted, with 8 the
// ninth is refused. The total in force is the smaller of `allowed` and the configured 64, so 10
// allowed refuses at 10 and 1000 allowed still refuses at 64. When both limits are reached, the
// server's is the one reported.
TEST(DirectLimits, AConnectionIsTakenUpToEachLimitAndRefusedAtIt) {
    const bus::DirectLimits limits; // 8 per process, 64 in all
    struct Row {
        const char* name;
        std::size_t allowed; // what the descriptors leave room for
        std::size_t ofProcess;
        std::size_t open;
        Admission expected;
    };
    const Row rows[] = {
        {"first_connection", 64, 0, 0, Admission::kAdmitted},
        {"eighth_of_a_process", 64, 7, 40, Admission::kAdmitted},
        {"ninth_of_a_process", 64, 8, 40, Admission::kProcessFull},
        {"sixty_fourth_in_all", 64, 0, 63, Admission::kAdmitted},
        {"sixty_fifth_in_all", 64, 0, 64, Admission::kServerFull},
        {"full_server_said_before_full_process", 64, 8, 64, Admission::kServerFull},
        {"descriptors_below_the_total", 10, 0, 10, Admission::kServerFull},
        {"descriptors_above_the_total", 1000, 0, 64, Admission::kServerFull},
        {"no_descriptors_to_spare", 0, 0, 0, Admission::kServerFull},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(bus::admitConnection(limits, row.allowed, row.ofProcess, row.open), row.expected);
    }
}

// The expected number is (descriptors - 64) / 3, rounded down and capped at 64. So 256 gives 192 /
// 3 = 64, 255 gives 191 / 3 = 63, and 66 leaves 2, too few for one connection.
TEST(DirectLimits, TheDescriptorLimitLeavesItsReserveFree) {
    const bus::DirectLimits limits; // 64 in all, 3 descriptors each, 64 descriptors kept
    EXPECT_EQ(bus::connectionsAllowed(limits, 1024), 64u);
    EXPECT_EQ(bus::connectionsAllowed(limits, 256), 64u);
    EXPECT_EQ(bus::connectionsAllowed(limits, 255), 63u);
    EXPECT_EQ(bus::connectionsAllowed(limits, 67), 1u);
    EXPECT_EQ(bus::connectionsAllowed(limits, 66), 0u);
    // Below the reserve the result must be 0; an unsigned 3 - 64 would wrap to a huge number.
    EXPECT_EQ(bus::connectionsAllowed(limits, 3), 0u);
}

// Small messages always; a larger one within its client's limit (any size when nothing of it waits)
// and within what all clients may hold.
TEST(DirectLimits, AMessageIsReadOnlyWhileItsClientAndAllOfThemHaveRoom) {
    const bus::DirectLimits limits; // 1 MiB small, 128 MiB in all
    constexpr std::size_t kMiB = 1024 * 1024;
    constexpr std::size_t kClient = 32 * kMiB;
    struct Row {
        const char* name;
        std::size_t size;
        std::size_t clientWaiting;
        std::size_t held;
        bool expected;
    };
    // The one_byte_past_small row has nothing waiting for its client, so only the full total can
    // refuse it. The 127 MiB row passes although it exceeds the 32 MiB client limit, because
    // nothing of that client waits. The exact rows add up to their limits: 16 + 16 = 32 for the
    // client and 28 + 100 = 128 for all.
    const Row rows[] = {
        {"small_with_everything_full", kMiB, kClient, 128 * kMiB, true},
        {"one_byte_past_small_with_everything_full", kMiB + 1, 0, 128 * kMiB, false},
        {"largest_of_a_client_with_nothing_waiting", 127 * kMiB, 0, 0, true},
        {"fills_the_client_exactly", 16 * kMiB, 16 * kMiB, 16 * kMiB, true},
        {"one_byte_past_the_client", 16 * kMiB + 1, 16 * kMiB, 16 * kMiB, false},
        {"fills_all_exactly", 100 * kMiB, 0, 28 * kMiB, true},
        {"one_byte_past_all", 100 * kMiB + 1, 0, 28 * kMiB, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(bus::admitMessage(limits, row.size, row.clientWaiting, kClient, row.held), row.expected);
    }
}

// The two texts take their number from different places: the process text uses the 8 from limits
// and ignores the 64 passed in, while the server text uses the 20 passed in, which can be lower
// than the configured total.
TEST(DirectLimits, ARefusalSaysWhoseAndWhichLimit) {
    const bus::DirectLimits limits;
    EXPECT_EQ(bus::refusalText(Admission::kProcessFull, limits, 64, 4242),
              "a connection of process 4242 to the direct socket was refused: that process has 8 open, the most one "
              "process may have (it may call over the bus instead)");
    EXPECT_EQ(bus::refusalText(Admission::kServerFull, limits, 20, 4242),
              "a connection of process 4242 to the direct socket was refused: 20 are open, the most this host takes "
              "(it may call over the bus instead)");
}

} // namespace
