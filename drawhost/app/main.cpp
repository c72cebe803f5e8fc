// drawhost: the drawing host that drawlink drives. See options.h for the command line and program.h
// for what each mode does.

#include "drawhost/app/options.h"
#include "drawhost/app/program.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    using drawhost::app::Mode;
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const drawhost::app::ParsedOptions parsed = drawhost::app::parseOptions(arguments);
    // Tested before the mode: a failed parse leaves the mode at its default, Window, so the switch
    // would go on to start the host.
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "drawhost: %s\n%s", parsed.error.c_str(), drawhost::app::usage().c_str());
        return 2;
    }
    // The one-shot modes return their own exit code from here. Window and Headless leave the
    // switch for the shared runHost() call, which also gets the untouched argc and argv.
    switch (parsed.options.mode) {
    case Mode::Help:
        std::fputs(drawhost::app::usage().c_str(), stdout);
        return 0;
    case Mode::Register:
        return drawhost::app::registerHost();
    case Mode::Unregister:
        return drawhost::app::unregisterHost();
    case Mode::WaitRunning:
        return drawhost::app::waitRunning(parsed.options.waitSeconds);
    case Mode::Window:
    case Mode::Headless:
        break;
    }
    return drawhost::app::runHost(parsed.options, argc, argv);
}
