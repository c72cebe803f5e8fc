/*
 * Turns the argument words into an Options value or a one-line error, without printing or opening
 * anything. One pass from left to right fills the fields and stops at the first error; rules that
 * involve several options are checked after the loop, so the order of the words does not matter to
 * them.
 */
#include "drawhost/app/options.h"

#include <charconv>
#include <cmath>

namespace drawhost::app {

std::string usage() {
    return "usage: drawhost [--headless] [--script FILE] [--wait-input] [--trace FILE] [--open DRAWING.dxf]\n"
           "                [--save-on-exit FILE]\n"
           "       drawhost --register | --unregister | --wait-running SECONDS | --help\n";
}

ParsedOptions parseOptions(const std::vector<std::string>& arguments) {
    ParsedOptions parsed;
    Options& o = parsed.options;
    bool headless = false;
    std::optional<Mode> exclusive;
    // Counts options, not words: a value is skipped through ++i, so "--wait-running 5" counts as
    // 1.
    std::size_t count = 0;
    auto fail = [&](std::string message) {
        parsed.error = std::move(message);
        return parsed;
    };
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        ++count;
        // Takes the next word as the value of option a and moves i past it. A field that is
        // already filled means the option was repeated, which is an error.
        auto value = [&](std::optional<std::string>& into, const char* what) -> bool {
            if (into) {
                parsed.error = a + " is given twice";
                return false;
            }
            // "--script --trace" is refused instead of reading a file named "--trace"; a value
            // with a single dash, such as "-x", is accepted.
            if (i + 1 >= arguments.size() || arguments[i + 1].empty() || arguments[i + 1].rfind("--", 0) == 0) {
                parsed.error = a + " needs " + what;
                return false;
            }
            into = arguments[++i];
            return true;
        };
        if (a == "--headless") {
            headless = true;
        } else if (a == "--wait-input") {
            o.waitInput = true;
        } else if (a == "--script") {
            if (!value(o.script, "a file name")) {
                return parsed;
            }
        } else if (a == "--trace") {
            if (!value(o.trace, "a file name")) {
                return parsed;
            }
        } else if (a == "--open") {
            if (!value(o.open, "a drawing's file name")) {
                return parsed;
            }
        } else if (a == "--save-on-exit") {
            if (!value(o.saveOnExit, "a file name")) {
                return parsed;
            }
        } else if (a == "--register" || a == "--unregister" || a == "--help" || a == "-h") {
            exclusive = a == "--register" ? Mode::Register : a == "--unregister" ? Mode::Unregister : Mode::Help;
        } else if (a == "--wait-running") {
            exclusive = Mode::WaitRunning;
            if (i + 1 >= arguments.size()) {
                return fail("--wait-running needs a number of seconds");
            }
            const std::string& text = arguments[++i];
            double seconds = 0;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
            // The end check refuses "5s", where from_chars stops at the "s". isfinite() is needed
            // for "nan", which is neither below 0 nor above 86400 and would pass both range tests.
            if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(seconds) || seconds < 0 ||
                seconds > 86400) {
                return fail("--wait-running needs a number of seconds from 0 to 86400; got \"" + text + "\"");
            }
            o.waitSeconds = seconds;
        } else {
            return fail("unknown option \"" + a + "\"");
        }
    }
    if (exclusive) {
        // "--register --headless" counts 2 and is refused, as is the same word given twice.
        if (count != 1) {
            return fail("--register, --unregister, --wait-running and --help go alone");
        }
        o.mode = *exclusive;
        return parsed;
    }
    if (o.waitInput && !headless) {
        return fail("--wait-input applies only with --headless (the window always waits for input)");
    }
    o.mode = headless ? Mode::Headless : Mode::Window;
    return parsed;
}

} // namespace drawhost::app
