// drawhost's command line as a table.

#include "drawhost/app/options.h"

#include <gtest/gtest.h>

namespace {

using drawhost::app::Mode;
using drawhost::app::parseOptions;

TEST(DrawhostOptions, AcceptedCommandLines) {
    auto o = parseOptions({"--headless", "--script", "s.txt", "--wait-input", "--trace", "t.jsonl", "--open", "in.dxf",
                           "--save-on-exit", "out.dxf"});
    ASSERT_EQ(o.error, "");
    EXPECT_EQ(o.options.mode, Mode::Headless);
    EXPECT_EQ(o.options.script, "s.txt");
    EXPECT_TRUE(o.options.waitInput);
    EXPECT_EQ(o.options.trace, "t.jsonl");
    EXPECT_EQ(o.options.open, "in.dxf");
    EXPECT_EQ(o.options.saveOnExit, "out.dxf");

    EXPECT_EQ(parseOptions({}).options.mode, Mode::Window);
    EXPECT_EQ(parseOptions({"--trace", "t"}).options.mode, Mode::Window);
    EXPECT_EQ(parseOptions({"--register"}).options.mode, Mode::Register);
    EXPECT_EQ(parseOptions({"--unregister"}).options.mode, Mode::Unregister);
    EXPECT_EQ(parseOptions({"--help"}).options.mode, Mode::Help);
    o = parseOptions({"--wait-running", "2.5"});
    EXPECT_EQ(o.options.mode, Mode::WaitRunning);
    EXPECT_EQ(o.options.waitSeconds, 2.5);
}

TEST(DrawhostOptions, RefusedCommandLinesSayWhy) {
    struct Row {
        std::vector<std::string> arguments;
        const char* error;
    };
    const Row rows[] = {
        {{"--headless", "--script"}, "--script needs a file name"},
        {{"--headless", "--trace", "--wait-input"}, "--trace needs a file name"},
        {{"--headless", "--open", "a.dxf", "--open", "b.dxf"}, "--open is given twice"},
        {{"--wait-input"}, "--wait-input applies only with --headless (the window always waits for input)"},
        {{"--headless", "--register"}, "--register, --unregister, --wait-running and --help go alone"},
        {{"--wait-running", "soon"}, "--wait-running needs a number of seconds from 0 to 86400; got \"soon\""},
        {{"--wait-running"}, "--wait-running needs a number of seconds"},
        {{"--headles"}, "unknown option \"--headles\""},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(parseOptions(row.arguments).error, row.error) << row.arguments.front();
    }
}

} // namespace
