// The direct socket's admission rules without a socket: both sides of each limit.

#include "bus/direct_limits.h"

#include <gtest/gtest.h>

namespace {

using bus::Admission;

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

TEST(DirectLimits, TheDescriptorLimitLeavesItsReserveFree) {
    const bus::DirectLimits limits; // 64 in all, 64 descriptors kept
    EXPECT_EQ(bus::connectionsAllowed(limits, 1024), 64u);
    EXPECT_EQ(bus::connectionsAllowed(limits, 128), 64u);
    EXPECT_EQ(bus::connectionsAllowed(limits, 127), 63u);
    EXPECT_EQ(bus::connectionsAllowed(limits, 65), 1u);
    EXPECT_EQ(bus::connectionsAllowed(limits, 64), 0u);
    EXPECT_EQ(bus::connectionsAllowed(limits, 3), 0u);
}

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
