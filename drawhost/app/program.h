#pragma once
// drawhost as a program: each mode of the command line as one function main() calls.

#include "drawhost/app/options.h"

namespace drawhost::app {

// The host with its window (Mode::Window) or without (Mode::Headless): loads the drawing, registers the
// class if needed, serves the object model and Console1 on the session bus, runs until the window is
// closed or a termination signal arrives, saves with --save-on-exit, and gives its names up.
// Returns the exit code. The window is plugged in through runWindow(), which is present only when
// drawhost/gui is built; otherwise Mode::Window says so and fails.
int runHost(const Options& options, int argc, char** argv);

// --register / --unregister: the class registration of "AutoCAD.Application" alone.
int registerHost();
int unregisterHost();

// --wait-running SECONDS: 0 as soon as some process owns drawhost's running-object name on the
// session bus, 1 when the time runs out (or there is no bus).
int waitRunning(double seconds);

} // namespace drawhost::app
