// Both programs started for real with a table of command lines and environments: the exit code and
// the first line they print. Without a display each must say so in one sentence and exit 1 (Qt alone
// would abort with a core dump); --headless needs no display.

#include <gtest/gtest.h>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

const std::string kDrawhost = DRAWHOST_PROGRAM;
const std::string kDrawlink = DRAWLINK_PROGRAM;

// The defaults describe a failed run. run returns them unchanged when the pipe or the start fails,
// so such a row cannot pass by accident.
struct Outcome {
    bool exited = false; // false: ended by a signal (a core dump), or did not end
    int code = -1;
    std::string output; // standard output and standard error together
};

// A runtime folder of the test's own (mode 0700), so Qt finds one and says nothing of it.
const std::string& runtimeFolder() {
    // Made on the first call and removed when the test program exits, so the programs started in
    // between share one folder.
    struct Folder {
        Folder() {
            std::string pattern = ::testing::TempDir() + "runtime-XXXXXX";
            // mkdtemp writes the final name over the X characters in place, so it needs the
            // writable buffer. On failure path stays empty and the destructor has nothing to
            // remove.
            if (::mkdtemp(pattern.data()) != nullptr) {
                path = pattern;
            }
        }
        ~Folder() {
            if (!path.empty()) {
                ::rmdir(path.c_str());
            }
        }
        std::string path;
    };
    static const Folder folder;
    return folder.path;
}

// Runs `program` with the test's environment less every display variable, plus `extra`; reads what it
// prints until it ends. A program that does not end within a minute is killed (the row fails).
Outcome run(const std::string& program, const std::vector<std::string>& arguments,
            std::map<std::string, std::string> extra) {
    // emplace does not replace an existing entry, so a row that brings its own XDG_RUNTIME_DIR
    // keeps it.
    extra.emplace("XDG_RUNTIME_DIR", runtimeFolder());
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        // Names present in extra are left out here and added once below, so no variable appears
        // twice. With DISPLAY in extra, the child sees the row's value and not the desktop's.
        if (name != "DISPLAY" && name != "WAYLAND_DISPLAY" && name != "QT_QPA_PLATFORM" && !extra.contains(name)) {
            environment.push_back(entry);
        }
    }
    for (const auto& [name, value] : extra) {
        environment.push_back(name + "=" + value);
    }
    // The pointers lead into the strings of environment, so they are taken after the last
    // push_back, which could move the strings. Both vectors must live until posix_spawn returns;
    // the null pointer ends the list.
    std::vector<char*> envp;
    for (std::string& e : environment) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    // The program's own path goes first, as argv[0], and the row's arguments follow it.
    std::vector<std::string> texts{program};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& t : texts) {
        argv.push_back(t.data());
    }
    argv.push_back(nullptr);

    Outcome outcome;
    int fds[2];
    if (::pipe(fds) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return outcome;
    }
    // These steps run in the child in the order they are added: the write end is copied onto 1 and
    // 2 before the original descriptor is closed. Both streams share one pipe, so their output
    // arrives together.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    // The parent closes its write end right after this. While that end stays open, read would
    // never report the end of the output, even after the child is gone.
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        // posix_spawn returns its error number and need not set errno, so the text is made from
        // spawned.
        ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(spawned);
        return outcome;
    }
    char buffer[4096];
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        // The wait of 60000 ms starts anew after each chunk, so it limits how long the program may
        // be silent. A timeout and a failed poll both end in the kill.
        const int ready = ::poll(&p, 1, 60000);
        if (ready <= 0) {
            ::kill(pid, SIGKILL);
            break;
        }
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        // Zero means that the last write end was closed, normally because the program ended.
        if (n <= 0) {
            break;
        }
        outcome.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    // A killed child is collected here too, so no zombie stays behind. Its status is not an exit,
    // so exited stays false.
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        outcome.exited = true;
        outcome.code = WEXITSTATUS(status);
    }
    return outcome;
}

// Without a line break find gives npos, and substr then returns the whole text.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

const std::string kNoDisplayHost = "drawhost: no window can be shown (neither DISPLAY nor WAYLAND_DISPLAY is set); "
                                   "run drawhost --headless, or start it on a virtual display: xvfb-run -a drawhost";
const std::string kNoDisplayClient = "drawlink: no window can be shown (neither DISPLAY nor WAYLAND_DISPLAY is set); "
                                     "start it on a desktop, or on a virtual display: xvfb-run -a drawlink";
// A display no X server answers on this machine.
const std::string kDeadDisplay = ":65001";
const std::string kMissing = "/nonexistent-folder/drawing.dxf";
const std::string kCannotOpen = "drawhost: cannot open " + kMissing + ": ";
// The sample drawing (5744 bytes) over a read limit of 1 KiB: refused with both sizes and the option.
const std::string kOverLimit = "drawhost: cannot open " DRAWHOST_SAMPLE_DXF
                               ": the file is 5744 bytes (5.61 KiB), over the limit of 1024 bytes (1.00 KiB); "
                               "--max-file-size sets the limit (by default a sixth of the memory)";
