// drawhost's command line as tables: the rules between options, run through both parsers (the
// QCommandLineParser of the Linux program and the parser of our own of drawhost.exe), and what each
// parser itself refuses.

#include "drawhost/app/linux/command_line.h"
#include "drawhost/cli/options.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using drawhost::app::Mode;
using drawhost::app::Options;
using drawhost::app::ParsedOptions;
using drawhost::app::parseOptions;

using Parser = std::function<ParsedOptions(const std::vector<std::string>&)>;

// Fits the Qt parser to the Parser signature, so that the tables can treat both parsers alike. The
// list begins with the first argument itself, with no program name before it, just as the rows are
// written. Only the parsed part of the result is passed on; the toolkit's arguments and the
// platform are dropped here, so a test of those has to call parseCommandLine itself.
ParsedOptions parseWithQt(const std::vector<std::string>& arguments) {
    QStringList list;
    for (const std::string& a : arguments) {
        list << QString::fromStdString(a);
    }
    return drawhost::app::parseCommandLine(list).parsed;
}

// The name goes into the failure trace. Without it a failing row would not tell which of the two
// parsers broke the rule.
struct NamedParser {
    const char* name;
    Parser parse;
};
// parseOptions already has the Parser signature and goes in as it is. A test that loops over this
// table holds both parsers to one set of expectations, error texts included, so a rule changed in
// one parser alone fails here.
const NamedParser kParsers[] = {{"QCommandLineParser", parseWithQt}, {"own parser", parseOptions}};

TEST(DrawhostOptions, AcceptedCommandLines) {
    for (const NamedParser& parser : kParsers) {
        SCOPED_TRACE(parser.name);
        auto o = parser.parse({"--headless", "--script", "s.txt", "--wait-input", "--trace", "t.jsonl", "--open",
                               "in.dxf", "--save-on-exit", "out.dxf"});
        // An ASSERT leaves the whole test, so after a refused line the options below are not
        // compared and the next parser is not tried.
        ASSERT_EQ(o.error, "");
        EXPECT_EQ(o.options.mode, Mode::Headless);
        EXPECT_EQ(o.options.script, "s.txt");
        EXPECT_TRUE(o.options.waitInput);
        EXPECT_EQ(o.options.trace, "t.jsonl");
        EXPECT_EQ(o.options.open, "in.dxf");
        EXPECT_EQ(o.options.saveOnExit, "out.dxf");

        // With no mode option the window opens, and --trace alone does not change that.
        EXPECT_EQ(parser.parse({}).options.mode, Mode::Window);
        EXPECT_EQ(parser.parse({"--trace", "t"}).options.mode, Mode::Window);
        EXPECT_EQ(parser.parse({"--register"}).options.mode, Mode::Register);
        EXPECT_EQ(parser.parse({"--unregister"}).options.mode, Mode::Unregister);
        EXPECT_EQ(parser.parse({"--help"}).options.mode, Mode::Help);
        o = parser.parse({"--wait-running", "2.5"});
        EXPECT_EQ(o.options.mode, Mode::WaitRunning);
        // 2.5 has an exact binary form, so comparing the parsed seconds for equality is sound; a
        // value such as 0.1 would lean on how the text is rounded.
        EXPECT_EQ(o.options.waitSeconds, 2.5);
    }
}

// The undo history's limit: 128 MiB unless given, both ends of its range taken, in bytes for the history.
TEST(DrawhostOptions, TheUndoLimitIsInMebibytesWithinItsRange) {
    for (const NamedParser& parser : kParsers) {
        SCOPED_TRACE(parser.name);
        EXPECT_EQ(parser.parse({}).options.undoLimitMiB, 128u);
        // Ties two defaults together: the options' 128 MiB, turned into bytes, must equal the
        // limit the model uses by itself. Changing one without the other fails here.
        EXPECT_EQ(drawhost::app::undoLimitBytes(parser.parse({}).options), drawhost::model::kDefaultUndoLimit);
        // Covers a value as the next argument and one joined by an equals sign, before another
        // option and alone. 1 and 1048576 are the two ends of the range and must both be taken;
        // their neighbours 0 and 1048577 are refused in the table of refusals below.
        for (const auto& [form, mib] :
             std::vector<std::pair<std::vector<std::string>, std::size_t>>{{{"--undo-limit", "1"}, 1},
                                                                           {{"--undo-limit=64", "--headless"}, 64},
                                                                           {{"--undo-limit=1048576"}, 1048576}}) {
            const ParsedOptions o = parser.parse(form);
            ASSERT_EQ(o.error, "") << form.front();
            EXPECT_EQ(o.options.undoLimitMiB, mib) << form.front();
        }
        // 3 MiB must come out as 3145728 bytes, which checks the factor with a value other than
        // the default.
        EXPECT_EQ(drawhost::app::undoLimitBytes(parser.parse({"--undo-limit=3"}).options), 3u * 1024 * 1024);
    }
}

