/*
 * Gives a test process surroundings of its own and runs helper programs whose output it reads. The
 * constructor makes a temporary folder, saves and replaces environment variables, then starts the
 * daemon if asked and waits for the address it prints; restore() undoes this. The daemon and
 * ChildProcess share spawn(), readLineFrom() and reap(), and each gets a pipe for its output. Once
 * a pid is reaped it is marked as gone (m_daemon = -1, m_reaped = true), because the system may
 * give the number to another process. The environment belongs to the whole process, so nested
 * sessions must end in reverse order of creation.
 */
#include "testsupport/bus/private_session.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

namespace {

std::runtime_error failure(const std::string& what) { return std::runtime_error(what + ": " + std::strerror(errno)); }

// Starts a program with `fd` as its descriptor `target` (and stdout when target is 1). The child
// dies with us, so a crashed test leaves no daemon behind.
pid_t spawn(const std::string& program, const std::vector<std::string>& arguments, int fd, int target) {
    // argv will hold pointers into these strings, so storage must be complete before the first
    // pointer is taken. Both are built before the fork because allocating memory in the child
    // could deadlock on a lock held by another thread.
    std::vector<std::string> storage{program};
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : storage) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        throw failure("fork");
    }
    if (pid == 0) {
        // Only async-signal-safe calls until exec: the test process may have threads.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, the death signal would never come. The
        // child then has a different parent and leaves by itself.
        if (::getppid() != parent) {
            ::_exit(127);
        }
        if (::dup2(fd, target) < 0) {
            ::_exit(127);
        }
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    // A pid comes back even when the program cannot be executed: the child then exits with 127,
    // which shows up as the end of its output or in its wait status.
    return pid;
}

// Bytes after the line break stay in `buffer` for the next call: a chunk "a\nb\n" returns "a" now,
// and the next call returns "b" without reading. The buffer is searched before the clock, so a
// line already there is returned even with a timeout of 0.
std::optional<std::string> readLineFrom(int fd, std::string& buffer, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto newline = buffer.find('\n');
        if (newline != std::string::npos) {
            std::string line = buffer.substr(0, newline);
            buffer.erase(0, newline + 1);
            return line;
        }
        // Worked out again in each round, so that small chunks and interrupted calls do not extend
        // the total wait.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r <= 0) {
            return std::nullopt;
        }
        char chunk[512];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // 0 means that the writers have closed the pipe. Text without a final line break stays in
        // the buffer and is not returned.
        if (n <= 0) {
            return std::nullopt;
        }
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

// Blocks until the process ends, so the callers send it a signal first. Without the waitpid it
// would remain as a zombie.
void reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

