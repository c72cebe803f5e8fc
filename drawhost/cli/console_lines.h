#pragma once
// The console on standard input, the Windows drawhost's way to feed input, cancel and read the drawing
// while it serves (the Linux drawhost offers the same through Console1 on the session bus). One line is
// either an input line or a command that starts with ':':
//
//   LINE            queued as one input line for the waiting or the next request ("" is Enter)
//   :enqueue TEXT   TEXT queued as one input line as it is (a line that itself starts with ':';
//                   ":enqueue" alone is Enter)
//   :cancel         cancels the waiting input request, if any
//   :describe       the drawing, its selection sets and the command line as JSON (HostModel::describe)
//   :quit           ends drawhost the way Ctrl-C does
//
// Every ':' command answers exactly one line on standard output: the JSON for :describe, "ok" for the
// others, "error: <why>" for a command it does not know. Input lines answer nothing.

#include "drawhost/objects/host_model.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace drawhost::app {

struct ConsoleLine {
    enum class Kind { Input, Cancel, Describe, Quit, Unknown };
    Kind kind = Kind::Input;
    std::string text; // Input: the line to queue; Unknown: the command as given
};

ConsoleLine parseConsoleLine(std::string_view line);

// Carries out one line on `host`; `quit` is called for :quit. Returns the answer line, if the line has one.
std::optional<std::string> runConsoleLine(objects::HostModel& host, std::string_view line,
                                          const std::function<void()>& quit);

} // namespace drawhost::app
