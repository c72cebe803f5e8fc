/*
 * Starts the programs the fault tests run against, talks to them in hand-written D-Bus messages
 * and reads their memory, processor time and descriptors from /proc. OwnBus puts its address in
 * the environment, so it must exist before the hosts and RawBus connections meant to use it. A
 * Host is handed out only once its program has printed its ready line, and the unique name from
 * that line is the destination RawBus calls take. Invoke calls first resolve the member's id, then
 * let a Writer fill the open argument array, usually with the append functions below. Replies own
 * their message and are decoded on request.
 */
#include "fault_support.h"

#include "bus/classes.h"
#include "bus/proxy.h"
#include "bus/wire.h"
#include "ole/variant.h"

#include <systemd/sd-bus.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace faults {

namespace vt = ole::vt;

namespace {
// A function's static is built at its first use, so the override can be set from any other
// initialiser without depending on the order of files.
std::string& drawhostOverride() {
    static std::string program;
    return program;
}
} // namespace

// An empty override means the program path built in at compile time, so setting an empty string
// brings that back. A change affects only hosts started afterwards.
std::string drawhostProgram() { return drawhostOverride().empty() ? DRAWLINK_DRAWHOST : drawhostOverride(); }
void setDrawhostProgram(std::string program) { drawhostOverride() = std::move(program); }
std::string faultsClientProgram() { return DRAWLINK_FAULTS_CLIENT; }

// ---- OwnBus -------------------------------------------------------------------------------------------

OwnBus::OwnBus(Users users) {
    // Other users must reach the socket: then the folder sits in /tmp itself and is open for traversal.
    std::string pattern = users == Users::kAnyone ? "/tmp/drawlink-faults-XXXXXX" : [] {
        // TMPDIR counts only when it is an absolute path, because the folder also becomes part of
        // the bus's listen address.
        const char* tmp = std::getenv("TMPDIR");
        return std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/drawlink-faults-XXXXXX";
    }();
    // mkdtemp writes the chosen name over the X's in place, which is why the pattern is a writable
    // string. The folder it makes is open to its owner alone.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    m_folder = pattern;
    if (users == Users::kAnyone && ::chmod(m_folder.c_str(), 0755) != 0) {
        throw std::runtime_error("chmod failed");
    }
    const std::string config = m_folder + "/bus.conf";
    {
        // The block ends the stream's life, so the file is closed before the daemon is started and
        // reads it.
        std::ofstream out(config);
        out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n"
               "  <type>session</type>\n"
               "  <listen>unix:dir="
            << m_folder
            << "</listen>\n"
               "  <auth>EXTERNAL</auth>\n"
               "  <policy context=\"default\">\n"
            << (users == Users::kAnyone ? "    <allow user=\"*\"/>\n" : "")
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
            throw std::runtime_error("cannot write " + config);
        }
    }
    // With --nofork the daemon stays this very child, so signals and the final reset reach it and
    // not a parent that has already left. It picks a socket name inside the folder itself, so the
    // address has to be read from its output.
    m_daemon = std::make_unique<testsupport::ChildProcess>(
        "dbus-daemon", std::vector<std::string>{"--config-file=" + config, "--nofork", "--print-address=1"});
    const auto address = m_daemon->readLine(20s);
    if (!address || address->empty()) {
        throw std::runtime_error("dbus-daemon did not print its address");
    }
    m_address = *address;
    // The old address is copied, since setenv may invalidate the pointer getenv gave. No saved
    // value means the variable was not set, and the destructor then removes it instead of leaving
    // it empty.
    if (const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        m_savedAddress = saved;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", m_address.c_str(), 1);
}

