#pragma once
// org.drawlink.Console1 at /org/drawlink/console: drawhost's own control interface, served at once,
// also while an input request waits (it feeds that request).
//
//   Enqueue(s)      queues input lines (a text with line breaks is several lines; "" is Enter); a text
//                   past the queue's bounds (input/session.h) is refused with LimitsExceeded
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
