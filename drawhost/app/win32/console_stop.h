#pragma once
// Ctrl-C, Ctrl-Break and closing the console window as one event the program's loop waits on, so
// drawhost.exe ends the same orderly way as on :quit: the waiting request answers, the running object
// and the class registration are revoked. A close of the window is held (the system allows a few
// seconds) until the program says it is done.

#include <windows.h>

namespace drawhost::winapp {

// The handler the system calls on its own thread (SetConsoleCtrlHandler): Ctrl-C and Ctrl-Break set
// the stop event and return at once; the console's close, a log-off and a shut-down set it and then
// hold the system's thread until done() (at most 4 s), since the process ends when the handler
// returns. Other kinds are not handled (FALSE). Wine 8 ends a program whose console window is closed
// without calling it, so the tests call it directly.
BOOL WINAPI handleConsoleEvent(DWORD kind);

class ConsoleStop {
public:
    // At most one at a time. False when the events or the handler cannot be made.
    bool install();
    ~ConsoleStop();

    // Signalled (manual reset) once a stop was asked for.
    HANDLE event() const;
    // The program has cleaned up: a held close may go on.
    void done();
};

} // namespace drawhost::winapp
