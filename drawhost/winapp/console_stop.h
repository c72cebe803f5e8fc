#pragma once
// Ctrl-C, Ctrl-Break and closing the console window as one event the program's loop waits on, so
// drawhost.exe ends the same orderly way as on :quit: the waiting request answers, the running object
// and the class registration are revoked. A close of the window is held (the system allows a few
// seconds) until the program says it is done.

#include <windows.h>

namespace drawhost::winapp {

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
