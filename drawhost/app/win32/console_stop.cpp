#include "drawhost/app/win32/console_stop.h"

namespace drawhost::winapp {

namespace {

HANDLE g_stop = nullptr;
HANDLE g_done = nullptr;

} // namespace

BOOL WINAPI handleConsoleEvent(DWORD kind) {
    switch (kind) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        SetEvent(g_stop);
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // The process ends when this returns: wait for the clean-up, within the system's grace time.
        SetEvent(g_stop);
        WaitForSingleObject(g_done, 4000);
        return TRUE;
    default:
        return FALSE;
    }
}

bool ConsoleStop::install() {
    g_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return g_stop != nullptr && g_done != nullptr && SetConsoleCtrlHandler(handleConsoleEvent, TRUE) != FALSE;
}

ConsoleStop::~ConsoleStop() {
    SetConsoleCtrlHandler(handleConsoleEvent, FALSE);
    // The handles stay: a handler thread may still be waiting on g_done while the process ends.
}

HANDLE ConsoleStop::event() const { return g_stop; }

void ConsoleStop::done() {
    if (g_done != nullptr) {
        SetEvent(g_done);
    }
}

} // namespace drawhost::winapp
