#pragma once
// drawhost's command line.
//
//   drawhost [--headless] [--script FILE] [--wait-input] [--trace FILE] [--open DRAWING.dxf]
//            [--save-on-exit FILE]
//   drawhost --register | --unregister | --wait-running SECONDS | --help

#include <optional>
#include <string>
#include <vector>

namespace drawhost::app {

enum class Mode {
    Window,      // the desktop window (no --headless)
    Headless,    // --headless: no window, input from the script and the console
    Register,    // --register: write the class registration and exit
    Unregister,  // --unregister: remove it and exit
    WaitRunning, // --wait-running SECONDS: wait until some drawhost serves on the session bus
    Help,        // --help
};

struct Options {
    Mode mode = Mode::Window;
    std::optional<std::string> script;     // input lines, one per line
    bool waitInput = false;                // headless: wait for console input instead of cancelling
    std::optional<std::string> trace;      // the call log, one JSON line per request
    std::optional<std::string> open;       // a DXF drawing instead of the built-in sample
    std::optional<std::string> saveOnExit; // where the drawing goes when drawhost exits
    double waitSeconds = 0;                // --wait-running
};

struct ParsedOptions {
    Options options;
    std::string error; // non-empty: what is wrong, one line ("--script needs a file name")
};

ParsedOptions parseOptions(const std::vector<std::string>& arguments);

// The usage text printed with --help and after a wrong command line.
std::string usage();

} // namespace drawhost::app
