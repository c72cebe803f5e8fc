#pragma once
// A private session for one test process: its own dbus-daemon, with DBUS_SESSION_BUS_ADDRESS pointing
// at it, and fresh, empty XDG_DATA_HOME, XDG_DATA_DIRS and XDG_RUNTIME_DIR (mode 0700) folders. All are set in this
// process's environment (children inherit them) and undone at destruction: the daemon stopped, the folders removed, the
// environment restored. Tests run concurrently, so nothing here is shared or fixed.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class PrivateSession {
public:
    enum class Parts { kBusAndData, kDataOnly };
    // kAnyUser lets processes of other users connect too (an abstract socket and a policy that
    // allows them), for testing that a server refuses them.
    enum class Access { kThisUser, kAnyUser };
    // Throws std::runtime_error when the daemon cannot be started.
    explicit PrivateSession(Parts parts = Parts::kBusAndData, Access access = Access::kThisUser);
    ~PrivateSession();
    PrivateSession(const PrivateSession&) = delete;
    PrivateSession& operator=(const PrivateSession&) = delete;

    const std::string& busAddress() const { return m_address; }
    const std::string& dataHome() const { return m_dataHome; }

private:
    void restore();
    struct Saved {
        const char* name;
        std::optional<std::string> value;
    };
    std::vector<Saved> m_saved;
    std::string m_root;
    std::string m_address;
    std::string m_dataHome;
    pid_t m_daemon = -1;
};

// A child process whose standard output is read line by line; killed at destruction if still running.
class ChildProcess {
public:
    // Throws std::runtime_error when it cannot be started.
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return m_pid; }
    // The next line without its line break; nullopt on timeout or when the output ended.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout);
    void kill(int signal);
    // The exit status as waitpid gives it; nullopt when it has not ended within the timeout.
    std::optional<int> wait(std::chrono::milliseconds timeout);

private:
    pid_t m_pid = -1;
    int m_output = -1;
    std::string m_buffer;
    bool m_reaped = false;
};

// The test peer program of this folder (bus_test_peer): serves test objects, or holds references as
// a client, see bus_test_peer.cpp.
std::string testPeerProgram();

// Polls `condition` every 10 ms until it holds (true) or `limit` has passed (false). For state that
// another process changes and that sends no event to wait on.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10));

} // namespace testsupport