const std::string kBadTrace = "/nonexistent-folder/trace.jsonl";
const std::string kCannotTrace = "drawhost: cannot write the trace " + kBadTrace;

TEST(ProgramCommandLines, ExitCodeAndFirstLine) {
    struct Row {
        const char* name;
        const std::string& program;
        std::vector<std::string> arguments;
        std::map<std::string, std::string> environment;
        int code;
        std::string firstLineStart;
    };
    const Row rows[] = {
        {"help", kDrawhost, {"--help"}, {}, 0, "Usage: drawhost [OPTION]... [DRAWING.dxf]"},
        {"help, short", kDrawhost, {"-h"}, {}, 0, "Usage: drawhost [OPTION]... [DRAWING.dxf]"},
        {"version", kDrawhost, {"--version"}, {}, 0, "drawhost " DRAWLINK_VERSION},
        {"unknown option", kDrawhost, {"--no-such-option"}, {}, 2, "drawhost: Unknown option 'no-such-option'."},
        {"drawing as the argument", kDrawhost, {"--headless", kMissing}, {}, 1, kCannotOpen},
        {"--open DRAWING", kDrawhost, {"--headless", "--open", kMissing}, {}, 1, kCannotOpen},
        {"--open=DRAWING", kDrawhost, {"--headless", "--open=" + kMissing}, {}, 1, kCannotOpen},
        {"--trace FILE", kDrawhost, {"--headless", "--trace", kBadTrace}, {}, 1, kCannotTrace},
        {"--trace=FILE", kDrawhost, {"--headless", "--trace=" + kBadTrace}, {}, 1, kCannotTrace},
        {"window, no display", kDrawhost, {}, {}, 1, kNoDisplayHost},
        {"window, no display, a drawing", kDrawhost, {kMissing}, {}, 1, kNoDisplayHost},
        {"window, a display that does not answer",
         kDrawhost,
         {},
         {{"DISPLAY", kDeadDisplay}},
         1,
         "drawhost: no window can be shown (the display \"" + kDeadDisplay +
             "\" cannot be opened); run drawhost --headless"},
        // Past the display check, the drawing's failure is what it says.
        {"window, -platform chosen", kDrawhost, {"-platform", "offscreen", kMissing}, {}, 1, kCannotOpen},
        {"window, QT_QPA_PLATFORM chosen", kDrawhost, {kMissing}, {{"QT_QPA_PLATFORM", "offscreen"}}, 1, kCannotOpen},
        {"headless, no display", kDrawhost, {"--headless", kMissing}, {}, 1, kCannotOpen},
        {"headless, a drawing over the read limit",
         kDrawhost,
         {"--headless", "--max-file-size", "1K", DRAWHOST_SAMPLE_DXF},
         {},
         1,
         kOverLimit},
        {"window, a drawing over the read limit",
         kDrawhost,
         {"-platform", "offscreen", "--max-file-size=1K", DRAWHOST_SAMPLE_DXF},
         {{"QT_LOGGING_RULES", "default.warning=false"}}, // the offscreen platform's own warning
         1,
         kOverLimit},
        {"client, no display", kDrawlink, {}, {}, 1, kNoDisplayClient},
        {"client, a display that does not answer",
         kDrawlink,
         {},
         {{"DISPLAY", kDeadDisplay}},
         1,
         "drawlink: no window can be shown (the display \"" + kDeadDisplay + "\" cannot be opened); start it"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Outcome o = run(row.program, row.arguments, row.environment);
        ASSERT_TRUE(o.exited) << "ended by a signal or did not end; printed:\n" << o.output;
        EXPECT_EQ(o.code, row.code) << o.output;
        EXPECT_EQ(firstLine(o.output).substr(0, row.firstLineStart.size()), row.firstLineStart) << o.output;
    }
}

// The no-display case says exactly one line, nothing of Qt's own messages.
TEST(ProgramCommandLines, WithoutADisplayEachProgramSaysOneSentence) {
    for (const std::string* program : {&kDrawhost, &kDrawlink}) {
        // The empty string stands for no DISPLAY at all: the variable is left out below, not set
        // to an empty value.
        for (const char* display : {"", ":65001"}) {
            const Outcome o = run(*program, {},
                                  *display != '\0' ? std::map<std::string, std::string>{{"DISPLAY", display}}
                                                   : std::map<std::string, std::string>{});
            EXPECT_EQ(o.code, 1) << o.output;
            ASSERT_FALSE(o.output.empty());
            // The first line break must be the last character. A second line, or a missing line
            // end, fails.
            EXPECT_EQ(o.output.find('\n'), o.output.size() - 1) << o.output;
        }
    }
}

} // namespace
