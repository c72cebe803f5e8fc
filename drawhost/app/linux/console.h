#pragma once
// org.drawlink.Console1 at /org/drawlink/console: drawhost's own control interface, served at once,
// also while an input request waits (it feeds that request).
//
//   Enqueue(s)      queues input lines (a text with line breaks is several lines; "" is Enter) for the
//                   waiting or the next request; they never start a command. A text past the queue's
//                   bounds (input/session.h) is refused with LimitsExceeded
//   Command(s)      queues a command text, as typed on the command line: a line that names a command
//                   while nothing waits runs it, the others answer it; the command is cancelled when the
//                   queued lines run out, never left waiting (input::LineUse::ClientCommand). Same bounds
//   Cancel()        cancels the waiting input request, if any
//   Describe() -> s the drawing, its selection sets and the command line (its newest 1 MiB) as JSON
//                   (HostModel::describe)

#include "bus/server.h"

#include "drawhost/objects/host_model.h"

#include <vector>

namespace drawhost::app {

inline constexpr const char* kConsolePath = "/org/drawlink/console";
inline constexpr const char* kConsoleInterface = "org.drawlink.Console1";
// The well-known name drawhost owns besides its running-object name.
inline constexpr const char* kHostBusName = "org.drawlink.Host";

std::vector<bus::ControlMethod> consoleMethods(objects::HostModel& host);

} // namespace drawhost::app
