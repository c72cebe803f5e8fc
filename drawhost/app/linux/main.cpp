// drawhost: the drawing host that drawlink drives. See options.h for the command line and program.h
// for what each mode does.

#include "drawhost/app/linux/command_line.h"
#include "drawhost/app/linux/program.h"
#include "drawhost/cli/options.h"

#include <QString>
#include <QStringList>

#include <cstdio>

// Turns the arguments into one mode and makes that mode's result the exit status. Help, version,
// registration and waiting finish without a Qt application object; only the two hosting modes
// reach runHost, which creates one.
int main(int argc, char** argv) {
    using drawhost::app::Mode;
    QStringList arguments;
    // Starts at 1 because parseCommandLine puts its own program name in front; argv[0] would
    // otherwise be read as a drawing.
    for (int i = 1; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    const drawhost::app::CommandLine line = drawhost::app::parseCommandLine(arguments);
    // Exits with 2, so scripts can tell a bad command line from the 1 that registerHost or
    // waitRunning returns on failure.
    if (!line.parsed.error.empty()) {
        std::fprintf(stderr, "drawhost: %s\nRun drawhost --help to see every option.\n", line.parsed.error.c_str());
        return 2;
    }
    switch (line.parsed.options.mode) {
    case Mode::Help:
        std::fputs(drawhost::app::helpText("drawhost", drawhost::app::ToolkitOptions::Listed).c_str(), stdout);
        return 0;
    case Mode::Version:
        std::fputs(drawhost::app::versionText("drawhost").c_str(), stdout);
        return 0;
    case Mode::Register:
        return drawhost::app::registerHost();
    case Mode::Unregister:
        return drawhost::app::unregisterHost();
    case Mode::WaitRunning:
        return drawhost::app::waitRunning(line.parsed.options.waitSeconds);
    // Both leave the switch for the shared call below, where runHost looks at the mode again to
    // choose between window and headless.
    case Mode::Window:
    case Mode::Headless:
        break;
    }
    return drawhost::app::runHost(line.parsed.options, line.toolkitArguments, line.platform);
}