// The environment is restored before the daemon ends, and the folder with its socket goes last.
// Errors of the removal are swallowed, as a destructor must not throw.
OwnBus::~OwnBus() {
    if (m_savedAddress) {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", m_savedAddress->c_str(), 1);
    } else {
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    m_daemon.reset();
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
}

// Only sends the signal. The address stays in the environment and the folder on disk until the
// destructor, so connections tried meanwhile still aim at this bus.
void OwnBus::kill(int signal) { m_daemon->kill(signal); }

// ---- Host ---------------------------------------------------------------------------------------------

std::unique_ptr<Host> Host::drawhost(const std::vector<std::string>& arguments, Errors errors, int descriptorLimit) {
    std::unique_ptr<Host> host(new Host);
    std::vector<std::string> all{"--headless"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    // A shell is put in between only when errors must be joined to the output or the descriptor
    // limit lowered. Its exec replaces the shell with drawhost, so the child's pid is the host's
    // own for signals and for the /proc readings.
    if (errors == Errors::kInOutput || descriptorLimit > 0) {
        const std::string limit = descriptorLimit > 0 ? "ulimit -n " + std::to_string(descriptorLimit) + " && " : "";
        const std::string joined = errors == Errors::kInOutput ? " 2>&1" : "";
        // The program arrives as $0 and its arguments as "$@", so none of them is split or
        // expanded by the shell. With a limit of 256 and joined errors the script is: ulimit -n
        // 256 && exec "$0" "$@" 2>&1
        std::vector<std::string> shell{"-c", limit + "exec \"$0\" \"$@\"" + joined, drawhostProgram()};
        shell.insert(shell.end(), all.begin(), all.end());
        host->m_process = std::make_unique<testsupport::ChildProcess>("/bin/sh", shell);
    } else {
        host->m_process = std::make_unique<testsupport::ChildProcess>(drawhostProgram(), all);
    }
    constexpr std::string_view kReady = "drawhost: ready on the session bus as ";
    // Lines before the ready line are read and dropped, so a test never sees them in the process's
    // output. The 30 seconds apply to each line, not to the whole start.
    for (;;) {
        const auto line = host->m_process->readLine(30s);
        if (!line) {
            throw std::runtime_error("drawhost did not start serving");
        }
        if (line->rfind(kReady, 0) == 0) {
            host->m_uniqueName = line->substr(kReady.size());
            return host;
        }
    }
}

// Unlike drawhost, the test server must print its ready line first; any other first line counts as
// a failed start.
std::unique_ptr<Host> Host::testPeer() {
    std::unique_ptr<Host> host(new Host);
    host->m_kind = Kind::kTestPeer;
    host->m_process = std::make_unique<testsupport::ChildProcess>(
        testsupport::testPeerProgram(), std::vector<std::string>{"serve", ole::toString(bus::kDrawhostClassId)});
    const auto line = host->m_process->readLine(30s);
    if (!line || line->rfind("ready ", 0) != 0) {
        throw std::runtime_error("the test server did not start");
    }
    host->m_uniqueName = line->substr(6);
    return host;
}

// True only for an exit with code 0 within 30 seconds. An end by a signal, such as a crash, and a
// host still running both give false.
bool Host::stopsCleanly() {
    if (m_kind == Kind::kDrawhost) {
        m_process->kill(SIGTERM);
    } else {
        RawBus raw;
        // The reply is dropped because the exit status below decides the outcome.
        raw.call(m_uniqueName, "/org/drawlink/test", "org.drawlink.Test1", "Quit", {});
    }
    const auto status = m_process->wait(30s);
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

// ---- Reply, RawBus ------------------------------------------------------------------------------------

Reply::Reply(Reply&& other) noexcept
    : ok(other.ok), errorName(std::move(other.errorName)), errorMessage(std::move(other.errorMessage)),
      message(std::exchange(other.message, nullptr)) {}

// Without the self check, a reply assigned to itself would release its message and then keep the
// dangling pointer.
Reply& Reply::operator=(Reply&& other) noexcept {
    if (this != &other) {
        sd_bus_message_unref(message);
        ok = other.ok;
        errorName = std::move(other.errorName);
        errorMessage = std::move(other.errorMessage);
        message = std::exchange(other.message, nullptr);
    }
    return *this;
}

// sd-bus accepts null here, so a moved-from or failed reply needs no check.
Reply::~Reply() { sd_bus_message_unref(message); }

// Rewinds the message to its start first, so it can be asked repeatedly and after other reads.
// Whatever is not an object result gives an empty string: a failed call, another kind of value or
// a message of another shape.
std::string Reply::resultPath() const {
    if (!ok || message == nullptr || sd_bus_message_rewind(message, 1) < 0) {
        return {};
    }
    // The status is read only to step past it to the pair of kind and value; the kind decides
    // whether there is a path.
    std::uint32_t status = 1;
    std::uint16_t kind = 0;
    const char* path = nullptr;
    if (sd_bus_message_read(message, "u", &status) <= 0 || sd_bus_message_enter_container(message, 'r', "qv") <= 0 ||
        sd_bus_message_read(message, "q", &kind) <= 0 || kind != vt::kDispatch ||
        sd_bus_message_read(message, "v", "o", &path) <= 0) {
        return {};
    }
    return path;
}

// Walks the message as resultPath does, but expects an array of doubles. The dimensions are
// skipped and the elements come back flat, so a point gives three values. An empty array and a
// result of another kind both give an empty vector.
std::vector<double> Reply::resultDoubles() const {
    if (!ok || message == nullptr || sd_bus_message_rewind(message, 1) < 0) {
        return {};
    }
    std::uint32_t status = 1;
    std::uint16_t kind = 0;
    const void* data = nullptr;
    std::size_t size = 0;
    if (sd_bus_message_read(message, "u", &status) <= 0 || sd_bus_message_enter_container(message, 'r', "qv") <= 0 ||
        sd_bus_message_read(message, "q", &kind) <= 0 || kind != (vt::kArray | vt::kR8) ||
        sd_bus_message_enter_container(message, 'v', "(a(iu)ad)") <= 0 ||
        sd_bus_message_enter_container(message, 'r', "a(iu)ad") <= 0 || sd_bus_message_skip(message, "a(iu)") < 0 ||
        sd_bus_message_read_array(message, 'd', &data, &size) < 0) {
        return {};
    }
    // The size is in bytes: 24 bytes make 3 doubles.
    std::vector<double> values(size / sizeof(double));
    if (size != 0) {
        std::memcpy(values.data(), data, values.size() * sizeof(double));
    }
    return values;
}

// Opens a new connection each time instead of sharing one, so every RawBus is a separate peer with
// its own unique name. The bus address is taken from the environment at this moment.
RawBus::RawBus() {
    if (sd_bus_open_user(&m_bus) < 0) {
        throw std::runtime_error("cannot connect to the session bus");
    }
}

// The connection is closed here, before the members are destroyed, so no callback can reach an
// entry of m_pending that is already freed.
RawBus::~RawBus() { sd_bus_flush_close_unref(m_bus); }

std::string RawBus::uniqueName() const {
    const char* name = nullptr;
    sd_bus_get_unique_name(m_bus, &name);
    return name != nullptr ? name : "";
}

// Blocks until the answer, an error or the guard's end, and reports failure in the reply instead
// of throwing. Names in brackets are made up here and cannot be confused with a D-Bus error name.
Reply RawBus::call(const std::string& destination, const std::string& path, const char* interface, const char* member,
                   const Writer& write, std::chrono::milliseconds guard) {
    Reply reply;
    sd_bus_message* m = nullptr;
    if (sd_bus_message_new_method_call(m_bus, &m, destination.c_str(), path.c_str(), interface, member) < 0) {
        reply.errorName = "(the call could not be written)";
        return reply;
    }
    if (write) {
        write(m);
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // sd-bus takes microseconds and reads 0 as its own default timeout, so a guard of zero does
    // not mean no waiting.
    const auto usec = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(guard).count());
    const int r = sd_bus_call(m_bus, m, usec, &error, &reply.message);
    reply.ok = r >= 0;
    if (!reply.ok) {
        reply.errorName = error.name != nullptr ? error.name : "(no error name)";
        reply.errorMessage = error.message != nullptr ? error.message : "";
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(m);
    return reply;
}

// Sends an array holding the one name, followed by a zero. The answer must be exactly one 32-bit
// id; any other size counts as no id.
std::optional<std::int32_t> RawBus::idOf(const std::string& destination, const std::string& path, const char* name) {
    Reply reply = call(destination, path, bus::kDispatchInterface, "GetIDsOfNames",
                       [name](sd_bus_message* m) { sd_bus_message_append(m, "asu", 1, name, 0u); });
    const void* ids = nullptr;
    std::size_t size = 0;
    if (!reply.ok || sd_bus_message_read_array(reply.message, 'i', &ids, &size) <= 0 || size != sizeof(std::int32_t)) {
        return std::nullopt;
    }
    std::int32_t id = 0;
    std::memcpy(&id, ids, sizeof id);
    return id;
}

// Takes two round trips, one for the id and one for the call. If the name has no id, Invoke is not
// sent and the reply names the member.
Reply RawBus::invoke(const std::string& destination, const std::string& path, const char* member, std::uint16_t flags,
                     const Writer& args, const std::vector<std::int32_t>& named) {
    const auto id = idOf(destination, path, member);
    if (!id) {
        Reply refused;
        refused.errorName = std::string("(no member ") + member + ")";
        return refused;
    }
    return call(destination, path, bus::kDispatchInterface, "Invoke", [&](sd_bus_message* m) {
        sd_bus_message_append(m, "iuq", *id, 0u, flags);
        // The array is opened before the writer runs and closed after it, so a writer must append
        // only complete pairs of kind and value.
        sd_bus_message_open_container(m, 'a', "(qv)");
        if (args) {
            args(m);
        }
        sd_bus_message_close_container(m);
        sd_bus_message_append_array(m, 'i', named.data(), named.size() * sizeof(std::int32_t));
        sd_bus_message_append(m, "b", 1);
    });
}

std::shared_ptr<RawBus::Pending> RawBus::invokeAsync(const std::string& destination, const std::string& path,
                                                     const char* member, std::uint16_t flags, const Writer& args) {
    // The id is still asked for synchronously; only the Invoke itself is left pending. A refused
    // call comes back already done, so waiting for it returns at once.
    const auto id = idOf(destination, path, member);
    if (!id) {
        auto refused = std::make_shared<Pending>();
        refused->done = true;
        refused->reply.errorName = std::string("(no member ") + member + ")";
        return refused;
    }
    return invokeAsync(destination, path, *id, flags, args);
}

std::shared_ptr<RawBus::Pending> RawBus::invokeAsync(const std::string& destination, const std::string& path,
                                                     std::int32_t member, std::uint16_t flags, const Writer& args) {
    // sd-bus gets only the bare pointer to this object. The copy in m_pending keeps it alive until
    // the RawBus ends, even if the caller drops its own.
    auto pending = std::make_shared<Pending>();
    sd_bus_message* m = nullptr;
    if (sd_bus_message_new_method_call(m_bus, &m, destination.c_str(), path.c_str(), bus::kDispatchInterface,
                                       "Invoke") < 0) {
        pending->done = true;
        pending->reply.errorName = "(the call could not be written)";
        return pending;
    }
    sd_bus_message_append(m, "iuq", member, 0u, flags);
    sd_bus_message_open_container(m, 'a', "(qv)");
    if (args) {
        args(m);
    }
    sd_bus_message_close_container(m);
    // An empty array of named ids, written as the count 0, and then the same closing boolean that
    // invoke sends.
    sd_bus_message_append(m, "aib", 0, 1);
    // The slot is floating: it lives until the answer (or the connection's end).
    const int r = sd_bus_call_async(
        m_bus, nullptr, m,
        [](sd_bus_message* answer, void* userdata, sd_bus_error*) {
            // Runs inside sd_bus_process, so in wait and on the same thread; that is why done
            // needs no lock.
            auto* p = static_cast<Pending*>(userdata);
            const sd_bus_error* error = sd_bus_message_get_error(answer);
            p->reply.ok = error == nullptr;
            if (error != nullptr) {
                p->reply.errorName = error->name != nullptr ? error->name : "";
                p->reply.errorMessage = error->message != nullptr ? error->message : "";
            }
            // The answer belongs to sd-bus and is valid only during the callback, so the reply
            // takes a reference, which its destructor gives back.
            p->reply.message = sd_bus_message_ref(answer);
            p->done = true;
            return 1;
        },
        pending.get(), UINT64_MAX);
    sd_bus_message_unref(m);
    // A call that was not sent never reaches the callback, so it is marked done here, or wait
    // would run to its guard.
    if (r < 0) {
        pending->done = true;
        pending->reply.errorName = "(not sent)";
    }
    m_pending.push_back(pending);
    return pending;
}

// Drives the connection until this call is answered; other pending calls may be completed on the
// way. False means the connection failed or the guard ran out, and the call itself is not
// cancelled.
bool RawBus::wait(const Pending& pending, std::chrono::milliseconds guard) {
    const auto end = std::chrono::steady_clock::now() + guard;
    while (!pending.done) {
        const int r = sd_bus_process(m_bus, nullptr);
        if (r < 0) {
            return false;
        }
        // More messages may be queued, so they are handled before the time is looked at. The guard
        // is checked only once nothing is left to process.
        if (r > 0) {
            continue;
        }
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        // Sleeps at most 100 ms at a time: with 250 ms left and nothing arriving, the waits are
        // about 100, 100 and 50 ms.
        sd_bus_wait(m_bus, static_cast<std::uint64_t>(std::min<std::int64_t>(left.count(), 100000)));
    }
    return true;
}

// 3 joins OLE's flags for a method (1) and a property read (2), so either kind of member works. A
// failed call and a result that is no object both give an empty path.
std::string RawBus::objectOf(const std::string& destination, const std::string& path, const char* member) {
    return invoke(destination, path, member, 3).resultPath();
}

// ---- values -------------------------------------------------------------------------------------------

void appendText(sd_bus_message* m, const std::u16string& text) {
    // The containers are opened by hand because the text's length varies. The UTF-16 units go out
    // as an array of numbers, so even text that a D-Bus string would refuse, such as half a
    // surrogate pair, can be sent.
    sd_bus_message_open_container(m, 'r', "qv");
    sd_bus_message_append(m, "q", vt::kString);
    sd_bus_message_open_container(m, 'v', "(baq)");
    sd_bus_message_open_container(m, 'r', "baq");
    sd_bus_message_append(m, "b", 0);
    // The length is in bytes: 5 units are 10 bytes.
    sd_bus_message_append_array(m, 'q', text.data(), text.size() * sizeof(char16_t));
    sd_bus_message_close_container(m);
    sd_bus_message_close_container(m);
    sd_bus_message_close_container(m);
}

void appendInt32(sd_bus_message* m, std::int32_t value) { sd_bus_message_append(m, "(qv)", vt::kI4, "i", value); }

// An omitted optional argument still takes its place in the list, as an error value with the code
// OLE reserves for a parameter not found.
void appendMissing(sd_bus_message* m) {
    sd_bus_message_append(m, "(qv)", vt::kError, "u", static_cast<std::uint32_t>(0x80020004));
}

void appendPoint(sd_bus_message* m, double x, double y, double z) {
    const double xyz[] = {x, y, z};
    sd_bus_message_open_container(m, 'r', "qv");
    sd_bus_message_append(m, "q", static_cast<std::uint16_t>(vt::kArray | vt::kR8));
    sd_bus_message_open_container(m, 'v', "(a(iu)ad)");
    sd_bus_message_open_container(m, 'r', "a(iu)ad");
    // One dimension with lower bound 0 and 3 elements, which must agree with the three doubles
    // that follow.
    sd_bus_message_append(m, "a(iu)", 1, 0, 3u);
    sd_bus_message_append_array(m, 'd', xyz, sizeof xyz);
    sd_bus_message_close_container(m);
    sd_bus_message_close_container(m);
    sd_bus_message_close_container(m);
}

// ---- the host seen from outside ------------------------------------------------------------------------

std::optional<std::size_t> exportedObjects(sd_bus* bus, const std::string& destination) {
    // Counts the child nodes directly below the object prefix in the introspection text. No value
    // means the host did not answer, which differs from an answer listing no objects.
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const char* xml = nullptr;
    std::optional<std::size_t> count;
    if (sd_bus_call_method(bus, destination.c_str(), bus::kObjectPathPrefix, "org.freedesktop.DBus.Introspectable",
                           "Introspect", &error, &reply, "") >= 0 &&
        sd_bus_message_read(reply, "s", &xml) > 0) {
        std::size_t n = 0;
        // Stepping one character past each match keeps strstr from finding the same node again.
        for (const char* p = xml; (p = std::strstr(p, "<node name=\"")) != nullptr; ++p) {
            ++n;
        }
        count = n;
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return count;
}

// The text points into the reply, so it is copied before the reply is released.
std::optional<std::string> describe(sd_bus* bus, const std::string& destination) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const char* text = nullptr;
    std::optional<std::string> result;
    if (sd_bus_call_method(bus, destination.c_str(), "/org/drawlink/console", "org.drawlink.Console1", "Describe",
                           &error, &reply, "") >= 0 &&
        sd_bus_message_read(reply, "s", &text) > 0) {
        result = text;
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return result;
}

// True says only that the call was answered without an error. What the lines did has to be
// observed separately, for instance with waitForCommandLine.
bool enqueue(sd_bus* bus, const std::string& destination, const std::string& lines) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int r = sd_bus_call_method(bus, destination.c_str(), "/org/drawlink/console", "org.drawlink.Console1",
                                     "Enqueue", &error, nullptr, "s", lines.c_str());
    sd_bus_error_free(&error);
    return r >= 0;
}

bool waitForCommandLine(sd_bus* bus, const std::string& destination, const std::string& text,
                        std::chrono::milliseconds limit) {
    return eventually(
        [&] {
            // A failed description only means another try until the limit. Text that is not valid
            // JSON gives an empty history, which ends with nothing but an empty text.
            const auto json = describe(bus, destination);
            if (!json) {
                return false;
            }
            const QJsonObject root = QJsonDocument::fromJson(QByteArray::fromStdString(*json)).object();
            const std::string history = root.value("commandLine").toString().toStdString();
            // The sizes are compared first because the subtraction would wrap for a history
            // shorter than the text. Only the end is compared: "abc" ends with "bc", checked from
            // position 1.
            return history.size() >= text.size() &&
                   history.compare(history.size() - text.size(), text.size(), text) == 0;
        },
        limit);
}

// Physical memory in use, in the kilobytes the kernel reports. A process that is gone, or has no
// such line, gives no value instead of 0.
std::optional<long> residentKilobytes(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            std::istringstream fields(line.substr(6));
            long kilobytes = 0;
            if (fields >> kilobytes) {
                return kilobytes;
            }
        }
    }
    return std::nullopt;
}

// User and system time together, in clock ticks since the process started, so a caller takes the
// difference of two readings. A process that is gone leaves the line empty and gives no value.
std::optional<long> processorTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    // The name in brackets may hold spaces: the fields are counted after its closing bracket.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) {
        return std::nullopt;
    }
    // The loop below discards fields 3 to 13, eleven in all, so the next two numbers read are the
    // user and system times.
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    long user = 0;
    long system = 0;
    // After the name: state (3) ... utime (14), stime (15).
    for (int i = 3; i < 14 && fields >> field; ++i) {
    }
    if (!(fields >> user >> system)) {
        return std::nullopt;
    }
    return user + system;
}

// Each entry of the fd folder is one open descriptor. An error at the start or midway gives no
// value, so a partial count is never returned.
std::optional<std::size_t> openDescriptors(pid_t pid) {
    std::error_code error;
    std::size_t count = 0;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end;
         !error && it != end; it.increment(error)) {
        ++count;
    }
    return error ? std::nullopt : std::optional<std::size_t>(count);
}

} // namespace faults
