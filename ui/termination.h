#pragma once
// A request from the system to end the program (SIGTERM, SIGINT or SIGHUP) closes the open windows as
// the user would, so that the shutdown runs in its usual order and the program exits with code 0.
// A box that is open is closed first (its No or OK); the main window closes on the next request when
// it was not yet shown.

namespace ui {

// Installs the handlers for as long as the application object lives; call once, after it exists.
// Returns false, and changes nothing, when they cannot be installed.
bool closeWindowsOnTerminationRequest();

} // namespace ui
