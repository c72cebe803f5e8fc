#pragma once
// drawhost as a program: each mode of the command line as one function main() calls.

#include "drawhost/cli/options.h"

#include <optional>
#include <string>
#include <vector>

namespace drawhost::app {

// The host with its window (Mode::Window) or without (Mode::Headless): loads the drawing, registers the
// class if needed, serves the object model and Console1 on the session bus, runs until the window is
// closed or a termination signal arrives, saves with --save-on-exit, and gives its names up.
// Returns the exit code. The window is plugged in through runWindow(), which is present only when
// drawhost/gui is built; otherwise Mode::Window says so and fails. `toolkitArguments` are Qt's own options
// (for the application object), `platform` the one -platform chose. Without a display the window is
// not tried: one sentence names --headless and xvfb-run, and the exit code is 1.
int runHost(const Options& options, const std::vector<std::string>& toolkitArguments,
            const std::optional<std::string>& platform);

// --register / --unregister: the class registration of "AutoCAD.Application" alone.
int registerHost();
int unregisterHost();

// --wait-running SECONDS: 0 as soon as some process owns drawhost's running-object name on the
// session bus, 1 when the time runs out (or there is no bus).
int waitRunning(double seconds);

} // namespace drawhost::app
