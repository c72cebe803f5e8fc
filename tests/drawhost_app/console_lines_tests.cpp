// The standard-input console of the Windows drawhost: which line is a command, and what each one does to
// the host. Built and run on Linux too: the syntax is the same code on both.

#include "drawhost/cli/console_lines.h"

#include "drawhost/input/session.h"
#include "drawhost/io/sample.h"
#include "drawhost/objects/host_model.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using drawhost::app::ConsoleLine;
using drawhost::app::parseConsoleLine;
using drawhost::app::runConsoleLine;
using Kind = ConsoleLine::Kind;

// Checks the console syntax from a table first, and then what running such lines does to a real
// host model on the sample drawing. A line that does not begin with a colon is input and keeps its
// blanks; one that does is a command and must match exactly, so ":quit " with a trailing blank is
// unknown. Running an input line queues it and gives no answer, while a command gives one line of
// text.
TEST(ConsoleLines, EachLineIsAnInputLineOrACommand) {
    struct Row {
        const char* name;
        const char* line;
        Kind kind;
        const char* text;
    };
    const Row rows[] = {
        {"a point", "10,20", Kind::Input, "10,20"},
        {"Enter", "", Kind::Input, ""},
        {"blanks stay", "  Yes ", Kind::Input, "  Yes "},
        {"a word that names a command", "describe", Kind::Input, "describe"},
        {"escaped colon", ":enqueue :x", Kind::Input, ":x"},
        {"escaped Enter", ":enqueue", Kind::Input, ""},
        {"one blank after enqueue", ":enqueue  5", Kind::Input, " 5"},
        {"enqueue glued to its text", ":enqueue5", Kind::Unknown, ":enqueue5"},
        {"cancel", ":cancel", Kind::Cancel, ""},
        {"describe", ":describe", Kind::Describe, ""},
        {"quit", ":quit", Kind::Quit, ""},
        {"commands are exact", ":Describe", Kind::Unknown, ":Describe"},
        {"trailing blank", ":quit ", Kind::Unknown, ":quit "},
        {"colon alone", ":", Kind::Unknown, ":"},
    };
    for (const Row& row : rows) {
        const ConsoleLine parsed = parseConsoleLine(row.line);
        EXPECT_EQ(parsed.kind, row.kind) << row.name;
        EXPECT_EQ(parsed.text, row.text) << row.name;
    }
}

// An input loop that must not be entered: the lines of this test are queued or answered at once,
// so a call of runUntil means that a request began to wait, and that is reported as a failure.
class NoWait : public drawhost::input::InputLoop {
public:
    void runUntil(const std::function<bool()>&) override { ADD_FAILURE() << "a request waited"; }
    void wake() override {}
};

TEST(ConsoleLines, CommandsAnswerOneLineAndInputLinesNone) {
    NoWait loop;
    drawhost::input::InputSession session(loop, drawhost::input::WhenInputRunsOut::Cancel);
    drawhost::objects::HostModel host(drawhost::io::sampleDrawing(), session);
    int quits = 0;
    const std::function<void()> quit = [&] { ++quits; };

    EXPECT_EQ(runConsoleLine(host, "10,20", quit), std::nullopt);
    EXPECT_EQ(runConsoleLine(host, "", quit), std::nullopt);
    EXPECT_EQ(runConsoleLine(host, ":enqueue :x", quit), "ok");
    // Three lines wait: the point, the empty line (an Enter counts as input) and the ":x" that
    // :enqueue carried.
    EXPECT_EQ(session.queuedLines(), 3u);
    EXPECT_EQ(runConsoleLine(host, ":cancel", quit), "ok"); // nothing waits: nothing to cancel
    EXPECT_EQ(runConsoleLine(host, ":describe", quit), host.describe());
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(runConsoleLine(host, ":quit", quit), "ok");
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(runConsoleLine(host, ":stop", quit),
              "error: unknown console command \":stop\"; the commands are :enqueue TEXT, :cancel, :describe and :quit");
    // Still three: :cancel took nothing from the queue, and the unknown command was not taken as
    // input.
    EXPECT_EQ(session.queuedLines(), 3u);
}

} // namespace
