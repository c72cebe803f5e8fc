/*
 * Runs one ssh control master as a child process and sends every later command and socket forward
 * through its control socket, which lives in a fresh private folder. The free functions at the top
 * check or split text that ends up in an ssh argument list or comes back from the remote side.
 * Opening a link checks the target, makes the folder, starts the master, waits for the control
 * socket and then asks the remote shell for the user id and bus address; the other methods rely on
 * that order. Forwarding yields a local socket path, which must then be connected through the same
 * link, because the listener is compared with the master's pid. The destructor ends the master
 * before it removes the folder.
 */
#include "bus/ssh_link.h"

#include "bus/classes.h"
#include "bus/registry.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace bus {

namespace {

// Explicit ranges keep this to ASCII. std::isalnum would follow the locale and is undefined for
// negative char values.
bool isAlnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// True for empty text, so a caller that needs at least one character has to check for that itself.
bool allOf(std::string_view text, std::string_view extra) {
    for (const char c : text) {
        if (!isAlnum(c) && extra.find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

} // namespace

// Accepts host, user@host and a bracketed address such as [fe80::1%eth0]. The split is at the
// first '@'; in a@b@c the host part becomes b@c and fails, as '@' is not among the allowed
// characters. A leading '-' is refused in user and host because ssh could take the word for an
// option.
bool isValidSshDestination(std::string_view destination) {
    const auto at = destination.find('@');
    std::string_view host = destination;
    if (at != std::string_view::npos) {
        const std::string_view user = destination.substr(0, at);
        host = destination.substr(at + 1);
        if (user.empty() || user.size() > 64 || user[0] == '-' || !allOf(user, "._-")) {
            return false;
        }
    }
    // Colons and a zone's '%' are allowed between the brackets, but no '-' or '_'. The brackets
    // themselves are removed first, since allOf would reject them.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        const std::string_view inner = host.substr(1, host.size() - 2);
        return !inner.empty() && inner.size() <= 250 && allOf(inner, ":.%");
    }
    return !host.empty() && host.size() <= 253 && host[0] != '-' && host[0] != '.' && allOf(host, "._:%-");
}

// Takes the two forms ssh's -o understands, "Port=22" and "Port 22". The keyword must start with a
// letter, hold only letters and digits, and be followed by '=' or a blank; a bare "Port" is
// refused.
bool isValidSshOption(std::string_view option) {
    if (option.empty() || !((option[0] >= 'A' && option[0] <= 'Z') || (option[0] >= 'a' && option[0] <= 'z'))) {
        return false;
    }
    const auto end = option.find_first_of("= ");
    if (end == std::string_view::npos || !allOf(option.substr(0, end), "")) {
        return false;
    }
    // The length 3 is needed because the set starts with a NUL, at which a plain C string would
    // end. The value may otherwise hold any character, as it travels as a single argv word.
    return option.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
}

// Splits at blanks and tabs only, with no quoting: "ssh -F cfg" gives three words, and a path
// containing a blank cannot be expressed. Null, empty or all-blank settings give plain "ssh", so
// the result has at least one word, which spawn needs for argv[0].
std::vector<std::string> sshCommand(const char* setting) {
    std::vector<std::string> words;
    std::string_view rest = setting != nullptr ? setting : "";
    while (!rest.empty()) {
        const auto start = rest.find_first_not_of(" \t");
        if (start == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(start);
        const auto end = rest.find_first_of(" \t");
        words.emplace_back(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }
    if (words.empty()) {
        words.emplace_back("ssh");
    }
    return words;
}

// Finds the first unix: entry with a path= key in a D-Bus address list, where ';' separates
// entries and ',' separates the keys of one entry. For "tcp:host=h;unix:path=/run/a%20b,guid=1"
// the result is "/run/a b". Entries of other transports and unix: entries without a path are
// passed over.
std::optional<std::string> busSocketPath(std::string_view address) {
    while (!address.empty()) {
        const auto end = address.find(';');
        std::string_view entry = address.substr(0, end);
        address.remove_prefix(end == std::string_view::npos ? address.size() : end + 1);
        if (entry.substr(0, 5) != "unix:") {
            continue;
        }
        entry.remove_prefix(5);
        while (!entry.empty()) {
            const auto comma = entry.find(',');
            const std::string_view pair = entry.substr(0, comma);
            entry.remove_prefix(comma == std::string_view::npos ? entry.size() : comma + 1);
            if (pair.substr(0, 5) != "path=") {
                continue;
            }
            std::string path;
            // Starts behind the 5 characters of "path=". An escape is '%' and two hex digits: %2d
            // gives 2 * 16 + 13 = 45, which is '-'.
            for (std::size_t i = 5; i < pair.size(); ++i) {
                if (pair[i] != '%') {
                    path += pair[i];
                    continue;
                }
                const auto hex = [](char c) -> int {
                    if (c >= '0' && c <= '9') {
                        return c - '0';
                    }
                    if (c >= 'a' && c <= 'f') {
                        return c - 'a' + 10;
                    }
                    return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
                };
                // A truncated or non-hex escape rejects the whole address; later entries are not
                // tried.
                if (i + 2 >= pair.size() || hex(pair[i + 1]) < 0 || hex(pair[i + 2]) < 0) {
                    return std::nullopt;
                }
                path += static_cast<char>(hex(pair[i + 1]) * 16 + hex(pair[i + 2]));
                i += 2;
            }
            return path;
        }
    }
    return std::nullopt;
}

namespace detail {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long the connection, and each command over it, may take.
constexpr auto kConnectLimit = 30s;
constexpr auto kCommandLimit = 30s;
// More than any answer of ours holds.
constexpr std::size_t kMaxOutput = 64 * 1024;

// ssh keeps an option's first value: these come after the user's, so the user's win.
constexpr const char* kDefaultOptions[] = {"BatchMode=yes", "ExitOnForwardFailure=yes", "ServerAliveInterval=3",
                                           "ServerAliveCountMax=3"};

// The remote user's id, session bus address and the first class file of a ProgID, by the registry's
// rules there (bus/registry.h): POSIX sh on one line, without a single quote, for sh -c '...'.
std::string probeText(std::string_view progId) {
    // The ProgID is pasted unquoted into shell text, so callers must pass a fixed one or one that
    // isValidProgId accepted. IFS=: splits the data directories, and relative ones are skipped.
    // The search stops at the first entry that exists, even one that is no regular file: that
    // prints "class -1 -", which classId rejects, so a broken entry still hides those in later
    // directories. Without any entry there is no class line at all.
    return std::string("u=$(id -u) || exit 1; printf \"uid %s\\n\" \"$u\"; a=${DBUS_SESSION_BUS_ADDRESS:-}; "
                       "if [ -z \"$a\" ]; then a=unix:path=${XDG_RUNTIME_DIR:-/run/user/$u}/bus; fi; "
                       "printf \"bus %s\\n\" \"$a\"; h=${XDG_DATA_HOME:-}; case $h in /*) ;; "
                       "*) h=$HOME/.local/share;; esac; IFS=:; for b in $h "
                       "${XDG_DATA_DIRS:-/usr/local/share:/usr/share}; do case $b in /*) ;; *) continue;; esac; "
                       "f=$b/drawlink/classes/") +
           std::string(progId) +
           "; if [ -e \"$f\" ] || [ -h \"$f\" ]; then if [ -f \"$f\" ]; then printf \"class %s %s\\n\" "
           "\"$(wc -c < \"$f\")\" \"$(head -c 64 -- \"$f\" | head -n 1)\"; else printf \"class -1 -\\n\"; fi; "
           "break; fi; done";
}

// lstat does not follow links, so a symbolic link to a socket does not count.
bool isSocket(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// Starts `argv` with standard input from /dev/null and standard output to `output` (-1: /dev/null),
// in a session of its own, ending when this thread does (a client killed without its clean-up must
// not leave ssh behind). -1 when it cannot be started.
pid_t spawn(const std::vector<std::string>& words, int output) {
    // Built before the fork because a vector allocates, which the child may not do. The pointers
    // refer into `words`, which must stay unchanged until exec.
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (const auto& word : words) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    // Covers both the parent, with the child's pid, and a failed fork, with -1.
    if (pid != 0) {
        return pid;
    }
    // Only async-signal-safe calls until exec: the client may have threads.
    ::setsid();
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The death signal is only sent for a parent that dies after prctl. If it died between fork
    // and prctl, the child has a new parent by now and must end itself.
    if (::getppid() != parent) {
        ::_exit(127);
    }
    // Standard error is left as inherited, so ssh's own messages still appear where the client's
    // do. Failures here exit with 127, which run() treats like any other failed command.
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(output >= 0 ? output : null, 1) < 0) {
        ::_exit(127);
    }
    ::execvp(argv[0], argv.data());
    ::_exit(127);
}

// waitpid without EINTR; true once reaped (then *status is its status). A program that ignores
// SIGCHLD has its children reaped by the kernel: then only whether the process is still there counts.
bool reaped(pid_t pid, int options, int* status) {
    // With WNOHANG, waitpid returns 0 while the child still runs, which ends up as false. In the
    // ECHILD case *status is not written, so the caller's initial value stands.
    for (;;) {
        const pid_t r = ::waitpid(pid, status, options);
        if (r == pid) {
            return true;
        }
        if (r < 0 && errno == EINTR) {
            continue;
        }
        return r < 0 && errno == ECHILD && ::kill(pid, 0) != 0 && errno == ESRCH;
    }
}

// Removes the direct entries only. A subfolder would survive the unlink and make the final rmdir
// fail; the link itself puts only sockets here.
void removeFolder(const std::string& folder) {
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..") {
                ::unlink((folder + "/" + std::string(name)).c_str());
            }
        }
        ::closedir(dir);
    }
    ::rmdir(folder.c_str());
}

// A fresh folder of mode 0700 in the runtime folder where it can be, else the temporary one.
std::string makeFolder() {
    // Tried in this order; unset or relative values are skipped. mkdtemp replaces the six X in the
    // string itself, so `folder` then holds the real name.
    const char* const bases[] = {std::getenv("XDG_RUNTIME_DIR"), std::getenv("TMPDIR"), "/tmp"};
    for (const char* base : bases) {
        if (base == nullptr || base[0] != '/') {
            continue;
        }
        std::string folder = std::string(base) + "/drawlink-ssh.XXXXXX";
        if (::mkdtemp(folder.data()) == nullptr) {
            continue;
        }
        // Tests the folder with "direct", the longest of the names used in it ("ctl", "bus",
        // "direct"). A base with a blank or ':' in its path would make later forwards fail, so the
        // next base is tried instead.
        if (isForwardablePath(folder + "/direct")) {
            return folder;
        }
        ::rmdir(folder.c_str());
    }
    return {};
}

} // namespace

// The character set leaves out ':', blanks, quotes and '$'. Both the LOCAL:REMOTE argument and the
// unquoted path in the remote shell command depend on that, so widening it affects both.
bool isForwardablePath(std::string_view path) {
    return path.size() >= 2 && path.size() <= 200 && path[0] == '/' && allOf(path, "/._+-");
}

// Both checks come before any process or folder exists. On success *status is kOk, as start()
// returned it.
std::unique_ptr<SshLink> SshLink::open(const RemoteTarget& target, ole::Status* status) {
    if (!isValidSshDestination(target.destination)) {
        *status = ole::status::kInvalidArgument;
        return nullptr;
    }
    for (const auto& option : target.sshOptions) {
        if (!isValidSshOption(option)) {
            *status = ole::status::kInvalidArgument;
            return nullptr;
        }
    }
    std::unique_ptr<SshLink> link(new SshLink);
    *status = link->start(target);
    if (ole::failed(*status)) {
        return nullptr; // its destructor ends what was started
    }
    return link;
}

// Fills m_base in a fixed order: program, user options, defaults, control path. run() copies
// m_base for each command, so it must be complete before the first run() call. A failure at any
// point may simply return, since the destructor handles a half-started link.
ole::Status SshLink::start(const RemoteTarget& target) {
    m_destination = target.destination;
    m_base = sshCommand(std::getenv("DRAWLINK_SSH"));
    for (const auto& option : target.sshOptions) {
        m_base.insert(m_base.end(), {"-o", option});
    }
    for (const char* option : kDefaultOptions) {
        m_base.insert(m_base.end(), {"-o", option});
    }
    m_folder = makeFolder();
    if (m_folder.empty()) {
        return ole::status::kServerUnavailable;
    }
    m_base.insert(m_base.end(), {"-o", "ControlPath=" + m_folder + "/ctl"});
    // The master's own options go into a copy, because run() needs ControlMaster=no.
    // ControlPersist=no keeps the master in the foreground, so m_master stays the pid of the
    // process that listens on the sockets, which connect() compares.
    std::vector<std::string> argv = m_base;
    argv.insert(argv.end(), {"-o", "ControlMaster=yes", "-o", "ControlPersist=no", "-o", "StreamLocalBindUnlink=yes",
                             "-N", "--", m_destination});
    m_master = spawn(argv, -1);
    if (m_master < 0) {
        return ole::status::kServerUnavailable;
    }
    // Connected once the master's control socket is there; ssh ending first is the failure.
    const auto deadline = Clock::now() + kConnectLimit;
    // The socket is looked for first, then the child's end, then the deadline, every 10 ms.
    while (!isSocket(m_folder + "/ctl")) {
        int status = 0;
        if (reaped(m_master, WNOHANG, &status)) {
            // Recorded so the destructor does not signal a pid that the system may have given to
            // another process.
            m_reaped = true;
            return ole::status::kServerUnavailable;
        }
        if (Clock::now() > deadline) {
            return ole::status::kServerUnavailable;
        }
        std::this_thread::sleep_for(10ms);
    }
    // The whole script is one argument in single quotes, so the remote login shell hands it to sh
    // unchanged. A class line in the answer matches neither prefix below and is ignored.
    const auto answer = run({"--", m_destination, "sh -c '" + probeText(kHostProgId) + "'"});
    if (!answer) {
        return ole::status::kServerUnavailable;
    }
    bool haveUser = false;
    for (std::size_t pos = 0; pos < answer->size();) {
        // find gives npos for a last line without a newline; min turns that into the end of the
        // text.
        const auto end = std::min(answer->find('\n', pos), answer->size());
        const std::string_view line(answer->data() + pos, end - pos);
        pos = end + 1;
        if (line.substr(0, 4) == "uid " && !haveUser) {
            char* stop = nullptr;
            const std::string digits(line.substr(4));
            const unsigned long value = std::strtoul(digits.c_str(), &stop, 10);
            // The digits must be the whole rest of the line. The upper bound leaves out
            // 0xFFFFFFFF, which is (uid_t)-1 and means "no user" to the system calls.
            haveUser = !digits.empty() && *stop == '\0' && value <= 0xFFFFFFFEul;
            m_remoteUser = static_cast<uid_t>(value);
        } else if (line.substr(0, 4) == "bus " && m_busAddress.empty()) {
            m_busAddress = line.substr(4);
        }
    }
    return haveUser && !m_busAddress.empty() ? ole::status::kOk : ole::status::kServerUnavailable;
}

SshLink::~SshLink() {
    // The test for a positive pid matters: m_master is -1 when nothing was started, and kill(-1)
    // would signal every process this user may signal.
    if (m_master > 0 && !m_reaped) {
        ::kill(m_master, SIGTERM);
        int status = 0;
        const auto deadline = Clock::now() + 5s;
        while (!reaped(m_master, WNOHANG, &status)) {
            if (Clock::now() > deadline) {
                ::kill(m_master, SIGKILL);
                // Blocks, which is fine after SIGKILL, and leaves no zombie behind.
                reaped(m_master, 0, &status);
                break;
            }
            std::this_thread::sleep_for(5ms);
        }
    }
    if (!m_folder.empty()) {
        removeFolder(m_folder);
    }
}

// Runs one ssh command over the master's connection and collects its standard output. An empty
// string is a success without output, as for a forward; nullopt means it could not start, took too
// long, printed too much or ended with a non-zero status.
std::optional<std::string> SshLink::run(const std::vector<std::string>& tail) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    std::vector<std::string> argv = m_base;
    argv.insert(argv.end(), {"-o", "ControlMaster=no"});
    argv.insert(argv.end(), tail.begin(), tail.end());
    // The child gets the write end as its standard output. The parent's copy is closed right
    // after, or read would never see the end of the output.
    const pid_t pid = spawn(argv, pipeFds[1]);
    ::close(pipeFds[1]);
    if (pid < 0) {
        ::close(pipeFds[0]);
        return std::nullopt;
    }
    std::string output;
    const auto deadline = Clock::now() + kCommandLimit;
    bool timedOut = false;
    for (;;) {
        // Recomputed on each turn, so interrupted polls and small pieces of output do not extend
        // the overall limit. Less than a millisecond left rounds down to 0 and counts as expired.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{pipeFds[0], POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) {
            continue;
        }
        // Only 0 is poll's timeout.
        if (r <= 0) {
            timedOut = r == 0;
            break;
        }
        char buffer[4096];
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // 0 is the end of the output, once no process holds the write end any more.
        if (n <= 0) {
            break;
        }
        output.append(buffer, static_cast<std::size_t>(n));
        if (output.size() > kMaxOutput) {
            timedOut = true; // no answer of ours is this long
            break;
        }
    }
    ::close(pipeFds[0]);
    // Killed before the blocking wait below, which would otherwise last as long as the command
    // does.
    if (timedOut) {
        ::kill(pid, SIGKILL);
    }
    int status = 0;
    if (!reaped(pid, 0, &status) || timedOut || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return output;
}

