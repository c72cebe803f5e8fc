#include "drawhost/cli/options.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#ifndef DRAWLINK_VERSION
#error "the build names the project's version (DRAWLINK_VERSION)"
#endif

namespace drawhost::app {

namespace {

// --help states the default in words.
static_assert(kDefaultUndoLimitMiB == 128);

constexpr std::array kOptions{
    OptionEntry{"headless", "", "", "no window; a request that finds no input is cancelled (unless --wait-input)"},
    OptionEntry{"script", "", "FILE", "input lines for the requests, one per line, before any other input"},
    OptionEntry{"wait-input", "", "", "with --headless: wait for console input instead of cancelling a request"},
    OptionEntry{"trace", "", "FILE", "write every call received to FILE, one JSON line per call"},
    OptionEntry{"open", "", "DRAWING.dxf", "open this DXF drawing instead of the built-in sample"},
    OptionEntry{"save-on-exit", "", "FILE", "save the drawing to FILE (DXF) when drawhost ends"},
    OptionEntry{"undo-limit", "", "MIB",
                "keep at most MIB mebibytes of undo steps, the oldest dropped first (default 128)"},
    OptionEntry{"max-file-size", "", "SIZE",
                "read DXF files of at most SIZE bytes (or K, M, G: 500M, 4G); by default a sixth of the memory"},
    OptionEntry{"register", "", "", "register drawhost as \"AutoCAD.Application\" for this user, and exit"},
    OptionEntry{"unregister", "", "", "remove that registration, and exit"},
    OptionEntry{"wait-running", "", "SECONDS", "wait until a drawhost serves (exit 0), at most SECONDS (then exit 1)"},
    OptionEntry{"help", "h", "", "print this help, and exit"},
    OptionEntry{"version", "v", "", "print the version, and exit"},
};

// What each value option says it needs when its value is missing.
std::string_view neededValue(std::string_view option) {
    if (option == "open") {
        return "a drawing's file name";
    }
    if (option == "wait-running") {
        return "a number of seconds";
    }
    if (option == "undo-limit") {
        return "a number of MiB";
    }
    if (option == "max-file-size") {
        return "a size";
    }
    return "a file name";
}

std::optional<Mode> exclusiveMode(std::string_view option) {
    if (option == "register") {
        return Mode::Register;
    }
    if (option == "unregister") {
        return Mode::Unregister;
    }
    if (option == "wait-running") {
        return Mode::WaitRunning;
    }
    if (option == "help") {
        return Mode::Help;
    }
    if (option == "version") {
        return Mode::Version;
    }
    return std::nullopt;
}

std::optional<std::string>* valueSlot(Options& o, std::string_view option) {
    if (option == "script") {
        return &o.script;
    }
    if (option == "trace") {
        return &o.trace;
    }
    if (option == "open") {
        return &o.open;
    }
    if (option == "save-on-exit") {
        return &o.saveOnExit;
    }
    return nullptr;
}

} // namespace

std::span<const OptionEntry> optionTable() { return kOptions; }

std::size_t undoLimitBytes(const Options& options) {
    constexpr std::size_t kMiB = 1024 * 1024;
    const std::size_t most = std::numeric_limits<std::size_t>::max() / kMiB;
    return std::min(options.undoLimitMiB, most) * kMiB;
}

std::optional<std::uint64_t> parseSize(std::string_view text) {
    std::size_t digits = text.size();
    int shift = 0;
    if (!text.empty()) {
        constexpr std::string_view kUnits = "KMGT";
        if (const auto unit = kUnits.find(static_cast<char>(std::toupper(static_cast<unsigned char>(text.back()))));
            unit != std::string_view::npos) {
            shift = 10 * static_cast<int>(unit + 1);
            --digits;
        }
    }
    double number = 0;
    const char* first = text.data();
    const auto [end, ec] = std::from_chars(first, first + digits, number, std::chars_format::fixed);
    constexpr double kMost = 0x1p62;
    if (digits == 0 || ec != std::errc{} || end != first + digits || !(number > 0)) {
        return std::nullopt;
    }
    const double bytes = std::floor(std::ldexp(number, shift));
    if (!(bytes >= 1) || bytes > kMost) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(bytes);
}

const OptionEntry* findOption(std::string_view name) {
    const auto found = std::find_if(kOptions.begin(), kOptions.end(), [name](const OptionEntry& o) {
        return o.name == name || (!o.alias.empty() && o.alias == name);
    });
    return found != kOptions.end() ? &*found : nullptr;
}

ParsedOptions resolveOptions(const std::vector<GivenOption>& given, const std::vector<std::string>& drawings) {
    ParsedOptions parsed;
    Options& o = parsed.options;
    auto fail = [&](std::string message) {
        parsed.error = std::move(message);
        return parsed;
    };
    bool headless = false;
    std::optional<Mode> exclusive;
    for (const GivenOption& g : given) {
        const std::string dashed = "--" + g.name;
        const OptionEntry* entry = findOption(g.name);
        if (entry == nullptr) {
            return fail("unknown option \"" + dashed + "\"");
        }
        // A value that looks like the next option is taken for a forgotten value.
        if (!entry->valueName.empty() && (!g.value || g.value->empty() || g.value->rfind("--", 0) == 0)) {
            return fail(dashed + " needs " + std::string(neededValue(g.name)));
        }
        if (const std::optional<Mode> mode = exclusiveMode(g.name)) {
            exclusive = mode;
        }
        if (g.name == "headless") {
            headless = true;
        } else if (g.name == "wait-input") {
            o.waitInput = true;
        } else if (g.name == "wait-running") {
            const std::string& text = *g.value;
            double seconds = 0;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
            if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(seconds) || seconds < 0 ||
                seconds > 86400) {
                return fail("--wait-running needs a number of seconds from 0 to 86400; got \"" + text + "\"");
            }
            o.waitSeconds = seconds;
        } else if (g.name == "undo-limit") {
            const std::string& text = *g.value;
            std::size_t mib = 0;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), mib);
            if (ec != std::errc{} || end != text.data() + text.size() || mib < 1 || mib > kMaxUndoLimitMiB) {
                return fail("--undo-limit needs a whole number of MiB from 1 to " + std::to_string(kMaxUndoLimitMiB) +
                            "; got \"" + text + "\"");
            }
            o.undoLimitMiB = mib;
        } else if (g.name == "max-file-size") {
            if (o.maxFileSize) {
                return fail(dashed + " is given twice");
            }
            o.maxFileSize = parseSize(*g.value);
            if (!o.maxFileSize) {
                return fail("--max-file-size needs a size in bytes, or with K, M, G or T (e.g. 4G); got \"" + *g.value +
                            "\"");
            }
        } else if (std::optional<std::string>* slot = valueSlot(o, g.name)) {
            if (*slot) {
                return fail(dashed + " is given twice");
            }
            *slot = *g.value;
        }
    }
    if (exclusive) {
        if (given.size() + drawings.size() != 1) {
            return fail("--register, --unregister, --wait-running, --help and --version go alone");
        }
        o.mode = *exclusive;
        return parsed;
    }
    if (drawings.size() > 1) {
        return fail("one drawing at a time: \"" + drawings[0] + "\" and \"" + drawings[1] + "\" are given");
    }
    if (drawings.size() == 1) {
        if (o.open) {
            return fail("--open and the DRAWING.dxf argument both name a drawing; give one");
        }
        o.open = drawings.front();
    }
    if (o.waitInput && !headless) {
        return fail("--wait-input applies only with --headless (the window always waits for input)");
    }
    o.mode = headless ? Mode::Headless : Mode::Window;
    return parsed;
}

