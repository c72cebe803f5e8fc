// The console's stop events as the system delivers them to drawhost.exe (on a thread of its own). Wine
// ends a program whose console window is closed without calling the handler, so the close is driven
// here through the handler itself.

#include "drawhost/app/win32/console_stop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using drawhost::winapp::ConsoleStop;
using drawhost::winapp::handleConsoleEvent;

bool signalled(HANDLE event, DWORD waitMs = 0) { return WaitForSingleObject(event, waitMs) == WAIT_OBJECT_0; }

TEST(ConsoleStopEvents, CtrlCAndCtrlBreakAskForTheStopAndReturnAtOnce) {
    for (DWORD kind : {DWORD{CTRL_C_EVENT}, DWORD{CTRL_BREAK_EVENT}}) {
        SCOPED_TRACE(kind);
        ConsoleStop stop;
        ASSERT_TRUE(stop.install());
        EXPECT_FALSE(signalled(stop.event()));
        EXPECT_EQ(handleConsoleEvent(kind), TRUE);
        EXPECT_TRUE(signalled(stop.event()));
    }
}

// The process ends as soon as the handler returns: it holds the system's thread until the program has
// revoked its running object and registration.
TEST(ConsoleStopEvents, TheConsolesCloseHoldsTheSystemUntilTheProgramIsDone) {
    for (DWORD kind : {DWORD{CTRL_CLOSE_EVENT}, DWORD{CTRL_LOGOFF_EVENT}, DWORD{CTRL_SHUTDOWN_EVENT}}) {
        SCOPED_TRACE(kind);
        ConsoleStop stop;
        ASSERT_TRUE(stop.install());
        std::atomic<bool> returned{false};
        BOOL answer = FALSE;
        std::thread system([&] {
            answer = handleConsoleEvent(kind);
            returned = true;
        });
        ASSERT_TRUE(signalled(stop.event(), 2000)) << "the program is asked to stop";
        Sleep(300);
        EXPECT_FALSE(returned) << "the handler returned before the program was done";
        stop.done();
        system.join();
        EXPECT_TRUE(returned);
        EXPECT_EQ(answer, TRUE);
    }
}

TEST(ConsoleStopEvents, OtherEventsAreLeftToTheSystem) {
    ConsoleStop stop;
    ASSERT_TRUE(stop.install());
    EXPECT_EQ(handleConsoleEvent(7), FALSE);
    EXPECT_FALSE(signalled(stop.event()));
}

} // namespace