// Runs the probe again with the caller's ProgID and reads only its class line, which holds the
// file's size and the first line of its first 64 bytes. The ProgID is checked first because it
// becomes part of the shell text.
ole::Status SshLink::classId(std::string_view progId, ole::Guid* classId) {
    if (!isValidProgId(progId)) {
        return ole::status::kInvalidClassString;
    }
    const auto answer = run({"--", m_destination, "sh -c '" + probeText(progId) + "'"});
    if (!answer) {
        return ole::status::kServerUnavailable;
    }
    // The leading newline ties the match to the start of a line; the uid and bus lines come before
    // it. Its 7 characters are skipped below.
    const auto at = answer->find("\nclass ");
    if (at == std::string::npos) {
        return ole::status::kInvalidClassString;
    }
    std::string_view line(answer->data() + at + 7, answer->size() - at - 7);
    line = line.substr(0, line.find('\n'));
    const auto blank = line.find(' ');
    const std::string size(line.substr(0, blank));
    // Without a blank there is no text, so parseGuid gets an empty view.
    std::string_view text = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) {
        text.remove_suffix(1);
    }
    char* stop = nullptr;
    const long bytes = std::strtol(size.c_str(), &stop, 10);
    // As the local registry: only a small regular file, holding a class id.
    const auto id = ole::parseGuid(text);
    // The size must be a complete number from 0 to 64. The -1 printed for something other than a
    // regular file fails here.
    if (size.empty() || *stop != '\0' || bytes < 0 || bytes > 64 || !id) {
        return ole::status::kInvalidClassString;
    }
    *classId = *id;
    return ole::status::kOk;
}