ParsedOptions parseOptions(const std::vector<std::string>& arguments) {
    std::vector<GivenOption> given;
    std::vector<std::string> drawings;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (a == "--") {
            drawings.insert(drawings.end(), arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1, arguments.end());
            break;
        }
        const bool isLong = a.rfind("--", 0) == 0 && a.size() > 2;
        const bool isShort = !isLong && a.size() == 2 && a[0] == '-';
        if (!isLong && !isShort) {
            drawings.push_back(a);
            continue;
        }
        const std::size_t equals = a.find('=');
        const std::string name =
            isShort ? a.substr(1) : a.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
        const OptionEntry* entry = findOption(name);
        if (entry == nullptr) {
            ParsedOptions parsed;
            parsed.error = "unknown option \"" + a + "\"";
            return parsed;
        }
        GivenOption g{std::string(entry->name), std::nullopt};
        if (equals != std::string::npos) {
            if (entry->valueName.empty()) {
                ParsedOptions parsed;
                parsed.error = "--" + g.name + " takes no value";
                return parsed;
            }
            g.value = a.substr(equals + 1);
        } else if (!entry->valueName.empty() && i + 1 < arguments.size()) {
            g.value = arguments[++i];
        }
        given.push_back(std::move(g));
    }
    return resolveOptions(given, drawings);
}

std::string helpText(std::string_view program, ToolkitOptions toolkit) {
    std::string text = "Usage: " + std::string(program) +
                       " [OPTION]... [DRAWING.dxf]\n"
                       "The drawing host that drawlink drives: it serves \"AutoCAD.Application\".\n\nOptions:\n";
    constexpr std::size_t kColumn = 30;
    for (const OptionEntry& o : kOptions) {
        std::string left = "  ";
        left += o.alias.empty() ? "    " : "-" + std::string(o.alias) + ", ";
        left += "--" + std::string(o.name);
        if (!o.valueName.empty()) {
            left += " " + std::string(o.valueName);
        }
        left.resize(std::max(kColumn, left.size() + 1), ' ');
        text += left + std::string(o.help) + "\n";
    }
    text += "\nArguments:\n";
    std::string drawing = "  DRAWING.dxf";
    drawing.resize(kColumn, ' ');
    text += drawing + "the drawing to open, the same as --open DRAWING.dxf\n";
    if (toolkit == ToolkitOptions::Listed) {
        text +=
            "\nQt's own options for the window are taken too, e.g. -platform NAME, -display DISPLAY, -style STYLE,\n"
            "-reverse, -qwindowgeometry WxH+X+Y (see the Qt documentation of QGuiApplication).\n";
    }
    return text;
}

std::string versionText(std::string_view program) { return std::string(program) + " " DRAWLINK_VERSION "\n"; }

} // namespace drawhost::app