// Each row gives the same command line in other forms: every form must give the same options.
TEST(DrawhostOptions, EveryFormOfACommandLineMeansTheSame) {
    // expected points at one of the Options built below. Those are declared before the table and
    // outlive it, so the pointers stay good through the loop.
    struct Row {
        const char* name;
        std::vector<std::vector<std::string>> forms;
        const Options* expected;
    };
    Options headlessOpen;
    headlessOpen.mode = Mode::Headless;
    headlessOpen.open = "in.dxf";
    // The value holds an equals sign itself, so in --trace=t=1.jsonl the parser must split at the
    // first one and keep the rest as the file name.
    headlessOpen.trace = "t=1.jsonl";
    Options windowOpen;
    // A drawing whose name begins with a dash would read as an option. The rows reach it in two
    // ways: after the bare --, and joined to --open by an equals sign.
    windowOpen.open = "-odd.dxf";
    Options help;
    help.mode = Mode::Help;
    Options version;
    version.mode = Mode::Version;
    Options wait;
    wait.mode = Mode::WaitRunning;
    wait.waitSeconds = 3;
    // In the drawing row the plain argument stands for --open, whether it comes before --headless
    // or after the bare --.
    const Row rows[] = {
        {"drawing",
         {{"--headless", "--open", "in.dxf", "--trace", "t=1.jsonl"},
          {"--headless", "--open=in.dxf", "--trace=t=1.jsonl"},
          {"--trace", "t=1.jsonl", "in.dxf", "--headless"},
          {"--headless", "--trace=t=1.jsonl", "--", "in.dxf"}},
         &headlessOpen},
        {"drawing after --", {{"--", "-odd.dxf"}, {"--open=-odd.dxf"}}, &windowOpen},
        {"help", {{"--help"}, {"-h"}}, &help},
        {"version", {{"--version"}, {"-v"}}, &version},
        {"wait", {{"--wait-running", "3"}, {"--wait-running=3"}}, &wait},
    };
    for (const Row& row : rows) {
        for (const NamedParser& parser : kParsers) {
            for (const auto& form : row.forms) {
                SCOPED_TRACE(std::string(row.name) + ", " + parser.name + ", starting " + form.front());
                // Compared field by field. An option that sets another field, such as the undo
                // limit, needs its own comparison added below before a row for it would check
                // anything.
                const ParsedOptions o = parser.parse(form);
                ASSERT_EQ(o.error, "");
                EXPECT_EQ(o.options.mode, row.expected->mode);
                EXPECT_EQ(o.options.open, row.expected->open);
                EXPECT_EQ(o.options.trace, row.expected->trace);
                EXPECT_EQ(o.options.waitSeconds, row.expected->waitSeconds);
            }
        }
    }
}