// Asks the running master, through -O forward, to listen at the local path and pass connections on
// to the remote one. The argument looks like "/tmp/drawlink-ssh.ab12cd/bus:/run/user/1000/bus",
// split at its only ':'. Success also requires the local socket to be there.
std::string SshLink::forward(const std::string& name, const std::string& remotePath) {
    const std::string local = m_folder + "/" + name;
    if (!isForwardablePath(remotePath) || !isForwardablePath(local)) {
        return {};
    }
    if (!run({"-O", "forward", "-L", local + ":" + remotePath, "--", m_destination}) || !isSocket(local)) {
        return {};
    }
    return local;
}

// The remote shell tests for a socket that is no link and prints its owner's id, such as "1000\n".
// After the line end is cut off, the number must equal the id learned in start().
bool SshLink::remoteSocketIsTheUsers(const std::string& remotePath) {
    if (!isForwardablePath(remotePath)) {
        return false;
    }
    // The path holds nothing a shell reads specially (isForwardablePath).
    const auto answer =
        run({"--", m_destination,
             "sh -c '[ -S " + remotePath + " ] && [ ! -h " + remotePath + " ] && stat -c %u -- " + remotePath + "'"});
    if (!answer) {
        return false;
    }
    std::string digits = *answer;
    while (!digits.empty() && (digits.back() == '\n' || digits.back() == '\r')) {
        digits.pop_back();
    }
    char* stop = nullptr;
    const unsigned long owner = std::strtoul(digits.c_str(), &stop, 10);
    return !digits.empty() && *stop == '\0' && owner == m_remoteUser;
}

