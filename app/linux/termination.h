#pragma once
// A request from the system to end the program (SIGTERM, SIGINT or SIGHUP) ends it: every open box and
// window closes (a box as with its No or OK), no further box is shown, the running handler ends at its
// next host request (which fails at once), and the shutdown runs in its usual order with exit code 0.
// A host call that waits (the host waiting for the person's input) stops waiting and fails.

namespace app {

// Installs the handlers for as long as the application object lives; call once, after it exists.
// Returns false, and changes nothing, when they cannot be installed.
bool closeWindowsOnTerminationRequest();

// True once a termination request has arrived.
bool terminationRequested() noexcept;

} // namespace app