// These refusals come from the rules both parsers share, so the text must match to the letter
// whichever parser ran.
TEST(DrawhostOptions, RefusedCommandLinesSayWhy) {
    struct Row {
        std::vector<std::string> arguments;
        const char* error;
    };
    // The rows draw a fine line on values that start with a dash. After --trace or --undo-limit,
    // the name of another option is not taken as the value, and the value counts as left out; -1
    // after --undo-limit is taken as the value and then fails the range. An empty value, as in
    // --trace=, counts as left out too.
    const Row rows[] = {
        {{"--headless", "--trace", "--wait-input"}, "--trace needs a file name"},
        {{"--headless", "--trace="}, "--trace needs a file name"},
        {{"--headless", "--open", "a.dxf", "--open", "b.dxf"}, "--open is given twice"},
        {{"--wait-input"}, "--wait-input applies only with --headless (the window always waits for input)"},
        {{"--headless", "--register"}, "--register, --unregister, --wait-running, --help and --version go alone"},
        {{"--version", "a.dxf"}, "--register, --unregister, --wait-running, --help and --version go alone"},
        {{"--wait-running", "soon"}, "--wait-running needs a number of seconds from 0 to 86400; got \"soon\""},
        {{"--wait-running=86401"}, "--wait-running needs a number of seconds from 0 to 86400; got \"86401\""},
        {{"--undo-limit", "0"}, "--undo-limit needs a whole number of MiB from 1 to 1048576; got \"0\""},
        {{"--undo-limit=1048577"}, "--undo-limit needs a whole number of MiB from 1 to 1048576; got \"1048577\""},
        {{"--undo-limit=12.5"}, "--undo-limit needs a whole number of MiB from 1 to 1048576; got \"12.5\""},
        {{"--undo-limit", "-1"}, "--undo-limit needs a whole number of MiB from 1 to 1048576; got \"-1\""},
        {{"--undo-limit", "--headless"}, "--undo-limit needs a number of MiB"},
        {{"a.dxf", "b.dxf"}, "one drawing at a time: \"a.dxf\" and \"b.dxf\" are given"},
        {{"--open", "a.dxf", "b.dxf"}, "--open and the DRAWING.dxf argument both name a drawing; give one"},
        {{"--max-file-size", "lots"},
         "--max-file-size needs a size in bytes, or with K, M, G or T (e.g. 4G); got \"lots\""},
        {{"--max-file-size=0"}, "--max-file-size needs a size in bytes, or with K, M, G or T (e.g. 4G); got \"0\""},
        {{"--max-file-size", "4G", "--max-file-size", "5G"}, "--max-file-size is given twice"},
        {{"--max-file-size", "4G", "--register"},
         "--register, --unregister, --wait-running, --help and --version go alone"},
    };
    for (const NamedParser& parser : kParsers) {
        for (const Row& row : rows) {
            EXPECT_EQ(parser.parse(row.arguments).error, row.error) << parser.name << ": " << row.arguments.front();
        }
    }
}

// The read limit as a size: bytes, or binary units; both sides of what a size may be.
TEST(DrawhostOptions, TheReadLimitIsASizeInBytesOrBinaryUnits) {
    // An empty bytes means that the text is refused.
    struct Row {
        const char* text;
        std::optional<std::uint64_t> bytes;
    };
    // 1.5G is 1.5 times 2^30, written here as 3 times 2^29, so a fraction is fine while it gives
    // at least one byte; 0.0001K is about 0.1 byte and is refused. 4194304T is 2^22 times 2^40, or
    // 2^62, the largest size taken, and one T more is refused. 1e9 and inf are forms a general
    // number reader accepts, so the size reader must turn them away itself.
    const Row rows[] = {
        {"1", 1},
        {"1262485504", 1262485504},
        {"500M", 500ULL << 20},
        {"4G", 4ULL << 30},
        {"4g", 4ULL << 30},
        {"1.5G", 3ULL << 29},
        {"2K", 2048},
        {"1T", 1ULL << 40},
        {"4194304T", 1ULL << 62},
        {"4194305T", std::nullopt},
        {"0", std::nullopt},
        {"0.0001K", std::nullopt},
        {"-1G", std::nullopt},
        {"G", std::nullopt},
        {"4GB", std::nullopt},
        {"4 G", std::nullopt},
        {"1e9", std::nullopt},
        {"inf", std::nullopt},
        {"", std::nullopt},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(drawhost::app::parseSize(row.text), row.bytes) << row.text;
    }
    for (const NamedParser& parser : kParsers) {
        SCOPED_TRACE(parser.name);
        for (const auto& form : {std::vector<std::string>{"--headless", "--max-file-size", "3G"},
                                 std::vector<std::string>{"--max-file-size=3G", "--headless"}}) {
            const ParsedOptions o = parser.parse(form);
            ASSERT_EQ(o.error, "");
            EXPECT_EQ(o.options.maxFileSize, 3ULL << 30);
        }
        // A limit not given stays empty instead of becoming some number, so the two cases can be
        // told apart later.
        EXPECT_EQ(parser.parse({"--headless"}).options.maxFileSize, std::nullopt);
    }
}

