#pragma once
// drawhost's command line: one table of options that both programs share (the Linux drawhost parses it
// with QCommandLineParser, drawhost.exe with parseOptions below), and the rules between the options.
//
//   drawhost [--headless] [--script FILE] [--wait-input] [--trace FILE] [--open DRAWING.dxf]
//            [--save-on-exit FILE] [--undo-limit MIB] [--max-file-size SIZE] [DRAWING.dxf]
//   drawhost --register | --unregister | --wait-running SECONDS | --help | --version
//
// A value goes as "--name value" or "--name=value"; a DRAWING.dxf argument is the same as --open.

#include "drawhost/model/history.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace drawhost::app {

enum class Mode {
    Window,      // the desktop window (no --headless)
    Headless,    // --headless: no window, input from the script and the console
    Register,    // --register: write the class registration and exit
    Unregister,  // --unregister: remove it and exit
    WaitRunning, // --wait-running SECONDS: wait until some drawhost serves on the session bus
    Help,        // --help
    Version,     // --version
};

// --undo-limit: the drawing's undo history in MiB (model::History::setByteLimit).
inline constexpr std::size_t kDefaultUndoLimitMiB = model::kDefaultUndoLimit / (1024 * 1024);
inline constexpr std::size_t kMaxUndoLimitMiB = 1024 * 1024; // 1 TiB

struct Options {
    Mode mode = Mode::Window;
    std::optional<std::string> script;     // input lines, one per line
    bool waitInput = false;                // headless: wait for console input instead of cancelling
    std::optional<std::string> trace;      // the call log, one JSON line per request
    std::optional<std::string> open;       // a DXF drawing instead of the built-in sample
    std::optional<std::string> saveOnExit; // where the drawing goes when drawhost exits
    double waitSeconds = 0;                // --wait-running
    std::size_t undoLimitMiB = kDefaultUndoLimitMiB;
    std::optional<std::uint64_t> maxFileSize; // the largest DXF file read; the default follows the memory
};

// --undo-limit in bytes, at most what a size holds.
std::size_t undoLimitBytes(const Options& options);

struct ParsedOptions {
    Options options;
    std::string error; // non-empty: what is wrong, one line ("--script needs a file name")
};

// One option of the table: its long name (without "--"), a one-letter alias or empty, the name of its
// value (empty for a switch) and its line in --help.
struct OptionEntry {
    std::string_view name;
    std::string_view alias;
    std::string_view valueName;
    std::string_view help;
};
std::span<const OptionEntry> optionTable();
// The table's row of a long name or an alias; nullptr when there is none.
const OptionEntry* findOption(std::string_view name);

// One option as a command line gave it, in the order given: its long name, and its value when the
// option takes one (nullopt when the command line ended before it).
struct GivenOption {
    std::string name;
    std::optional<std::string> value;
};

// The rules between options, after a parser has split the command line: which go alone, which apply
// only with --headless, what a value must be, and the DRAWING.dxf arguments (at most one, not beside --open).
ParsedOptions resolveOptions(const std::vector<GivenOption>& given, const std::vector<std::string>& drawings);

// A size as options give it: bytes, or a number with K, M, G or T (KiB, MiB, GiB, TiB; "1.5G" too);
// nullopt for anything else, for 0, and for more than 2^62 bytes.
std::optional<std::uint64_t> parseSize(std::string_view text);

// A parser of our own over the same table, for the program that has no Qt (drawhost.exe).
ParsedOptions parseOptions(const std::vector<std::string>& arguments);

enum class ToolkitOptions { Listed, None };
// --help: the usage line, one line per option of the table, the DRAWING.dxf argument, and a line
// naming Qt's own options where the program has them.
std::string helpText(std::string_view program, ToolkitOptions toolkit);
// --version: "drawhost 0.1.0".
std::string versionText(std::string_view program);

} // namespace drawhost::app
