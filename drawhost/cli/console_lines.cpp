#include "drawhost/cli/console_lines.h"

namespace drawhost::app {

ConsoleLine parseConsoleLine(std::string_view line) {
    using Kind = ConsoleLine::Kind;
    if (line.empty() || line.front() != ':') {
        return {Kind::Input, std::string(line)};
    }
    constexpr std::string_view enqueue = ":enqueue";
    if (line.substr(0, enqueue.size()) == enqueue && (line.size() == enqueue.size() || line[enqueue.size()] == ' ')) {
        // Exactly one blank separates the command from the text, so a text may start with blanks.
        return {Kind::Input, std::string(line.size() > enqueue.size() ? line.substr(enqueue.size() + 1) : "")};
    }
    if (line == ":cancel") {
        return {Kind::Cancel, {}};
    }
    if (line == ":describe") {
        return {Kind::Describe, {}};
    }
    if (line == ":quit") {
        return {Kind::Quit, {}};
    }
    return {Kind::Unknown, std::string(line)};
}

std::optional<std::string> runConsoleLine(objects::HostModel& host, std::string_view line,
                                          const std::function<void()>& quit) {
    const ConsoleLine parsed = parseConsoleLine(line);
    switch (parsed.kind) {
    case ConsoleLine::Kind::Input:
        // One line of the console is one input line, also when it holds no text.
        host.session().enqueueLines({parsed.text});
        return line.empty() || line.front() != ':' ? std::nullopt : std::optional<std::string>("ok");
    case ConsoleLine::Kind::Cancel:
        host.session().cancel(input::CancelReason::Console);
        return "ok";
    case ConsoleLine::Kind::Describe:
        return host.describe();
    case ConsoleLine::Kind::Quit:
        quit();
        return "ok";
    case ConsoleLine::Kind::Unknown:
        break;
    }
    return "error: unknown console command \"" + parsed.text +
           "\"; the commands are :enqueue TEXT, :cancel, :describe and :quit";
}

} // namespace drawhost::app