// What each parser refuses before the rules: its own words, so the Linux program says what Qt says.
TEST(DrawhostOptions, EachParserRefusesWhatItCannotSplit) {
    // Two expected texts for one command line, as the parsers word these refusals differently.
    struct Row {
        std::vector<std::string> arguments;
        const char* qt;
        const char* own;
    };
    // A value is missing here because the command line ends after the option. Where something does
    // follow, as in the table of shared refusals, both parsers give the same text.
    const Row rows[] = {
        {{"--headles"}, "Unknown option 'headles'.", "unknown option \"--headles\""},
        {{"--headless", "--script"}, "Missing value after '--script'.", "--script needs a file name"},
        {{"--wait-running"}, "Missing value after '--wait-running'.", "--wait-running needs a number of seconds"},
        {{"--undo-limit"}, "Missing value after '--undo-limit'.", "--undo-limit needs a number of MiB"},
        {{"--headless=yes"}, "Unexpected value after '--headless'.", "--headless takes no value"},
    };
    // Calls the two parsers by name instead of looping over kParsers, since each has its own
    // column of expected text.
    for (const Row& row : rows) {
        EXPECT_EQ(parseWithQt(row.arguments).error, row.qt) << row.arguments.front();
        EXPECT_EQ(parseOptions(row.arguments).error, row.own) << row.arguments.front();
    }
}

// Qt's own options are passed to the toolkit in the form it takes, whichever form was given, and are
// no options of drawhost's.
TEST(DrawhostOptions, QtOwnOptionsGoToTheToolkit) {
    // --platform=offscreen must come out as two arguments with a single dash, while -reverse takes
    // no value and -style keeps the one after it. The order given is kept, and drawhost's own
    // options between them are taken out.
    const auto line = drawhost::app::parseCommandLine(
        {"--platform=offscreen", "-reverse", "--headless", "-style", "Fusion", "--open", "a.dxf"});
    ASSERT_EQ(line.parsed.error, "");
    EXPECT_EQ(line.parsed.options.mode, Mode::Headless);
    EXPECT_EQ(line.parsed.options.open, "a.dxf");
    EXPECT_EQ(line.toolkitArguments,
              (std::vector<std::string>{"-platform", "offscreen", "-reverse", "-style", "Fusion"}));
    // The platform is also handed over by itself, so a caller need not search the toolkit's
    // arguments for it.
    EXPECT_EQ(line.platform, "offscreen");
    EXPECT_EQ(drawhost::app::parseCommandLine({"--version"}).toolkitArguments.size(), 0u);
}

// Every option of the table has its line in --help, with its value's name.
TEST(DrawhostOptions, HelpHasALineForEveryOption) {
    // Walks the same option table the program has, so an option added there is checked here
    // without a new row.
    const std::string help = drawhost::app::helpText("drawhost", drawhost::app::ToolkitOptions::Listed);
    for (const auto& o : drawhost::app::optionTable()) {
        std::string expected = "--" + std::string(o.name);
        if (!o.valueName.empty()) {
            expected += " " + std::string(o.valueName);
        }
        // The space at the end keeps an option whose name begins a longer name from being found in
        // the longer one's line.
        const auto at = help.find(expected + " ");
        ASSERT_NE(at, std::string::npos) << expected;
        const auto lineEnd = help.find('\n', at);
        // The description must stand on the same line as the name. If the text ended without a
        // line break, lineEnd would be npos and substr would simply run to the end.
        EXPECT_NE(help.substr(at, lineEnd - at).find(std::string(o.help)), std::string::npos) << expected;
    }
    // Searching backwards from position 0 can match only at the very start, so this says that the
    // help begins with the usage line.
    EXPECT_EQ(help.rfind("Usage: drawhost [OPTION]... [DRAWING.dxf]\n", 0), 0u);
    EXPECT_NE(help.find("-platform NAME"), std::string::npos);
    EXPECT_EQ(drawhost::app::helpText("drawhost.exe", drawhost::app::ToolkitOptions::None).find("-platform"),
              std::string::npos);
}

} // namespace
