#pragma once
// What the fault and bad-input tests share: a server process on the private bus (drawhost --headless or
// the bus test peer), a bus daemon of the test's own that it may kill or open to other users, a
// connection for calls written by hand, and the host's object table and memory as seen from outside.

#include "testsupport/bus/private_session.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

struct sd_bus;
struct sd_bus_message;

namespace faults {

using namespace std::chrono_literals;

std::string drawhostProgram();
// Another drawhost to start (the benchmarks compare builds); empty: the one of this build.
void setDrawhostProgram(std::string program);
std::string faultsClientProgram();

// A bus daemon of this test (dbus-daemon --session semantics), which the test may kill. With
// Users::kAnyone its socket and policy let processes of other users connect, so that the host's own
// check is what refuses them. Sets DBUS_SESSION_BUS_ADDRESS while it lives.
class OwnBus {
public:
    enum class Users { kOwn, kAnyone };
    explicit OwnBus(Users users = Users::kOwn);
    ~OwnBus();
    OwnBus(const OwnBus&) = delete;
    OwnBus& operator=(const OwnBus&) = delete;

    const std::string& address() const { return m_address; }
    void kill(int signal);

private:
    std::string m_folder;
    std::string m_address;
    std::optional<std::string> m_savedAddress;
    std::unique_ptr<testsupport::ChildProcess> m_daemon;
};

// A server process that says "... ready ... <unique name>" on its standard output once it serves.
class Host {
public:
    // drawhost --headless plus `arguments`; its standard error joins its output when asked, and it may
    // open at most `descriptorLimit` files when that is given (its soft RLIMIT_NOFILE).
    enum class Errors { kInherited, kInOutput };
    static std::unique_ptr<Host> drawhost(const std::vector<std::string>& arguments = {},
                                          Errors errors = Errors::kInherited, int descriptorLimit = 0);
    // bus_test_peer serving drawhost's class.
    static std::unique_ptr<Host> testPeer();

    const std::string& uniqueName() const { return m_uniqueName; }
    pid_t pid() const { return m_process->pid(); }
    testsupport::ChildProcess& process() { return *m_process; }

    // Asks the server to end as a person would (drawhost: SIGTERM; the test server: its Quit) and
    // waits for it. True when it exited with 0, which in the sanitizer build also means no leak report.
    bool stopsCleanly();

private:
    enum class Kind { kDrawhost, kTestPeer };
    Host() = default;
    Kind m_kind = Kind::kDrawhost;
    std::unique_ptr<testsupport::ChildProcess> m_process;
    std::string m_uniqueName;
};

// The answer to a call written by hand. Owns the reply message.
struct Reply {
    bool ok = false;
    std::string errorName;
    std::string errorMessage;
    sd_bus_message* message = nullptr;

    Reply() = default;
    Reply(Reply&& other) noexcept;
    Reply& operator=(Reply&& other) noexcept;
    ~Reply();
    // The object path of an Invoke result (u(qv)a(u(qv))) of kind Dispatch; empty otherwise.
    std::string resultPath() const;
    // The elements of an Invoke result of kind 0x2005 (an array of doubles, a point); empty otherwise.
    std::vector<double> resultDoubles() const;
};

using Writer = std::function<void(sd_bus_message*)>;

// A connection of its own to the session bus, for calls as a confused or hostile peer writes them.
// Closing it is a disconnect: the server drops every reference it gave this connection.
class RawBus {
public:
    RawBus();
    ~RawBus();
    RawBus(const RawBus&) = delete;
    RawBus& operator=(const RawBus&) = delete;

    sd_bus* get() const { return m_bus; }
    std::string uniqueName() const;

    // A method call with a generous hang guard: a server that does not answer is a failure, not a hang.
    Reply call(const std::string& destination, const std::string& path, const char* interface, const char* member,
               const Writer& write, std::chrono::milliseconds guard = 20s);
    // Dispatch1.GetIDsOfNames for one name; nullopt when refused.
    std::optional<std::int32_t> idOf(const std::string& destination, const std::string& path, const char* name);
    // Dispatch1.Invoke of `member` with the arguments `args` writes (inside a(qv)).
    Reply invoke(const std::string& destination, const std::string& path, const char* member, std::uint16_t flags,
                 const Writer& args = {}, const std::vector<std::int32_t>& named = {});
    // A property read that gives an object: its path (empty on failure).
    std::string objectOf(const std::string& destination, const std::string& path, const char* member);

    // An Invoke sent without waiting; its answer arrives while this connection is processed.
    struct Pending {
        bool done = false;
        Reply reply;
    };
    std::shared_ptr<Pending> invokeAsync(const std::string& destination, const std::string& path, const char* member,
                                         std::uint16_t flags, const Writer& args = {});
    // The same with the member's id looked up before: a lookup is a dispatch call too, and waits in the
    // host's queue while an input request runs.
    std::shared_ptr<Pending> invokeAsync(const std::string& destination, const std::string& path, std::int32_t member,
                                         std::uint16_t flags, const Writer& args = {});
    // Processes this connection until the answer is there; false when the guard runs out first.
    bool wait(const Pending& pending, std::chrono::milliseconds guard = 20s);

private:
    sd_bus* m_bus = nullptr;
    // Kept until the connection closes, which ends every call still waiting.
    std::vector<std::shared_ptr<Pending>> m_pending;
};

// Value writers for a(qv) argument lists.
void appendText(sd_bus_message* m, const std::u16string& text);
void appendInt32(sd_bus_message* m, std::int32_t value);
void appendMissing(sd_bus_message* m);
void appendPoint(sd_bus_message* m, double x, double y, double z);

// How many objects the server at `destination` exports now (its object table), counted from the
// standard introspection of /org/drawlink/obj, which it answers at once even while it serves a call.
std::optional<std::size_t> exportedObjects(sd_bus* bus, const std::string& destination);
// drawhost's Console1.
std::optional<std::string> describe(sd_bus* bus, const std::string& destination);
bool enqueue(sd_bus* bus, const std::string& destination, const std::string& lines);
// Waits until Console1.Describe's command line ends with `text` (an input request shows its prompt).
bool waitForCommandLine(sd_bus* bus, const std::string& destination, const std::string& text,
                        std::chrono::milliseconds limit = 20s);

// VmRSS of a process in kB, from /proc/<pid>/status.
std::optional<long> residentKilobytes(pid_t pid);
// The processor time a process has used so far (user and system), in clock ticks, from /proc/<pid>/stat.
std::optional<long> processorTicks(pid_t pid);
// How many files a process has open, from /proc/<pid>/fd.
std::optional<std::size_t> openDescriptors(pid_t pid);

using testsupport::eventually;

} // namespace faults
