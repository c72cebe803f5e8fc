#pragma once
// drawhost.exe, the drawing host as a Windows automation server: each mode of the command line
// (drawhost/cli/options.h, the same as on Linux) as one function main() calls.

#include "drawhost/app/win32/serving.h"
#include "drawhost/cli/options.h"

#include <string>

namespace drawhost::winapp {

// The usage text: the command line, what each mode does on Windows, and the console's lines.
std::string usage();

// Serves the object model until :quit, Ctrl-C or the console's close: loads the drawing, registers
// "AutoCAD.Application" for this program under the user's classes, puts the application object in the
// running-object table, prints "drawhost: ready ..." on standard output, serves the console on standard
// input, and at the end revokes both, writes --save-on-exit. Without --headless it waits for typed
// input (a person at the console); with --headless it cancels a request that finds no input, unless
// --wait-input. Returns the exit code.
// Started by the system (-Embedding), it serves the class object only and ends once its last client
// is gone (serving.h).
int runHost(const app::Options& options, Launch launch);

// --register / --unregister: the class registration alone.
int registerHost();
int unregisterHost();

// --wait-running SECONDS: 0 as soon as a host is in the running-object table, 1 when the time runs out.
int waitRunning(double seconds);

} // namespace drawhost::winapp