int SshLink::connect(const std::string& localPath) const {
    struct stat info {};
    // Only a direct entry of the folder passes: folder/bus does, folder/x/bus does not, as it has
    // a further '/' after the prefix.
    if (localPath.rfind(m_folder + "/", 0) != 0 || localPath.find('/', m_folder.size() + 1) != std::string::npos ||
        ::lstat(localPath.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode) || info.st_uid != ::geteuid()) {
        return -1;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its terminating NUL too; a longer one is refused, not cut short.
    if (localPath.size() >= sizeof address.sun_path) {
        return -1;
    }
    std::memcpy(address.sun_path, localPath.c_str(), localPath.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    ucred peer{};
    socklen_t size = sizeof peer;
    // The kernel's word that the listener is our own ssh, before anything is written.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0 ||
        ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) < 0 || size != sizeof peer || peer.pid != m_master ||
        peer.uid != ::geteuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Checks at least once, even with a wait of 0, then every 5 ms until the deadline. The check
// itself reaps the child, so the result goes into m_reaped: later calls answer from it, and the
// destructor sends no signal.
bool SshLink::ended(std::chrono::milliseconds wait) {
    const auto deadline = Clock::now() + wait;
    for (;;) {
        int status = 0;
        if (m_reaped || reaped(m_master, WNOHANG, &status)) {
            m_reaped = true;
            return true;
        }
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
}

} // namespace detail

} // namespace bus
