#pragma once
// drawhost's command line read with QCommandLineParser over the shared option table (options.h), with
// Qt's own options beside it: those are not drawhost's, they go to the toolkit when the window starts.

#include "drawhost/cli/options.h"

#include <QStringList>

#include <optional>
#include <string>
#include <vector>

namespace drawhost::app {

struct CommandLine {
    ParsedOptions parsed;
    // Qt's own options as the toolkit takes them ("-platform", "offscreen"), whichever form was given.
    std::vector<std::string> toolkitArguments;
    // The platform that -platform chose, if one did.
    std::optional<std::string> platform;
};

// `arguments` without the program's name.
CommandLine parseCommandLine(const QStringList& arguments);

} // namespace drawhost::app