PrivateSession::PrivateSession(Parts parts, Access access) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/drawlink-bus-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw failure("mkdtemp");
    }
    // mkdtemp has replaced the X characters in place, so `pattern` now holds the real folder name.
    m_root = pattern;
    m_dataHome = m_root + "/data";
    const std::string dataDirs = m_root + "/shared";
    std::filesystem::create_directories(m_dataHome);
    std::filesystem::create_directories(dataDirs);
    // The runtime folder too: a host's direct socket goes there.
    const std::string runtime = m_root + "/runtime";
    std::filesystem::create_directories(runtime);
    // Set explicitly, as the mode create_directories gives depends on the umask.
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_RUNTIME_DIR"}) {
        const char* value = std::getenv(name);
        // Copied before the setenv calls below, which may invalidate what getenv returned. An
        // unset variable is kept as nullopt, apart from an empty one, so that restore() can unset
        // it again.
        m_saved.push_back({name, value != nullptr ? std::optional<std::string>(value) : std::nullopt});
    }
    ::setenv("XDG_DATA_HOME", m_dataHome.c_str(), 1);
    ::setenv("XDG_DATA_DIRS", dataDirs.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    // Here m_address stays empty, m_daemon stays -1 and DBUS_SESSION_BUS_ADDRESS keeps its present
    // value.
    if (parts == Parts::kDataOnly) {
        return;
    }
    const std::string config = m_root + "/bus.conf";
    {
        // The enclosing block closes the file before the daemon starts, so the daemon finds the
        // whole text.
        std::ofstream out(config);
        // Anyone of this user may own and call anything; no activation, no reply timeout.
        out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n"
               "  <type>session</type>\n"
               "  <listen>"
            << (access == Access::kAnyUser ? "unix:abstract=" + m_root : "unix:dir=" + m_root)
            << "</listen>\n"
               "  <auth>EXTERNAL</auth>\n"
               "  <policy context=\"default\">\n"
            << (access == Access::kAnyUser ? "    <allow user=\"*\"/>\n" : "")
            << "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
               "    <allow eavesdrop=\"true\"/>\n"
               "    <allow own=\"*\"/>\n"
               "  </policy>\n"
               // The limits of a desktop session bus (the daemon's own defaults are far lower): a
               // message may be as large as the protocol lets it be.
               "  <limit name=\"max_incoming_bytes\">1000000000</limit>\n"
               "  <limit name=\"max_outgoing_bytes\">1000000000</limit>\n"
               "  <limit name=\"max_message_size\">1000000000</limit>\n"
               "</busconfig>\n";
        if (!out) {
            // A constructor that throws gets no destructor call, so the environment and the folder
            // are put back here.
            restore();
            throw std::runtime_error("cannot write " + config);
        }
    }
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        restore();
        throw failure("pipe");
    }
    // The address comes on descriptor 3 (dup2 clears close-on-exec on the copy).
    m_daemon = spawn("dbus-daemon", {"--config-file=" + config, "--nofork", "--print-address=3"}, pipeFds[1], 3);
    ::close(pipeFds[1]);
    // Our copy of the write end is closed by now. A daemon that exits early therefore ends the
    // pipe, and the read returns at once instead of after 20 seconds.
    std::string buffer;
    const auto address = readLineFrom(pipeFds[0], buffer, std::chrono::seconds(20));
    ::close(pipeFds[0]);
    if (!address || address->empty()) {
        ::kill(m_daemon, SIGKILL);
        reap(m_daemon);
        // Keeps restore() from signalling and reaping the same pid again.
        m_daemon = -1;
        restore();
        throw std::runtime_error("dbus-daemon did not print its address");
    }
    m_address = *address;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", m_address.c_str(), 1);
}

PrivateSession::~PrivateSession() { restore(); }

// A second call finds no saved variables and no daemon, so it changes neither.
void PrivateSession::restore() {
    for (const auto& saved : m_saved) {
        if (saved.value) {
            ::setenv(saved.name, saved.value->c_str(), 1);
        } else {
            ::unsetenv(saved.name);
        }
    }
    m_saved.clear();
    if (m_daemon > 0) {
        ::kill(m_daemon, SIGTERM);
        // The daemon must have ended before its folder is removed, since it may still be using
        // files there.
        reap(m_daemon);
        m_daemon = -1;
    }
    // With an error code remove_all reports failure without throwing a filesystem error, which
    // matters because the destructor comes through here.
    std::error_code ignored;
    std::filesystem::remove_all(m_root, ignored);
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        throw failure("pipe");
    }
    m_pid = spawn(program, arguments, pipeFds[1], 1);
    ::close(pipeFds[1]);
    m_output = pipeFds[0];
}

ChildProcess::~ChildProcess() {
    // After wait() has collected the status the pid is no longer ours. Otherwise SIGKILL, which a
    // process cannot ignore, lets reap() finish.
    if (!m_reaped && m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        reap(m_pid);
    }
    if (m_output >= 0) {
        ::close(m_output);
    }
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout) {
    return readLineFrom(m_output, m_buffer, timeout);
}

void ChildProcess::kill(int signal) {
    if (!m_reaped) {
        ::kill(m_pid, signal);
    }
}

// Polls without blocking, at least once even with a timeout of 0. The status is the raw one: on
// Linux exit code 3 arrives as 768 and needs WEXITSTATUS. A second call after success gives
// nullopt, because the child has already been collected.
std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) {
            m_reaped = true;
            return status;
        }
        if (r < 0 && errno != EINTR) {
            return std::nullopt;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The condition is tested before the clock, so it runs at least once, and a change during the last
// sleep still counts.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The environment variable wins over the path set at build time; an empty value counts as unset.
std::string testPeerProgram() {
    const char* program = std::getenv("DRAWLINK_BUS_TEST_PEER");
    return program != nullptr && program[0] != '\0' ? program : DRAWLINK_BUS_TEST_PEER_DEFAULT;
}

} // namespace testsupport
