#pragma once
// The entry drawhost's program calls when it runs with a window.

#include "drawhost/objects/host_model.h"

namespace drawhost::gui {

// Shows the main window over the object model's drawing, command line and call log, runs the
// application's event loop until the person closes the window, and returns the loop's exit code. A
// client's Update repaints the canvas at once. Closing the window closes the input session, so a request
// that waits is cancelled and its member returns. A QApplication must exist.
int runWindow(objects::HostModel& host);

} // namespace drawhost::gui
